// Waiting for a condition on files without polling the clock: the folders are watched with
// inotify before the condition is first checked, and it is checked again each time something in
// one of them is written, created, renamed into it or removed, until it holds or `limit` passes.
// Given a process, its end wakes the wait too (through a pidfd), so a condition that also asks
// "or has it ended?" is seen at once even when the process left no file behind.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orvane::agent {

template <class Condition>
bool wait_for_files(std::initializer_list<std::filesystem::path> folders, Condition condition,
                    std::chrono::milliseconds limit, pid_t process = 0) {
  struct Closer {
    int fd = -1;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  };
  Closer watching{::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)};
  if (watching.fd < 0) throw std::runtime_error("inotify_init1 failed");
  for (const std::filesystem::path& folder : folders) {
    if (::inotify_add_watch(watching.fd, folder.c_str(),
                            IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE) < 0)
      throw std::runtime_error("cannot watch " + folder.string());
  }
  Closer ended;
  if (process > 0) {
    ended.fd = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
    if (ended.fd < 0) throw std::runtime_error("pidfd_open failed");
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting[2] = {{watching.fd, POLLIN, 0}, {ended.fd, POLLIN, 0}};
    if (::poll(waiting, ended.fd >= 0 ? 2 : 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(watching.fd, events, sizeof events) > 0) {
      }
      // An ended process stays readable: look once more, then wait on the files alone.
      if (ended.fd >= 0 && waiting[1].revents != 0) {
        if (condition()) return true;
        ::close(ended.fd);
        ended.fd = -1;
      }
    }
  }
}

template <class Condition>
bool wait_for_files(const std::filesystem::path& folder, Condition condition,
                    std::chrono::milliseconds limit) {
  return wait_for_files({folder}, condition, limit);
}

// The wait status of `process` (a child of this one) once it ends, or nothing when it is still
// running after `limit`; woken by the process's end itself (a pidfd), not by looking again.
inline std::optional<int> wait_for_exit(pid_t process, std::chrono::milliseconds limit) {
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
  if (ended < 0) throw std::runtime_error("pidfd_open failed");
  pollfd waiting{ended, POLLIN, 0};
  const int ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
  ::close(ended);
  if (ready <= 0) return std::nullopt;
  int status = 0;
  if (::waitpid(process, &status, 0) != process) return std::nullopt;
  return status;
}

}  // namespace orvane::agent
