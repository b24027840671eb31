/*
 * Turns a command line, already without the program name, into an Arguments value, or throws
 * ArgumentError at the first argument it cannot use. parse_arguments walks the list once, and port
 * text goes on to parse_port for its range check. The usage text spells out the defaults by hand,
 * so it has to change along with them.
 */
#include "arguments.hpp"

#include <charconv>

#include "agent/settings/config.hpp"

namespace orvane::standin {

namespace fs = std::filesystem;

namespace {

int parse_port(const std::string& text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end check refuses "80x", which from_chars would read as 80; "70000" and "-1" parse but
  // fall outside the range.
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    throw ArgumentError("--port needs a number from 0 to 65535, not \"" + text + "\".");
  }
  return port;
}

}  // namespace

fs::path default_data_dir() { return agent::default_state_dir() / "standin"; }

Arguments parse_arguments(const std::vector<std::string>& args) {
  Arguments out;
  bool have_data = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--port=80" yields "80" from the argument itself; "--port 80" takes the next one and
    // advances i, so the loop does not read "80" as an argument of its own.
    auto value_of = [&](const std::string& name) -> std::string {
      if (arg.starts_with(name + "=")) return arg.substr(name.size() + 1);
      if (i + 1 >= args.size()) throw ArgumentError(name + " needs a value.");
      return args[++i];
    };
    if (arg == "-h" || arg == "--help") {
      out.help = true;
    } else if (arg == "--port" || arg.starts_with("--port=")) {
      out.port = parse_port(value_of("--port"));
    } else if (arg == "--data" || arg.starts_with("--data=")) {
      const std::string dir = value_of("--data");
      if (dir.empty()) throw ArgumentError("--data needs a folder.");
      out.data_dir = dir;
      have_data = true;
    } else {
      throw ArgumentError("Unknown argument \"" + arg + "\".");
    }
  }
  // Decided after the loop, so --help counts wherever it stands; with it, data_dir may stay empty.
  if (!have_data && !out.help) out.data_dir = default_data_dir();
  return out;
}

std::string usage() {
  return "Usage: orvane-standin [--port N] [--data DIR]\n"
         "Serves the Orvane hosted services on 127.0.0.1 for local runs and tests.\n"
         "  --port N    port to listen on (default 8787; 0 lets the system pick)\n"
         "  --data DIR  folder for state.json and feedback.jsonl\n"
         "              (default $XDG_STATE_HOME/orvane/standin or "
         "~/.local/state/orvane/standin)\n";
}

}  // namespace orvane::standin
