#include "desktop/app/shell/shell_dock.hpp"

#include <QWindow>
#include <filesystem>
#include <iostream>
#include <vector>

#include "desktop/app/kit/assets.hpp"
#include "desktop/app/shell/shell_wakeup.hpp"
#include "desktop/platform/extra.hpp"

namespace orvane::desktop {

namespace fs = std::filesystem;

DockShell::DockShell(ShellHost host, platform::MacPlatform& mac)
    : host_(std::move(host)), mac_(mac) {
  // Restarted by every close, so activations stay ignored for 500 ms after the latest one.
  ignore_timer_.setSingleShot(true);
  ignore_timer_.setInterval(IGNORE_ACTIVATE_MS);
  connect(&ignore_timer_, &QTimer::timeout, this, [this] { clear_ignore_activate(); });
}

DockShell::~DockShell() {
  // The hook and the observer are process-wide and outlive this shell: they must not call into
  // it once it is gone.
  platform::DockHooks& hooks = mac_.hooks();
  hooks.on_reopen = nullptr;
  hooks.on_activate = nullptr;
  if (menubar_) menubar_->remove();
  close_tray_wakeup();
}

void DockShell::set_app_icon() {
  std::vector<fs::path> files;
  for (const char* name : {"orvane.icns", "orvane.png"}) {
    if (auto file = asset_file(name)) files.push_back(*file);
  }
  mac_.set_app_icon(files);
}

void DockShell::start() {
  install_tray_wakeup();
  bind_dock_restore();
  if (!platform::external_menu_selected()) {
    QTimer::singleShot(0, this, [this] { ensure_menubar(); });
    QTimer::singleShot(REHOST_MENUBAR_MS, this, [this] { rehost_menubar(); });
  } else {
    QTimer::singleShot(0, this, [this] { launch_external_menubar(); });
  }
  QTimer::singleShot(0, this, [this] { set_app_icon(); });
}

// ---- the wake-up channel -----------------------------------------------------------------------

void DockShell::install_tray_wakeup() {
  if (wakeup_ && wakeup_->is_open()) return;
  wakeup_ =
      std::make_unique<WakeupChannel>([this](std::string_view bytes) { on_tray_wakeup(bytes); });
}

void DockShell::close_tray_wakeup() {
  if (wakeup_) wakeup_->close();
}

void DockShell::tray_open() {
  if (wakeup_) wakeup_->write('o');
}

void DockShell::tray_activate() {
  if (wakeup_) wakeup_->write('a');
}

void DockShell::tray_quit() {
  if (wakeup_) wakeup_->write('q');
}

void DockShell::on_tray_wakeup(std::string_view bytes) {
  switch (wakeup_action(bytes, ignore_activate_)) {
    case WakeupAction::quit:
      if (host_.quit) host_.quit();
      return;
    case WakeupAction::open:
    case WakeupAction::activate:
      restore_window();
      return;
    case WakeupAction::none:
      return;
  }
}

// ---- Dock and menu bar -------------------------------------------------------------------------

void DockShell::bind_dock_restore() {
  // Qt has no Dock-reopen hook of its own apart from the application delegate, which the hook
  // below wraps: a Dock click reaches the window through the wake-up channel.
  platform::install_dock_reopen(
      mac_, [this] { tray_open(); }, [this] { tray_activate(); });
}

bool DockShell::ensure_menubar() {
  if (menubar_ && menubar_->ready()) return true;
  if (!mac_.is_macos()) return false;
  const fs::path mark = asset_file("menubar-ov.png").value_or(fs::path());
  menubar_ = std::make_unique<platform::MenuBarIcon>(
      mac_, [this] { tray_open(); }, [this] { tray_quit(); }, mark);
  return menubar_->ready();
}

void DockShell::rehost_menubar() {
  if (!menubar_ || !menubar_->ready()) {
    ensure_menubar();
    bind_dock_restore();
    return;
  }
  // The one item is kept: a replacement could be parked off-screen by the system just the same.
  if (!menubar_->hosted()) menubar_->reveal();
}

void DockShell::launch_external_menubar() {
  // launchd's answer is on standard error already; the window goes on either way.
  platform::kickstart(mac_, std::cerr);
}

void DockShell::clear_ignore_activate() { ignore_activate_ = false; }

void DockShell::hide_dock_if_menubar_hosted() {
  if (host_.window == nullptr || host_.window->isVisible()) return;
  if (platform::external_menu_selected() || (menubar_ && menubar_->has_way_back()))
    mac_.set_dock_visible(false);
}

// ---- the window
// ------------------------------------------------------------------------------------

void DockShell::withdraw() {
  if (host_.close_side_windows) host_.close_side_windows();
  host_.window->hide();
  QTimer::singleShot(HIDE_DOCK_MS, this, [this] { hide_dock_if_menubar_hosted(); });
}

void DockShell::close_window() {
  ignore_activate_ = true;
  ignore_timer_.start();
  if (platform::external_menu_selected() || (ensure_menubar() && menubar_->has_way_back())) {
    withdraw();
  } else if (host_.has_source && host_.has_source()) {
    host_.window->showMinimized();
  } else if (host_.quit) {
    host_.quit();
  }
}

void DockShell::restore_window() {
  mac_.set_dock_visible(true);
  mac_.bring_windows_forward();
  bring_back(host_.window);
  // Topmost for one turn of the event loop wins the window the front against whatever the
  // system put there while it was hidden; then it behaves like any other window again.
  if (QWindow* handle = host_.window->windowHandle())
    handle->setFlag(Qt::WindowStaysOnTopHint, true);
  QTimer::singleShot(0, this, [this] { release_topmost(); });
}

void DockShell::release_topmost() {
  if (host_.window == nullptr) return;
  if (QWindow* handle = host_.window->windowHandle())
    handle->setFlag(Qt::WindowStaysOnTopHint, false);
}

void DockShell::stop() {
  if (menubar_) menubar_->remove();
  close_tray_wakeup();
  mac_.set_dock_visible(true);
}

}  // namespace orvane::desktop
