/*
 * Runs the first-send check once and turns its result into a printed report and an exit code.
 */
#include "first_send_cmd.hpp"

#include "agent/autoseal/first_send_check.hpp"

namespace orvane::agent::cli {

int run_first_send_command(const Options& options, std::ostream& out) {
  const agent::FirstSendCheck check = agent::run_first_send_check(options.config_path);
  out << first_send_report(check.result) << std::endl;
  if (!check.login_note.empty()) out << check.login_note << std::endl;
  // The login note is printed but does not affect the exit code.
  return check.result.first_red() ? 1 : 0;
}

}  // namespace orvane::agent::cli
