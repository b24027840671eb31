// Windows: an exclusive byte-range lock of one byte at offset 0, let go when the handle closes.
#include <windows.h>

#include <stdexcept>

#include "agent/util/error.hpp"
#include "agent/util/file_lock.hpp"

namespace orvane::agent::util {
namespace {

class RangeLock final : public FileLock {
 public:
  explicit RangeLock(HANDLE file) : file_(file) {}
  ~RangeLock() override {
    OVERLAPPED at{};
    // The offset and length must match those given to LockFileEx. Unlocking before CloseHandle
    // lets a waiter in at once; Windows does not promise when it frees a lock left to the close.
    UnlockFileEx(file_, 0, 1, 0, &at);
    CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path, FileLockOptions options) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // All sharing modes are allowed, so a second process gets past the open and meets the lock
  // itself. OPEN_ALWAYS keeps the content of an existing file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw UtilError("Cannot open " + path.string());
  }
  LARGE_INTEGER size{};
  if (options.fill_empty && GetFileSizeEx(file, &size) && size.QuadPart == 0) {
    const char zero = 0;
    DWORD written = 0;
    WriteFile(file, &zero, 1, &written, nullptr);
    FlushFileBuffers(file);
  }
  OVERLAPPED at{};
  // The handle is not opened for overlapped work, so without the fail flag LockFileEx blocks until
  // the holder lets go.
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (options.wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(file, flags, 0, 1, 0, &at)) {
    CloseHandle(file);
    if (!options.wait) return nullptr;
    throw UtilError("Cannot lock " + path.string());
  }
  return std::make_unique<RangeLock>(file);
}

}  // namespace orvane::agent::util
