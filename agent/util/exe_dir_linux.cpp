#include <stdexcept>
#include <system_error>

#include "agent/util/error.hpp"
#include "agent/util/exe_dir.hpp"

namespace orvane::agent::util {

std::filesystem::path executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw UtilError("cannot locate the running program: " + ec.message());
  return exe.parent_path();
}

}  // namespace orvane::agent::util
