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
#include <string>

#include "agent/settings/config.hpp"
#include "agent/util/env.hpp"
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

TEST(WindowsAutostart, TheStartupScriptStartsTheProgramWithItsArguments) {
  const agent::test::TempFolder dir;
  const auto before = agent::util::get_env("APPDATA");
  agent::util::set_env("APPDATA", utf8(dir.path() / "Roaming"));
  struct Restore {
    std::optional<std::string> value;
    ~Restore() {
      value ? agent::util::set_env("APPDATA", *value) : agent::util::unset_env("APPDATA");
    }
  } restore{before};

  const fs::path startup = windows_startup_path();
  EXPECT_EQ(startup, dir.path() / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                         "Startup" / "Orvane-Agent.cmd");
  EXPECT_FALSE(is_enabled());

  // The program lives in a folder whose name needs quoting in a batch file. Its letters are
  // ASCII: cmd.exe reads a batch file in the console's code page, not in UTF-8.
  const agent::test::TempFolder programs(agent::test::TempFolder::Name::plain);
  const fs::path program = programs.path() / "Program Files (x86) & more" / "orvane test.exe";
  fs::create_directories(program.parent_path());
  fs::copy_file(agent::path_from_text(agent::test::own_program()), program);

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
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the script did not start the program with its arguments";
  EXPECT_EQ(ran.get().exit_code, 0);

  disable_windows();
  EXPECT_FALSE(is_enabled());
  EXPECT_FALSE(fs::exists(startup));
  EXPECT_NO_THROW(disable_windows());  // nothing left to remove is no error
}

}  // namespace
}  // namespace orvane::desktop
