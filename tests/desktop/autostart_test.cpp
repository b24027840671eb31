// Start at login: the three entry formats byte for byte, the paths under a private home, the
// Linux round trip against a stand-in systemctl on PATH, and the macOS reload rules.
#include "desktop/core/autostart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "support/temp_dir.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace util = agent::util;
using agent::TempDir;
using Argv = std::vector<std::string>;

// A private home: HOME, XDG_CONFIG_HOME, APPDATA and PATH point into a temp folder and come
// back as they were afterwards.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "APPDATA", "USERPROFILE", "PATH"}) {
      saved_[name] = util::get_env(name);
    }
    home_ = dir_.path() / "my home";
    util::set_env("HOME", home_.string());
    util::set_env("XDG_CONFIG_HOME", (dir_.path() / "conf ig").string());
    util::set_env("APPDATA", (dir_.path() / "Roaming").string());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        util::set_env(name, *value);
      else
        util::unset_env(name);
    }
  }

  // Puts a systemctl on PATH that appends its arguments, one call a line, to the returned file.
  fs::path fake_systemctl() {
    const fs::path bin = dir_.path() / "bin";
    const fs::path log = dir_.path() / "systemctl.log";
    util::write_file_atomic(bin / "systemctl",
                            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\n");
    fs::permissions(bin / "systemctl", fs::perms::owner_all);
    util::set_env("PATH", bin.string() + ":" + saved_["PATH"].value_or("/usr/bin:/bin"));
    return log;
  }

  TempDir dir_;
  fs::path home_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(AutostartTest, EntriesLiveInTheUsersOwnFolders) {
  EXPECT_EQ(linux_user_unit_path(),
            dir_.path() / "conf ig" / "systemd" / "user" / "orvane-agent.service");
  EXPECT_EQ(macos_launch_agent_path(),
            home_ / "Library" / "LaunchAgents" / "com.orvane.agent.plist");
  EXPECT_EQ(windows_startup_path(), dir_.path() / "Roaming" / "Microsoft" / "Windows" /
                                        "Start Menu" / "Programs" / "Startup" / "Orvane-Agent.cmd");

  // Unset (or empty) folders fall back to the home directory.
  util::unset_env("XDG_CONFIG_HOME");
  util::set_env("APPDATA", "");
  util::set_env("USERPROFILE", home_.string());
  EXPECT_EQ(linux_user_unit_path(),
            home_ / ".config" / "systemd" / "user" / "orvane-agent.service");
  EXPECT_EQ(windows_startup_path(), home_ / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                                        "Start Menu" / "Programs" / "Startup" / "Orvane-Agent.cmd");
}

TEST(AutostartBodies, WindowsScriptQuotesEveryArgument) {
  EXPECT_EQ(windows_startup_body({R"(C:\Program Files\Orvane\orvane-desktop.exe)"}),
            "@echo off\r\nstart \"\" \"C:\\Program Files\\Orvane\\orvane-desktop.exe\"\r\n");
  // Quotes stay balanced (so "&" cannot end the command) and "%" cannot expand a variable.
  EXPECT_EQ(windows_startup_body({R"(C:\100% sure\a&b.exe)", R"(say "hi")"}),
            "@echo off\r\nstart \"\" \"C:\\100%% sure\\a&b.exe\" \"say \"\"hi\"\"\"\r\n");
  EXPECT_THROW(windows_startup_body({"C:\\x.exe\r\ndel *"}), std::invalid_argument);
}

// cmd.exe reads the script in the console's code page: a program in a folder of the user's is
// named through that folder's variable (a user name like "José" then works), and letters it
// still cannot spell are refused with the reason instead of a script that starts nothing.
TEST(AutostartBodies, WindowsScriptNamesTheUsersFoldersByTheirVariables) {
  const auto env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return R"(C:\Users\José\AppData\Local)";
    if (name == "USERPROFILE") return R"(C:\Users\José)";
    return std::nullopt;
  };
  const struct {
    std::string arg;
    std::string written;  // "" when refused
  } cases[] = {
      {R"(C:\Users\José\AppData\Local\Programs\Orvane\orvane-desktop.exe)",
       R"("%LOCALAPPDATA%\Programs\Orvane\orvane-desktop.exe")"},
      // Letters differ in case only, and a forward slash, as Windows allows.
      {R"(c:\users\JOSé\appdata\local/Programs\100% Orvane\o.exe)",
       R"("%LOCALAPPDATA%/Programs\100%% Orvane\o.exe")"},
      {R"(C:\Users\José\Orvane\o.exe)", R"("%USERPROFILE%\Orvane\o.exe")"},
      // Not inside: a longer name that starts the same.
      {R"(C:\Users\José-2\o.exe)", ""},
      {R"(C:\Users\José\AppData\Local\Programmé\o.exe)", ""},
      {R"(D:\Orvane\o.exe)", R"("D:\Orvane\o.exe")"},
  };
  for (const auto& c : cases) {
    if (c.written.empty()) {
      EXPECT_THROW(windows_startup_body({c.arg}, env), std::invalid_argument) << c.arg;
    } else {
      EXPECT_EQ(windows_startup_body({c.arg, "--watch"}, env),
                "@echo off\r\nstart \"\" " + c.written + " \"--watch\"\r\n")
          << c.arg;
    }
  }
}

TEST(AutostartBodies, LaunchAgentIsTheExactPropertyList) {
  EXPECT_EQ(macos_launch_agent_body(
                {"/usr/bin/open", "-g", "-a", "/Applications/R&D <\"new\">/Orvane.app"}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict>\n"
            "  <key>Label</key><string>com.orvane.agent</string>\n"
            "  <key>LimitLoadToSessionType</key><string>Aqua</string>\n"
            "  <key>ProgramArguments</key><array>\n"
            "    <string>/usr/bin/open</string>\n"
            "    <string>-g</string>\n"
            "    <string>-a</string>\n"
            "    <string>/Applications/R&amp;D &lt;\"new\"&gt;/Orvane.app</string>\n"
            "  </array>\n"
            "  <key>RunAtLoad</key><true/>\n"
            "</dict></plist>\n");
}

TEST(AutostartBodies, UnitQuotesOnlyWhatNeedsIt) {
  // Tied to the graphical session: started with it, stopped with it, never without a display.
  const std::string head =
      "[Unit]\nDescription=Orvane "
      "desktop\nPartOf=graphical-session.target\nAfter=graphical-session.target\n\n"
      "[Service]\nExecStart=";
  const std::string tail =
      "\nRestart=on-failure\nRestartSec=20\n\n[Install]\nWantedBy=graphical-session.target\n";
  const struct {
    Argv command;
    const char* exec;
  } cases[] = {
      {{"/opt/orvane/orvane-desktop"}, "/opt/orvane/orvane-desktop"},
      {{"/home/ann/My Apps/orvane-desktop", "--x"}, "\"/home/ann/My Apps/orvane-desktop\" --x"},
      // systemd would expand % and $, and read quotes, backslashes and line breaks itself.
      {{"/srv/100%/$HOME/orvane"}, "/srv/100%%/$$HOME/orvane"},
      {{"/a \"b\"/c\\d"}, "\"/a \\\"b\\\"/c\\\\d\""},
      {{"/x\n[Service]\nExecStartPre=/bin/evil"}, "\"/x\\n[Service]\\nExecStartPre=/bin/evil\""},
      {{"/it's"}, "\"/it\\'s\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_user_unit_body(c.command), head + c.exec + tail) << c.exec;
  }
}

TEST_F(AutostartTest, LinuxRoundTripRunsSystemctlWithoutAShell) {
  ASSERT_EQ(autostart_system(), AutostartSystem::linux_like);
  const fs::path log = fake_systemctl();
  EXPECT_FALSE(is_enabled());

  const fs::path path = enable();
  EXPECT_EQ(path, linux_user_unit_path());
  EXPECT_TRUE(is_enabled());
  EXPECT_EQ(util::read_file(path),
            linux_user_unit_body({fs::read_symlink("/proc/self/exe").string()}));
  EXPECT_EQ(util::read_file(log),
            "--user daemon-reload\n--user enable --now orvane-agent.service\n");

  disable();
  EXPECT_FALSE(is_enabled());
  EXPECT_FALSE(fs::exists(path));
  // With nothing left to remove the disable command still runs, and the call succeeds.
  disable();
  EXPECT_EQ(
      util::read_file(log),
      "--user daemon-reload\n--user enable --now orvane-agent.service\n"
      "--user disable --now orvane-agent.service\n--user disable --now orvane-agent.service\n");

  // The file alone counts, whether or not systemd ever loaded it.
  util::write_file_atomic(path, "anything");
  EXPECT_TRUE(is_enabled());
}

TEST_F(AutostartTest, SystemctlFailuresAreIgnoredButAMissingOneIsReported) {
  const fs::path bin = dir_.path() / "bin";
  util::write_file_atomic(bin / "systemctl",
                          "#!/bin/sh\necho 'Failed to connect to bus' >&2\nexit 1\n");
  fs::permissions(bin / "systemctl", fs::perms::owner_all);
  util::set_env("PATH", bin.string());
  EXPECT_NO_THROW(enable());
  EXPECT_NO_THROW(disable());

  util::set_env("PATH", (dir_.path() / "empty").string());
  EXPECT_THROW(enable(), util::ProcessError);
  EXPECT_THROW(disable(), util::ProcessError);
}

TEST_F(AutostartTest, AnInstalledRunnerTakesEverySystemCommand) {
  // Nothing on PATH: a command that reached for the real program would throw.
  util::set_env("PATH", (dir_.path() / "empty").string());
  std::vector<Argv> runs;
  set_command_runner([&](const Argv& argv) { runs.push_back(argv); });
  EXPECT_NO_THROW(enable());
  EXPECT_NO_THROW(disable());
  set_command_runner({});
  EXPECT_EQ(runs, (std::vector<Argv>{
                      {"systemctl", "--user", "daemon-reload"},
                      {"systemctl", "--user", "enable", "--now", "orvane-agent.service"},
                      {"systemctl", "--user", "disable", "--now", "orvane-agent.service"}}));
  // Taken out again, the real runner is back (and finds no systemctl here).
  EXPECT_THROW(enable(), util::ProcessError);
}

TEST_F(AutostartTest, FolderThatCannotBeCreatedReachesTheCaller) {
  fake_systemctl();
  util::write_file_atomic(dir_.path() / "conf ig", "a file where the folder should be");
  EXPECT_ANY_THROW(enable());
  EXPECT_FALSE(is_enabled());
}

TEST_F(AutostartTest, MacLaunchAgentIsReloadedOnlyWhenItChanges) {
  std::vector<Argv> runs;
  const CommandRunner record = [&](const Argv& argv) { runs.push_back(argv); };
  const Argv first = {"/usr/bin/open", "-g", "-a", "/Applications/Orvane.app"};
  const std::string plist = macos_launch_agent_path().string();

  EXPECT_EQ(enable_macos(first, "gui/501", record), macos_launch_agent_path());
  EXPECT_EQ(util::read_file(plist), macos_launch_agent_body(first));
  const std::vector<Argv> reload = {{"launchctl", "bootout", "gui/501", plist},
                                    {"launchctl", "bootstrap", "gui/501", plist}};
  EXPECT_EQ(runs, reload);

  // Same arguments: nothing written, nothing run.
  runs.clear();
  enable_macos(first, "gui/501", record);
  EXPECT_TRUE(runs.empty());

  // The application moved: rewritten and reloaded.
  const Argv moved = {"/usr/bin/open", "-g", "-a", "/Users/ann/Apps/Orvane.app"};
  enable_macos(moved, "gui/501", record);
  EXPECT_EQ(util::read_file(plist), macos_launch_agent_body(moved));
  EXPECT_EQ(runs, reload);

  runs.clear();
  disable_macos("gui/501", record);
  EXPECT_FALSE(fs::exists(plist));
  EXPECT_EQ(runs, (std::vector<Argv>{{"launchctl", "bootout", "gui/501", plist}}));
  runs.clear();
  disable_macos("gui/501", record);
  EXPECT_TRUE(runs.empty());
}

TEST_F(AutostartTest, WindowsScriptIsAlwaysRewrittenAndRemoved) {
  const Argv command = {R"(C:\Program Files\Orvane\orvane-desktop.exe)"};
  util::write_file_atomic(windows_startup_path(), "stale");
  EXPECT_EQ(enable_windows(command), windows_startup_path());
  EXPECT_EQ(util::read_file(windows_startup_path()), windows_startup_body(command));
  disable_windows();
  EXPECT_FALSE(fs::exists(windows_startup_path()));
  EXPECT_NO_THROW(disable_windows());
}

TEST_F(AutostartTest, MacArgumentsOpenTheBundleWhenThereIsOne) {
  const Argv fallback = {"/usr/local/bin/orvane-desktop"};
  // Packaged: the bundle three levels above an executable in "MacOS".
  const fs::path packaged =
      dir_.path() / "My Apps" / "Orvane.app" / "Contents" / "MacOS" / "Orvane";
  EXPECT_EQ(macos_program_arguments_for(packaged, true, fallback),
            (Argv{"/usr/bin/open", "-g", "-a", (dir_.path() / "My Apps" / "Orvane.app").string()}));
  // Not packaged and no bundle on disk: the command line itself.
  EXPECT_EQ(macos_program_arguments_for(packaged, false, fallback), fallback);

  // Not packaged, but a real Orvane.app holds the program (reached through a link).
  util::write_file_atomic(packaged, "");
  fs::create_directory_symlink(dir_.path() / "My Apps", dir_.path() / "link");
  const fs::path linked = dir_.path() / "link" / "Orvane.app" / "Contents" / "MacOS" / "helper";
  util::write_file_atomic(linked, "");
  EXPECT_EQ(macos_program_arguments_for(linked, false, fallback),
            (Argv{"/usr/bin/open", "-g", "-a",
                  fs::canonical(dir_.path() / "My Apps" / "Orvane.app").string()}));

  // A bundle of another name is not ours.
  const fs::path other = dir_.path() / "Other.app" / "Contents" / "MacOS" / "Orvane";
  util::write_file_atomic(other, "");
  EXPECT_EQ(macos_program_arguments_for(other, false, fallback), fallback);
  EXPECT_EQ(macos_gui_domain(), "gui/" + std::to_string(::getuid()));
}

// The package ships the unit start at login writes (lib/systemd/user), for an administrator to
// enable for everyone: it must be the very unit the desktop writes for its installed program, or
// the two would start different things.
TEST(ShippedLoginUnit, IsTheUnitTheDesktopWritesForTheInstalledProgram) {
#ifdef ORVANE_SHIPPED_LOGIN_UNIT
  EXPECT_EQ(util::read_file(ORVANE_SHIPPED_LOGIN_UNIT),
            linux_user_unit_body({ORVANE_INSTALLED_DESKTOP}));
#else
  GTEST_SKIP() << "no systemd user unit is shipped on this system";
#endif
}

}  // namespace
}  // namespace orvane::desktop
