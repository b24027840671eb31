// One exclusive lock on a whole file that other processes respect: the watch pass's watch.lock
// and the single-instance lock both use it. The system lets go of it when the holder ends in
// any way, a kill included.
#pragma once

#include <filesystem>
#include <memory>

namespace orvane::agent::util {

// An open, locked file; the lock is released when it is destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

struct FileLockOptions {
  // true: wait for the holder to let go; false: give up at once.
  bool wait = true;
  // Give an empty file one zero byte before locking, so the locked range has content.
  bool fill_empty = false;
};

// Opens `path` (creating it and its folder) and locks it. nullptr when it does not wait and
// another process (or another open of the file) holds it. Throws std::runtime_error ("Cannot
// open …", "Cannot write …", "Cannot lock …") when the file cannot be opened or locked.
std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path, FileLockOptions options);

}  // namespace orvane::agent::util
