// The state folder's pass lock on Windows: an exclusive byte-range lock on watch.lock, waiting
// for the holder. Windows lets go of it when the holder's handle closes, also when it is killed.
#include <windows.h>

#include <stdexcept>

#include "agent/watch/loop.hpp"

namespace orvane::agent {
namespace {

class RangePassLock final : public PassLock {
 public:
  explicit RangePassLock(HANDLE file) : file_(file) {}
  ~RangePassLock() override {
    OVERLAPPED at{};
    UnlockFileEx(file_, 0, 1, 0, &at);
    CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<PassLock> take_pass_lock(const std::filesystem::path& state_dir) {
  std::filesystem::create_directories(state_dir);
  const auto path = state_dir / PASS_LOCK_NAME;
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("Cannot open " + path.string());
  OVERLAPPED at{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    CloseHandle(file);
    throw std::runtime_error("Cannot lock " + path.string());
  }
  return std::make_unique<RangePassLock>(file);
}

}  // namespace orvane::agent
