// The launchd domain names the user by numeric id.
#include <unistd.h>

#include <string>

#include "desktop/core/autostart.hpp"

namespace orvane::desktop {

std::string macos_gui_domain() { return "gui/" + std::to_string(::getuid()); }

}  // namespace orvane::desktop
