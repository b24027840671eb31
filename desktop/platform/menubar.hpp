// The in-process menu-bar item: one square status item with "Open Orvane" and "Quit Orvane".
// Whether it is ready (installed) and whether the system really shows it (hosted) are separate:
// an installed item may be parked off-screen, and then it is no way back to a hidden window.
#pragma once

#include <filesystem>
#include <memory>

#include "desktop/platform/mac_platform.hpp"

namespace orvane::desktop::platform {

class MenuBarIcon {
 public:
  // Installs the item when AppKit is there; `mark` is the fall-back template image file.
  MenuBarIcon(MacPlatform& mac, Callback on_open, Callback on_quit,
              const std::filesystem::path& mark);
  ~MenuBarIcon();
  MenuBarIcon(const MenuBarIcon&) = delete;
  MenuBarIcon& operator=(const MenuBarIcon&) = delete;

  bool ready() const { return item_ != nullptr; }
  bool hosted() const;
  bool has_way_back() const { return hosted(); }
  void reveal();
  void remove();

 private:
  std::unique_ptr<StatusItem> item_;
};

}  // namespace orvane::desktop::platform
