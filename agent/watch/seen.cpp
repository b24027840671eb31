#include "agent/watch/seen.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <utility>

#include "agent/settings/event_log.hpp"  // tells a file set aside
#include "agent/util/clock.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "agent/watch/notify.hpp"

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

namespace {

// A count as a file holds it, within [0, a quarter of the largest long long]: a hand-edited file
// may hold any number, and counting on from it must not overflow.
long long count_of(const util::Json& data, const char* key) {
  constexpr long long most = std::numeric_limits<long long>::max() / 4;
  const auto it = data.find(key);
  if (it == data.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return std::min<std::uint64_t>(it->get<std::uint64_t>(), most);
  return std::clamp<long long>(it->get<long long>(), 0, most);
}

}  // namespace

void SeenStore::start_counting() {
  std::random_device random;
  char epoch[17];
  std::snprintf(epoch, sizeof epoch, "%08x%08x", random(), random());
  counts_ = SeenCounts{epoch, 0, 0};
}

void SeenStore::take_counts(const util::Json& data) {
  const auto it = data.find("counts");
  if (it == data.end() || !it->is_object()) return;
  const auto epoch = it->find("epoch");
  if (epoch == it->end() || !epoch->is_string() || epoch->get_ref<const std::string&>().empty())
    return;
  counts_ =
      SeenCounts{epoch->get<std::string>(), count_of(*it, "checked"), count_of(*it, "alerts")};
}

void SeenStore::add_counts(const util::Json& line) {
  counts_.checked += count_of(line, "checked");
  counts_.alerts += count_of(line, "alerts");
}

SeenStore::SeenStore(std::filesystem::path path) : path_(std::move(path)) {
  start_counting();
  written_counts_ = counts_;
  take_stamps();
  const util::StateJson stored = util::read_state_json(path_, util::JsonShape::object);
  using Status = util::StateText::Status;
  if (stored.status == Status::missing) return;
  if (stored.status == Status::unreadable)
    throw util::FileError("Cannot read " + path_.string() + ": " + stored.reason);
  if (stored.status == Status::damaged) {
    recover_from_damage(stored.reason);
    return;
  }
  take(stored.value);
  load_journal();
  written_counts_ = counts_;
}

void SeenStore::take(const util::Json& data) {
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
  take_counts(data);
}

namespace {

long long modified_ns(const std::filesystem::path& path) {
  const util::FileStamp stamp = util::stamp_of(path);
  return stamp.kind == util::FileStamp::Kind::regular ? stamp.modified_ns : 0;
}

}  // namespace

void SeenStore::recover_from_damage(std::string_view why) {
  // Starting over from nothing would check, and alert on, every message a folder still holds;
  // a starting point at "now" would pass over mail the lost store had not handled yet. The store
  // goes on from what still proves what was handled: the copy of the file before its last
  // rewrite, the marks of the journal beside it, and the messages of the warning history.
  // The newest of their times (and the damaged file's) is when the watch last recorded
  // anything: a source with nothing to go on checks the mail that came in after it.
  long long newest = modified_ns(path_);
  damaged_copy_ = util::set_aside_state(path_, why);
  std::vector<std::string> proofs;
  const std::filesystem::path previous = previous_path();
  const util::StateJson earlier = util::read_state_json(previous, util::JsonShape::object);
  if (earlier.status != util::StateText::Status::missing) {
    newest = std::max(newest, modified_ns(previous));
    if (earlier.status == util::StateText::Status::read) {
      take(earlier.value);
      proofs.push_back("its previous copy");
    }
  }
  newest = std::max(newest, modified_ns(journal_path()));
  const std::size_t before = ids_.size() + cursors_.size();
  // Every mark in a journal was made after its message was handled, whichever file it follows.
  load_journal(/*any_generation=*/true);
  if (ids_.size() + cursors_.size() > before) proofs.push_back("its journal");
  std::size_t from_history = 0;
  for (const WarningRow& row : load_warning_history(path_.parent_path())) {
    if (row.key.empty() || id_set_.contains(row.key)) continue;
    ids_.push_back(row.key);
    id_set_.insert(row.key);
    ++from_history;
  }
  if (from_history > 0) proofs.push_back("the warning history");
  if (newest <= 0) newest = util::to_unix_seconds(util::system_clock().now()) * 1000000000LL;
  // Seconds with nanoseconds: the file system's own resolution.
  const std::string fraction = std::to_string(1000000000LL + newest % 1000000000LL).substr(1);
  cursors_[FRESH_START_CURSOR] = std::to_string(newest / 1000000000LL) + "." + fraction;
  for (std::size_t i = 0; i < proofs.size(); ++i)
    recovered_from_ += (i == 0 ? "" : i + 1 == proofs.size() ? " and " : ", ") + proofs[i];
  if (!recovered_from_.empty()) cursors_[RECOVERED_CURSOR] = recovered_from_;
  // What the lost file had counted is in the totals already, up to their last update; counting
  // goes on in a new epoch, so those totals take what is counted from here on, and nothing twice.
  start_counting();
  generation_ = 0;
  rewrite_ = true;
  persist();
}

std::filesystem::path SeenStore::previous_path() const {
  std::filesystem::path previous = path_;
  previous += ".previous";
  return previous;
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

void SeenStore::load_journal(bool any_generation) {
  util::StateText read = util::read_state(journal_path());
  switch (read.status) {
    case util::StateText::Status::missing:
      return;
    case util::StateText::Status::unreadable:
      throw util::FileError("Cannot read " + journal_path().string() + ": " + read.reason);
    case util::StateText::Status::damaged:  // a link, not a file, too large: none of it is read
      rewrite_ = true;
      set_journal_aside(read.reason);
      return;
    case util::StateText::Status::read:
      break;
  }
  const std::string* text = &read.bytes;
  std::size_t start = 0;
  bool header = false;
  bool damaged = false;
  for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
    util::Json change;
    try {
      change = util::parse_json(std::string_view(*text).substr(start, end - start));
    } catch (const util::JsonTextError&) {
    }
    if (!change.is_object()) {
      // A whole line (its newline was written) that is no change: not what a crash leaves.
      damaged = true;
      break;
    }
    if (!header) {
      // A journal of another generation was left by a rewrite cut short: the file holds it all.
      const auto it = change.find("generation");
      const bool ours = it != change.end() && it->is_number_unsigned() &&
                        it->get<std::uint64_t>() == generation_ && generation_ != 0;
      if (!ours && !any_generation) return;
      header = true;
      continue;
    }
    if (const auto id = change.find("id"); id != change.end() && id->is_string()) {
      std::string key = id->get<std::string>();
      if (id_set_.insert(key).second) ids_.push_back(std::move(key));
      add_counts(change);
    } else if (change.contains("counted")) {
      add_counts(change);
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
  // the next write is the whole store. A torn last line (no newline yet) is what a crash or a
  // full disk leaves and is passed over; damage elsewhere is kept aside and said once.
  if (start < text->size() || !header) rewrite_ = true;
  // Its first line is written with the first marks in one atomic write, so a journal without
  // a whole first line (empty, or one torn line) was damaged, not cut short.
  if (damaged || !header)
    set_journal_aside(damaged ? "a line that is no change" : "no whole first line");
}

void SeenStore::set_journal_aside(std::string_view why) {
  try {
    journal_damaged_copy_ = util::set_aside_state(journal_path(), why);
  } catch (const util::FileError&) {
    // Left in place; the whole store is written next, and that removes the journal.
  }
}

void SeenStore::record(const util::Json& change) {
  unwritten_ += util::dump_line(change);
  unwritten_ += '\n';
  changed();
}

namespace {

// The tally's non-zero parts as fields of a journal line.
void put_tally(util::Json& line, Tally counted) {
  if (counted.checked > 0) line["checked"] = counted.checked;
  if (counted.alerts > 0) line["alerts"] = counted.alerts;
}

}  // namespace

void SeenStore::mark_done(const std::string& key, const std::string& cursor_name,
                          const std::string& cursor_value, Tally counted) {
  const bool known = has(key);
  if (!known) {
    ids_.push_back(key);
    id_set_.insert(key);
    // The count rides on the mark's own line: a torn write loses both or neither. A key marked
    // before was counted then: a message is counted once, however often it is handled.
    if (counted.checked > 0) counts_.checked += counted.checked;
    if (counted.alerts > 0) counts_.alerts += counted.alerts;
    util::Json line{{"id", key}};
    put_tally(line, counted);
    unwritten_ += util::dump_line(line) + "\n";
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

void SeenStore::count(Tally counted) {
  if (counted.empty()) return;
  util::Json line{{"counted", true}};
  put_tally(line, counted);
  if (counted.checked > 0) counts_.checked += counted.checked;
  if (counted.alerts > 0) counts_.alerts += counted.alerts;
  record(line);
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
        util::write_state(journal_path(), header + unwritten_);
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
  written_counts_ = counts_;
  last_write_ = std::chrono::steady_clock::now();
  take_stamps();
}

void SeenStore::write_whole() {
  util::Json data = util::Json::object();
  data["cursors"] = cursors_;
  data["ids"] = ids_;
  if (!attempts_.empty()) data["attempts"] = attempts_;
  // Nothing counted yet: no epoch is needed to tell what follows from what went before.
  if (counts_.checked > 0 || counts_.alerts > 0)
    data["counts"] = {
        {"epoch", counts_.epoch}, {"checked", counts_.checked}, {"alerts", counts_.alerts}};
  // A large store goes on in a journal that names this generation of the file; a journal of an
  // earlier one is ignored from the moment the new file is in place.
  const bool journaled = generation_ > 0 || ids_.size() >= JOURNAL_FROM;
  const std::uint64_t generation = journaled ? generation_ + 1 : 0;
  if (journaled) data["generation"] = generation;
  // The file as it was stays beside it (a second name for it, no copy), so a store damaged
  // later goes on from its last good state instead of from nothing.
  {
    std::error_code ec;
    const std::filesystem::path previous = previous_path();
    if (util::stamp_of(path_).kind == util::FileStamp::Kind::regular) {
      std::filesystem::remove(previous, ec);
      std::filesystem::create_hard_link(path_, previous, ec);
    }
  }
  // write_state stages the text in seen.tmp beside the file and renames it over seen.json,
  // so a reader sees the old or the new store whole.
  util::write_state(path_, util::dump_indented(data, util::KeyOrder::sorted) + "\n");
  generation_ = generation;
  journal_lines_ = 0;
  rewrite_ = false;
  std::error_code ec;
  std::filesystem::remove(journal_path(), ec);  // left behind, it is of an earlier generation
}

}  // namespace orvane::agent
