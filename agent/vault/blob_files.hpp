// Putting record blobs on disk in groups: each blob is written whole and renamed into place
// without waiting for the disk, and one call then waits for the whole group. A filing of many
// records so pays for one round of disk flushes instead of one per record.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace orvane::agent::vault_files {

// Writes data under a staging name beside `path` (util::default_tmp_path) and renames it to
// `path`, so the name never shows part of a blob; the disk starts writing it at once. Until
// sync_blobs() has returned for it, a crash of the computer (not of the process) may lose the
// file or leave it short: nothing may name it before then. Throws util::FileError.
void place_blob(const std::filesystem::path& path, std::string_view data);

// Returns once the content of every file in `files` and the names of all of them in `dir` are
// on disk. Throws util::FileError.
void sync_blobs(const std::vector<std::filesystem::path>& files, const std::filesystem::path& dir);

}  // namespace orvane::agent::vault_files
