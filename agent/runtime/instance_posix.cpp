// flock() on macOS and Linux: an advisory exclusive lock on the whole file, never waiting.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "agent/runtime/instance.hpp"

namespace orvane::desktop {
namespace {

// Owns the open descriptor. An flock lock belongs to the open file, so closing the descriptor
// gives it up without a separate unlock call.
class FlockLock final : public InstanceLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<InstanceLock> take_instance_lock(const std::filesystem::path& state_dir) {
  std::filesystem::create_directories(state_dir);
  const auto path = lock_path(state_dir);
  // O_CLOEXEC keeps a program started from this process from inheriting the descriptor, which
  // would hold the lock after this process has gone.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("Cannot open " + path.string() + ": " + std::strerror(errno));
  }
  // This runs before the lock is tried, so a start that then loses the lock may still have written
  // the byte.
  if (::lseek(fd, 0, SEEK_END) == 0) {
    const char zero = 0;
    if (::write(fd, &zero, 1) != 1) {
      ::close(fd);
      throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(errno));
    }
  }
  ::lseek(fd, 0, SEEK_SET);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FlockLock>(fd);
}

}  // namespace orvane::desktop
