// A stand-in for AppKit and launchd that records what the Dock and menu-bar rules asked of it and
// lets a test play the system's part: a Dock click (fire_reopen), a switch to the application
// (fire_activate), a click on the status item's menu, a status item parked off-screen, and the
// answers of pgrep and launchctl.
#pragma once

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/platform/mac_platform.hpp"

namespace orvane::testing {

class FakeMacPlatform : public desktop::platform::MacPlatform {
 public:
  // The system's side of the one status item the fake made last.
  struct Item {
    bool hosted = true;
    bool visible = true;
    bool removed = false;
    int reveals = 0;
    desktop::platform::Callback on_open;
    desktop::platform::Callback on_quit;
    std::filesystem::path mark;
  };

  class FakeStatusItem : public desktop::platform::StatusItem {
   public:
    explicit FakeStatusItem(std::shared_ptr<Item> item) : item_(std::move(item)) {}
    bool hosted() override { return item_->hosted && item_->visible && !item_->removed; }
    void reveal() override {
      ++item_->reveals;
      item_->visible = true;
    }
    void remove() override { item_->removed = true; }

   private:
    std::shared_ptr<Item> item_;
  };

  // ---- what a test sets ----
  bool appkit = true;
  bool macos = true;
  bool items_hosted = true;                        // whether new items land in the menu bar
  std::string install_error;                       // install_status_item throws this when not empty
  bool hook_displaced = false;                     // another delegate took the hook's place
  std::deque<agent::util::ProcessResult> answers;  // pgrep / launchctl, in order

  // ---- what a test reads ----
  bool dock_visible = true;
  std::vector<bool> dock_changes;
  std::vector<std::vector<std::filesystem::path>> icon_requests;
  int forward_calls = 0;
  int hooks_made = 0;
  int observers_added = 0;
  std::vector<std::shared_ptr<Item>> items;
  std::vector<std::vector<std::string>> commands;

  std::shared_ptr<Item> item() const { return items.empty() ? nullptr : items.back(); }

  bool available() override { return appkit; }
  bool set_dock_visible(bool visible) override {
    if (!appkit) return false;
    dock_visible = visible;
    dock_changes.push_back(visible);
    return true;
  }
  bool set_app_icon(const std::vector<std::filesystem::path>& files) override {
    icon_requests.push_back(files);
    return appkit && !files.empty();
  }
  void bring_windows_forward() override { ++forward_calls; }
  std::unique_ptr<desktop::platform::StatusItem> install_status_item(
      desktop::platform::Callback on_open, desktop::platform::Callback on_quit,
      const std::filesystem::path& mark) override {
    if (!install_error.empty()) throw std::runtime_error(install_error);
    auto item = std::make_shared<Item>();
    item->hosted = items_hosted;
    item->on_open = std::move(on_open);
    item->on_quit = std::move(on_quit);
    item->mark = mark;
    items.push_back(item);
    return std::make_unique<FakeStatusItem>(item);
  }
  bool hook_is_delegate() override { return hooks_made > 0 && !hook_displaced; }
  void make_hook_delegate() override {
    ++hooks_made;
    hook_displaced = false;
  }
  void add_activation_observer() override { ++observers_added; }
  agent::util::ProcessResult run(const std::vector<std::string>& argv) override {
    commands.push_back(argv);
    if (answers.empty()) throw agent::util::ProcessError("no answer scripted for " + argv.front());
    agent::util::ProcessResult answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool is_macos() const override { return macos; }
  unsigned user_id() const override { return 501; }
};

inline agent::util::ProcessResult exited(int code, std::string output = {},
                                         std::string errors = {}) {
  agent::util::ProcessResult result;
  result.exit_code = code;
  result.output = std::move(output);
  result.errors = std::move(errors);
  return result;
}

}  // namespace orvane::testing
