/*
 * Turns a request to start the menu-bar extra into an exit code: the platform check comes first,
 * then the search for a running copy, and launchctl is called only if both let it through.
 */
#include "desktop/platform/extra.hpp"

#include <iostream>
#include <string>

#include "agent/util/env.hpp"

namespace orvane::desktop::platform {

bool external_menu_selected() {
  return agent::util::get_env("ORVANE_EXTERNAL_MENU").value_or("") == "1";
}

bool extra_running(MacPlatform& mac) {
  try {
    // Any nonzero exit, a pgrep error included, counts as not running, so kickstart() goes on to
    // ask launchd.
    return mac.run({"pgrep", "-f", "Orvane Extra.app/Contents/MacOS"}).exit_code == 0;
  } catch (const std::exception&) {
    return false;
  }
}

int kickstart(MacPlatform& mac, std::ostream& errors) {
  if (!mac.is_macos()) {
    errors << "Orvane extra is macOS-only." << std::endl;
    return 1;
  }
  if (extra_running(mac)) return 0;
  const std::string target = "gui/" + std::to_string(mac.user_id()) + "/" + LAUNCH_LABEL;
  agent::util::ProcessResult result;
  try {
    result = mac.run({"launchctl", "kickstart", target});
  } catch (const std::exception& error) {
    errors << error.what() << std::endl;
    return 1;
  }
  if (result.exit_code == 0) return 0;
  // The fallback text keeps reason non-empty when launchctl printed nothing; reason.back() below
  // needs at least one character.
  std::string reason = !result.errors.empty()   ? result.errors
                       : !result.output.empty() ? result.output
                                                : "launchctl kickstart failed for " + target;
  if (reason.back() != '\n') reason += '\n';
  errors << reason << std::flush;
  return 1;
}

int kickstart() { return kickstart(system_mac_platform(), std::cerr); }

int extra_main(int, char**) { return kickstart(); }

}  // namespace orvane::desktop::platform
