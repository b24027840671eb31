#include <mach-o/dyld.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "agent/util/error.hpp"
#include "agent/util/exe_dir.hpp"

namespace orvane::agent::util {

std::filesystem::path executable_dir() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // asks for the needed size
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0)
    throw UtilError("cannot locate the running program");
  buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
  // The path may go through a symbolic link (a Homebrew-style bin link); the bundle sits beside
  // the real file.
  std::error_code ec;
  const auto real = std::filesystem::canonical(buffer, ec);
  return (ec ? std::filesystem::path(buffer) : real).parent_path();
}

}  // namespace orvane::agent::util
