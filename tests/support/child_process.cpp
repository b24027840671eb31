/*
 * Spawns a program with its standard output on a pipe, reads the first line from that pipe under a
 * deadline, and ends the program with signals. The constructor sets pid_ and stdout_fd_;
 * first_line() reads the descriptor and falls back on stop() when it fails, and the destructor
 * runs stop() as well. A positive pid_ means a child not yet collected and a stdout_fd_ of 0 or
 * more an open pipe. stop() sets both to -1, so a later call only returns the stored status.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "agent/util/env.hpp"
#include "support/file_events.hpp"

namespace orvane::agent {

namespace {

// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const ChildOptions& options) {
  std::vector<std::string> argv_text = args;
  std::vector<std::string> env = util::child_environment();

  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  if (options.stderr_path) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_path->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (options.stdin_null)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  // The pointers lead into argv_text, so its strings must stay unchanged until the spawn is done.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc =
      ::posix_spawn(&pid_, argv_text.at(0).c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // A constructor that throws gets no destructor call, so the read end is closed by hand.
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv_text.at(0) + ": " + std::to_string(rc));
  }
  stdout_fd_ = fds[0];
}

ChildProcess::~ChildProcess() { stop(); }

std::string ChildProcess::first_line(std::chrono::milliseconds timeout, const std::string& what) {
  std::string line;
  // Fixed once, so output that trickles in without a line feed does not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{stdout_fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      stop();
      throw std::runtime_error(what + " printed nothing in time");
    }
    char buffer[256];
    const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      const int status = stop();
      throw std::runtime_error(what + " ended before it listened (status " +
                               std::to_string(status) + ")");
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  // Whatever was read after the line feed is dropped with the local string; a second call would
  // not return it.
  line.resize(line.find('\n'));
  return line;
}

int ChildProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    std::optional<int> status = wait_for_exit(pid_, std::chrono::seconds(10));
    if (!status) {
      ::kill(pid_, SIGKILL);
      int killed = 0;
      if (::waitpid(pid_, &killed, 0) == pid_) status = killed;
    }
    exit_status_ = status ? decode_status(*status) : -1;
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
  return exit_status_;
}

}  // namespace orvane::agent
