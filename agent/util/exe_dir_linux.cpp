#include <stdexcept>
#include <system_error>

#include "agent/util/error.hpp"
#include "agent/util/exe_dir.hpp"

namespace orvane::agent::util {

std::filesystem::path executable_dir() {
  // Asked for on every HTTPS request (the CA bundle ships beside the program): read the link
  // once. The program's folder does not move while it runs, and once an update has replaced
  // the file the link would only name a deleted one.
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw UtilError("cannot locate the running program: " + ec.message());
    return exe.parent_path();
  }();
  return dir;
}

}  // namespace orvane::agent::util
