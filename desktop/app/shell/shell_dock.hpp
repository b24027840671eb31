// macOS: the desktop as a menu-bar application. Closing withdraws the window to the menu bar and
// the Dock icon goes 400 ms later, but only when the menu bar really offers a way back; a Dock
// click, a switch to the application or "Open Orvane" brings it back. The rules are plain Qt over
// the MacPlatform port, so they run (with a fake port) on every system.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string_view>

#include "desktop/app/shell/shell.hpp"
#include "desktop/platform/mac_platform.hpp"
#include "desktop/platform/menubar.hpp"

namespace orvane::desktop {

class WakeupChannel;

// After a close, the activation that follows it must not bring the window straight back.
inline constexpr int IGNORE_ACTIVATE_MS = 500;
// The Dock icon goes this long after the window was withdrawn.
inline constexpr int HIDE_DOCK_MS = 400;
// The menu-bar item is checked (made, or revealed) once, this long after start.
inline constexpr int REHOST_MENUBAR_MS = 600;

class DockShell : public QObject, public Shell {
 public:
  DockShell(ShellHost host, platform::MacPlatform& mac);
  ~DockShell() override;

  void set_app_icon() override;
  void start() override;
  void close_window() override;
  void restore_window() override;
  void stop() override;

  void bind_dock_restore();
  void release_topmost();
  void install_tray_wakeup();
  void on_tray_wakeup(std::string_view bytes);
  void tray_open();
  void tray_activate();
  void tray_quit();
  void close_tray_wakeup();
  void launch_external_menubar();
  bool ensure_menubar();
  void rehost_menubar();
  void clear_ignore_activate();
  void hide_dock_if_menubar_hosted();

  bool ignore_activate() const { return ignore_activate_; }
  const platform::MenuBarIcon* menubar() const { return menubar_.get(); }

 private:
  void withdraw();

  ShellHost host_;
  platform::MacPlatform& mac_;
  std::unique_ptr<platform::MenuBarIcon> menubar_;
  std::unique_ptr<WakeupChannel> wakeup_;
  bool ignore_activate_ = false;
  QTimer ignore_timer_;
};

}  // namespace orvane::desktop
