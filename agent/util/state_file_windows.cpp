// Windows half of the state files: appends through a handle that refuses a reparse point.
#include <string>

#include "agent/util/files_windows.hpp"
#include "agent/util/state_file.hpp"

namespace orvane::agent::util {

using namespace windows_files;

namespace {

// Opens a state file for appending without following a link in its place: the file is opened
// as the reparse point itself and refused when it is one (a link planted there may point out of
// the state folder). Append-only access: every write lands at the current end, even with other
// writers. `share` is the sharing other openers get.
HANDLE open_for_append(const fs::path& path, DWORD share) {
  make_parent(path);
  const HANDLE file = CreateFileW(
      path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw FileError("Cannot append to " + path.string() + ": " + reason());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    const std::string why = reason();
    CloseHandle(file);
    throw FileError("Cannot append to " + path.string() + ": " + why);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    throw LinkRefused("Cannot append to " + path.string() +
                      ": it is a link, and Orvane never writes through a link");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    throw FileError("Cannot append to " + path.string() + ": not a regular file");
  }
  return file;
}

// What goes in: the data, after a line feed when the file ends in an unfinished line.
std::string on_fresh_line(HANDLE file, std::string_view data) {
  std::string buffer;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    OVERLAPPED at{};
    const ULONGLONG last = static_cast<ULONGLONG>(size.QuadPart - 1);
    at.Offset = static_cast<DWORD>(last & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    char byte = '\n';
    DWORD read = 0;
    if (ReadFile(file, &byte, 1, &read, &at) && read == 1 && byte != '\n') buffer += '\n';
  }
  buffer += data;
  return buffer;
}

}  // namespace

std::uintmax_t append_line(const fs::path& path, std::string_view line) {
  const HANDLE file = open_for_append(path, SHARE_ALL);
  std::string buffer = on_fresh_line(file, line);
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
  const HANDLE file = open_for_append(path, FILE_SHARE_READ | FILE_SHARE_DELETE);
  const bool done = write_all(file, on_fresh_line(file, data)) && FlushFileBuffers(file);
  const std::string why = done ? std::string() : reason();
  CloseHandle(file);
  if (!done) throw FileError("Cannot append to " + path.string() + ": " + why);
}

void rewrite_durable(const fs::path& path, std::string_view data) { write_file_atomic(path, data); }

void truncate_file(const fs::path& path, std::uintmax_t size) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw FileError("Cannot cut " + path.string() + ": " + reason());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool link = GetFileInformationByHandle(file, &info) &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (link) {
    CloseHandle(file);
    throw LinkRefused("Cannot cut " + path.string() +
                      ": it is a link, and Orvane never writes through a link");
  }
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  const bool cut = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  const std::string why = cut ? std::string() : reason();
  CloseHandle(file);
  if (!cut) throw FileError("Cannot cut " + path.string() + ": " + why);
}

}  // namespace orvane::agent::util
