// The seen store: which messages the watch has already checked, plus one cursor per source.
// It holds identifiers only, never message text. Every change is on disk before the call that
// made it returns; one watch pass at a time owns the store and its file.
#pragma once

#include "agent/util/json_text.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

class SeenStore {
 public:
  // Beyond this many keys the list is cut back to the newest KEEP_KEYS, so a pass does not
  // rewrite an ever-growing file.
  static constexpr std::size_t MAX_KEYS = 4000;
  static constexpr std::size_t KEEP_KEYS = 3000;

  // Loads the file when it exists. A file that is not valid JSON, or holds something other than
  // an object, gives an empty store (the next write replaces it whole). Any other read failure
  // throws util::FileError.
  explicit SeenStore(std::filesystem::path path);

  bool has(std::string_view key) const;
  // Records a checked key and persists at once when it was new; a known key writes nothing.
  void add(const std::string& key);

  // The cursor's value, or "" when none was set (a stored null also reads as "").
  std::string cursor(std::string_view name) const;
  // Sets the cursor and persists, even when the value did not change.
  void set_cursor(const std::string& name, const std::string& value);

  const std::vector<std::string>& ids() const { return ids_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void persist() const;

  std::filesystem::path path_;
  // Kept as loaded (values of any JSON kind), so a rewrite does not change what it did not touch.
  util::Json cursors_ = util::Json::object();
  std::vector<std::string> ids_;
};

}  // namespace orvane::agent
