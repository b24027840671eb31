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
  const HANDLE file = open_for_append(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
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
  const HANDLE file = open_for_append(path, FILE_SHARE_READ);
  const bool done = write_all(file, on_fresh_line(file, data)) && FlushFileBuffers(file);
  const std::string why = done ? std::string() : reason();
  CloseHandle(file);
  if (!done) throw FileError("Cannot append to " + path.string() + ": " + why);
}

void rewrite_durable(const fs::path& path, std::string_view data) { write_file_atomic(path, data); }

void truncate_file(const fs::path& path, std::uintmax_t size) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

void make_private_dir(const fs::path& dir) {
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      throw LinkRefused("Cannot use " + dir.string() +
                        ": it is a link, and Orvane never follows a link out of its folder");
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      throw FileError("Cannot use " + dir.string() + ": not a folder");
    return;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw FileError("Cannot create " + dir.string() + ": " + ec.message());
}

namespace {

long long unix_nanoseconds(const FILETIME& time) {
  const long long ticks = static_cast<long long>(
      (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - 116444736000000000LL) * 100;  // 100 ns ticks since 1601
}

FileStamp stamp_from(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    stamp.kind = FileStamp::Kind::link;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    stamp.kind = FileStamp::Kind::directory;
  } else {
    stamp.kind = FileStamp::Kind::regular;
  }
  stamp.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified_ns = unix_nanoseconds(info.ftLastWriteTime);
  stamp.changed_ns = stamp.modified_ns;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return stamp;
}

// The file itself, never what a reparse point (a link, a junction) leads to.
HANDLE open_itself(const fs::path& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

FileStamp stamp_of(const fs::path& path) {
  const HANDLE file = open_itself(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  FileStamp stamp;
  if (GetFileInformationByHandle(file, &info)) {
    stamp = stamp_from(info);
    if (GetFileType(file) != FILE_TYPE_DISK) stamp.kind = FileStamp::Kind::other;
  }
  CloseHandle(file);
  return stamp;
}

RegularFile read_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
  RegularFile out;
  const HANDLE file = open_itself(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) {
    out.reason = reason();
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    out.reason = reason();
    CloseHandle(file);
    return out;
  }
  out.stamp = stamp_from(info);
  if (GetFileType(file) != FILE_TYPE_DISK) out.stamp.kind = FileStamp::Kind::other;
  if (out.stamp.kind != FileStamp::Kind::regular) {
    out.status = RegularFile::Status::not_regular;
    out.reason = out.stamp.kind == FileStamp::Kind::link        ? "a link"
                 : out.stamp.kind == FileStamp::Kind::directory ? "a folder"
                                                                : "not a regular file";
    CloseHandle(file);
    return out;
  }
  if (out.stamp.size > max_bytes) {
    out.status = RegularFile::Status::too_large;
    CloseHandle(file);
    return out;
  }
  // One byte more than the size: a file that grew since is still being written.
  std::string bytes(static_cast<std::size_t>(out.stamp.size) + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(file, bytes.data() + got, chunk, &n, nullptr)) {
      out.reason = reason();
      CloseHandle(file);
      return out;
    }
    if (n == 0) break;
    got += n;
  }
  BY_HANDLE_FILE_INFORMATION after{};
  const bool same = GetFileInformationByHandle(file, &after) &&
                    stamp_from(after) == stamp_from(info) && got == out.stamp.size;
  CloseHandle(file);
  if (!same) {
    out.status = RegularFile::Status::changed;
    return out;
  }
  bytes.resize(got);
  out.bytes = std::move(bytes);
  out.status = RegularFile::Status::read;
  return out;
}

bool make_private_tree(const fs::path& dir) {
  // The per-user profile folders already are private; creating the folder keeps their ACL.
  std::error_code ec;
  fs::create_directories(dir, ec);
  return !ec;
}

}  // namespace orvane::agent::util
