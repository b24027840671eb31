// POSIX half of the file helpers: creation modes, fsync and rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/util/files.hpp"

namespace orvane::agent::util {
namespace {

std::string reason() { return std::strerror(errno); }

void write_all(int fd, std::string_view data, const fs::path& path) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot write " + path.string() + ": " + reason());
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void make_parent(const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw FileError("Cannot create " + path.parent_path().string() + ": " + ec.message());
  }
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view data, const WriteOptions& options) {
  make_parent(path);
  const fs::path tmp = options.tmp_path.value_or(default_tmp_path(path));
  const mode_t mode = options.owner_only ? 0600 : 0666;
  ::unlink(tmp.c_str());  // a stale staging file from a crash must not keep its old mode
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    throw FileError("Cannot write " + tmp.string() + ": " + reason());
  }
  if (options.owner_only) {
    ::fchmod(fd, 0600);  // the umask can only narrow it; make it exact
  }
  try {
    write_all(fd, data, tmp);
    if (::fsync(fd) != 0) throw FileError("Cannot flush " + tmp.string() + ": " + reason());
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw FileError("Cannot write " + tmp.string() + ": " + reason());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = reason();
    ::unlink(tmp.c_str());
    throw FileError("Cannot replace " + path.string() + ": " + why);
  }
}

void append_line(const fs::path& path, std::string_view line) {
  make_parent(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw FileError("Cannot append to " + path.string() + ": " + reason());
  }
  std::string buffer(line);
  buffer += '\n';
  try {
    write_all(fd, buffer, path);  // one write: concurrent appenders do not interleave lines
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace orvane::agent::util
