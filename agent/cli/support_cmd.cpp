/*
 * Carries out the diagnostics report, the self-test and the update check for a terminal, turning
 * each outcome into lines on the given stream and an exit code. The two commands that read
 * settings ask missing_settings_file first, so a complaint about the path ends them before any
 * work starts. A std::exception from the work becomes a printed reason and code 1. The functions
 * share no state here and need no order among themselves.
 */
#include "agent/cli/support_cmd.hpp"

#include <exception>

#include "agent/cli/options.hpp"
#include "agent/diag/diag_report.hpp"
#include "agent/diag/self_test.hpp"
#include "agent/hosted/updater.hpp"
#include "agent/settings/config.hpp"

namespace orvane::agent {

int run_diagnostics_command(std::ostream& out,
                            const std::optional<std::filesystem::path>& config_path) {
  if (const auto missing = cli::missing_settings_file(config_path)) {
    out << "Could not save the diagnostics file: " << *missing << "\n";
    return 1;
  }
  try {
    ReportOptions options;
    options.config_path = config_path;
    // With no target given, write_report names the file after the current UTC time and puts it in
    // the state directory of these settings, with owner-only access.
    const auto path = write_report(std::nullopt, options);
    out << "Saved a redacted diagnostics file. Passwords, tokens, and mail are omitted. Path: "
        << path_to_text(path) << "\n";
    return 0;
  } catch (const std::exception& error) {
    out << "Could not save the diagnostics file: " << error.what() << "\n";
    return 1;
  }
}

int run_self_test_command(std::ostream& out,
                          const std::optional<std::filesystem::path>& config_path) {
  if (const auto missing = cli::missing_settings_file(config_path)) {
    out << "Could not run the self-test: " << *missing << "\n";
    return 1;
  }
  try {
    SelfTestOptions options;
    options.config_path = config_path;
    const SelfTestResult result = run_self_test(options);
    out << self_test_report(result) << std::endl;
    // A run with a line that is not green gives the same code as a run that threw; only the
    // printed text tells them apart.
    return result.all_green() ? 0 : 1;
  } catch (const std::exception& error) {
    out << "Could not run the self-test: " << error.what() << "\n";
    return 1;
  }
}

int run_check_update_command(std::ostream& out) {
  try {
    const UpdateResult result = update_available();
    out << "Installed version: " << (result.installed.empty() ? "unknown" : result.installed)
        << "\n";
    out << "Published version: " << (result.latest.empty() ? "unknown" : result.latest) << "\n";
    // One empty version is enough to end with 1. With both empty, the message names the download
    // site, because the published version is tested first.
    if (result.latest.empty() || result.installed.empty()) {
      // "No update" would be a guess: say that it cannot be told instead.
      out << "Cannot tell whether an update exists: the "
          << (result.latest.empty() ? "download site names no published version"
                                    : "installed version is unknown")
          << ".\n";
      return 1;
    }
    if (result.available) {
      out << "An update is available" << (result.is_signed ? " (code-signed)" : "") << ": "
          << result.href << "\n";
      out << "Download page: " << result.page << "\n";
    } else {
      out << "No update available.\n";
    }
    return 0;
  } catch (const UpdateCheckError& error) {
    out << error.what() << "\n";  // already a whole sentence
    return 1;
  } catch (const std::exception& error) {
    out << "The update check failed: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace orvane::agent
