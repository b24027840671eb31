// The POSIX pieces the plain files (files_posix.cpp) and the state files (state_file_posix.cpp)
// both write with. Internal to agent/util.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::agent::util::posix_files {

// The system's words for errno.
std::string reason();

// Writes everything, past short writes and EINTR. Throws FileError naming `path`.
void write_all(int fd, std::string_view data, const std::filesystem::path& path);

// Creates the missing folders above `path` owner-only (0700). Throws FileError.
void make_parent(const std::filesystem::path& path);

}  // namespace orvane::agent::util::posix_files
