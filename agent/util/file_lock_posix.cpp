// flock() on macOS and Linux: an advisory exclusive lock on the whole file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "agent/util/error.hpp"
#include "agent/util/file_lock.hpp"

namespace orvane::agent::util {
namespace {

// Owns the descriptor. flock ties the lock to the open file, so closing the descriptor is what
// releases it.
class FlockLock final : public FileLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path, FileLockOptions options) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
  // lock even after this process closed its own.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw UtilError("Cannot open " + path.string() + ": " + std::strerror(errno));
  }
  if (options.fill_empty && ::lseek(fd, 0, SEEK_END) == 0) {
    const char zero = 0;
    if (::write(fd, &zero, 1) != 1) {
      // Saved first, because close may overwrite errno before the message is built.
      const int error = errno;
      ::close(fd);
      throw UtilError("Cannot write " + path.string() + ": " + std::strerror(error));
    }
    ::lseek(fd, 0, SEEK_SET);
  }
  // A signal can interrupt the wait with EINTR, and the loop then waits again; any other failure
  // closes the descriptor and leaves.
  while (::flock(fd, options.wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (options.wait && error == EINTR) continue;
    ::close(fd);
    if (!options.wait) return nullptr;  // held elsewhere (or not lockable): not ours to take
    throw UtilError("Cannot lock " + path.string() + ": " + std::strerror(error));
  }
  return std::make_unique<FlockLock>(fd);
}

}  // namespace orvane::agent::util
