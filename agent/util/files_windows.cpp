// Windows half of the file helpers. Owner-only access is the default ACL of a file created in
// the user's profile, so the mode flag needs no extra work here.
//
// Every file is opened with delete sharing: a state file is replaced by renaming a finished copy
// over it, and Windows refuses that rename while any handle on the file lacks FILE_SHARE_DELETE
// (the watch, the window and the stand-in read these files while others write them). A program
// of someone else's (a virus scanner, a backup tool) may still hold one without it for a moment,
// so a replace that meets one, and an open that meets a replace under way, try again briefly.
// Where Windows cannot move the name while the old file is open (before Windows 10 1709, off
// NTFS, under Wine), a replace waits for a moment with no reader: readers of this process hold
// back while one of its replaces is under way, so many threads reading one file (the stand-in's
// requests) cannot keep it open for ever.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "agent/util/files_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/util/files.hpp"

namespace orvane::agent::util {
namespace windows_files {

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

}  // namespace windows_files

using namespace windows_files;

namespace {

// Another handle stands in the way for now: one opened without delete sharing (a replace is
// refused), or a file in the middle of being replaced (an open is refused).
bool passing_conflict(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION || error == ERROR_DELETE_PENDING;
}

// Runs `attempt` until it succeeds, fails for another reason, or about two seconds of
// millisecond waits have passed (short waits: a reader's handle is open for a moment only).
// GetLastError() then tells why the last try failed.
template <typename Attempt>
bool with_retries(Attempt attempt) {
  constexpr auto wait = std::chrono::milliseconds(1);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (true) {
    if (attempt()) return true;
    const DWORD error = GetLastError();
    if (!passing_conflict(error) || std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(wait);
    SetLastError(error);
  }
}

// How many replaces of this process are under way, for readers to wait on.
struct ReplaceGate {
  std::mutex mutex;
  std::condition_variable done;
  int replacing = 0;
};
ReplaceGate& replace_gate() {
  static ReplaceGate gate;
  return gate;
}

class ReplaceTurn {
 public:
  ReplaceTurn() {
    const std::lock_guard lock(replace_gate().mutex);
    ++replace_gate().replacing;
  }
  ~ReplaceTurn() {
    {
      const std::lock_guard lock(replace_gate().mutex);
      --replace_gate().replacing;
    }
    replace_gate().done.notify_all();
  }
  ReplaceTurn(const ReplaceTurn&) = delete;
  ReplaceTurn& operator=(const ReplaceTurn&) = delete;
};

// Before a read opens a file: no replace of this process is under way (or two seconds passed,
// so a replace that cannot finish never stops the reading).
void let_replaces_pass() {
  std::unique_lock lock(replace_gate().mutex);
  replace_gate().done.wait_for(lock, std::chrono::seconds(2),
                               [] { return replace_gate().replacing == 0; });
}

// Renames `from` over `to` with POSIX semantics (Windows 10 1709 and later, on NTFS): the name
// moves to the new file at once while handles still open on the old one keep reading it, so
// readers that share delete never stand in the way. False where the system or the volume does
// not offer it; MoveFileExW then replaces, once no handle is open on the file.
bool replace_while_open(const fs::path& from, const fs::path& to) {
  const HANDLE file = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, SHARE_ALL, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::wstring target = to.wstring();
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::copy(target.begin(), target.end(), info->FileName);
  // FileRenameInfoEx; MinGW's headers name it only for a newer _WIN32_WINNT than they default to.
  constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  const bool renamed = SetFileInformationByHandle(file, rename_info_ex, info,
                                                  static_cast<DWORD>(buffer.size())) != 0;
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return renamed;
}

// Opens an existing file for reading the way every reader here does: with every kind of
// sharing, so that writers and a replace go on while it reads.
HANDLE open_for_reading(const fs::path& path, DWORD flags) {
  let_replaces_pass();
  HANDLE file = INVALID_HANDLE_VALUE;
  with_retries([&] {
    file =
        CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr);
    return file != INVALID_HANDLE_VALUE;
  });
  return file;
}

// Reads from the handle's current position to the end, at most `limit` bytes.
bool read_rest(HANDLE file, std::string& into, std::size_t limit) {
  char buffer[65536];
  while (into.size() < limit) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, limit - into.size()));
    DWORD n = 0;
    if (!ReadFile(file, buffer, chunk, &n, nullptr)) return false;
    if (n == 0) break;
    into.append(buffer, n);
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
  const ReplaceTurn turn;
  const bool replaced = with_retries([&] {
    return replace_while_open(tmp, path) ||
           MoveFileExW(tmp.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
  if (!replaced) {
    const std::string failure = reason();
    fs::remove(tmp, ignored);
    throw FileError("Cannot replace " + path.string() + ": " + failure);
  }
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
  HANDLE file = INVALID_HANDLE_VALUE;
  with_retries([&] {
    file = CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return file != INVALID_HANDLE_VALUE;
  });
  return file;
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
  let_replaces_pass();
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

std::string read_file(const fs::path& path) {
  const HANDLE file = open_for_reading(path, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE)
    throw FileError("Cannot read " + path.string() + ": " + reason());
  std::string bytes;
  const bool read = read_rest(file, bytes, bytes.max_size());
  const std::string why = read ? std::string() : reason();
  CloseHandle(file);
  if (!read) throw FileError("Cannot read " + path.string() + ": " + why);
  return bytes;
}

std::optional<std::string> read_file_tail(const fs::path& path, std::size_t max_bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const HANDLE file = open_for_reading(path, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE)
    throw FileError("Cannot read " + path.string() + ": " + reason());
  LARGE_INTEGER size{};
  std::string bytes;
  bool read = GetFileSizeEx(file, &size) != 0;
  if (read) {
    const auto total = static_cast<std::uintmax_t>(size.QuadPart);
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<LONGLONG>(total > max_bytes ? total - max_bytes : 0);
    read = SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && read_rest(file, bytes, max_bytes);
  }
  const std::string why = read ? std::string() : reason();
  CloseHandle(file);
  if (!read) throw FileError("Cannot read " + path.string() + ": " + why);
  return bytes;
}

bool make_private_tree(const fs::path& dir) {
  // The per-user profile folders already are private; creating the folder keeps their ACL.
  std::error_code ec;
  fs::create_directories(dir, ec);
  return !ec;
}

}  // namespace orvane::agent::util
