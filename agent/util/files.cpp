#include "agent/util/files.hpp"

#include <fstream>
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

fs::path default_tmp_path(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension(".tmp");
  return tmp;
}

}  // namespace orvane::agent::util
