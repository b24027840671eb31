// Start at login, for the current user only, with each system's own per-user mechanism: a
// command script in the Startup folder on Windows, a launch agent on macOS, a systemd user unit
// elsewhere. The file bodies are built by plain functions that take the paths and arguments, so
// all three formats are checked on any machine; only the executable's path and the user id come
// from the system (autostart_<system>.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/util/env.hpp"

namespace orvane::desktop {

// Windows first, then macOS; every other system is treated as Linux.
enum class AutostartSystem { windows, macos, linux_like };
AutostartSystem autostart_system();

inline constexpr const char* WINDOWS_STARTUP_NAME = "Orvane-Agent.cmd";
inline constexpr const char* MACOS_LAUNCH_AGENT_NAME = "com.orvane.agent.plist";
inline constexpr const char* MACOS_LAUNCH_AGENT_LABEL = "com.orvane.agent";
inline constexpr const char* LINUX_UNIT_NAME = "orvane-agent.service";

// Runs one system command (launchctl, systemctl) with its output discarded. The exit status is
// not looked at; a command that cannot be started throws. When a replacement is installed
// (set_command_runner), every command goes to it instead: tests install one so that nothing they
// do reaches the service manager of the machine they run on.
using CommandRunner = std::function<void(const std::vector<std::string>& argv)>;
void run_ignoring_status(const std::vector<std::string>& argv);
// Installs the replacement; an empty runner puts the real one back. Not thread-safe: set it
// before any window or watch exists.
void set_command_runner(CommandRunner runner);

// ---- what is started ----------------------------------------------------------------------------

// The path of the running program.
std::filesystem::path running_executable();

// Whether the program runs as an installation rather than from its build folder (no
// CMakeCache.txt a few levels above it; agent::running_packaged).
bool is_packaged();

// The command line a login start runs. A packaged build runs its own executable; a development
// build is the orvane-desktop program itself, so it too is just the running executable.
std::vector<std::string> command_line_for(const std::filesystem::path& executable);
std::vector<std::string> command_line();

// The launchd program arguments: "/usr/bin/open -g -a <bundle>" when the program runs from an
// application bundle, so a login start raises the existing application; else the command line.
std::vector<std::string> macos_program_arguments_for(const std::filesystem::path& executable,
                                                     bool packaged,
                                                     const std::vector<std::string>& command_line);
std::vector<std::string> macos_program_arguments();

// "gui/<uid>": the launchd domain of the current user's login session.
std::string macos_gui_domain();

// ---- where the entries live (read from the environment at each call) ---------------------------

// %APPDATA% (else <home>\AppData\Roaming)\Microsoft\Windows\Start Menu\Programs\Startup\...
std::filesystem::path windows_startup_path();
// <home>/Library/LaunchAgents/com.orvane.agent.plist
std::filesystem::path macos_launch_agent_path();
// $XDG_CONFIG_HOME (else <home>/.config)/systemd/user/orvane-agent.service
std::filesystem::path linux_user_unit_path();

// ---- the file bodies ----------------------------------------------------------------------------

// "@echo off", then start "" "<arg>" "<arg>"..., each line ending in CR LF. cmd.exe reads a
// batch file in the console's code page, not in UTF-8, so an argument inside one of the user's
// folders (%LOCALAPPDATA%, %APPDATA%, %USERPROFILE%, as `env` names them) is written with that
// variable, which cmd expands as it is: a user name with letters beyond ASCII still works. An
// argument that would still hold such letters throws std::invalid_argument saying why.
std::string windows_startup_body(
    const std::vector<std::string>& command_line,
    const std::function<std::optional<std::string>(const std::string&)>& env =
        agent::util::get_env);
// The launch agent property list, byte for byte the same for the same arguments.
std::string macos_launch_agent_body(const std::vector<std::string>& program_arguments);
// The systemd user unit.
std::string linux_user_unit_body(const std::vector<std::string>& command_line);

// ---- per-system operations
// ------------------------------------------------------------------------

std::filesystem::path enable_windows(const std::vector<std::string>& command_line);
void disable_windows();

// Writes and reloads the launch agent only when its content changes.
std::filesystem::path enable_macos(const std::vector<std::string>& program_arguments,
                                   const std::string& gui_domain,
                                   const CommandRunner& run = run_ignoring_status);
void disable_macos(const std::string& gui_domain, const CommandRunner& run = run_ignoring_status);

std::filesystem::path enable_linux(const std::vector<std::string>& command_line,
                                   const CommandRunner& run = run_ignoring_status);
void disable_linux(const CommandRunner& run = run_ignoring_status);

// ---- the three operations the desktop uses
// ---------------------------------------------------------

// True when the current system's file exists; its content and the service manager's state are
// not examined.
bool is_enabled();
// Writes and activates the entry; returns its path. File errors and a missing launchctl or
// systemctl throw.
std::filesystem::path enable(const CommandRunner& run = run_ignoring_status);
// Removes the entry; nothing to remove is not an error.
void disable(const CommandRunner& run = run_ignoring_status);

}  // namespace orvane::desktop
