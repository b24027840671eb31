// Crash tests: run some work in a forked copy of the test, kill it with SIGKILL at a chosen
// moment, and learn what it had acknowledged before it died. The work writes one line to the
// descriptor it is given for each thing it acknowledges (after the thing is done, as the real
// program would tell the user); lines cut short by the kill are dropped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::agent {

// One acknowledgement line, in a single write (a pipe never splits writes this small).
inline void acknowledge(int fd, std::string_view line) {
  std::string text(line);
  text += '\n';
  if (::write(fd, text.data(), text.size()) < 0) ::_exit(3);
}

inline std::vector<std::string> run_and_kill(const std::function<void(int fd)>& work,
                                             std::chrono::microseconds after) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    try {
      work(fds[1]);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::this_thread::sleep_for(after);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fds[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
    throw std::runtime_error("the work failed before it was killed");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

}  // namespace orvane::agent
