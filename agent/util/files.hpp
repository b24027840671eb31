// Small, careful file operations: whole reads, atomic replacement, private folders, what a file
// is. State files go through agent/util/state_file.hpp, which is built on these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/util/error.hpp"

namespace orvane::agent::util {

namespace fs = std::filesystem;

// A file operation failed; the message names the file and the reason.
struct FileError : UtilError {
  using UtilError::UtilError;
};

// A state file or folder was a link (a symbolic link, or on Windows any reparse point): Orvane
// never writes through one, since it may point out of the state folder.
struct LinkRefused : FileError {
  using FileError::FileError;
};

// Reads the whole file as bytes. Throws FileError when it cannot be read.
std::string read_file(const fs::path& path);

// Like read_file, but a missing file (or a path that is not a regular file) gives nothing.
std::optional<std::string> read_file_if_exists(const fs::path& path);

// At most the last max_bytes of the file (the whole file when it is smaller), without reading
// what comes before; nothing when the file is missing. Throws FileError when it cannot be read.
std::optional<std::string> read_file_tail(const fs::path& path, std::size_t max_bytes);

struct WriteOptions {
  // Create the file readable and writable by its owner only (0600), before the first byte.
  bool owner_only = false;
  // Where the new content is staged before the rename; default: a name of this call's own
  // beside the file (seen.json -> seen.json.<process>-<n>.tmp).
  std::optional<fs::path> tmp_path = std::nullopt;
};

// The options of a file that holds a secret or a report: owner-only, default staging.
inline const WriteOptions OWNER_ONLY{.owner_only = true, .tmp_path = std::nullopt};

// Replaces the file whole: writes the staging file, flushes it to disk, renames it over the
// target. Readers see the old or the new content, never a mix. Parent folders are created.
void write_file_atomic(const fs::path& path, std::string_view data,
                       const WriteOptions& options = {});

// Makes sure `dir` is a folder of our own: creates it and its missing parents owner-only
// (0700), narrows it to 0700 when it is wider, and refuses it (LinkRefused) when it is a link.
// Windows: creates it (the profile's folders are private already) and refuses a reparse point.
// Throws FileError.
void make_private_dir(const fs::path& dir);

// Makes a state folder owner-only: creates it (0700) when missing, and narrows the folder, its
// subfolders (0700) and the files in them (0600) that are wider. A folder that is the home
// folder or a file system root is left alone, and so is any program file (an execute bit set).
// Windows: nothing to do (the per-user profile folders already are private). Never throws;
// returns false when something could not be narrowed.
bool make_private_tree(const fs::path& dir);

// What a file is, as the file system says without following a link at its last step: its kind,
// size and times at the file system's own resolution (nanoseconds where it keeps them).
struct FileStamp {
  enum class Kind { regular, link, directory, other, missing };
  Kind kind = Kind::missing;
  std::uintmax_t size = 0;
  long long modified_ns = 0;  // since the Unix epoch
  long long changed_ns = 0;   // status change (POSIX ctime); the write time again on Windows
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  // the file's identity on its device (the file index on Windows)
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path` itself (a link is a link, never what it points to); Kind::missing when
// nothing is there or it cannot be looked at.
FileStamp stamp_of(const fs::path& path);

// The outcome of read_regular_file.
struct RegularFile {
  enum class Status {
    read,         // `bytes` hold the whole file
    changed,      // it changed while it was read (still being written): try later
    not_regular,  // a link, a FIFO, a device, a socket or a folder: never opened for reading
    too_large,    // over the cap, known from its size before one byte was read
    unreadable,   // it could not be opened or read; `reason` says why
  };
  Status status = Status::unreadable;
  std::string bytes;
  FileStamp stamp;     // of the opened file, as it was before the read
  std::string reason;  // for not_regular and unreadable: what it is, or the system's words
};

// Reads a file only when it is a regular file itself, of at most `max_bytes`: a link at the
// last step is not followed (O_NOFOLLOW; a reparse point on Windows), anything but a regular
// file is never read (a FIFO is opened without blocking and let go), and the size is checked on
// the open file before reading. Never throws for the file's sake.
RegularFile read_regular_file(const fs::path& path, std::uintmax_t max_bytes);

// The staging path write_file_atomic uses by default: unique to the process and the call, so
// concurrent writers of one file never share (or delete) each other's staging file. It names
// the writing process: seen.json -> seen.json.p<pid>-<token>-<n>.tmp.
fs::path default_tmp_path(const fs::path& path);

// Whether `name` is a staging name default_tmp_path makes (the current form, or the earlier
// one without the process: NAME.<8 hex digits>-<n>.tmp), and the process it names when it
// names one. Pure: no file is looked at.
struct StagingName {
  bool ours = false;
  std::optional<long> pid;
};
StagingName parse_staging_name(std::string_view name);

// Removes the staging files a killed writer left in `dir` (not below it): only names of
// default_tmp_path's form, only regular files (never a link's target), and only when the
// process the name gives is no longer running, or, for a name of the earlier form (no process
// in it), when the file is older than an hour. A live writer's staging file is never touched.
// Never throws; returns how many were removed.
std::size_t remove_stale_staging(const fs::path& dir);

}  // namespace orvane::agent::util
