// POSIX half of the state files: the descriptors kept open for appends and short rewrites.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "agent/util/files_posix.hpp"
#include "agent/util/state_file.hpp"

namespace orvane::agent::util {

using namespace posix_files;

namespace {

// How a kept descriptor was opened.
enum class KeptMode { append, rewrite };

// Opens a state file without following a link in its place (O_NOFOLLOW: a link planted there
// may point out of the state folder), creating it owner-only (and its folder) when missing.
// Sets `created` when this call made the file.
int open_state_file(const fs::path& path, KeptMode mode, bool& created) {
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (mode == KeptMode::append ? O_APPEND : 0);
  created = false;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    make_parent(path);
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST) {
      fd = ::open(path.c_str(), flags);  // another writer made it first
    }
  }
  if (fd < 0) {
    if (errno == ELOOP)
      throw LinkRefused("Cannot write " + path.string() +
                        ": it is a link, and Orvane never writes through a link");
    throw FileError("Cannot write " + path.string() + ": " + reason());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw FileError("Cannot write " + path.string() + ": not a regular file");
  }
  return fd;
}

// An open descriptor of a state file and the file it was opened on.
struct KeptFile {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  KeptFile(int descriptor, const struct stat& st)
      : fd(descriptor), device(st.st_dev), inode(st.st_ino) {}
  ~KeptFile() { ::close(fd); }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
};

// The descriptors of the state files written again and again (the logs, the send records),
// kept open between writes: opening a file in the one state folder for every line from many
// threads at once costs more than the line (the folder's lock is taken for each open). Before
// each use the name is looked at (lstat, no open): when it no longer names the file the
// descriptor is on (removed, renamed away, replaced by a trim's rename) the file is opened
// again, and a link in its place is refused as at any open. A file cut in place keeps its
// descriptor: appends land at its new end. Few files are kept (the least recently used is
// closed), so a process that writes in many folders in turn holds no more than a handful.
class KeptFiles {
 public:
  using Handle = std::shared_ptr<KeptFile>;

  // The set of this process. A process forked from this one without exec starts its own: the
  // lock may have been held by a thread that did not come along.
  static KeptFiles& mine() {
    struct Owned {
      KeptFiles* files;
      pid_t process;
    };
    // Never destroyed: a connection thread may still write while the program exits.
    static std::atomic<Owned*> current{nullptr};
    Owned* seen = current.load();
    if (seen != nullptr && seen->process == ::getpid()) return *seen->files;
    auto* fresh = new Owned{new KeptFiles, ::getpid()};
    if (current.compare_exchange_strong(seen, fresh)) return *fresh->files;
    delete fresh->files;
    delete fresh;
    return *seen->files;
  }

  // The kept descriptor of `path`, opened (and the file created) when there is none for the
  // file the name stands for now. `created` tells this call made the file; `now` is the file's
  // status as just seen (its size included).
  Handle get(const fs::path& path, KeptMode mode, bool& created, struct stat& now) {
    created = false;
    struct stat& named = now;
    const bool present = ::lstat(path.c_str(), &named) == 0;
    if (present && S_ISLNK(named.st_mode))
      throw LinkRefused("Cannot write " + path.string() +
                        ": it is a link, and Orvane never writes through a link");
    const std::string key = std::to_string(static_cast<int>(mode)) + path.string();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first != key) continue;
        if (present && it->second->device == named.st_dev && it->second->inode == named.st_ino) {
          kept_.splice(kept_.begin(), kept_, it);
          return kept_.front().second;
        }
        kept_.erase(it);  // closed once its last user lets go
        break;
      }
    }
    const int fd = open_state_file(path, mode, created);
    struct stat st {};
    ::fstat(fd, &st);  // open_state_file made sure it answers
    now = st;
    auto handle = std::make_shared<KeptFile>(fd, st);
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(kept_, [&](const auto& entry) { return entry.first == key; });
    kept_.emplace_front(key, handle);
    if (kept_.size() > kMaxKept) kept_.pop_back();
    return handle;
  }

 private:
  static constexpr std::size_t kMaxKept = 16;
  std::mutex mutex_;
  std::list<std::pair<std::string, Handle>> kept_;  // most recently used first
};

// What goes in: the data, after a line feed when the file (of `size` bytes) ends in an
// unfinished line.
std::string on_fresh_line(int fd, off_t size, std::string_view data, const fs::path& path) {
  std::string buffer;
  if (size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, size - 1) != 1)
      throw FileError("Cannot read " + path.string() + ": " + reason());
    if (last != '\n') buffer += '\n';
  }
  buffer += data;
  return buffer;
}

void sync_folder_of(const fs::path& path) {
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

std::uintmax_t append_line(const fs::path& path, std::string_view line) {
  bool created = false;
  struct stat now {};
  const KeptFiles::Handle file = KeptFiles::mine().get(path, KeptMode::append, created, now);
  std::string buffer = on_fresh_line(file->fd, now.st_size, line, path);
  buffer += '\n';
  write_all(file->fd, buffer, path);  // one write: concurrent appenders do not interleave lines
  // The size it had and what this call added (another process appending at the same moment
  // may have added more).
  return static_cast<std::uintmax_t>(now.st_size) + buffer.size();
}

void append_durable(const fs::path& path, std::string_view data) {
  bool created = false;
  struct stat now {};
  const KeptFiles::Handle file = KeptFiles::mine().get(path, KeptMode::append, created, now);
  write_all(file->fd, on_fresh_line(file->fd, now.st_size, data, path), path);
  if (::fdatasync(file->fd) != 0)
    throw FileError("Cannot flush " + path.string() + ": " + reason());
  if (created) sync_folder_of(path);
}

void rewrite_durable(const fs::path& path, std::string_view data) {
  struct stat named {};
  // Only a regular file at least as long as the new text is written over in place: a shorter
  // text would leave the old tail until a second call cut it, and a kill between the two would
  // leave that tail behind. A missing file, a shorter text, a link or anything else in the
  // file's place is replaced whole, as write_file_atomic does (a link itself, never its target).
  if (data.size() > MAX_IN_PLACE || ::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      static_cast<std::uintmax_t>(named.st_size) > data.size()) {
    write_file_atomic(path, data);
    return;
  }
  bool created = false;
  struct stat st {};
  const KeptFiles::Handle file = KeptFiles::mine().get(path, KeptMode::rewrite, created, st);
  if (static_cast<std::uintmax_t>(st.st_size) > data.size()) {
    write_file_atomic(path, data);  // it grew in between
    return;
  }
  // One write at the start: a kill lands before or after it, never in the middle of a text this
  // short (the page is copied whole).
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n =
        ::pwrite(file->fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot write " + path.string() + ": " + reason());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fdatasync(file->fd) != 0)
    throw FileError("Cannot flush " + path.string() + ": " + reason());
  if (created) sync_folder_of(path);
}

void truncate_file(const fs::path& path, std::uintmax_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP)
      throw LinkRefused("Cannot cut " + path.string() +
                        ": it is a link, and Orvane never writes through a link");
    throw FileError("Cannot cut " + path.string() + ": " + reason());
  }
  const bool cut = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  const std::string why = cut ? std::string() : reason();
  ::close(fd);
  if (!cut) throw FileError("Cannot cut " + path.string() + ": " + why);
}

}  // namespace orvane::agent::util
