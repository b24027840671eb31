#include "agent/util/shipped_files.hpp"

#include <system_error>

#include "agent/util/exe_dir.hpp"

// The data folder as seen from the program folder of an installation; the build passes the one
// its install rules use, so a custom CMAKE_INSTALL_DATADIR is still found.
#ifndef ORVANE_DATA_FROM_BIN
#define ORVANE_DATA_FROM_BIN "../share/orvane"
#endif

namespace orvane::agent::util {
namespace fs = std::filesystem;

std::vector<fs::path> shipped_data_dirs(const fs::path& program_dir) {
  return {program_dir, program_dir.parent_path() / "Resources",
          (program_dir / ORVANE_DATA_FROM_BIN).lexically_normal()};
}

fs::path shipped_file_in(const fs::path& program_dir, const std::string& name) {
  for (const fs::path& dir : shipped_data_dirs(program_dir)) {
    std::error_code error;
    if (fs::is_regular_file(dir / name, error)) return dir / name;
  }
  return program_dir / name;
}

fs::path shipped_file(const std::string& name) { return shipped_file_in(executable_dir(), name); }

}  // namespace orvane::agent::util
