/*
 * Holds at most one status item from a MacPlatform and turns its standard exceptions into log
 * lines or a false answer. The constructor either fills item_ or leaves it null, and null makes
 * the later calls do nothing or report false. Menu actions pass through a logging wrapper before
 * the platform gets them.
 */
#include "desktop/platform/menubar.hpp"

#include <exception>
#include <string>

#include "desktop/platform/menubar_log.hpp"

namespace orvane::desktop::platform {
namespace {

// The menu's actions arrive from AppKit; a failure inside them is logged, never thrown back.
Callback logged(Callback callback, const char* what) {
  // Only the pointer `what` is captured, so its text must outlive the callback; the string
  // literals passed below do.
  return [callback = std::move(callback), what] {
    try {
      if (callback) callback();
    } catch (const std::exception& error) {
      menubar_log(std::string(what) + error.what());
    } catch (...) {
      menubar_log(std::string(what) + "unknown error");
    }
  };
}

}  // namespace

MenuBarIcon::MenuBarIcon(MacPlatform& mac, Callback on_open, Callback on_quit,
                         const std::filesystem::path& mark) {
  if (!mac.available()) return;
  try {
    item_ = mac.install_status_item(logged(std::move(on_open), "open failed: "),
                                    logged(std::move(on_quit), "quit failed: "), mark);
  } catch (const std::exception& error) {
    menubar_log(std::string("failed: ") + error.what());
    item_.reset();
    return;
  }
  if (item_)
    menubar_log(std::string("menu bar item installed (hosted=") + (hosted() ? "true" : "false") +
                ")");
}

MenuBarIcon::~MenuBarIcon() { remove(); }

// An exception counts as not hosted, so has_way_back() never promises a route that could not be
// confirmed.
bool MenuBarIcon::hosted() const {
  if (!item_) return false;
  try {
    return item_->hosted();
  } catch (...) {
    return false;
  }
}

void MenuBarIcon::reveal() {
  if (!item_) return;
  try {
    item_->reveal();
  } catch (const std::exception& error) {
    menubar_log(std::string("reveal failed: ") + error.what());
  }
}

void MenuBarIcon::remove() {
  if (!item_) return;
  // Emptying item_ first makes ready() false even if the call throws, and lets the destructor run
  // harmlessly after an explicit remove().
  std::unique_ptr<StatusItem> item = std::move(item_);
  try {
    item->remove();
  } catch (...) {
    // Quitting goes on whether or not the status bar lets go of the item.
  }
}

}  // namespace orvane::desktop::platform
