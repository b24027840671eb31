// The menu-bar extra's launcher, the Dock-reopen hook and the menu-bar item over a fake AppKit:
// the rules that decide what is asked of macOS, and the menu-bar log they leave behind.
#include "desktop/platform/menubar.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "desktop/platform/extra.hpp"
#include "desktop/platform/mac_platform.hpp"
#include "desktop/platform/menubar_log.hpp"
#include "support/fake_mac_platform.hpp"
#include "support/temp_dir.hpp"

namespace orvane::desktop::platform {
namespace {

namespace util = agent::util;
using orvane::testing::exited;
using orvane::testing::FakeMacPlatform;
using Argv = std::vector<std::string>;

// The tests compare whole argument vectors, so a reordered or extra argument fails them as surely
// as a wrong command does.
const Argv kPgrep{"pgrep", "-f", "Orvane Extra.app/Contents/MacOS"};
// launchctl names a per-user service as gui/<uid>/<label>; the same target text comes back in the
// message for a silent failure.
const Argv kKickstart{"launchctl", "kickstart", "gui/501/com.orvane.extra"};

// HOME points into a temp folder, so the menu-bar log is the test's own.
class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value has to be read before the next line overwrites it, or TearDown would restore
    // the temp folder.
    saved_home_ = util::get_env("HOME");
    util::set_env("HOME", home_.path().string());
  }
  void TearDown() override {
    if (saved_home_) util::set_env("HOME", *saved_home_);
    // The environment belongs to the whole process, so a value set by one test would otherwise
    // reach the tests that run after it.
    util::unset_env("ORVANE_EXTERNAL_MENU");
  }
  std::string menubar_log_text() const {
    // A log that does not exist yet reads as empty text, so a search in it fails as an ordinary
    // mismatch instead of throwing.
    return util::read_file_if_exists(menubar_log_path()).value_or("");
  }

  // GoogleTest builds a new fixture for each test and destroys it after TearDown, so the folder
  // outlives the change of HOME.
  agent::TempDir home_;
  std::optional<std::string> saved_home_;
  FakeMacPlatform mac_;
};

TEST_F(MenuBarTest, KickstartRunsLaunchctlOnlyWhenPgrepFindsNoExtra) {
  struct Case {
    const char* name;
    // Results are used up in the order the commands run: the first answers pgrep, the second
    // launchctl.
    std::vector<util::ProcessResult> answers;
    int status;
    std::vector<Argv> commands;
    // The text comes from standard error if there is some, else from standard output, else from a
    // fixed sentence naming the service. With both "out" and "Could not find service", the second
    // wins.
    std::string errors;
  };
  // pgrep exits with 0 when it finds a process, which ends the launch at once with success. Any
  // launchctl failure, here 113, 5 and 3, is reported as status 1.
  const std::vector<Case> cases{
      {"already running", {exited(0, "4242\n")}, 0, {kPgrep}, ""},
      {"started", {exited(1), exited(0)}, 0, {kPgrep, kKickstart}, ""},
      {"launchd's error output",
       {exited(1), exited(113, "out\n", "Could not find service\n")},
       1,
       {kPgrep, kKickstart},
       "Could not find service\n"},
      {"launchd's standard output",
       {exited(1), exited(5, "Boot-out failed\n")},
       1,
       {kPgrep, kKickstart},
       "Boot-out failed\n"},
      {"launchd silent",
       {exited(1), exited(3)},
       1,
       {kPgrep, kKickstart},
       "launchctl kickstart failed for gui/501/com.orvane.extra\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case keeps recorded commands and unused answers from carrying over
    // into the next one.
    FakeMacPlatform mac;
    mac.answers.assign(c.answers.begin(), c.answers.end());
    std::ostringstream errors;
    EXPECT_EQ(kickstart(mac, errors), c.status);
    EXPECT_EQ(mac.commands, c.commands);
    EXPECT_EQ(errors.str(), c.errors);
  }
}

TEST_F(MenuBarTest, KickstartOffMacosRunsNothingAndSaysSo) {
  mac_.macos = false;
  std::ostringstream errors;
  EXPECT_EQ(kickstart(mac_, errors), 1);
  EXPECT_EQ(errors.str(), "Orvane extra is macOS-only.\n");
  // The platform check comes before pgrep, so not even the harmless query is run.
  EXPECT_TRUE(mac_.commands.empty());
  // This build's own port is the null one: the real entry says the same and fails.
  ::testing::internal::CaptureStderr();
  char program[] = "orvane-extra-kickstart";
  // Same shape as the arguments of a real main: a writable program name, then the closing null
  // pointer that argc does not count.
  char* argv[] = {program, nullptr};
  EXPECT_EQ(extra_main(1, argv), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Orvane extra is macOS-only.\n");
}

TEST_F(MenuBarTest, ExternalMenuIsSelectedByExactlyOne) {
  // The comparison is exact: " 1" is not trimmed and "true" is no synonym. Set but empty and not
  // set at all are separate cases with the same result.
  for (const auto& [value, selected] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"1", true}, {"true", false}, {"", false}, {" 1", false}, {std::nullopt, false}}) {
    if (value) {
      util::set_env("ORVANE_EXTERNAL_MENU", *value);
    } else {
      util::unset_env("ORVANE_EXTERNAL_MENU");
    }
    EXPECT_EQ(external_menu_selected(), selected) << value.value_or("(unset)");
  }
}

TEST_F(MenuBarTest, SecondReopenInstallSwapsTheCallbacksOnly) {
  std::vector<std::string> calls;
  ASSERT_TRUE(install_dock_reopen(
      mac_, [&] { calls.push_back("reopen 1"); }, [&] { calls.push_back("active 1"); }));
  ASSERT_TRUE(install_dock_reopen(
      mac_, [&] { calls.push_back("reopen 2"); }, [&] { calls.push_back("active 2"); }));
  // Two installs, one hook and one observer: the second call found the first hook still in place
  // and replaced just what it calls.
  EXPECT_EQ(mac_.hooks_made, 1);
  EXPECT_EQ(mac_.observers_added, 1);
  mac_.fire_reopen();
  mac_.fire_activate();
  // Each event is fired once, so exactly two entries also show that the first pair of callbacks is
  // not called alongside the second.
  EXPECT_EQ(calls, (std::vector<std::string>{"reopen 2", "active 2"}));

  // Once another delegate took the hook's place, a new hook goes in; the one observer stays.
  mac_.hook_displaced = true;
  ASSERT_TRUE(install_dock_reopen(
      mac_, [&] { calls.push_back("reopen 3"); }, [&] { calls.push_back("active 3"); }));
  EXPECT_EQ(mac_.hooks_made, 2);
  EXPECT_EQ(mac_.observers_added, 1);
  mac_.fire_activate();
  // The observer was added during the first install, yet it reaches the third callback; it must
  // look up the current callback when it fires, not keep the one it started with.
  EXPECT_EQ(calls.back(), "active 3");
  EXPECT_NE(menubar_log_text().find("dock reopen handler installed\n"), std::string::npos);

  // A callback that fails is logged, never thrown back into AppKit.
  ASSERT_TRUE(install_dock_reopen(
      mac_, [] { throw std::runtime_error("window gone"); }, nullptr));
  EXPECT_NO_THROW(mac_.fire_reopen());
  // The activate callback is null after this install, so firing the event has to be a harmless
  // no-op.
  EXPECT_NO_THROW(mac_.fire_activate());
  EXPECT_NE(menubar_log_text().find("dock reopen failed: window gone\n"), std::string::npos);

  FakeMacPlatform without_appkit;
  without_appkit.appkit = false;
  // Without AppKit the install reports false and leaves no hook behind.
  EXPECT_FALSE(install_dock_reopen(
      without_appkit, [] {}, [] {}));
  EXPECT_EQ(without_appkit.hooks_made, 0);
}

TEST_F(MenuBarTest, MenuBarItemIsReadyOnlyWhenInstalledAndLogsWhy) {
  {
    int opened = 0;
    // The inner block ends the icon's life before the checks on removal below. The quit callback
    // throws on purpose, to show that a failure stays inside the menu action.
    MenuBarIcon icon(
        mac_, [&] { ++opened; }, [] { throw std::runtime_error("no window"); },
        "/assets/menubar-ov.png");
    ASSERT_TRUE(icon.ready());
    EXPECT_TRUE(icon.hosted());
    EXPECT_TRUE(icon.has_way_back());
    EXPECT_EQ(mac_.item()->mark, "/assets/menubar-ov.png");
    mac_.item()->on_open();
    EXPECT_EQ(opened, 1);
    EXPECT_NO_THROW(mac_.item()->on_quit());
    EXPECT_NE(menubar_log_text().find("quit failed: no window\n"), std::string::npos);

    // Parked off-screen: installed, but no way back until it is revealed.
    mac_.item()->visible = false;
    // ready() reports that the item was installed and stays true, while has_way_back() follows
    // whether the user can see it right now.
    EXPECT_TRUE(icon.ready());
    EXPECT_FALSE(icon.has_way_back());
    icon.reveal();
    EXPECT_TRUE(icon.has_way_back());
  }
  EXPECT_TRUE(mac_.item()->removed);  // the item leaves the status bar with its owner
  EXPECT_NE(menubar_log_text().find("menu bar item installed (hosted=true)\n"), std::string::npos);

  // From here the fake refuses the install; the constructor must not throw, but leave an icon that
  // is not ready and log the reason.
  mac_.install_error = "statusItemWithLength failed";
  MenuBarIcon failed(
      mac_, [] {}, [] {}, {});
  EXPECT_FALSE(failed.ready());
  EXPECT_FALSE(failed.has_way_back());
  EXPECT_NE(menubar_log_text().find("failed: statusItemWithLength failed\n"), std::string::npos);

  FakeMacPlatform without_appkit;
  without_appkit.appkit = false;
  MenuBarIcon inert(
      without_appkit, [] {}, [] {}, {});
  EXPECT_FALSE(inert.ready());
  // With no AppKit, no item is even requested, unlike the failed install above.
  EXPECT_TRUE(without_appkit.items.empty());
}

TEST_F(MenuBarTest, LogLinesGoToTheFileAndStandardError) {
  ::testing::internal::CaptureStderr();
  menubar_log("first");
  menubar_log("second");
  // The prefix belongs to standard error alone; the file gets the bare message, one per line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Orvane menu bar: first\nOrvane menu bar: second\n");
  EXPECT_EQ(menubar_log_path(), home_.path() / "Library" / "Logs" / "orvane-desktop.log");
  EXPECT_EQ(menubar_log_text(), "first\nsecond\n");

  // A home where the log cannot be written costs the message, nothing more.
  util::append_line(home_.path() / "blocked", "a file where the Library folder would be");
  // HOME now names a regular file, so no Library folder can be created beneath it and the append
  // must fail. The message still reaches standard error.
  util::set_env("HOME", (home_.path() / "blocked").string());
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(menubar_log("third"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Orvane menu bar: third\n");
}

}  // namespace
}  // namespace orvane::desktop::platform
