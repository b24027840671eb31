#include "desktop/platform/menubar_log.hpp"

#include <iostream>
#include <string>
#include <system_error>

#include "agent/diag/diag_report.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"

namespace orvane::desktop::platform {

std::filesystem::path menubar_log_path() {
  return std::filesystem::path(agent::util::get_env_or_empty("HOME")) / agent::MENUBAR_LOG_PATH;
}

void menubar_log(std::string_view message) {
  std::cerr << "Orvane menu bar: " << message << std::endl;
  try {
    const std::filesystem::path path = menubar_log_path();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    agent::util::append_line(path, message);
  } catch (...) {
    // A log that cannot be written must never stop the menu bar or the Dock.
  }
}

}  // namespace orvane::desktop::platform
