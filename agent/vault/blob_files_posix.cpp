// POSIX half of the blob helpers: write, start the writeback, rename; later fdatasync each file
// and fsync the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "agent/util/files.hpp"
#include "agent/vault/blob_files.hpp"

namespace orvane::agent::vault_files {
namespace {

namespace fs = std::filesystem;

std::string reason() { return std::strerror(errno); }

// Closes the descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, reporting the error close() can give on some file systems.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

void sync_path(const fs::path& path, int flags, bool data_only) {
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (fd.get() < 0 || (data_only ? ::fdatasync(fd.get()) : ::fsync(fd.get())) != 0) {
    throw util::FileError("Cannot flush " + path.string() + ": " + reason());
  }
}

}  // namespace

void place_blob(const fs::path& path, std::string_view data) {
  const fs::path tmp = util::default_tmp_path(path);
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC;
  Fd fd(::open(tmp.c_str(), kCreate, 0600));
  if (fd.get() < 0 && errno == EEXIST) {
    // A stale staging file from a crash: made anew, so that it cannot keep its old mode.
    ::unlink(tmp.c_str());
    fd.reset(::open(tmp.c_str(), kCreate, 0600));
  }
  if (fd.get() < 0) throw util::FileError("Cannot write " + tmp.string() + ": " + reason());
  ::fchmod(fd.get(), 0600);  // the umask can only narrow it; make it exact
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = reason();
      ::unlink(tmp.c_str());
      throw util::FileError("Cannot write " + tmp.string() + ": " + why);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
#ifdef __linux__
  // The disk works on this blob while the next one is encrypted; flush_blob() then mostly waits
  // for writes already under way.
  ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  if (!fd.close()) {
    const std::string why = reason();
    ::unlink(tmp.c_str());
    throw util::FileError("Cannot write " + tmp.string() + ": " + why);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = reason();
    ::unlink(tmp.c_str());
    throw util::FileError("Cannot replace " + path.string() + ": " + why);
  }
}

void flush_blob(const fs::path& path) {
  // The size and the blocks of a new file are part of what fdatasync() writes; its times are
  // not needed to read it back.
  sync_path(path, O_RDONLY, true);
}

void flush_folder(const fs::path& dir) {
  // The renames live in the folder: without this a crash of the computer could keep an index
  // row whose blob's name never reached the disk.
  sync_path(dir, O_RDONLY | O_DIRECTORY, false);
}

}  // namespace orvane::agent::vault_files
