// The simplest watch source: a directory of .eml copies. Files are never moved or deleted; the
// seen store remembers which ones were checked.
#pragma once

#include "agent/fetched_mail.hpp"
#include "agent/seen.hpp"

#include <filesystem>
#include <vector>

namespace orvane::agent {

class FolderSource {
 public:
  explicit FolderSource(std::filesystem::path inbox) : inbox(std::move(inbox)) {}

  // The folder's .eml files (not those of sub-folders) whose keys `seen` does not hold yet, in
  // ascending order of their paths. Never marks anything as seen: the watch pass does that after
  // checking each message. A missing folder yields nothing; a file that cannot be read throws
  // util::FileError.
  std::vector<FetchedMail> poll(const SeenStore& seen) const;

  // "folder:" and the file's absolute path with symbolic links resolved, so one file reached by
  // two names is checked once.
  static std::string key_for(const std::filesystem::path& file);

  std::filesystem::path inbox;
};

}  // namespace orvane::agent
