// The platform shell around the main window: what closing the window does, how a hidden window
// comes back, and what the system shows besides the window (Dock and menu bar on macOS, a tray
// icon and the second-start request on Windows and Linux).
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

namespace orvane::desktop {

// What a shell may do to the window it serves.
struct ShellHost {
  QWidget* window = nullptr;
  std::function<void()> close_side_windows;
  std::function<bool()> has_source;  // the settings name a mail source now
  std::function<void()> quit;        // the window's full quit
  // What the user asks for by name: Quit (after saying that protection stops), and the tray
  // menu's entries.
  std::function<void()> ask_quit;
  std::function<void()> check_now;
  std::function<void()> show_history;
  std::function<void()> show_settings;
};

// What the tray shows: the watch checks and nothing needs the user, something does (a warning
// that did not pop up), or mail is not being checked (no mailbox, or the last pass failed).
enum class WatchState { good, warning, not_checking };

class Shell {
 public:
  virtual ~Shell() = default;

  // Before the layout: the system's own application icon (the Dock's on macOS).
  virtual void set_app_icon() {}
  // Once the layout exists and the close button is routed: hooks, menu-bar item, tray.
  virtual void start() = 0;
  // The window's close button.
  virtual void close_window() = 0;
  // Shows the window again from hidden or minimised, raised and focused.
  virtual void restore_window() = 0;
  // At quit, before the window goes: items removed, channels closed, Dock icon back.
  virtual void stop() = 0;
  // Starts answering a second start's request to show the window (only the process holding the
  // instance lock calls this). False when this shell has no such way back.
  virtual bool listen_for_second_start(const std::filesystem::path& state_dir) {
    (void)state_dir;
    return false;
  }
  // The watch's state beside the window (the tray's icon and tooltip) and the line saying it.
  virtual void show_state(WatchState state, const QString& line) {
    (void)state;
    (void)line;
  }
};

using ShellFactory = std::function<std::unique_ptr<Shell>(const ShellHost&)>;

// The shell of this system: Dock and menu bar on macOS, the tray shell elsewhere.
std::unique_ptr<Shell> make_system_shell(const ShellHost& host);

// Shows the window from hidden or minimised (a maximised window stays maximised), raises it and
// gives it the keyboard focus.
void bring_back(QWidget* window);

}  // namespace orvane::desktop
