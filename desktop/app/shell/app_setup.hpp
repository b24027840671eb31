// What the desktop program settles before and just after the toolkit starts: whether there is
// a display to open a window on, and how the application ends.
#pragma once

#include <QApplication>
#include <functional>
#include <optional>
#include <string>

namespace orvane::desktop {

using EnvRead = std::function<std::optional<std::string>(const char*)>;

// The one-line reason the toolkit cannot open a window here, or nothing. On Linux and the other
// X11/Wayland systems the desktop session names its display in DISPLAY or WAYLAND_DISPLAY; with
// neither (and no other platform chosen in QT_QPA_PLATFORM) the toolkit would abort the process.
// Windows and macOS always have their window system.
std::optional<std::string> missing_display(const EnvRead& env);
std::optional<std::string> missing_display();

// The program ends only through "Quit Orvane" or the end of the session, never because its last
// visible window closed: with the main window hidden, closing a side window (Mail app, History,
// Feedback) leaves the watch and auto-seal running.
// Also names the application towards the desktop environment (DESKTOP_APP_ID) and gives it the
// project's version.
void configure_application(QApplication& app);

// The application id the desktop environment knows the program by: its window class, its
// Wayland app id, the name of its menu entry and of its icon in the icon theme.
inline constexpr const char* DESKTOP_APP_ID = ORVANE_DESKTOP_APP_ID;

// Whether the command line asks only for the version (--version), which is answered before a
// display, the lock or the settings are looked at.
bool asks_for_version(int argc, char** argv);

// Whether the command line asks for the usage text (--help, -h), answered like the version.
bool asks_for_help(int argc, char** argv);
extern const char* const HELP_TEXT;

// Why the window does not open while the watch without a window (process `pid`) runs for this
// user, and what to do: the message box and standard error say it before the program leaves
// with 1.
std::string headless_watch_text(long pid);

}  // namespace orvane::desktop
