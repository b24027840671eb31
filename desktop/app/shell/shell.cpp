/*
 * Picks the platform shell at run time from what the Mac port answers, and holds the shared steps
 * that bring a window back to the front.
 */
#include "desktop/app/shell/shell.hpp"

#include "desktop/app/shell/shell_dock.hpp"
#include "desktop/app/shell/shell_tray.hpp"
#include "desktop/platform/mac_platform.hpp"

namespace orvane::desktop {

std::unique_ptr<Shell> make_system_shell(const ShellHost& host) {
  platform::MacPlatform& mac = platform::system_mac_platform();
  if (mac.is_macos()) return std::make_unique<DockShell>(host, mac);
  return std::make_unique<TrayShell>(host);
}

void bring_back(QWidget* window) {
  if (window == nullptr) return;
  // Clears the minimised bit alone, since show() by itself keeps that state.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace orvane::desktop
