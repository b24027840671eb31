// Start at login on Windows: Orvane-Agent.cmd in the user's Startup folder, run by cmd.exe as
// Windows runs it at login, starts the program with exactly its arguments.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "desktop/core/autostart.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "agent/settings/config.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "windows/child_roles.hpp"
#include "windows/temp_folder.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

struct Event {
  HANDLE h;
  explicit Event(const std::string& name) : h(CreateEventA(nullptr, TRUE, FALSE, name.c_str())) {}
  ~Event() { CloseHandle(h); }
};

std::string utf8(const fs::path& path) { return agent::path_to_text(path); }

// Sets a variable for the test's length.
struct ScopedVariable {
  std::string name;
  std::optional<std::string> before;
  ScopedVariable(std::string variable, const std::string& value)
      : name(std::move(variable)), before(agent::util::get_env(name)) {
    agent::util::set_env(name, value);
  }
  ~ScopedVariable() { before ? agent::util::set_env(name, *before) : agent::util::unset_env(name); }
};

// Start at login for `program`, then the script run as Windows runs it at login: the program
// starts with exactly its arguments, and the script goes again when start at login is off.
void expect_script_starts(const fs::path& program, const fs::path& startup) {
  fs::create_directories(program.parent_path());
  fs::copy_file(agent::path_from_text(agent::test::own_program()), program,
                fs::copy_options::overwrite_existing);
  // Names that cmd.exe would split, expand or act on if they were not quoted right.
  const std::string tag = std::to_string(GetCurrentProcessId());
  const std::string started_name = "orvane started 100% & ^done " + tag;
  const std::string release_name = "orvane release %APPDATA% " + tag;
  const Event started(started_name), release(release_name);
  const fs::path written =
      enable_windows({utf8(program), agent::test::HOLD_ROLE, started_name, release_name});
  EXPECT_EQ(written, startup);
  EXPECT_TRUE(is_enabled());

  auto ran = std::async(std::launch::async, [&] {
    return agent::util::run_process({"cmd.exe", "/c", utf8(startup)});
  });
  const DWORD waited = WaitForSingleObject(started.h, 60000);
  SetEvent(release.h);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the script did not start the program with its arguments:\n"
                                   << agent::util::read_file(startup);
  EXPECT_EQ(ran.get().exit_code, 0);

  disable_windows();
  EXPECT_FALSE(is_enabled());
  EXPECT_FALSE(fs::exists(startup));
  EXPECT_NO_THROW(disable_windows());  // nothing left to remove is no error
}

TEST(WindowsAutostart, TheStartupScriptStartsTheProgramWithItsArguments) {
  const agent::test::TempFolder dir;
  const ScopedVariable appdata("APPDATA", utf8(dir.path() / "Roaming"));
  const fs::path startup = windows_startup_path();
  EXPECT_EQ(startup, dir.path() / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                         "Startup" / "Orvane-Agent.cmd");
  EXPECT_FALSE(is_enabled());
  // The program lives in a folder whose name needs quoting in a batch file.
  const agent::test::TempFolder programs(agent::test::TempFolder::Name::plain);
  expect_script_starts(programs.path() / "Program Files (x86) & more" / "orvane test.exe", startup);
}

// Installed per user, the program sits in %LOCALAPPDATA%, whose path holds the user's name: a
// name with letters beyond ASCII (which cmd.exe cannot read from a batch file) still starts it.
TEST(WindowsAutostart, AProgramInAFolderOfANonAsciiUserNameStarts) {
  const agent::test::TempFolder dir;
  const ScopedVariable appdata("APPDATA", utf8(dir.path() / "Roaming"));
  const fs::path local = dir.path() / u8"Jos\u00e9 M\u00fcller" / "AppData" / "Local";
  const ScopedVariable local_appdata("LOCALAPPDATA", utf8(local));
  expect_script_starts(local / "Programs" / "Orvane" / "orvane-desktop.exe",
                       windows_startup_path());
}

}  // namespace
}  // namespace orvane::desktop
