// The simplest watch source: a directory of .eml copies. Files are never moved or deleted; the
// seen store remembers which ones were checked.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/watch/fetched_mail.hpp"
#include "agent/watch/seen.hpp"

namespace orvane::agent {

class FolderSource {
 public:
  explicit FolderSource(std::filesystem::path inbox) : inbox(std::move(inbox)) {}

  // The folder's .eml files (not those of sub-folders) whose keys `seen` does not hold yet, in
  // ascending order of their paths. Never marks anything as seen: the watch pass does that after
  // checking each message. A missing folder yields nothing; a file that cannot be read throws
  // util::FileError.
  //
  // At most MAX_FILES_PER_POLL files per poll (the rest wait: waiting()). A file whose size or
  // time stamp changes while it is read, or whose name starts with a dot, is still being
  // written and is left for a later pass.
  std::vector<FetchedMail> poll(const SeenStore& seen) const;

  // "folder:" and the file's absolute path with symbolic links resolved, so one file reached by
  // two names is checked once. A path that is not valid UTF-8 (possible on Linux) becomes
  // "folder-bytes:" and its bytes in hexadecimal, which survives the store's round trip.
  static std::string key_for(const std::filesystem::path& file);
  // True when `key` (from key_for) names a file that is still there; false for any other key.
  // The seen store keeps such keys however many there are (SeenStore::keep_while).
  static bool still_there(const std::string& key);
  // The file name as UTF-8 text, for display.
  static std::string display_name(const std::filesystem::path& path);

  static constexpr std::size_t MAX_FILES_PER_POLL = 50;
  std::size_t waiting() const { return waiting_; }

  std::filesystem::path inbox;

 private:
  mutable std::size_t waiting_ = 0;
};

}  // namespace orvane::agent
