// The Dock-reopen rules shared by the AppKit port and the tests' fake: one hook and one observer
// per process, whose callbacks a later install swaps instead of stacking a second hook.
#include "desktop/platform/mac_platform.hpp"

#include <exception>
#include <string>

#include "desktop/platform/menubar_log.hpp"

namespace orvane::desktop::platform {
namespace {

void call_logged(const Callback& callback, const char* what) {
  if (!callback) return;
  try {
    callback();
  } catch (const std::exception& error) {
    menubar_log(std::string(what) + error.what());
  } catch (...) {
    menubar_log(std::string(what) + "unknown error");
  }
}

}  // namespace

void MacPlatform::fire_reopen() { call_logged(hooks_.on_reopen, "dock reopen failed: "); }

void MacPlatform::fire_activate() {
  call_logged(hooks_.on_activate, "become-active restore failed: ");
}

bool install_dock_reopen(MacPlatform& mac, Callback on_reopen, Callback on_activate) {
  if (!mac.available()) return false;
  DockHooks& hooks = mac.hooks();
  if (hooks.hook_installed && mac.hook_is_delegate()) {
    hooks.on_reopen = std::move(on_reopen);
    hooks.on_activate = std::move(on_activate);
    return true;
  }
  try {
    hooks.on_reopen = std::move(on_reopen);
    mac.make_hook_delegate();
    hooks.hook_installed = true;
  } catch (const std::exception& error) {
    menubar_log(std::string("install_dock_reopen failed: ") + error.what());
    return false;
  }
  // The observer outlives any hook it was installed with; it always calls the newest callback,
  // never one that belonged to a window already gone.
  hooks.on_activate = std::move(on_activate);
  if (!hooks.observer_installed) {
    try {
      mac.add_activation_observer();
      hooks.observer_installed = true;
    } catch (const std::exception& error) {
      menubar_log(std::string("activation observer failed: ") + error.what());
    }
  }
  menubar_log("dock reopen handler installed");
  return true;
}

}  // namespace orvane::desktop::platform
