#include "agent/watch/seen.hpp"

#include <algorithm>
#include <utility>

#include "agent/util/clock.hpp"
#include "agent/util/files.hpp"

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
  }
  if (!data.is_object()) {
    // Starting over from nothing would check, and alert on, every message a folder still
    // holds. Keep the damaged file for the user, and take a fresh starting point instead: the
    // mailbox sources take one by themselves when they have no cursor; the folder source
    // reads this mark.
    damaged_copy_ = util::set_aside_damaged(path_);
    cursors_[FRESH_START_CURSOR] =
        std::to_string(util::to_unix_seconds(util::system_clock().now()));
    persist();
    return;
  }

  if (const auto it = data.find("cursors"); it != data.end() && it->is_object()) {
    cursors_ = *it;
  }
  if (const auto it = data.find("ids"); it != data.end() && it->is_array()) {
    ids_.reserve(it->size());
    for (const util::Json& id : *it) ids_.push_back(as_text(id));
    id_set_.insert(ids_.begin(), ids_.end());
  }
  if (const auto it = data.find("attempts"); it != data.end() && it->is_object()) attempts_ = *it;
}

void SeenStore::mark_done(const std::string& key, const std::string& cursor_name,
                          const std::string& cursor_value) {
  const bool known = has(key);
  if (!known) {
    ids_.push_back(key);
    id_set_.insert(key);
    trim();
  }
  if (!cursor_name.empty()) cursors_[cursor_name] = cursor_value;
  attempts_.erase(key);
  if (!known || !cursor_name.empty()) changed();
}

void SeenStore::keep_while(std::function<bool(const std::string& key)> still_needed) {
  still_needed_ = std::move(still_needed);
}

void SeenStore::trim() {
  if (ids_.size() <= trim_at_) return;
  std::size_t excess = ids_.size() - KEEP_KEYS;
  std::vector<std::string> kept;
  kept.reserve(ids_.size());
  for (std::string& id : ids_) {  // oldest first
    if (excess > 0 && !(still_needed_ && still_needed_(id))) {
      id_set_.erase(id);
      --excess;
      continue;
    }
    kept.push_back(std::move(id));
  }
  ids_ = std::move(kept);
  trim_at_ = std::max(MAX_KEYS, ids_.size() + (MAX_KEYS - KEEP_KEYS));
}

int SeenStore::attempts(std::string_view key) const {
  const auto it = attempts_.find(std::string(key));
  return it != attempts_.end() && it->is_number_integer() ? it->get<int>() : 0;
}

int SeenStore::note_attempt(const std::string& key) {
  const int count = attempts(key) + 1;
  attempts_[key] = count;
  changed();
  return count;
}

void SeenStore::clear_attempts(const std::string& key) {
  if (attempts_.erase(key) > 0) changed();
}

bool SeenStore::has(std::string_view key) const { return id_set_.contains(std::string(key)); }

void SeenStore::add(const std::string& key) { mark_done(key); }

std::string SeenStore::cursor(std::string_view name) const {
  const auto it = cursors_.find(std::string(name));
  if (it == cursors_.end()) return {};
  return as_text(*it);
}

void SeenStore::set_cursor(const std::string& name, const std::string& value) {
  cursors_[name] = value;
  changed();
}

SeenStore::Group::Group(SeenStore& store) : store_(store) {
  if (store_.groups_++ == 0) store_.last_write_ = std::chrono::steady_clock::now();
}

SeenStore::Group::~Group() {
  if (--store_.groups_ > 0) return;
  try {
    store_.flush();
  } catch (const std::exception&) {
    // Still pending: the next change writes it, or the next pass checks those messages again.
  }
}

void SeenStore::flush() {
  if (pending_) persist();
}

void SeenStore::changed() {
  if (groups_ == 0 || std::chrono::steady_clock::now() - last_write_ >= FLUSH_EVERY) {
    persist();
  } else {
    pending_ = true;
  }
}

void SeenStore::persist() {
  util::Json data = util::Json::object();
  data["cursors"] = cursors_;
  data["ids"] = ids_;
  if (!attempts_.empty()) data["attempts"] = attempts_;
  // write_file_atomic stages the text in seen.tmp beside the file and renames it over seen.json,
  // so a reader sees the old or the new store whole.
  util::write_file_atomic(path_, util::dump_indented(data, util::KeyOrder::sorted) + "\n");
  pending_ = false;
  last_write_ = std::chrono::steady_clock::now();
}

}  // namespace orvane::agent
