#include "agent/util/files.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace orvane::agent::util {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw FileError("Cannot read " + path.string());
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    throw FileError("Cannot read " + path.string());
  }
  return buffer.str();
}

std::optional<std::string> read_file_if_exists(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return std::nullopt;
  }
  return read_file(path);
}

std::optional<std::string> read_file_tail(const fs::path& path, std::size_t max_bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw FileError("Cannot read " + path.string());
  const std::streamoff size = in.tellg();
  const std::streamoff start = size > static_cast<std::streamoff>(max_bytes)
                                   ? size - static_cast<std::streamoff>(max_bytes)
                                   : 0;
  in.seekg(start);
  std::string out(static_cast<std::size_t>(size - start), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw FileError("Cannot read " + path.string());
  return out;
}

fs::path default_tmp_path(const fs::path& path) {
  // Two writers of one file (the watch and a manual check, or two processes) must never share a
  // staging file: one would rename or delete the other's. A token drawn once per process plus a
  // counter makes every call's name its own.
  static const unsigned process_token = std::random_device{}();
  static std::atomic<unsigned long> counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%08x-%lu.tmp", process_token, ++counter);
  fs::path tmp = path;
  tmp += suffix;
  return tmp;
}

}  // namespace orvane::agent::util
