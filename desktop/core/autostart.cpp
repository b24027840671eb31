/*
 * Turns start at login on or off by writing or deleting one file per user. enable and disable
 * choose a branch through autostart_system(); the branch gets the file's place from a path
 * function and, when enabling, its text from a body function. On macOS and Linux it also hands
 * commands to a runner, so that launchd or systemd follows the change. Body functions touch no
 * file, so an argument they refuse leaves the existing entry alone. The replacement runner is the
 * only state kept here.
 */
#include "desktop/core/autostart.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "agent/hosted/updater.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/config_platform.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/markup.hpp"
#include "agent/util/process.hpp"
#include "desktop/core/error.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace util = agent::util;

// An empty HOME counts as unset and falls back to the account's home folder. With neither, this
// throws instead of letting callers build a path relative to the working folder.
fs::path home_dir() {
  auto home = util::get_env("HOME");
  if (home && !home->empty()) return agent::path_from_text(*home);
  if (auto account = agent::detail::home_from_account()) return *account;
  throw DesktopError("Cannot find your home folder: the environment does not name it");
}

// One command-script argument in double quotes. A quote is doubled, which keeps cmd's quoting
// state balanced (so & | < > stay inert) and reads back as one quote in the started program;
// % is doubled so the script never expands a variable out of a folder name.
std::string cmd_quoted(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Quotes cannot carry a line break through a command script: the command would end there, so
    // the argument is refused.
    if (c == '\r' || c == '\n') {
      throw std::invalid_argument("Cannot write the start-at-login script: \"" + arg +
                                  "\" holds a line break");
    }
    // For example, 50% "off" is written as "50%% ""off""".
    if (c == '"' || c == '%') out += c;
    out += c;
  }
  return out + "\"";
}

// One ExecStart word. % and $ would be expanded by systemd, so they are doubled everywhere;
// anything that would split or end the word is written as a C escape inside double quotes.
std::string systemd_word(const std::string& arg) {
  // Without quotes an empty argument would vanish from the line, and a lone ; would separate two
  // commands.
  bool quote = arg.empty() || arg == ";";
  std::string body;
  // Read as unsigned so that UTF-8 bytes from 0x80 up are copied as they are; as negative signed
  // values they would pass the test for control characters below 0x20.
  for (unsigned char c : arg) {
    switch (c) {
      case '%':
        body += "%%";
        break;
      case '$':
        body += "$$";
        break;
      case ' ':
        body += ' ';
        quote = true;
        break;
      case '\\':
        body += "\\\\";
        quote = true;
        break;
      case '"':
        body += "\\\"";
        quote = true;
        break;
      case '\'':
        body += "\\'";
        quote = true;
        break;
      case '\n':
        body += "\\n";
        quote = true;
        break;
      case '\t':
        body += "\\t";
        quote = true;
        break;
      case '\r':
        body += "\\r";
        quote = true;
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          body += hex;
          quote = true;
        } else {
          body += static_cast<char>(c);
        }
    }
  }
  // For example, /opt/run$1 becomes /opt/run$$1 with no quotes, while /opt/My App/run becomes
  // "/opt/My App/run": doubling alone does not call for quotes.
  return quote ? "\"" + body + "\"" : body;
}

// A file that is already gone counts as success, so disabling twice works; other failures throw
// with the path.
void remove_if_present(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw util::FileError("Cannot delete " + agent::path_to_text(path) + ": " + error.message());
  }
}

// An empty runner means the real commands are run. The static is built on first use, so a runner
// installed during another file's static initialisation is kept.
CommandRunner& replacement_runner() {
  static CommandRunner runner;
  return runner;
}

}  // namespace

void set_command_runner(CommandRunner runner) { replacement_runner() = std::move(runner); }

void run_ignoring_status(const std::vector<std::string>& argv) {
  // Looked up on each call, so code that already holds this function as its default runner follows
  // a later replacement.
  if (const CommandRunner& replacement = replacement_runner()) return replacement(argv);
  util::ProcessOptions options;
  options.capture_output = true;
  // launchctl and systemctl answer at once; a hung one must not hold the window forever.
  options.time_limit = std::chrono::seconds(60);
  util::run_process(argv, options);
}

std::vector<std::string> command_line_for(const fs::path& executable) {
  return {agent::path_to_text(executable)};
}

std::vector<std::string> command_line() { return command_line_for(running_executable()); }

std::vector<std::string> macos_program_arguments_for(const fs::path& executable, bool packaged,
                                                     const std::vector<std::string>& command_line) {
  // Three steps up from the program reach the bundle:
  // /Applications/Orvane.app/Contents/MacOS/Orvane gives /Applications/Orvane.app.
  const fs::path bundle = executable.parent_path().parent_path().parent_path();
  if (packaged && executable.parent_path().filename() == "MacOS") {
    // With -g the application opens in the background, so a login start does not take the focus.
    return {"/usr/bin/open", "-g", "-a", agent::path_to_text(bundle)};
  }
  std::error_code error;
  // Second attempt when the first test fails: links are resolved, and the bundle must then carry
  // the exact name and hold its main program. The error argument turns a failed lookup into the
  // plain command line instead of an exception.
  const fs::path resolved = fs::weakly_canonical(executable, error);
  if (!error) {
    const fs::path candidate = resolved.parent_path().parent_path().parent_path();
    if (candidate.filename() == "Orvane.app" &&
        fs::is_regular_file(candidate / "Contents" / "MacOS" / "Orvane", error)) {
      return {"/usr/bin/open", "-g", "-a", agent::path_to_text(candidate)};
    }
  }
  return command_line;
}

std::vector<std::string> macos_program_arguments() {
  return macos_program_arguments_for(running_executable(), is_packaged(), command_line());
}

fs::path windows_startup_path() {
  // The roaming application-data folder is where the settings file lives, one level up.
  const fs::path roaming = agent::default_config_path_for(agent::Platform::windows, util::get_env)
                               .parent_path()
                               .parent_path();
  return roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" /
         WINDOWS_STARTUP_NAME;
}

fs::path macos_launch_agent_path() {
  return home_dir() / "Library" / "LaunchAgents" / MACOS_LAUNCH_AGENT_NAME;
}

// Two parent steps: ~/.config/orvane/agent.json gives ~/.config/orvane, then ~/.config.
fs::path linux_user_unit_path() {
  // $XDG_CONFIG_HOME or ~/.config: the folder that also holds orvane/agent.json.
  const fs::path config = agent::default_config_path_for(agent::Platform::unix_like, util::get_env)
                              .parent_path()
                              .parent_path();
  return config / "systemd" / "user" / LINUX_UNIT_NAME;
}

namespace {

bool same_folder_letter(char a, char b) {
  const auto fold = [](char c) {
    if (c == '/') return '\\';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return fold(a) == fold(b);
}

// One script argument: inside a folder of the user's, that folder as its variable and the rest
// quoted; elsewhere the whole argument quoted.
std::string windows_script_argument(
    const std::string& arg,
    const std::function<std::optional<std::string>(const std::string&)>& env) {
  std::string quoted = cmd_quoted(arg);
  // The narrower folders come first because the loop stops at the first match, and USERPROFILE
  // usually contains the other two.
  for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) {
    const std::optional<std::string> folder = env(name);
    // cmd pastes the variable's value into the quoted argument as it stands, so a value holding a
    // quote, percent sign or line break is passed over.
    if (!folder || folder->empty() || folder->find_first_of("\"%\r\n") != std::string::npos)
      continue;
    const std::string& f = *folder;
    // The separator test keeps C:\Users\me from matching C:\Users\men\x.exe. The length test must
    // come first: it keeps both the index and std::equal within the argument.
    const bool inside = arg.size() > f.size() && (arg[f.size()] == '\\' || arg[f.size()] == '/') &&
                        std::equal(f.begin(), f.end(), arg.begin(), same_folder_letter);
    if (!inside) continue;
    // With LOCALAPPDATA as C:\L, C:\L\app\x.exe becomes "%LOCALAPPDATA%\app\x.exe". The variable
    // is added outside cmd_quoted, which would double its percent signs, and substr(1) drops the
    // second opening quote.
    quoted = "\"%" + std::string(name) + "%" + cmd_quoted(arg.substr(f.size())).substr(1);
    break;
  }
  // Runs on the finished text: tested on the raw argument, it would refuse letters that the
  // variable has already replaced.
  for (const char c : quoted) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      throw std::invalid_argument(
          "Cannot write the start-at-login script: Windows reads it in the console's code page, "
          "which cannot spell \"" +
          arg + "\". Install Orvane in a folder whose name has only ASCII letters.");
    }
  }
  return quoted;
}

}  // namespace

std::string windows_startup_body(
    const std::vector<std::string>& command_line,
    const std::function<std::optional<std::string>(const std::string&)>& env) {
  // start takes a first quoted argument as the window title; the empty one keeps the program's
  // path from being used as that.
  std::string start = "start \"\"";
  for (const std::string& arg : command_line) start += " " + windows_script_argument(arg, env);
  return "@echo off\r\n" + start + "\r\n";
}

// Holds nothing that varies between calls, such as a time, because enable_macos compares it with
// the file on disk to decide whether to reload.
std::string macos_launch_agent_body(const std::vector<std::string>& program_arguments) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict>\n"
      "  <key>Label</key><string>" +
      std::string(MACOS_LAUNCH_AGENT_LABEL) +
      "</string>\n"
      "  <key>LimitLoadToSessionType</key><string>Aqua</string>\n"
      "  <key>ProgramArguments</key><array>\n";
  for (const std::string& arg : program_arguments) {
    // Escaped because a path may hold & or <, which would break the XML.
    body += "    <string>" + agent::util::markup_escape(arg) + "</string>\n";
  }
  body +=
      "  </array>\n"
      "  <key>RunAtLoad</key><true/>\n"
      "</dict></plist>\n";
  return body;
}

// Restart=on-failure leaves the program stopped after a clean exit, while a crash is followed by a
// new start 20 seconds later.
std::string linux_user_unit_body(const std::vector<std::string>& command_line) {
  std::string exec;
  for (const std::string& arg : command_line) {
    if (!exec.empty()) exec += ' ';
    exec += systemd_word(arg);
  }
  // The window needs the graphical session: the unit starts with it and stops with it, instead
  // of starting at login before (or without) a display and failing every 20 s for ever.
  return "[Unit]\n"
         "Description=Orvane desktop\n"
         "PartOf=graphical-session.target\n"
         "After=graphical-session.target\n"
         "\n"
         "[Service]\n"
         "ExecStart=" +
         exec +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=20\n"
         "\n"
         "[Install]\n"
         "WantedBy=graphical-session.target\n";
}

// No command is run: Windows itself starts what lies in the Startup folder at the next login.
fs::path enable_windows(const std::vector<std::string>& command_line) {
  const fs::path path = windows_startup_path();
  util::write_file_atomic(path, windows_startup_body(command_line));
  return path;
}

void disable_windows() { remove_if_present(windows_startup_path()); }

fs::path enable_macos(const std::vector<std::string>& program_arguments,
                      const std::string& gui_domain, const CommandRunner& run) {
  const fs::path path = macos_launch_agent_path();
  const std::string body = macos_launch_agent_body(program_arguments);
  // Unchanged content returns before bootout, which would stop whatever the loaded agent is
  // running.
  if (util::read_file_if_exists(path) == body) return path;
  util::write_file_atomic(path, body);
  const std::string plist = agent::path_to_text(path);
  // launchd refuses to bootstrap a label that is still loaded, so the old agent goes first. On a
  // first enable there is nothing to unload, and the default runner ignores that failure.
  run({"launchctl", "bootout", gui_domain, plist});
  run({"launchctl", "bootstrap", gui_domain, plist});
  return path;
}

void disable_macos(const std::string& gui_domain, const CommandRunner& run) {
  const fs::path path = macos_launch_agent_path();
  if (!fs::exists(path)) return;
  // bootout is given the file's path, so it comes before the deletion.
  run({"launchctl", "bootout", gui_domain, agent::path_to_text(path)});
  remove_if_present(path);
}

fs::path enable_linux(const std::vector<std::string>& command_line, const CommandRunner& run) {
  const fs::path path = linux_user_unit_path();
  util::write_file_atomic(path, linux_user_unit_body(command_line));
  // systemd works from the unit files it has already loaded, so the reload belongs between writing
  // the file and enabling it.
  run({"systemctl", "--user", "daemon-reload"});
  // --now starts the unit at once as well; one that is already running carries on as it was
  // started.
  run({"systemctl", "--user", "enable", "--now", LINUX_UNIT_NAME});
  return path;
}

void disable_linux(const CommandRunner& run) {
  // Disabling comes before the deletion because systemctl reads the unit's [Install] section to
  // undo it. --now also stops the running unit.
  run({"systemctl", "--user", "disable", "--now", LINUX_UNIT_NAME});
  remove_if_present(linux_user_unit_path());
}

bool is_enabled() {
  switch (autostart_system()) {
    case AutostartSystem::windows:
      return fs::exists(windows_startup_path());
    case AutostartSystem::macos:
      return fs::exists(macos_launch_agent_path());
    case AutostartSystem::linux_like:
      break;
  }
  // Reached by the break above, so the function returns a value even for one outside the enum.
  return fs::exists(linux_user_unit_path());
}

fs::path enable(const CommandRunner& run) {
  switch (autostart_system()) {
    case AutostartSystem::windows:
      return enable_windows(command_line());
    case AutostartSystem::macos:
      // The domain is asked for in this branch only, since the Windows macos_gui_domain() throws.
      return enable_macos(macos_program_arguments(), macos_gui_domain(), run);
    case AutostartSystem::linux_like:
      break;
  }
  return enable_linux(command_line(), run);
}

// The path is worked out again here, so the environment must still name the folder that enable
// wrote to.
void disable(const CommandRunner& run) {
  switch (autostart_system()) {
    case AutostartSystem::windows:
      return disable_windows();
    case AutostartSystem::macos:
      return disable_macos(macos_gui_domain(), run);
    case AutostartSystem::linux_like:
      break;
  }
  disable_linux(run);
}

// Decided where the program runs, not how it was compiled: the same binaries are a development
// build inside their build folder and an installation once copied out of it (cmake --install, the
// Debian package, an unpacked package in any folder).
bool is_packaged() { return agent::running_packaged(); }

}  // namespace orvane::desktop
