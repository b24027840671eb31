// The separate menu-bar extra, "Orvane Extra.app": its own accessory application, started by
// launchd in the user's graphical domain under LAUNCH_LABEL, never as a child of the desktop.
// ORVANE_EXTERNAL_MENU=1 makes the desktop use it instead of its own status item.
#pragma once

#include <ostream>

#include "desktop/platform/mac_platform.hpp"

namespace orvane::desktop::platform {

inline constexpr const char* LAUNCH_LABEL = "com.orvane.extra";

// ORVANE_EXTERNAL_MENU is exactly "1".
bool external_menu_selected();

// pgrep -f "Orvane Extra.app/Contents/MacOS" exits 0. A pgrep that cannot run finds nothing.
bool extra_running(MacPlatform& mac);

// Starts the extra through `launchctl kickstart gui/<uid>/com.orvane.extra` unless it runs.
// 0 on success or when it already runs; 1 with launchd's reason (or "Orvane extra is
// macOS-only." off macOS) written to `errors`.
int kickstart(MacPlatform& mac, std::ostream& errors);
int kickstart();

// The command-line entry: ignores its arguments, returns kickstart()'s result.
int extra_main(int argc, char** argv);

}  // namespace orvane::desktop::platform
