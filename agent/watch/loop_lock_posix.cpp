// The state folder's pass lock on macOS and Linux: flock() on watch.lock, waiting for the
// holder. The kernel lets go of it when the holder ends in any way, a kill included.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "agent/watch/loop.hpp"

namespace orvane::agent {
namespace {

class FlockPassLock final : public PassLock {
 public:
  explicit FlockPassLock(int fd) : fd_(fd) {}
  ~FlockPassLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<PassLock> take_pass_lock(const std::filesystem::path& state_dir) {
  std::filesystem::create_directories(state_dir);
  const auto path = state_dir / PASS_LOCK_NAME;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Cannot open " + path.string() + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("Cannot lock " + path.string() + ": " + std::strerror(error));
  }
  return std::make_unique<FlockPassLock>(fd);
}

}  // namespace orvane::agent
