/*
 * Turns the argument list of orvane-agent into one Options value, or throws UsageError with a line
 * for the user. parse_options walks the arguments once from left to right, and an option that
 * takes a value moves the index past it, so the value is not read as an option itself. Rules that
 * tie an option to the chosen command wait until the walk is over, so such options may stand
 * before or after it. The help text is a separate literal that must be changed by hand along with
 * the parsing.
 */
#include "options.hpp"

namespace orvane::agent::cli {
namespace {

// A history row number as --history prints it: digits only, not zero, within range.
long long row_number(const std::vector<std::string>& args, std::size_t at,
                     const std::string& flag) {
  // Built first because every refusal below starts with it; the later two add the text the user
  // gave.
  const std::string usage =
      flag + " needs the number of a history row, as orvane-agent --history shows it";
  // The caller passes the index behind the flag without checking it. With "--false-alarm" as the
  // last argument, at equals args.size() and must be caught before args[at] is read.
  if (at >= args.size()) throw UsageError(usage);
  const std::string& text = args[at];
  // Digits only shuts out signs, spaces and trailing letters; std::stoll alone would read "12abc"
  // as 12. The limit of 15 digits keeps the value at or below 999999999999999, well inside long
  // long, so the conversion cannot throw out_of_range. Leading zeros count towards the limit.
  if (text.empty() || text.size() > 15 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    throw UsageError(usage + " (not \"" + text + "\")");
  }
  const long long row = std::stoll(text);
  // With signs refused above, only zero is caught here, be it "0" or "000"; "007" passes as 7.
  if (row <= 0) throw UsageError(usage + " (not \"" + text + "\")");
  return row;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options options;
  // Kept apart from options.command, which starts as help, so that a line without a command can be
  // told from --help.
  std::optional<Command> command;
  // Runs before a command's value is read, so a second command is reported as such even if its
  // value is missing too. It tests whether a command is set, not which one, so "--once --once" is
  // refused as well.
  auto set_command = [&](Command next, const std::string& flag) {
    if (command) throw UsageError("give one command at a time (also got " + flag + ")");
    command = next;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--once") {
      set_command(Command::once, arg);
    } else if (arg == "--watch") {
      set_command(Command::watch, arg);
    } else if (arg == "--first-send") {
      set_command(Command::first_send, arg);
    } else if (arg == "--diagnostics") {
      set_command(Command::diagnostics, arg);
    } else if (arg == "--check-update") {
      set_command(Command::check_update, arg);
    } else if (arg == "--create-vault") {
      set_command(Command::create_vault, arg);
    } else if (arg == "--export-vault") {
      set_command(Command::export_vault, arg);
      // The size test must come first, as it guards args[i + 1]. A value starting with "--" is
      // taken for a forgotten path: "--export-vault --config a.json" is an error, not an export to
      // a file named --config.
      if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].starts_with("--")) {
        throw UsageError("--export-vault needs the path of the zip to write");
      }
      options.export_dest = args[++i];
    } else if (arg == "--sign-in") {
      set_command(Command::sign_in, arg);
      // The match is exact and in lower case, so "Google" is refused; later code can compare the
      // stored provider with these two spellings.
      if (i + 1 >= args.size() || (args[i + 1] != "microsoft" && args[i + 1] != "google")) {
        throw UsageError("--sign-in needs the provider: microsoft or google");
      }
      options.sign_in_provider = args[++i];
    } else if (arg == "--browser") {
      if (options.sign_in_browser) throw UsageError("--browser given twice");
      options.sign_in_browser = true;
    } else if (arg == "--sign-out") {
      set_command(Command::sign_out, arg);
    } else if (arg == "--self-test") {
      set_command(Command::self_test, arg);
    } else if (arg == "--history") {
      set_command(Command::history, arg);
    } else if (arg == "--false-alarm" || arg == "--undo-false-alarm") {
      set_command(arg == "--false-alarm" ? Command::false_alarm : Command::undo_false_alarm, arg);
      // The increment hands row_number the value's index and leaves i on it, while arg still
      // refers to the flag. For "--false-alarm 12 --config a.json", i goes from 0 to 1, row 12 is
      // stored, and the next round reads "--config".
      options.history_row = row_number(args, ++i, arg);
    } else if (arg == "--help" || arg == "-h") {
      set_command(Command::help, arg);
    } else if (arg == "--version") {
      set_command(Command::version, arg);
    } else if (arg == "--config" || arg.starts_with("--config=")) {
      // Only a non-empty value is ever stored, so a set config_path means an earlier --config in
      // either spelling.
      if (options.config_path) throw UsageError("--config given twice");
      std::string value;
      if (arg == "--config") {
        if (i + 1 >= args.size()) throw UsageError("--config needs the path of a settings file");
        value = args[++i];
      } else {
        // 9 is the length of "--config=", so "--config=a.json" gives "a.json" and a bare
        // "--config=" gives an empty value, refused below.
        value = arg.substr(9);
      }
      if (value.empty()) throw UsageError("--config needs the path of a settings file");
      options.config_path = std::filesystem::path(value);
    } else {
      throw UsageError("unknown option: " + arg);
    }
  }
  // An empty command line ends here, and so does one that holds only --config or --browser.
  if (!command) throw UsageError("say what to do: --once or --watch");
  if (options.sign_in_browser && *command != Command::sign_in)
    throw UsageError("--browser goes with --sign-in");
  if (options.config_path && (*command == Command::help || *command == Command::version)) {
    throw UsageError(
        "--config goes with a command that reads the settings, not with --help or --version");
  }
  options.command = *command;
  return options;
}

std::string usage() {
  return "Usage: orvane-agent --once [--config PATH]\n"
         "       orvane-agent --watch [--config PATH]\n"
         "       orvane-agent --first-send [--config PATH]\n"
         "       orvane-agent --diagnostics | --check-update [--config PATH]\n"
         "       orvane-agent --create-vault | --export-vault DEST.zip [--config PATH]\n"
         "       orvane-agent --sign-in microsoft [--browser] | --sign-in google | --sign-out "
         "[--config PATH]\n"
         "       orvane-agent --self-test [--config PATH]\n"
         "       orvane-agent --history | --false-alarm ROW | --undo-false-alarm ROW [--config "
         "PATH]\n"
         "       orvane-agent --help | --version\n"
         "\n"
         "  --once           check the company mailbox once and print the status line\n"
         "  --watch          keep checking every poll_seconds of the settings (60 unless set)\n"
         "                   until stopped (Ctrl-C or SIGTERM); with auto-seal on, also runs\n"
         "                   the local submit helper\n"
         "  --first-send     run the first-send check on the local submit helper and the verify "
         "page\n"
         "                   (stops at the first red light; exit 1 when it did)\n"
         "  --config PATH    settings file to use instead of the default agent.json\n"
         "  --diagnostics    write a diagnostics report (stays on this computer) and print its "
         "path\n"
         "  --check-update   ask the download site whether a newer version exists\n"
         "  --create-vault   create the records vault and print its recovery key once\n"
         "  --export-vault   export every filed message to a zip (asks for the recovery key when\n"
         "                   this computer cannot open the vault by itself)\n"
         "  --sign-in        sign the mailbox in with Microsoft 365 or Google. Microsoft: prints "
         "an\n"
         "                   address and a code to enter in any browser, then waits for the\n"
         "                   approval; with --browser (and always for Google) prints the address\n"
         "                   to open in a browser on this computer, opens it where it can, and\n"
         "                   waits for the browser to come back (see docs/sign-in.md)\n"
         "  --sign-out       end that sign-in (at the provider when it can) and forget it here\n"
         "  --self-test      check the helper's port, IPv6 loopback, popups, the secret store, "
         "the\n"
         "                   seal service and its clock, and the mailbox and SMTP logins: one\n"
         "                   line each (exit 1 unless every line is green)\n"
         "  --history        print the warning history, newest first, each row with why it was "
         "raised\n"
         "  --false-alarm    mark a payment-language warning as not fraud: later ones from that "
         "exact\n"
         "                   sender go to the history without a popup while it stays unsealed "
         "and\n"
         "                   unlisted (every other warning is always shown)\n"
         "  --undo-false-alarm  take that back\n";
}

}  // namespace orvane::agent::cli
