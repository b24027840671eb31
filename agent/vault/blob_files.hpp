// Putting record blobs on disk in groups: each blob is written whole and renamed into place
// without waiting for the disk, and is flushed later (while the next ones are being made);
// the folder is flushed once for the whole group. Any of these may run on several threads at
// once, for different files.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvane::agent::vault_files {

// Writes data under a staging name beside `path` (util::default_tmp_path) and renames it to
// `path`, so the name never shows part of a blob; the disk starts writing it at once. Until
// flush_blob() and flush_folder() have returned for it, a crash of the computer (not of the
// process) may lose the file or leave it short: nothing may name it before then. Throws
// util::FileError.
void place_blob(const std::filesystem::path& path, std::string_view data);

// Returns once the content of the placed file is on disk (its name may not be yet).
// Throws util::FileError.
void flush_blob(const std::filesystem::path& path);

// Returns once the names of the files placed in `dir` are on disk. Throws util::FileError.
void flush_folder(const std::filesystem::path& dir);

}  // namespace orvane::agent::vault_files
