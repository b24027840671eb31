// Windows and Linux: closing the window with a mailbox configured hides it while the watch goes
// on, but only when there is a way back: the tray icon ("Open Orvane", "Quit Orvane") where the
// desktop offers a tray, or a second start, which asks this copy to show its window. Without
// either the window is minimised instead, so it never vanishes beyond the user's reach.
#pragma once

#include <QObject>
#include <memory>

#include "desktop/app/shell/shell.hpp"

class QAction;
class QTimer;
class QMenu;
class QSystemTrayIcon;

namespace orvane::desktop {

class SecondStartServer;

class TrayShell : public QObject, public Shell {
 public:
  // `tray_available` defaults to what the desktop offers (QSystemTrayIcon::isSystemTrayAvailable).
  explicit TrayShell(ShellHost host);
  TrayShell(ShellHost host, bool tray_available);
  ~TrayShell() override;

  void start() override;
  void close_window() override;
  void restore_window() override;
  void stop() override;
  bool listen_for_second_start(const std::filesystem::path& state_dir) override;
  void show_state(WatchState state, const QString& line) override;
  WatchState state() const { return state_; }

  // There is a way back to a hidden window.
  bool has_way_back() const;
  QSystemTrayIcon* tray() const { return tray_.get(); }
  QAction* open_action() const { return open_action_; }
  QAction* quit_action() const { return quit_action_; }
  // The menu's first entry: the watch's state in words (not clickable).
  QAction* status_action() const { return status_action_; }
  QMenu* menu() const { return menu_.get(); }

 private:
  ShellHost host_;
  bool tray_available_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QAction* open_action_ = nullptr;
  QAction* quit_action_ = nullptr;
  QAction* status_action_ = nullptr;
  // A tray that appears after the window (the desktop's panel starts later) is looked for.
  QTimer* tray_watch_ = nullptr;
  bool tray_from_system_ = false;
  std::unique_ptr<SecondStartServer> second_start_;
  void apply_state();
  WatchState state_ = WatchState::not_checking;
  QString state_line_;
};

}  // namespace orvane::desktop
