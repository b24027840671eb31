// Command-line front end of the first-send check.
#pragma once

#include <ostream>

#include "options.hpp"

namespace orvane::agent::cli {

// Runs the check as the desktop's button does (listen, test message, verify page; no provider
// probe) and prints the same report. The helper is looked for where the settings' auto-seal
// section says it listens, 127.0.0.1:2525 without one. Returns 0 when it passed, 1 at a red light.
int run_first_send_command(const Options& options, std::ostream& out);

}  // namespace orvane::agent::cli
