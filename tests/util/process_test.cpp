#include "agent/util/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"

namespace orvane::agent::util {
namespace {

using namespace std::chrono_literals;

// The 20 s limit turns a hang, such as a pipe deadlock, into a failed expectation instead of a
// stuck test run.
ProcessOptions captured() {
  ProcessOptions options;
  options.capture_output = true;
  options.time_limit = 20s;
  return options;
}

TEST(Process, ExitCodesAreReported) {
  const struct {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 7"}, 7},
      {{"sh", "-c", "kill -TERM $$"}, -1},  // ended by a signal
  };
  for (const auto& c : cases) {
    const auto result = run_process(c.argv, captured());
    EXPECT_EQ(result.exit_code, c.code) << c.argv.back();
    EXPECT_FALSE(result.timed_out);
  }
}

TEST(Process, ArgumentsReachTheProgramVerbatim) {
  const std::vector<std::string> args = {
      "two words", "\"quoted\" 'single'", "a;rm -rf /nonexistent", "$HOME", "*", "back\\slash",
      "",          "line\nbreak"};
  // printf repeats its format for each argument, so the brackets show where every argument begins
  // and ends. An argument that was split, expanded or dropped would change the output; the empty
  // one must appear as "[]".
  std::vector<std::string> argv = {"printf", "[%s]"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = run_process(argv, captured());
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]";
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(Process, CapturesLargeStdoutAndStderrWithoutDeadlock) {
  // Both streams far beyond a pipe buffer, written one after the other: reading only one of
  // them at a time would hang.
  const auto result = run_process(
      {"sh", "-c",
       "head -c 1000000 /dev/zero | tr '\\0' o; head -c 900000 /dev/zero | tr '\\0' e >&2; exit 4"},
      captured());
  // The shell reaches exit 4 only after both pipelines have finished.
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.output, std::string(1000000, 'o'));
  EXPECT_EQ(result.errors, std::string(900000, 'e'));
}

TEST(Process, InputIsFedWhileOutputIsRead) {
  auto options = captured();
  // Over 3 MiB is far more than a pipe holds. Writing all input before reading would block: cat
  // stalls on its full stdout and stops taking input.
  options.input = std::string(3 * 1024 * 1024, 'x') + "\nend";
  const auto echoed = run_process({"cat"}, options);
  EXPECT_EQ(echoed.output, *options.input);

  // A child that stops reading early must not bring us down with SIGPIPE.
  const auto partial = run_process({"head", "-c", "5"}, options);
  EXPECT_EQ(partial.output, "xxxxx");
  EXPECT_EQ(partial.exit_code, 0);

  // Without input, stdin is the null device: cat ends at once instead of waiting.
  const auto empty = run_process({"cat"}, captured());
  EXPECT_EQ(empty.output, "");
  EXPECT_EQ(empty.exit_code, 0);
}

TEST(Process, OutputIsDiscardedUnlessCaptured) {
  const auto result = run_process({"sh", "-c", "echo out; echo err >&2"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
}

TEST(Process, TimeLimitKillsTheChildAndWhatItStarted) {
  // The child waits far past its limit, and so does the job it starts in the background: the
  // call can only return through the time limit, and the job must die with the child's group.
  auto options = captured();
  options.time_limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto result = run_process(
      {"sh", "-c", "(exec sleep 3600) & echo \"started $!\"; exec sleep 3600"}, options);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);  // never cut short
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, -1);
  ASSERT_EQ(result.output.rfind("started ", 0), 0u) << result.output;
  const pid_t job = std::stoi(result.output.substr(8));
  // Killed is gone, or a zombie until its new parent reaps it.
  const auto gone = [job] {
    if (::kill(job, 0) != 0) return errno == ESRCH;
    const std::string stat =
        util::read_file_if_exists("/proc/" + std::to_string(job) + "/stat").value_or("");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!gone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone()) << "a process of the child's group survived: " << job;
}

TEST(Process, MissingProgramRaises) {
  // Three ways to fail: a bare name not found by search, a path that does not exist, and an empty
  // argument list.
  EXPECT_THROW(run_process({"orvane-no-such-program-xyz"}), ProcessError);
  EXPECT_THROW(run_process({"/nonexistent/dir/prog"}), ProcessError);
  EXPECT_THROW(run_process({}), ProcessError);
  EXPECT_FALSE(find_program("orvane-no-such-program-xyz"));
  const auto sh = find_program("sh");
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->back(), 'h');
  EXPECT_NE(sh->find('/'), std::string::npos);
}

TEST(Process, SecretVariablesStayOutOfTheChild) {
  set_secret_env("ORVANE_PROCESS_TEST_SECRET", "hunter2-secret");
  // Set with the ordinary set_env, yet the child must not see it: here the name alone marks it as
  // secret.
  set_env("ORVANE_API_TOKEN", "token-secret");
  set_env("ORVANE_PROCESS_TEST_PLAIN", "plain-visible");
  const auto result = run_process({"env"}, captured());
  EXPECT_NE(result.output.find("ORVANE_PROCESS_TEST_PLAIN=plain-visible\n"), std::string::npos);
  EXPECT_EQ(result.output.find("hunter2-secret"), std::string::npos);
  EXPECT_EQ(result.output.find("token-secret"), std::string::npos);

  // An explicit environment replaces the inherited one entirely.
  auto options = captured();
  options.environment = std::vector<std::string>{"ONLY=this"};
  // The program is given by full path because the replacement environment holds no PATH.
  EXPECT_EQ(run_process({"/usr/bin/env"}, options).output, "ONLY=this\n");
  unset_env("ORVANE_API_TOKEN");
  unset_env("ORVANE_PROCESS_TEST_SECRET");
  unset_env("ORVANE_PROCESS_TEST_PLAIN");
}

}  // namespace
}  // namespace orvane::agent::util
