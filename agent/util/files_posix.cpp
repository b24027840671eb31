// POSIX half of the file helpers: creation modes, fsync and rename.
#include "agent/util/files_posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/util/files.hpp"

namespace orvane::agent::util {
namespace posix_files {

// Reads errno at the moment of the call, so call it before any cleanup that may overwrite errno.
std::string reason() { return std::strerror(errno); }

void write_all(int fd, std::string_view data, const fs::path& path) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // Interrupted before a byte was written: p and left still hold, so the same write is
      // repeated.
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
    if (fs::is_directory(path.parent_path(), ec)) return;
    // Folders we create hold mail facts and secrets: owner-only (0700) from the first moment.
    std::vector<fs::path> missing;
    // Collects from the deepest folder upwards and creates in reverse: with only a present,
    // a/b/c/file gives [a/b/c, a/b], and a/b is made first.
    for (fs::path p = path.parent_path(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      missing.push_back(p);
      // A root is its own parent; without this the climb would not end.
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      // EEXIST is fine: another process may have made the folder since the check.
      if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
        throw FileError("Cannot create " + it->string() + ": " + reason());
    }
  }
}

}  // namespace posix_files

using namespace posix_files;

void write_file_atomic(const fs::path& path, std::string_view data, const WriteOptions& options) {
  make_parent(path);
  const fs::path tmp = options.tmp_path.value_or(default_tmp_path(path));
  (void)options.owner_only;  // every state file is owner-only now; the option stays for callers
  ::unlink(tmp.c_str());     // a stale staging file from a crash must not keep its old mode
  // O_EXCL refuses a file or link that appeared at this name after the unlink, instead of writing
  // into it.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw FileError("Cannot write " + tmp.string() + ": " + reason());
  }
  ::fchmod(fd, 0600);  // the umask can only narrow it; make it exact
  try {
    write_all(fd, data, tmp);
    // Flushed before the rename, or a crash could leave the target's name on incomplete content.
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
  // rename swaps the name in one step only within one file system, so a caller's tmp_path must lie
  // on the target's.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Kept now because the unlink may change errno.
    const std::string why = reason();
    ::unlink(tmp.c_str());
    throw FileError("Cannot replace " + path.string() + ": " + why);
  }
}

void make_private_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) throw FileError("Cannot look at " + dir.string() + ": " + reason());
    // make_parent creates what lies above its argument, so a made-up child name makes it create
    // dir itself; "x" is never created.
    make_parent(dir / "x");
    // Looked at again because the checks below need st filled, and something else may have taken
    // the name meanwhile.
    if (::lstat(dir.c_str(), &st) != 0)
      throw FileError("Cannot create " + dir.string() + ": " + reason());
  }
  if (S_ISLNK(st.st_mode))
    throw LinkRefused("Cannot use " + dir.string() +
                      ": it is a link, and Orvane never follows a link out of its folder");
  if (!S_ISDIR(st.st_mode)) throw FileError("Cannot use " + dir.string() + ": not a folder");
  // The mask only takes bits away: 0755 becomes 0700, while 0550 becomes 0500 and gains no owner
  // write.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
    throw FileError("Cannot make " + dir.string() + " private: " + reason());
}

namespace {

long long nanoseconds(const struct timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

FileStamp stamp_from(const struct stat& st) {
  FileStamp stamp;
  if (S_ISREG(st.st_mode)) {
    stamp.kind = FileStamp::Kind::regular;
  } else if (S_ISLNK(st.st_mode)) {
    stamp.kind = FileStamp::Kind::link;
  } else if (S_ISDIR(st.st_mode)) {
    stamp.kind = FileStamp::Kind::directory;
  } else {
    stamp.kind = FileStamp::Kind::other;
  }
  stamp.size = static_cast<std::uintmax_t>(st.st_size);
#ifdef __APPLE__
  stamp.modified_ns = nanoseconds(st.st_mtimespec);
  stamp.changed_ns = nanoseconds(st.st_ctimespec);
#else
  stamp.modified_ns = nanoseconds(st.st_mtim);
  stamp.changed_ns = nanoseconds(st.st_ctim);
#endif
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  return stamp;
}

const char* kind_text(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a link";
  if (S_ISFIFO(st.st_mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISDIR(st.st_mode)) return "a folder";
  return "not a regular file";
}

}  // namespace

FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  // Any lstat failure, not just an absent file, gives the default stamp, whose kind is missing.
  if (::lstat(path.c_str(), &st) != 0) return {};
  return stamp_from(st);
}

RegularFile read_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
  // The status starts as unreadable, so the early returns for system errors set only the reason.
  RegularFile out;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ELOOP) {  // the last step is a link (or a loop of them)
      out.status = RegularFile::Status::not_regular;
      out.reason = "a link";
    } else {
      out.reason = reason();
    }
    // open gave no descriptor to ask, so the stamp comes from the path; it describes a link
    // itself, not its target.
    out.stamp = stamp_of(path);
    return out;
  }
  struct stat st {};
  // Asks the descriptor, not the path: the kind, size and bytes then belong to one file even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    out.reason = reason();
    ::close(fd);
    return out;
  }
  out.stamp = stamp_from(st);
  if (!S_ISREG(st.st_mode)) {
    out.status = RegularFile::Status::not_regular;
    out.reason = kind_text(st);
    ::close(fd);
    return out;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    out.status = RegularFile::Status::too_large;
    ::close(fd);
    return out;
  }
  // Read one byte more than the size: a file that grew since is still being written.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  // For a size of 100 the buffer holds 101: an unchanged file ends at got == 100, a grown one
  // fills the extra byte and fails the check below.
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      out.reason = reason();
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  struct stat after {};
  // The whole stamp is compared, so a rewrite to the same length still shows through its times.
  // Access time is not in the stamp, so this read does not count as a change.
  const bool same = ::fstat(fd, &after) == 0 && stamp_from(after) == out.stamp &&
                    got == static_cast<std::size_t>(st.st_size);
  ::close(fd);
  if (!same) {
    out.status = RegularFile::Status::changed;
    return out;
  }
  bytes.resize(got);
  out.bytes = std::move(bytes);
  out.status = RegularFile::Status::read;
  return out;
}

bool make_private_tree(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty()) return false;
  if (!fs::exists(dir, ec)) {
    try {
      make_parent(dir / "x");
    } catch (const FileError&) {
      return false;
    }
    return true;
  }
  const char* home = std::getenv("HOME");
  // equivalent compares the folders themselves, so another spelling of the home path is caught
  // too. With HOME unset only the root check applies.
  if (dir == dir.root_path() || (home && fs::equivalent(dir, home, ec))) return false;
  bool ok = true;
  // Clears the bits outside `keep` without adding any. An entry that vanished before lstat is no
  // failure; only a refused chmod clears ok.
  const auto narrow = [&ok](const fs::path& path, mode_t keep) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) return;  // never follow a link out of the folder
    if (S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return;
    if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), st.st_mode & keep) != 0) ok = false;
  };
  narrow(dir, 0700);
  for (auto it =
           fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Entries directly in dir have depth 0, so depths 0 to 4 are narrowed. A folder at depth 5 is
    // neither changed nor entered.
    if (it.depth() > 4) {
      it.disable_recursion_pending();
      continue;
    }
    // symlink_status does not follow links, so a link matches neither branch below and is left
    // alone.
    const auto status = it->symlink_status(ec);
    if (fs::is_directory(status))
      narrow(it->path(), 0700);
    else if (fs::is_regular_file(status))
      narrow(it->path(), 0600);
  }
  // ec is set when the walk stopped early, which leaves entries unvisited, so that counts as not
  // done.
  return ok && !ec;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw FileError("Cannot read " + path.string());
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Only bad() is tested: inserting an empty file sets the fail bit on `buffer`, not on `in`, and
  // the result is the empty string.
  if (in.bad()) {
    throw FileError("Cannot read " + path.string());
  }
  return buffer.str();
}

std::optional<std::string> read_file_tail(const fs::path& path, std::size_t max_bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // Opened at the end, so tellg gives the size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw FileError("Cannot read " + path.string());
  const std::streamoff size = in.tellg();
  // With 1000 bytes and max_bytes 300 reading starts at 700; a file of 200 bytes is read from 0.
  const std::streamoff start = size > static_cast<std::streamoff>(max_bytes)
                                   ? size - static_cast<std::streamoff>(max_bytes)
                                   : 0;
  in.seekg(start);
  std::string out(static_cast<std::size_t>(size - start), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  // If the file shrank after its size was taken, read comes up short; gcount cuts off the zero
  // padding that was not filled.
  out.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw FileError("Cannot read " + path.string());
  return out;
}

}  // namespace orvane::agent::util
