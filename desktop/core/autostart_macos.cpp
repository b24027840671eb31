// macOS: the program's path from dyld, resolved so the bundle test sees the real folders.
#include <mach-o/dyld.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "desktop/core/autostart.hpp"

namespace orvane::desktop {

AutostartSystem autostart_system() { return AutostartSystem::macos; }

std::filesystem::path running_executable() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(buffer.data(), error);
  return error ? std::filesystem::path(buffer.data()) : path;
}

}  // namespace orvane::desktop
