// The simplest watch source: a directory of .eml copies. Files are never moved or deleted; the
// seen store remembers which ones were checked.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // ascending order of their names. Never marks anything as seen: the watch pass does that after
  // checking each message. A missing folder yields nothing; one that cannot be listed throws
  // util::FileError.
  //
  // Only regular files in the folder itself are read, never through a link (which could lead
  // out of the folder, to a device or nowhere), never a FIFO, device or socket, and never one
  // over MAX_FILE_BYTES (known from its size before reading). Such an entry, and a file that
  // cannot be read, comes back once marked not_checked, naming it; it never stops the others.
  // A link to one of the folder's own .eml files is that file, offered under its own name.
  //
  // At most MAX_FILES_PER_POLL files and MAX_BYTES_PER_POLL bytes per poll (the rest wait:
  // waiting()). A file that changes
  // while it is read, or whose name starts with a dot, is still being written and is left for a
  // later pass.
  std::vector<FetchedMail> poll(const SeenStore& seen) const;

  // A file's key holds its name and its content: "folder:" and the file's absolute path with
  // symbolic links resolved, then "|sha256:" and the SHA-256 of its bytes in hexadecimal. A file
  // overwritten or replaced under the same name is another message, checked again. A path that
  // is not valid UTF-8 (possible on Linux) has "folder-bytes:" and its bytes in hexadecimal in
  // place of the path text, which survives the store's round trip. An entry that is not read
  // has "|not-read:" and what it is instead of the content part.
  static std::string key_for(const std::filesystem::path& file);
  // True when `key` (from key_for) names an entry that is still in the folder; false for any
  // other key. The seen store keeps such keys however many there are (SeenStore::keep_while).
  static bool still_there(const std::string& key);
  // The file name as UTF-8 text, for display.
  static std::string display_name(const std::filesystem::path& path);

  static constexpr std::size_t MAX_FILES_PER_POLL = 50;
  // Nor more bytes than this per poll, so fifty large files cannot fill memory; at least one
  // file always comes.
  static constexpr std::size_t MAX_BYTES_PER_POLL = 64u * 1024 * 1024;
  // The same cap as a mailbox message's.
  static constexpr std::uintmax_t MAX_FILE_BYTES = 50u * 1024 * 1024;
  std::size_t waiting() const { return waiting_; }
  // After a damaged store with nothing to prove what was checked: which files were already
  // there and are not checked (the last poll's), or "".
  const std::string& notice() const { return notice_; }

  std::filesystem::path inbox;

 private:
  mutable std::size_t waiting_ = 0;
  mutable std::string notice_;
};

}  // namespace orvane::agent
