// What the desktop asks of macOS: the Dock icon, activation, the menu-bar status item, the
// Dock-reopen hook, the became-active observer, and the pgrep/launchctl calls of the menu-bar
// extra. The real port is AppKit (mac_platform_macos.mm); other systems get a null port whose
// available() is false, so all of it stays inert there. The rules built on top (menubar.hpp,
// extra.hpp and the window's Dock shell) are plain C++ and are tested with a fake port.
//
// Every call fails soft: a port logs its failure to the menu-bar log and reports false, nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/util/process.hpp"

namespace orvane::desktop::platform {

using Callback = std::function<void()>;

// A status item that the port placed in the system status bar (with its menu and mark).
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // The system really shows the item: its button's window is at least 30 points high and not
  // below the screen's origin. Recent macOS versions may keep an item off-screen.
  virtual bool hosted() = 0;
  // Makes the item visible again (logs "reveal failed: ..." on failure).
  virtual void reveal() = 0;
  // Takes the item out of the status bar; failures are ignored.
  virtual void remove() = 0;
};

// The callbacks the Dock-reopen hook and the activation observer reach. AppKit calls them
// outside the GUI toolkit's dispatch, so they must do no more than wake the toolkit up.
struct DockHooks {
  Callback on_reopen;
  Callback on_activate;
  bool hook_installed = false;
  bool observer_installed = false;
};

class MacPlatform {
 public:
  virtual ~MacPlatform() = default;

  // True when AppKit is there; each failed attempt logs why.
  virtual bool available() = 0;
  // Regular (Dock icon shown) or accessory (no Dock icon) activation policy. Making it visible
  // also sets the Dock icon and activates the application. What the policy change returned.
  virtual bool set_dock_visible(bool visible) = 0;
  // Loads the first of the files that loads (once per process) as the application's icon.
  virtual bool set_app_icon(const std::vector<std::filesystem::path>& files) = 0;
  // Unhides and activates the application and orders its normal-level windows front.
  virtual void bring_windows_forward() = 0;

  // Installs the status item with "Open Orvane" and "Quit Orvane"; `mark` is the fall-back
  // template image when drawing the mark fails. Throws with the reason when it cannot.
  virtual std::unique_ptr<StatusItem> install_status_item(Callback on_open, Callback on_quit,
                                                          const std::filesystem::path& mark) = 0;

  // The application delegate slot: whether the hook made by make_hook_delegate is still the
  // delegate, and making a new hook (wrapping the current delegate) the delegate. The hook
  // calls fire_reopen(). Throws when the hook cannot be installed.
  virtual bool hook_is_delegate() = 0;
  virtual void make_hook_delegate() = 0;
  // Registers the observer of the became-active notification, which calls fire_activate().
  virtual void add_activation_observer() = 0;

  // Runs pgrep or launchctl without a shell, capturing the output.
  virtual agent::util::ProcessResult run(const std::vector<std::string>& argv) = 0;
  virtual bool is_macos() const = 0;
  virtual unsigned user_id() const = 0;

  // Called by the hook and the observer; a failure of the callback is logged, never thrown.
  void fire_reopen();
  void fire_activate();
  DockHooks& hooks() { return hooks_; }

 private:
  DockHooks hooks_;
};

// The port of this system, one per process: AppKit on macOS, the null port elsewhere.
MacPlatform& system_mac_platform();

// Before the GUI toolkit creates its application object: the process name and the bundle's
// display names become "Orvane" (macOS; nothing elsewhere).
void adopt_app_identity();

// Installs the Dock-reopen hook and the activation observer, or, when the hook installed earlier
// is still the delegate, only swaps the callbacks. True when the hook is in place.
bool install_dock_reopen(MacPlatform& mac, Callback on_reopen, Callback on_activate);

}  // namespace orvane::desktop::platform
