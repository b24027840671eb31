// Command-line front ends of the diagnostics report and the update check.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

namespace orvane::agent {

// Writes a diagnostics report to its default place and prints its path. Returns 0, or 1 with
// the reason when the settings cannot be loaded or the file cannot be written.
// `config_path` names the settings file (default: the usual one).
int run_diagnostics_command(std::ostream& out,
                            const std::optional<std::filesystem::path>& config_path = std::nullopt);

// Runs the self-test, prints its lines and keeps the result for the diagnostics report. Returns 0
// when every line is green, 1 otherwise (and when the settings cannot be loaded).
int run_self_test_command(std::ostream& out,
                          const std::optional<std::filesystem::path>& config_path = std::nullopt);

// Checks the download site for a new version and prints the result. Returns 0 when the check
// ran (whatever it found), 1 when it failed.
int run_check_update_command(std::ostream& out);

}  // namespace orvane::agent
