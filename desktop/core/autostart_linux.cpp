// Linux (and the systems treated like it): the program's path from /proc.
#include <filesystem>

#include "desktop/core/autostart.hpp"

namespace orvane::desktop {

AutostartSystem autostart_system() { return AutostartSystem::linux_like; }

std::filesystem::path running_executable() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

}  // namespace orvane::desktop
