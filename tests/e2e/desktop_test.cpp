// orvane-desktop as a user starts it twice: the second copy must leave at once, quietly, while
// the first keeps its window. Runs on the offscreen platform with its own HOME and XDG folders.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "support/file_events.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDesktop = (fs::path(ORVANE_BIN_DIR) / "orvane-desktop").string();
const std::string kAgent = (fs::path(ORVANE_BIN_DIR) / "orvane-agent").string();

// Waits up to a minute for `ready`; its last answer.
template <typename Ready>
bool wait_until(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The status of `pid` once it ends, killed after two minutes (a hang, not a wait).
int wait_for_end(pid_t pid) {
  if (const std::optional<int> status = wait_for_exit(pid, 120s)) return *status;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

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
  static util::ProcessResult run_desktop(const std::vector<std::string>& env,
                                         const std::vector<std::string>& args = {}) {
    util::ProcessOptions options;
    options.capture_output = true;
    options.time_limit = 60s;
    options.environment = env;
    std::vector<std::string> command{kDesktop};
    command.insert(command.end(), args.begin(), args.end());
    return util::run_process(command, options);
  }

  // orvane-desktop started in `env` with its standard error going to `errors`.
  static pid_t spawn_desktop(std::vector<std::string> env, const fs::path& errors) {
    return spawn({kDesktop}, std::move(env), errors);
  }

  // args[0] started in `env` with its standard error going to `errors`; -1 when it could not be.
  static pid_t spawn(std::vector<std::string> args, std::vector<std::string> env,
                     const fs::path& errors) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
  }

  TempDir dir_;
};

// A seal service that holds each verify request until told to answer it: while one is held, a
// watch pass is at work. From then on it answers every verify at once: not sealed. Other calls
// (the update check, the heartbeat, listings) get 404 straight away.
class HeldSealService {
 public:
  HeldSealService() {
    const LoopbackListener listener = listen_on_loopback(16);
    fd_ = listener.fd;
    port_ = listener.port;
    accepting_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;  // the socket was shut down
        std::lock_guard lock(mutex_);
        answering_.emplace_back([this, client] { serve(client); });
      }
    });
  }
  ~HeldSealService() {
    release();
    ::shutdown(fd_, SHUT_RDWR);
    accepting_.join();
    ::close(fd_);
    // Taken out under the lock and joined without it: an answering thread takes the lock too.
    std::vector<std::thread> answering;
    {
      std::lock_guard lock(mutex_);
      answering.swap(answering_);
    }
    for (std::thread& t : answering) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits up to `limit` for a verify request to be held.
  bool wait_for_held(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return held_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void serve(int client) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buf, sizeof buf, 0);
      if (got <= 0) break;
      head.append(buf, static_cast<std::size_t>(got));
    }
    const bool verify = head.find(" /api/v1/email/verify ") != std::string::npos;
    if (verify) {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    const std::string body = R"({"sealed": false})";
    const std::string answer =
        verify ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body
               : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
  std::thread accepting_;
  std::vector<std::thread> answering_;
};

TEST_F(DesktopProgram, SecondCopyLeavesTheFirstRunning) {
  std::vector<std::string> env = environment();
  const pid_t first = spawn_desktop(env, dir_.path() / "first-errors.txt");
  ASSERT_GT(first, 0);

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

// Started while `orvane-agent --watch` runs for the user: there is no window to hand off to, so
// it must say why, in a message box and on standard error, and leave with 1 once the message is
// dismissed (here by the end-of-session signal), instead of leaving with 0 and no word.
TEST_F(DesktopProgram, BesideAWatchWithoutAWindowItSaysWhyAndExitsOne) {
  const std::vector<std::string> env = environment();
  const pid_t watch = spawn({kAgent, "--watch"}, env, dir_.path() / "watch-errors.txt");
  ASSERT_GT(watch, 0);
  const auto holder = [&] {
    return util::read_file_if_exists(state() / "desktop.lock.holder").value_or("");
  };
  const std::string watch_pid = std::to_string(watch);
  ASSERT_TRUE(wait_until([&] {
    return holder().find("\"orvane-agent --watch\"") != std::string::npos &&
           holder().find(watch_pid) != std::string::npos;
  })) << holder();

  const fs::path errors = dir_.path() / "desktop-errors.txt";
  const pid_t desktop = spawn_desktop(env, errors);
  ASSERT_GT(desktop, 0);
  const auto said = [&] { return util::read_file_if_exists(errors).value_or(""); };
  const bool told = wait_until([&] {
    return said().find(
               "orvane-desktop: Orvane is already watching this mailbox without a window "
               "(orvane-agent --watch, process " +
               watch_pid + ")") != std::string::npos;
  });
  const bool logged = wait_until(
      [&] { return log().find("\"desktop-headless-watch-running\"") != std::string::npos; });
  // The message waits for the user: the program has not ended by itself.
  int status = 0;
  const bool waiting = ::waitpid(desktop, &status, WNOHANG) == 0;
  ::kill(desktop, SIGTERM);
  status = wait_for_end(desktop);
  ::kill(watch, SIGTERM);
  const int watch_status = wait_for_end(watch);

  EXPECT_TRUE(told) << said();
  EXPECT_TRUE(logged) << log();
  EXPECT_TRUE(waiting) << said();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << said();
  EXPECT_EQ(WEXITSTATUS(status), 1) << said();
  EXPECT_EQ(log().find("\"desktop-duplicate-exit\""), std::string::npos) << log();
  // The watch went on untouched until its own stop.
  ASSERT_TRUE(WIFEXITED(watch_status)) << WTERMSIG(watch_status);
  EXPECT_EQ(WEXITSTATUS(watch_status), 0);
}

// Quitting while the watch thread is in the middle of a pass: the program leaves promptly,
// with status 0, and nothing it still used is torn down under the pass (the sanitizers of a
// checking build would say so on standard error). The pass is held inside its verify call
// when the end-of-session signal comes, and let go at once, so that it runs on while the
// program ends.
TEST_F(DesktopProgram, QuitDuringAPassLeavesCleanly) {
  HeldSealService service;
  const fs::path inbox = dir_.path() / "inbox";
  fs::create_directories(inbox);
  // Enough mail that, once let go, the pass is still busy checking, filing and warning while
  // the program ends.
  for (int n = 1; n <= 200; ++n) {
    util::write_file_atomic(inbox / (std::to_string(1000 + n) + ".eml"),
                            "From: Northwind Parts <ar@northwind-parts.example>\r\n"
                            "To: ap@company.test\r\nSubject: New bank details " +
                                std::to_string(n) +
                                "\r\nDate: Mon, 06 May 2024 09:00:00 +0000\r\n\r\n"
                                "Please wire the invoice to our new account.\r\n");
  }
  util::write_file_atomic(
      dir_.path() / "xdg-config" / "orvane" / "agent.json",
      util::Json{
          {"folder", {{"inbox", inbox.string()}, {"reports", (dir_.path() / "reports").string()}}},
          {"desktop_notifications", false}}
          .dump(2));
  std::vector<std::string> env = environment();
  for (const char* name : {"ORVANE_SEAL_URL", "ORVANE_ACCOUNT_URL", "ORVANE_FEEDBACK_URL",
                           "ORVANE_VERIFY_URL", "ORVANE_DOWNLOAD_URL"}) {
    env.push_back(std::string(name) + "=" + service.url());
  }
  env.push_back("ORVANE_API_TOKEN=quit-test-token");

  const fs::path errors = dir_.path() / "desktop-errors.txt";
  const pid_t desktop = spawn_desktop(env, errors);
  ASSERT_GT(desktop, 0);
  const bool held = service.wait_for_held(std::chrono::seconds(60));
  ::kill(desktop, SIGTERM);
  service.release();
  // A report that deadlocks with the sanitizers' exit check would hang it for good: the wait for
  // its end is bounded, and past the bound it is killed.
  const std::optional<int> end = wait_for_exit(desktop, 120s);
  const bool ended = end.has_value();
  int status = end.value_or(0);
  if (!ended) {
    ::kill(desktop, SIGKILL);
    ::waitpid(desktop, &status, 0);
  }
  const std::string said = util::read_file_if_exists(errors).value_or("");
  ASSERT_TRUE(held) << "no pass reached the seal service\n" << said << log();
  ASSERT_TRUE(ended) << "still running two minutes after the quit signal\n" << said;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(said.find(report), std::string::npos) << said;
  }
  // What the pass had written is whole.
  for (const char* name : {"seen.json", "watch-stats.json", "warning-history.json"}) {
    if (const auto text = util::read_file_if_exists(state() / name)) {
      EXPECT_NO_THROW(util::parse_json(*text)) << name << ": " << *text;
    }
  }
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

  // What needs no window is answered all the same.
  for (const char* ask : {"--help", "-h"}) {
    const util::ProcessResult help = run_desktop(env, {ask});
    EXPECT_EQ(help.exit_code, 0) << ask << ": " << help.errors;
    EXPECT_EQ(help.output.rfind("Usage: orvane-desktop", 0), 0u) << help.output;
    EXPECT_EQ(help.errors, "");
  }
  const util::ProcessResult version = run_desktop(env, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output.rfind("orvane-desktop ", 0), 0u) << version.output;
  EXPECT_FALSE(fs::exists(state() / "desktop.lock"));
}

}  // namespace
}  // namespace orvane::agent
