// Windows, Linux and the rest: no AppKit, no Dock. Every call is inert and reports false, so the
// Dock rules never act here; the window uses the tray shell instead.
#include <stdexcept>

#include "desktop/platform/mac_platform.hpp"

namespace orvane::desktop::platform {
namespace {

class NullMacPlatform final : public MacPlatform {
 public:
  bool available() override { return false; }
  bool set_dock_visible(bool) override { return false; }
  bool set_app_icon(const std::vector<std::filesystem::path>&) override { return false; }
  void bring_windows_forward() override {}
  std::unique_ptr<StatusItem> install_status_item(Callback, Callback,
                                                  const std::filesystem::path&) override {
    throw std::runtime_error("no menu bar on this system");
  }
  bool hook_is_delegate() override { return false; }
  void make_hook_delegate() override { throw std::runtime_error("no Dock on this system"); }
  void add_activation_observer() override { throw std::runtime_error("no Dock on this system"); }
  agent::util::ProcessResult run(const std::vector<std::string>& argv) override {
    agent::util::ProcessOptions options;
    options.capture_output = true;
    return agent::util::run_process(argv, options);
  }
  bool is_macos() const override { return false; }
  unsigned user_id() const override { return 0; }
};

}  // namespace

MacPlatform& system_mac_platform() {
  static NullMacPlatform platform;
  return platform;
}

void adopt_app_identity() {}

}  // namespace orvane::desktop::platform
