// Windows: a non-blocking exclusive byte-range lock of one byte at offset 0.
#include <windows.h>

#include <stdexcept>

#include "agent/runtime/instance.hpp"

namespace orvane::desktop {
namespace {

// Owns the handle and the locked range. The unlock has to name the same range as the lock, one
// byte at offset 0, and must come before the handle is closed.
class RangeLock final : public InstanceLock {
 public:
  explicit RangeLock(HANDLE file) : file_(file) {}
  ~RangeLock() override {
    OVERLAPPED at{};
    UnlockFileEx(file_, 0, 1, 0, &at);
    CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<InstanceLock> take_instance_lock(const std::filesystem::path& state_dir) {
  std::filesystem::create_directories(state_dir);
  const auto path = lock_path(state_dir);
  // Sharing for read and write lets a second copy open the file too, so a held lock shows up as
  // nullptr further down, not as an exception here.
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("Cannot open " + path.string());
  }
  LARGE_INTEGER size{};
  // Best effort: the results are ignored, because Windows can lock a range that lies beyond the
  // end of a file.
  if (GetFileSizeEx(file, &size) && size.QuadPart == 0) {
    const char zero = 0;
    DWORD written = 0;
    WriteFile(file, &zero, 1, &written, nullptr);
    FlushFileBuffers(file);
  }
  OVERLAPPED at{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<RangeLock>(file);
}

}  // namespace orvane::desktop
