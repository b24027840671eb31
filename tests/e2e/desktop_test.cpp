// orvane-desktop as a user starts it twice: the second copy must leave at once, quietly, while
// the first keeps its window. Runs on the offscreen platform with its own HOME and XDG folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDesktop = (fs::path(ORVANE_BIN_DIR) / "orvane-desktop").string();

class DesktopProgram : public ::testing::Test {
 protected:
  fs::path state() const { return dir_.path() / "xdg-state" / "orvane"; }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (const std::string& entry : util::child_environment()) {
      if (entry.rfind("ORVANE_", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
          entry.rfind("HOME=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("HOME=" + dir_.path().string());
    env.push_back("XDG_CONFIG_HOME=" + (dir_.path() / "xdg-config").string());
    env.push_back("XDG_STATE_HOME=" + (dir_.path() / "xdg-state").string());
    env.push_back("XDG_RUNTIME_DIR=" + dir_.path().string());
    env.push_back("ORVANE_SECRET_BACKEND=file");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
  }

  std::string log() const {
    return util::read_file_if_exists(state() / "desktop.log").value_or("");
  }

  // orvane-desktop run to its end in `env`, its output captured.
  static util::ProcessResult run_desktop(const std::vector<std::string>& env) {
    util::ProcessOptions options;
    options.capture_output = true;
    options.time_limit = 60s;
    options.environment = env;
    return util::run_process({kDesktop}, options);
  }

  TempDir dir_;
};

TEST_F(DesktopProgram, SecondCopyLeavesTheFirstRunning) {
  std::vector<std::string> args{kDesktop};
  std::vector<std::string> env = environment();
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t first = -1;
  ASSERT_EQ(::posix_spawn(&first, kDesktop.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

  // The first copy logs its start once it holds the lock.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (log().find("\"desktop-start\"") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(log().find("\"desktop-start\""), std::string::npos) << log();
  EXPECT_NE(log().find("setup-v29"), std::string::npos) << log();

  const util::ProcessResult second = run_desktop(env);
  EXPECT_EQ(second.exit_code, 0) << second.errors;
  EXPECT_NE(log().find("\"desktop-duplicate-exit\""), std::string::npos) << log();
  EXPECT_TRUE(fs::exists(state() / "desktop.lock"));

  // The first copy is untouched by the second.
  int status = 0;
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0);
  ::kill(first, SIGKILL);
  ::waitpid(first, &status, 0);
}

TEST_F(DesktopProgram, WithoutADisplayItSaysSoAndExitsOne) {
  // The environment of a login without a graphical session: no display named, no platform
  // chosen. The toolkit would abort with a core dump here.
  std::vector<std::string> env;
  for (const std::string& entry : environment()) {
    if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
        entry.rfind("WAYLAND_DISPLAY=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  const util::ProcessResult run = run_desktop(env);
  EXPECT_EQ(run.exit_code, 1) << run.errors;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(
      run.errors.rfind("orvane-desktop: Orvane needs a desktop session to open its window", 0), 0u)
      << run.errors;
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  // Nothing was started or locked.
  EXPECT_FALSE(fs::exists(state() / "desktop.lock"));
}

}  // namespace
}  // namespace orvane::agent
