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
  take_stamps();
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
    // The starting point is the moment the new store reached the disk, as the file system
    // stamps it: a mail file written after it is stamped no earlier by the same clock, however
    // fast this machine is (the process's own clock runs finer than the file system's and may
    // be ahead of it).
    persist();
    cursors_[FRESH_START_CURSOR] = fresh_start_text(
        file_stamp_.exists ? file_stamp_.written : std::filesystem::file_time_type::clock::now());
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
  // Over the cap as loaded: the last trim kept keys that were still needed. The next one waits
  // as it would have in the process that made it, instead of checking every key on each pass.
  if (ids_.size() > MAX_KEYS) trim_at_ = ids_.size() + (MAX_KEYS - KEEP_KEYS);
  if (const auto it = data.find("generation"); it != data.end() && it->is_number_unsigned())
    generation_ = it->get<std::uint64_t>();
  load_journal();
}

SeenStore::Stamp SeenStore::stamp_of(const std::filesystem::path& path) {
  std::error_code ec;
  Stamp stamp;
  stamp.size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  stamp.written = std::filesystem::last_write_time(path, ec);
  if (ec) return {};
  stamp.exists = true;
  return stamp;
}

// Taken before reading (a change made while it reads then differs from them) and after writing.
void SeenStore::take_stamps() {
  file_stamp_ = stamp_of(path_);
  journal_stamp_ = stamp_of(journal_path());
}

bool SeenStore::as_on_disk() const {
  return stamp_of(path_) == file_stamp_ && stamp_of(journal_path()) == journal_stamp_;
}

std::filesystem::path SeenStore::journal_path() const {
  std::filesystem::path journal = path_;
  journal += ".journal";
  return journal;
}

void SeenStore::load_journal() {
  const std::optional<std::string> text = util::read_file_if_exists(journal_path());
  if (!text) return;
  std::size_t start = 0;
  bool header = false;
  for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
    util::Json change;
    try {
      change = util::parse_json(std::string_view(*text).substr(start, end - start));
    } catch (const util::JsonTextError&) {
    }
    if (!change.is_object()) break;
    if (!header) {
      // A journal of another generation was left by a rewrite cut short: the file holds it all.
      const auto it = change.find("generation");
      if (it == change.end() || !it->is_number_unsigned() ||
          it->get<std::uint64_t>() != generation_ || generation_ == 0)
        return;
      header = true;
      continue;
    }
    if (const auto id = change.find("id"); id != change.end() && id->is_string()) {
      std::string key = id->get<std::string>();
      if (id_set_.insert(key).second) ids_.push_back(std::move(key));
    } else if (const auto name = change.find("cursor"); name != change.end() && name->is_string()) {
      cursors_[name->get<std::string>()] = change.value("value", util::Json());
    } else if (const auto key = change.find("attempt"); key != change.end() && key->is_string()) {
      attempts_[key->get<std::string>()] = change.value("count", 0);
    } else if (const auto gone = change.find("cleared");
               gone != change.end() && gone->is_string()) {
      attempts_.erase(gone->get<std::string>());
    }
    ++journal_lines_;
  }
  // A torn or unreadable line ends what is read; lines appended after it would never be read, so
  // the next write is the whole store.
  if (start < text->size() || !header) rewrite_ = true;
}

void SeenStore::record(const util::Json& change) {
  unwritten_ += util::dump_line(change);
  unwritten_ += '\n';
  changed();
}

void SeenStore::mark_done(const std::string& key, const std::string& cursor_name,
                          const std::string& cursor_value) {
  const bool known = has(key);
  if (!known) {
    ids_.push_back(key);
    id_set_.insert(key);
    unwritten_ += util::dump_line(util::Json{{"id", key}}) + "\n";
    trim();
  }
  if (!cursor_name.empty()) {
    cursors_[cursor_name] = cursor_value;
    unwritten_ += util::dump_line(util::Json{{"cursor", cursor_name}, {"value", cursor_value}});
    unwritten_ += '\n';
  }
  if (attempts_.erase(key) > 0) unwritten_ += util::dump_line(util::Json{{"cleared", key}}) + "\n";
  if (!known || !cursor_name.empty()) changed();
}

void SeenStore::keep_while(std::function<bool(const std::string& key)> still_needed) {
  still_needed_ = std::move(still_needed);
}

void SeenStore::trim() {
  if (ids_.size() <= trim_at_) return;
  const std::size_t before = ids_.size();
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
  if (ids_.size() < before) rewrite_ = true;  // the journal cannot say "forget"
}

int SeenStore::attempts(std::string_view key) const {
  const auto it = attempts_.find(std::string(key));
  return it != attempts_.end() && it->is_number_integer() ? it->get<int>() : 0;
}

int SeenStore::note_attempt(const std::string& key) {
  const int count = attempts(key) + 1;
  attempts_[key] = count;
  record(util::Json{{"attempt", key}, {"count", count}});
  return count;
}

void SeenStore::clear_attempts(const std::string& key) {
  if (attempts_.erase(key) > 0) record(util::Json{{"cleared", key}});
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
  record(util::Json{{"cursor", name}, {"value", value}});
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
  // A small store has no journal (generation 0): it is written whole every time.
  if (generation_ == 0 || rewrite_ || journal_lines_ >= COMPACT_AFTER) {
    write_whole();
  } else if (!unwritten_.empty()) {
    try {
      if (journal_lines_ == 0) {
        // A new journal replaces whole whatever an earlier rewrite cut short left there.
        const std::string header = util::dump_line(util::Json{{"generation", generation_}}) + "\n";
        util::write_file_atomic(journal_path(), header + unwritten_);
      } else {
        util::append_durable(journal_path(), unwritten_);
      }
    } catch (...) {
      rewrite_ = true;  // part of the lines may be there, torn
      throw;
    }
    journal_lines_ +=
        static_cast<std::size_t>(std::count(unwritten_.begin(), unwritten_.end(), '\n'));
  }
  unwritten_.clear();
  pending_ = false;
  last_write_ = std::chrono::steady_clock::now();
  take_stamps();
}

void SeenStore::write_whole() {
  util::Json data = util::Json::object();
  data["cursors"] = cursors_;
  data["ids"] = ids_;
  if (!attempts_.empty()) data["attempts"] = attempts_;
  // A large store goes on in a journal that names this generation of the file; a journal of an
  // earlier one is ignored from the moment the new file is in place.
  const bool journaled = generation_ > 0 || ids_.size() >= JOURNAL_FROM;
  const std::uint64_t generation = journaled ? generation_ + 1 : 0;
  if (journaled) data["generation"] = generation;
  // write_file_atomic stages the text in seen.tmp beside the file and renames it over seen.json,
  // so a reader sees the old or the new store whole.
  util::write_file_atomic(path_, util::dump_indented(data, util::KeyOrder::sorted) + "\n");
  generation_ = generation;
  journal_lines_ = 0;
  rewrite_ = false;
  std::error_code ec;
  std::filesystem::remove(journal_path(), ec);  // left behind, it is of an earlier generation
}

namespace {

using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

SysNanos as_system_time(std::filesystem::file_time_type written) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::filesystem::file_time_type::clock::to_sys(written));
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string fresh_start_text(std::filesystem::file_time_type written) {
  const SysNanos at = as_system_time(written);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const long long nanos = (at - seconds).count();
  std::string fraction = std::to_string(nanos);
  fraction.insert(0, 9 - fraction.size(), '0');
  return std::to_string(seconds.time_since_epoch().count()) + "." + fraction;
}

bool written_before_fresh_start(std::filesystem::file_time_type written, std::string_view cursor) {
  const std::size_t dot = cursor.find('.');
  const std::string_view whole = cursor.substr(0, dot);
  // 18 digits of seconds reach far past any file time; more would not fit the arithmetic.
  if (!all_digits(whole) || whole.size() > 18) return false;
  const std::chrono::seconds start_seconds{std::stoll(std::string(whole))};
  const SysNanos at = as_system_time(written);
  if (dot == std::string_view::npos) {
    return std::chrono::floor<std::chrono::seconds>(at).time_since_epoch() < start_seconds;
  }
  const std::string_view fraction = cursor.substr(dot + 1);
  if (fraction.size() != 9 || !all_digits(fraction)) return false;
  const SysNanos start{start_seconds + std::chrono::nanoseconds(std::stoll(std::string(fraction)))};
  return at < start;
}

}  // namespace orvane::agent
