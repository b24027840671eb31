#include "agent/seen.hpp"

#include "agent/util/files.hpp"

#include <algorithm>
#include <utility>

namespace orvane::agent {
namespace {

// A hand-edited file may hold numbers or other kinds where text belongs; read them as text
// rather than dropping the whole store.
std::string as_text(const util::Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return util::dump_line(value);
}

}  // namespace

SeenStore::SeenStore(std::filesystem::path path) : path_(std::move(path)) {
  const std::optional<std::string> text = util::read_file_if_exists(path_);
  if (!text) return;

  util::Json data;
  try {
    data = util::parse_json(*text);
  } catch (const util::JsonTextError&) {
    // A broken file means every source starts over; the next write replaces it whole.
    return;
  }
  if (!data.is_object()) return;

  if (const auto it = data.find("cursors"); it != data.end() && it->is_object()) {
    cursors_ = *it;
  }
  if (const auto it = data.find("ids"); it != data.end() && it->is_array()) {
    ids_.reserve(it->size());
    for (const util::Json& id : *it) ids_.push_back(as_text(id));
  }
}

bool SeenStore::has(std::string_view key) const {
  return std::find(ids_.begin(), ids_.end(), key) != ids_.end();
}

void SeenStore::add(const std::string& key) {
  if (has(key)) return;
  ids_.push_back(key);
  if (ids_.size() > MAX_KEYS) {
    ids_.erase(ids_.begin(), ids_.end() - static_cast<std::ptrdiff_t>(KEEP_KEYS));
  }
  persist();
}

std::string SeenStore::cursor(std::string_view name) const {
  const auto it = cursors_.find(std::string(name));
  if (it == cursors_.end()) return {};
  return as_text(*it);
}

void SeenStore::set_cursor(const std::string& name, const std::string& value) {
  cursors_[name] = value;
  persist();
}

void SeenStore::persist() const {
  util::Json data = util::Json::object();
  data["cursors"] = cursors_;
  data["ids"] = ids_;
  // write_file_atomic stages the text in seen.tmp beside the file and renames it over seen.json,
  // so a reader sees the old or the new store whole.
  util::write_file_atomic(path_, util::dump_indented(data, util::KeyOrder::sorted) + "\n");
}

}  // namespace orvane::agent
