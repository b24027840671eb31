// Runs a program without a shell: argv[0] is looked up on PATH, arguments are passed as they
// are, nothing is interpreted. The child gets util::child_environment() (no secret variables)
// unless an environment is given.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/util/error.hpp"

namespace orvane::agent::util {

struct ProcessOptions {
  // Kill the child when it runs longer than this; nothing means wait as long as it takes.
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
  // Capture standard output and standard error; otherwise they go to the null device.
  bool capture_output = false;
  // Replaces the child's environment ("NAME=value" entries) when set.
  std::optional<std::vector<std::string>> environment = std::nullopt;
  // Written to the child's standard input (then closed); otherwise stdin is the null device.
  std::optional<std::string> input = std::nullopt;
};

struct ProcessResult {
  int exit_code = -1;      // the exit status; -1 when killed or ended by a signal
  bool timed_out = false;  // killed for passing its time limit
  std::string output;      // standard output, when captured
  std::string errors;      // standard error, when captured
};

// The program could not be started (not found, not executable).
struct ProcessError : UtilError {
  using UtilError::UtilError;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Where argv[0] would be found on PATH; nothing when it is not there.
std::optional<std::string> find_program(const std::string& name);

// This process's id.
long current_process_id();

// Whether a process with this id runs now (one of another user counts as running). A false
// "running" only keeps a stale file longer; a process that is gone is never reported running.
bool process_running(long pid);

}  // namespace orvane::agent::util
