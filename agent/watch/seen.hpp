// The seen store: which messages the watch has already checked, plus one cursor per source.
// It holds identifiers only, never message text. Every change is on disk before the call that
// made it returns, except inside a Group (below); one watch pass at a time owns the store and its
// files.
//
// A small store is rewritten whole on each write. A large one (a watched folder keeps the key of
// every file still in it) would make every pass cost a rewrite as large as the folder, so from
// JOURNAL_FROM keys on, changes are appended to a journal beside it (seen.json.journal, one JSON
// object a line) and the file is rewritten only now and then (COMPACT_AFTER lines, or when the
// cap drops keys). The journal names the generation of the file it follows; one left over from
// an earlier file, or its torn last line, is ignored; other damage in it is set aside.
//
// The store also counts what the watch handled (the totals the window and the status line show):
// the count of a message travels in the same line, and so the same write, as the mark that says
// it was handled, so a kill at any moment leaves the count and the marks agreeing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/util/json_text.hpp"

namespace orvane::agent {

// What one step adds to the store's counts: messages checked, and alerts raised.
struct Tally {
  long long checked = 0;
  long long alerts = 0;
  bool empty() const { return checked <= 0 && alerts <= 0; }
};

// The store's counts since `epoch` began: a store that has none yet (a new one, one written by an
// earlier version, one set aside as damaged) starts a new epoch from zero, so whoever adds the
// counts up elsewhere can tell counts that went on from counts that started again.
struct SeenCounts {
  std::string epoch;
  long long checked = 0;
  long long alerts = 0;
};

class SeenStore {
 public:
  // Beyond this many keys the oldest are dropped until KEEP_KEYS are left, so a pass does not
  // rewrite an ever-growing file; keys that keep_while() protects are never dropped.
  static constexpr std::size_t MAX_KEYS = 4000;
  static constexpr std::size_t KEEP_KEYS = 3000;

  // Keys the cap must not drop, however old: those for which `still_needed` is true. A folder
  // source lists every file on each pass, so forgetting the key of a file still there would
  // check it, and warn about it, once more on every pass.
  void keep_while(std::function<bool(const std::string& key)> still_needed);

  // Loads the file when it exists. A file that is not valid JSON, or holds something other than
  // an object, is moved aside (damaged_copy() names where) and the store goes on from what still
  // proves what was handled: the file's previous copy (seen.json.previous, the file before its
  // last rewrite), the marks of the journal, and the message keys of the warning history
  // (recovered_from() says which). It also sets FRESH_START_CURSOR to the newest time the watch
  // recorded anything: a mailbox with no cursor left checks the mail that came in after it;
  // when nothing at all was recovered, the folder source names the files older than it. Any
  // other read failure throws util::FileError.
  explicit SeenStore(std::filesystem::path path);

  // While a Group lives, changes are collected and written together: by flush(), when
  // FLUSH_EVERY has passed since the last write, and when the Group ends. A watch pass holds one
  // so that 50 messages cost one rewrite of the file instead of 50. A crash inside a Group
  // loses only marks not yet written: those messages are offered, and checked, again; none is
  // ever marked without having been handled.
  class Group {
   public:
    explicit Group(SeenStore& store);
    ~Group();  // writes what is pending; a failure here is left to the next write to report
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

   private:
    SeenStore& store_;
  };
  static constexpr std::chrono::milliseconds FLUSH_EVERY{1000};
  static constexpr std::size_t JOURNAL_FROM = 500;
  static constexpr std::size_t COMPACT_AFTER = 2000;

  // Writes pending changes now (nothing when none are pending). Throws like any write.
  void flush();

  bool has(std::string_view key) const;
  // Records a checked key and persists at once when it was new; a known key writes nothing.
  void add(const std::string& key);

  // The cursor's value, or "" when none was set (a stored null also reads as "").
  std::string cursor(std::string_view name) const;
  // Sets the cursor and persists, even when the value did not change.
  void set_cursor(const std::string& name, const std::string& value);

  // Marks a message as wholly handled in one write: its key, its `counted` tally (counted only
  // with a key not marked before), and the source's cursor moved past it (when `cursor_name` is
  // not empty). This is the only step that lets a source move on, so a pass cut short anywhere
  // before it offers the message again, and counts it then.
  void mark_done(const std::string& key, const std::string& cursor_name = {},
                 const std::string& cursor_value = {}, Tally counted = {});

  // Counts what is no message of its own (an alert that a mailbox could not be read); persists
  // like any change. Negative parts count as 0.
  void count(Tally counted);
  // The counts as they are on disk: a count still pending (inside a Group, or after a failed
  // write) is not among them, as its mark is not.
  SeenCounts counts() const { return written_counts_; }

  // Failed attempts to fetch one message, kept across passes so a source can retry a few
  // times and then report the message instead of skipping it silently or forever.
  int attempts(std::string_view key) const;
  int note_attempt(const std::string& key);  // counts one more and persists; returns the count
  void clear_attempts(const std::string& key);

  // Where a damaged file was moved when this store was loaded; empty when it loaded cleanly.
  const std::filesystem::path& damaged_copy() const { return damaged_copy_; }
  // Where a damaged journal was moved when this store was loaded (a line that is no change
  // before its end; a torn last line is not damage); empty otherwise. The marks before the damage
  // were taken; those after it are lost, and their messages are offered again.
  const std::filesystem::path& journal_damaged_copy() const { return journal_damaged_copy_; }
  // After a damaged file: what the store went on from ("its previous copy, its journal and the
  // warning history"), "" when nothing was left.
  const std::string& recovered_from() const { return recovered_from_; }
  std::filesystem::path previous_path() const;

  const std::vector<std::string>& ids() const { return ids_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path journal_path() const;

  // True while the file and the journal are as this store last read or wrote them (size and
  // time stamp), so a process can keep the store between passes instead of reading it again.
  bool as_on_disk() const;

 private:
  void persist();
  void write_whole();                 // the whole store to the file; the journal starts afresh
  void take(const util::Json& data);  // cursors, ids, attempts and generation of a loaded file
  void recover_from_damage(std::string_view why);
  // Moves a damaged journal aside (told once); one that cannot move is left for the next rewrite.
  void set_journal_aside(std::string_view why);
  // The journal's marks; a journal of another generation only when `any_generation`.
  void load_journal(bool any_generation = false);
  void record(const util::Json& change);  // a change for the journal, then changed()
  void changed();                         // persists now, or marks pending inside a Group
  void trim();                            // applies the cap; see MAX_KEYS

  std::function<bool(const std::string&)> still_needed_;
  // Trim when the list grows past this: MAX_KEYS, or further when protected keys alone exceed
  // it, so that the (file system) checks of a trim run once per MAX_KEYS - KEEP_KEYS new keys.
  std::size_t trim_at_ = MAX_KEYS;

  std::unordered_set<std::string> id_set_;  // the same keys as ids_, for has()
  int groups_ = 0;
  bool pending_ = false;
  std::chrono::steady_clock::time_point last_write_{};

  std::filesystem::path path_;
  // Kept as loaded (values of any JSON kind), so a rewrite does not change what it did not touch.
  util::Json cursors_ = util::Json::object();
  std::vector<std::string> ids_;
  util::Json attempts_ = util::Json::object();
  std::filesystem::path damaged_copy_;
  std::filesystem::path journal_damaged_copy_;
  std::string recovered_from_;

  SeenCounts counts_;
  SeenCounts written_counts_;
  void start_counting();  // a new epoch from zero
  void take_counts(const util::Json& data);
  void add_counts(const util::Json& line);  // the "checked"/"alerts" of a journal line

  std::uint64_t generation_ = 0;   // of the file; the journal carries the same number
  std::size_t journal_lines_ = 0;  // changes in the journal on disk
  std::string unwritten_;          // journal lines of the changes not yet written
  bool rewrite_ = false;  // the next write must be the whole file (keys dropped, a torn journal)

  struct Stamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stamp_of(const std::filesystem::path& path);
  void take_stamps();
  Stamp file_stamp_;
  Stamp journal_stamp_;
};

// The cursor a damaged store sets: the newest time the watch recorded anything, Unix seconds
// with nanoseconds ("1767440000.250000000"). A mailbox source with no cursor left checks what
// came in after it; with nothing recovered (no RECOVERED_CURSOR), the folder source names the
// files older than it in a notice instead of checking them. The pass clears both once every
// source was polled.
inline constexpr const char* FRESH_START_CURSOR = "fresh-start";
inline constexpr const char* RECOVERED_CURSOR = "fresh-start-recovered";

}  // namespace orvane::agent
