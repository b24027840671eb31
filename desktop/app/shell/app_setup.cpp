#include "desktop/app/shell/app_setup.hpp"

#include <QGuiApplication>
#include <string_view>

#include "agent/util/env.hpp"

namespace orvane::desktop {

std::optional<std::string> missing_display(const EnvRead& env) {
#if defined(_WIN32) || defined(__APPLE__)
  (void)env;
  return std::nullopt;
#else
  const auto set = [&](const char* name) {
    const std::optional<std::string> value = env(name);
    return value && !value->empty();
  };
  if (const std::optional<std::string> chosen = env("QT_QPA_PLATFORM");
      chosen && !chosen->empty()) {
    // offscreen, minimal, vnc and the like need no display of the session.
    const bool session_platform = chosen->starts_with("xcb") || chosen->starts_with("wayland");
    if (!session_platform) return std::nullopt;
  }
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return std::nullopt;
  return "Orvane needs a desktop session to open its window, and none was found (DISPLAY and "
         "WAYLAND_DISPLAY "
         "are not set). Start it from your desktop, or use orvane-agent --watch on a machine "
         "without one.";
#endif
}

std::optional<std::string> missing_display() {
  return missing_display([](const char* name) { return agent::util::get_env(name); });
}

void configure_application(QApplication& app) {
  app.setQuitOnLastWindowClosed(false);
  QCoreApplication::setApplicationVersion(ORVANE_VERSION);
  // The application name becomes the window's X11 class and the desktop file name its Wayland
  // app id: the menu entry (its file name and StartupWMClass) is matched against them, so the
  // launcher and the task bar show a started window as that entry, icon included.
  QCoreApplication::setApplicationName(DESKTOP_APP_ID);
  QGuiApplication::setDesktopFileName(DESKTOP_APP_ID);
}

bool asks_for_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") return true;
  }
  return false;
}

bool asks_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

const char* const HELP_TEXT =
    "Usage: orvane-desktop [--version] [--help]\n"
    "\n"
    "Opens Orvane's window and watches the company mailbox in the background; the local mail\n"
    "helper seals what your mail program sends. Started again while it runs, it shows the\n"
    "window of the copy already running. For the same work without a window, see\n"
    "orvane-agent --help.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this text and exit\n";

std::string headless_watch_text(long pid) {
  return "Orvane is already watching this mailbox without a window (orvane-agent --watch, "
         "process " +
         std::to_string(pid) +
         "), so the window does not open: only one watch runs for a user. Stop that watch first "
         "(systemctl --user stop orvane-watch.service when it runs as a service), then start "
         "Orvane again.";
}

}  // namespace orvane::desktop
