// Windows: the program's path from the loader, long paths included.
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "desktop/core/autostart.hpp"
#include "desktop/core/error.hpp"

namespace orvane::desktop {

AutostartSystem autostart_system() { return AutostartSystem::windows; }

std::filesystem::path running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) throw DesktopError("Cannot find the path of the running program");
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// launchd exists on macOS only; nothing on Windows asks for its domain.
std::string macos_gui_domain() { throw std::logic_error("launchd domains exist on macOS only"); }

}  // namespace orvane::desktop
