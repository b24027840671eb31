// The command line of orvane-agent.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::agent::cli {

enum class Command {
  once,
  watch,
  first_send,
  diagnostics,
  check_update,
  create_vault,
  export_vault,
  help,
  version
};

struct Options {
  Command command = Command::help;
  std::optional<std::filesystem::path> config_path;  // --config; nothing: the default settings file
  std::string export_dest;                            // the zip path of --export-vault
};

// A command line we do not understand; what() is one line for the user.
struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Exactly one command (--once, --watch, --first-send, --diagnostics, --check-update,
// --create-vault, --export-vault DEST, --help, --version); --config PATH (or --config=PATH) only
// with --once, --watch or --first-send. Throws UsageError otherwise.
Options parse_options(const std::vector<std::string>& args);

std::string usage();

}  // namespace orvane::agent::cli
