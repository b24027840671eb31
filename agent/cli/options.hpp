// The command line of orvane-agent.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "agent/cli/error.hpp"

namespace orvane::agent::cli {

enum class Command {
  once,
  watch,
  first_send,
  diagnostics,
  check_update,
  create_vault,
  export_vault,
  sign_in,
  sign_out,
  self_test,
  history,
  false_alarm,
  undo_false_alarm,
  help,
  version
};

struct Options {
  Command command = Command::help;
  std::optional<std::filesystem::path> config_path;  // --config; nothing: the default settings file
  std::string export_dest;                           // the zip path of --export-vault
  std::string sign_in_provider;                      // "microsoft" or "google" of --sign-in
  bool sign_in_browser = false;  // --browser: Microsoft's browser sign-in instead of a device code
  long long history_row = 0;  // the row of --false-alarm / --undo-false-alarm, as --history shows
};

// A command line we do not understand; what() is one line for the user.
struct UsageError : CliError {
  using CliError::CliError;
};

// Exactly one command (--once, --watch, --first-send, --diagnostics, --check-update,
// --create-vault, --export-vault DEST, --sign-in microsoft [--browser] | google, --sign-out,
// --self-test,
// --history, --false-alarm ROW, --undo-false-alarm ROW, --help, --version);
// --config PATH (or --config=PATH) with any of them but --help and --version, so a second profile
// can use every command. Throws UsageError otherwise.
Options parse_options(const std::vector<std::string>& args);

std::string usage();

// A settings file named with --config must exist (only the default one may be missing, which
// means "not set up yet"): the reason to print when it does not, else nothing. Without this a
// mistyped path would quietly run the command on the default profile's folders.
// (Inline: the vault and support commands are also compiled into their own tests without this
// folder's other sources.)
inline std::optional<std::string> missing_settings_file(
    const std::optional<std::filesystem::path>& config_path) {
  if (!config_path) return std::nullopt;
  std::error_code error;
  if (std::filesystem::is_regular_file(*config_path, error)) return std::nullopt;
  return "The settings file " + config_path->string() + " does not exist.";
}

}  // namespace orvane::agent::cli
