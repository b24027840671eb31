// The one door of every state file (the files Orvane keeps in its state folder: the logs, the
// send records, the seen store, the totals, the settings, the vault's index...). Through it each
// file gets the same answer to damage, links and modes:
//  - a read never follows a link, never opens anything but a regular file, and never reads more
//    than a cap known from the size before one byte is read; JSON is also held to a depth;
//  - a file that cannot be what it must be (a link, not a regular file, too large, not JSON, not
//    of its shape) is set aside beside itself under a stamped name, and told once;
//  - a rewrite stages the text in the same folder, flushes it and renames it over the file;
//  - an append starts on a fresh line and refuses a link;
//  - every file and folder made is owner-only (0600, 0700).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/util/clock.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent::util {

// What a state file may hold at most unless its reader says otherwise: far above what any of
// them grows to (the event log stops at half a megabyte, the seen store keeps a bounded set),
// and low enough that a planted huge file cannot take the memory.
inline constexpr std::uintmax_t MAX_STATE_BYTES = 64ull << 20;

// A state file that is there but cannot be read as one: a link, a folder, a FIFO or device,
// or over its cap. Such a file is never opened for reading; set it aside.
struct StateFileDamaged : FileError {
  using FileError::FileError;
};

// The outcome of reading a state file.
struct StateText {
  enum class Status {
    missing,     // nothing there: a fresh start
    read,        // `bytes` hold the whole file
    damaged,     // there but not a file we can use (a link, not regular, too large, not JSON)
    unreadable,  // it could not be read now (no permission, an I/O error): leave it be
  };
  Status status = Status::missing;
  std::string bytes;
  std::string reason;  // for damaged and unreadable: what is wrong, for the log
  // What is there, as the file system says without following a link.
  FileStamp::Kind kind = FileStamp::Kind::missing;
};

// Reads a state file whole, never through a link, never past `max_bytes`. A file that keeps
// changing under the read (a writer of another process) is read again a few times before it is
// called unreadable. Never throws for the file's sake.
StateText read_state(const fs::path& path, std::uintmax_t max_bytes = MAX_STATE_BYTES);

// read_state for callers that handle errors by type: nothing when the file is missing, its bytes
// when read. Throws StateFileDamaged for a damaged one and FileError for an unreadable one.
std::optional<std::string> read_state_if_exists(const fs::path& path,
                                                std::uintmax_t max_bytes = MAX_STATE_BYTES);

// What a JSON state file must hold at its top.
enum class JsonShape { any, object, list };

// A state file read as JSON: Status::read with `value`, or missing, or damaged (as read_state,
// and also when the text is not JSON, nests deeper than MAX_JSON_DEPTH or is not of `shape`;
// `reason` says how), or unreadable. Never throws for the file's sake.
struct StateJson {
  StateText::Status status = StateText::Status::missing;
  Json value;
  std::string reason;
};
StateJson read_state_json(const fs::path& path, JsonShape shape = JsonShape::any,
                          std::uintmax_t max_bytes = MAX_STATE_BYTES);

// How a damaged file is set aside and told.
struct SetAsideOptions {
  // The mark in the kept copy's name: seen.json -> seen.json.<mark>-20260301T090507Z.
  std::string_view mark = "damaged";
  // The event the notice is logged as, and the state folder whose event log gets it (default:
  // the file's own folder).
  std::string_view event = "state-set-aside";
  std::optional<fs::path> log_dir = std::nullopt;
  // The time in the name and the notice; the system clock when null.
  const Clock* clock = nullptr;
};

// Moves a damaged state file aside, beside itself with a time stamp (two within one second keep
// both: ...Z-2), so nothing the user had is destroyed and the next write starts afresh, and
// tells it once through the state notice. A link is moved as the link, never its target.
// Returns the kept copy's path. Throws FileError when it cannot be moved.
fs::path set_aside_state(const fs::path& path, std::string_view why,
                         const SetAsideOptions& options = {});

// The one notice of a file set aside: who hears it. The event log installs itself here at
// start-up in every program that includes agent/settings/event_log.hpp (each caller of
// set_aside_state above this library does); without a listener (a test of this library alone)
// nothing is told.
struct StateSetAside {
  fs::path file;
  fs::path kept;
  std::string_view why;
  const SetAsideOptions& options;
};
using StateNotice = void (*)(const StateSetAside& notice);
void set_state_notice(StateNotice listener);

// Replaces a state file whole and owner-only: staged in the same folder under a name of this
// call's own, flushed to disk and renamed over the file (a link in its place is replaced, never
// written through). Readers see the old or the new content. Throws FileError.
void write_state(const fs::path& path, std::string_view data);

// The appends below write through a descriptor kept open between calls (POSIX): the name is
// looked at before each one, and the file is opened again when the name no longer stands for it
// (removed, renamed away, replaced whole); a link in its place is refused then as at any open.

// Appends data followed by one line feed, creating the file (and its folder) when missing.
// Returns the file's size just after the append (as this call saw it: another process appending
// at the same moment may have added more). An append always starts on a fresh line: when
// the file does not end with a line feed (a write a crash or a full disk cut short), one is
// written first, so the new line is never glued onto the torn one. A file that is a link is
// refused (LinkRefused), never written through.
std::uintmax_t append_line(const fs::path& path, std::string_view line);

// Appends data as it is (one write) and flushes it to disk before returning, creating the file
// owner-only when missing (and then flushing its folder too, so the new name survives a crash).
// A crash part-way can leave a partial tail: readers of such a file must ignore an unfinished
// last record. Like append_line, it starts on a fresh line and refuses a link (LinkRefused).
void append_durable(const fs::path& path, std::string_view data);

// Rewrites a short file whole (texts up to MAX_IN_PLACE bytes) and flushes it to disk before
// returning. A regular file no longer than the new text is written over in place, in one write
// through a descriptor kept open between calls (no staging file, no rename); otherwise (the file
// is missing, longer than the text, a link or not a regular file, or the text is long) it is
// replaced as write_file_atomic does. A kill leaves the old or the new text. Windows: always as
// write_file_atomic. Throws FileError.
inline constexpr std::size_t MAX_IN_PLACE = 4096;
void rewrite_durable(const fs::path& path, std::string_view data);

// Cuts the file to `size` bytes; a link is refused (LinkRefused). Throws FileError.
void truncate_file(const fs::path& path, std::uintmax_t size);

}  // namespace orvane::agent::util
