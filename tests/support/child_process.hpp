// A peer program started for a test or a benchmark: spawned without a shell, with the secret
// variables kept out of its environment, its standard output on a pipe whose first line tells
// where it listens, and stopped with SIGTERM (SIGKILL after 10 s) when the owner goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::agent {

struct ChildOptions {
  // Where the child's standard error goes: nothing keeps ours, "/dev/null" silences it.
  std::optional<std::string> stderr_path;
  bool stdin_null = false;
};

class ChildProcess {
 public:
  // args[0] is the program path. Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::vector<std::string>& args, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first line of standard output, without its line feed. Throws std::runtime_error naming
  // `what` when none arrives in time or the program ends first (it is stopped then).
  std::string first_line(std::chrono::milliseconds timeout, const std::string& what);

  // SIGTERM, then waits (SIGKILL after 10 s). Returns the exit status, or 128 + the signal
  // number when it ended by a signal. Later calls return the same value.
  int stop();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }  // -1 once stopped

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int exit_status_ = -1;
};

}  // namespace orvane::agent
