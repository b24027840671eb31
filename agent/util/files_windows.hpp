// The Windows pieces the plain files (files_windows.cpp) and the state files
// (state_file_windows.cpp) both write with. Internal to agent/util.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::agent::util::windows_files {

// Every sharing there is: readers, writers and a replace go on while the handle is open.
inline constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's words for GetLastError().
std::string reason();

// Creates the missing folders above `path`. Throws FileError.
void make_parent(const std::filesystem::path& path);

// Writes everything; false on the first failed write (GetLastError() tells why).
bool write_all(HANDLE file, std::string_view data);

}  // namespace orvane::agent::util::windows_files
