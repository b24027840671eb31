#include <iostream>

#include "agent/runtime/messages.hpp"
#include "agent/runtime/tick.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/util/tls.hpp"
#include "commands.hpp"

namespace orvane::agent::cli {

int check_once(const Options& options) {
  std::optional<std::filesystem::path> state_dir;
  try {
    install_default_trust();
    const agent::TickResult result = agent::run_tick(options.config_path, state_dir);
    std::cout << result.line << std::endl;
    agent::log_to("check-ok",
                  {{"checked", result.summary.checked}, {"alerts", result.summary.alerts}},
                  state_dir);
    // A mailbox whose sign-in is lost was not read: a script must not take this pass as fine.
    return result.summary.sign_in_needed.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    agent::log_to("check-failed", {{"error", error.what()}, {"error_type", error_type_name(error)}},
                  state_dir);
    std::cerr << agent::human_error(error) << std::endl;
    return 1;
  }
}

}  // namespace orvane::agent::cli
