// Windows half of the file helpers. Owner-only access is the default ACL of a file created in
// the user's profile, so the mode flag needs no extra work here.
#include <windows.h>

#include <fstream>

#include "agent/util/files.hpp"

namespace orvane::agent::util {
namespace {

void make_parent(const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw FileError("Cannot create " + path.parent_path().string() + ": " + ec.message());
  }
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view data, const WriteOptions& options) {
  make_parent(path);
  const fs::path tmp = options.tmp_path.value_or(default_tmp_path(path));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw FileError("Cannot write " + tmp.string());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) throw FileError("Cannot write " + tmp.string());
  }
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fs::remove(tmp);
    throw FileError("Cannot replace " + path.string());
  }
}

void append_line(const fs::path& path, std::string_view line) {
  make_parent(path);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) throw FileError("Cannot append to " + path.string());
  std::string buffer(line);
  buffer += '\n';
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  if (!out) throw FileError("Cannot append to " + path.string());
}

}  // namespace orvane::agent::util
