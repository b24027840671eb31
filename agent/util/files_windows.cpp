// Windows half of the file helpers. Owner-only access is the default ACL of a file created in
// the user's profile, so the mode flag needs no extra work here.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "agent/util/files.hpp"

namespace orvane::agent::util {
namespace {

std::string reason() { return std::system_category().message(static_cast<int>(GetLastError())); }

void make_parent(const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw FileError("Cannot create " + path.parent_path().string() + ": " + ec.message());
  }
}

// Writes everything; false on the first failed write (GetLastError() tells why).
bool write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view data, const WriteOptions& options) {
  make_parent(path);
  const fs::path tmp = options.tmp_path.value_or(default_tmp_path(path));
  const HANDLE file = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw FileError("Cannot write " + tmp.string() + ": " + reason());
  // The data must be on disk before the rename makes it the file's content.
  const bool written = write_all(file, data) && FlushFileBuffers(file);
  const std::string why = written ? std::string() : reason();
  CloseHandle(file);
  std::error_code ignored;
  if (!written) {
    fs::remove(tmp, ignored);
    throw FileError("Cannot write " + tmp.string() + ": " + why);
  }
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string failure = reason();
    fs::remove(tmp, ignored);
    throw FileError("Cannot replace " + path.string() + ": " + failure);
  }
}

std::uintmax_t append_line(const fs::path& path, std::string_view line) {
  make_parent(path);
  // Append-only access: every write lands at the current end, even with other writers.
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw FileError("Cannot append to " + path.string() + ": " + reason());
  std::string buffer(line);
  buffer += '\n';
  const bool written =
      write_all(file, buffer);  // one write: concurrent appenders do not interleave lines
  const std::string why = written ? std::string() : reason();
  LARGE_INTEGER size{};
  const bool sized = written && GetFileSizeEx(file, &size);  // the line is in; unknown size: 0
  CloseHandle(file);
  if (!written) throw FileError("Cannot append to " + path.string() + ": " + why);
  return sized ? static_cast<std::uintmax_t>(size.QuadPart) : 0;
}

void append_durable(const fs::path& path, std::string_view data) {
  make_parent(path);
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw FileError("Cannot append to " + path.string() + ": " + reason());
  const bool done = write_all(file, data) && FlushFileBuffers(file);
  const std::string why = done ? std::string() : reason();
  CloseHandle(file);
  if (!done) throw FileError("Cannot append to " + path.string() + ": " + why);
}

bool make_private_tree(const fs::path& dir) {
  // The per-user profile folders already are private; creating the folder keeps their ACL.
  std::error_code ec;
  fs::create_directories(dir, ec);
  return !ec;
}

}  // namespace orvane::agent::util
