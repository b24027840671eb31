// Every window test program includes this: start at login's system commands (systemctl,
// launchctl) are recorded here instead of run, so no test touches the service manager of the
// machine it runs on. The runner is installed before main, ahead of the first window.
#pragma once

#include <string>
#include <vector>

#include "desktop/core/autostart.hpp"

namespace desk_test {

inline std::vector<std::vector<std::string>>& system_commands() {
  static std::vector<std::vector<std::string>> commands;
  return commands;
}

inline const bool system_commands_recorded = [] {
  orvane::desktop::set_command_runner(
      [](const std::vector<std::string>& argv) { system_commands().push_back(argv); });
  return true;
}();

}  // namespace desk_test
