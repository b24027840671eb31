// Child processes on macOS and Linux: posix_spawn of the program found on PATH, in a process
// group of its own so a time-out can take down whatever it started, with stdin/stdout/stderr
// served from one poll loop so a chatty child can never dead-lock against us.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "agent/util/env.hpp"
#include "agent/util/process.hpp"

namespace orvane::agent::util {
namespace {

using Clock = std::chrono::steady_clock;

// After the child itself has ended we keep reading its pipes only this long: a background
// grandchild that inherited them (a browser started by xdg-open) must not hold us up.
constexpr std::chrono::milliseconds kDrainAfterExit{1000};

std::string errno_text(int err) { return std::strerror(err); }

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end, write_end;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec, so children spawned by other threads at the same moment never inherit it;
  // the dup2 onto 0/1/2 in the child clears the flag on the copy it keeps. (macOS has no
  // pipe2; there POSIX_SPAWN_CLOEXEC_DEFAULT below closes strays in the child instead.)
#ifdef __APPLE__
  if (::pipe(fds) != 0) throw ProcessError("cannot create a pipe: " + errno_text(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw ProcessError("cannot create a pipe: " + errno_text(errno));
#endif
  return {Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes as much as the pipe takes without raising SIGPIPE when the child has closed its end.
// Returns false once the child no longer reads.
bool write_some(int fd, const std::string& data, std::size_t& offset) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  const ssize_t n = ::write(fd, data.data() + offset, data.size() - offset);
  const int err = errno;
  if (n < 0 && err == EPIPE) {
    // Swallow the SIGPIPE that is now pending, then restore the mask.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      int sig = 0;
      sigwait(&block, &sig);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (n >= 0) {
    offset += static_cast<std::size_t>(n);
    return true;
  }
  return err == EAGAIN || err == EINTR;
}

// Reads what is available; false at end of file or on error.
bool read_some(int fd, std::string& into) {
  char buffer[16384];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  const std::string path = get_env("PATH").value_or("/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";  // an empty PATH entry means the working directory
    const std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty() || argv.front().empty()) throw ProcessError("no program given");
  const auto program = find_program(argv.front());
  if (!program) throw ProcessError("program not found: " + argv.front());

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> env_entries =
      options.environment ? *options.environment : child_environment();
  std::vector<char*> envp;
  for (const auto& e : env_entries) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  SpawnSetup setup;
  Pipe in, out, err;
  if (options.input) {
    in = make_pipe();
    posix_spawn_file_actions_adddup2(&setup.actions, in.read_end.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.capture_output) {
    out = make_pipe();
    err = make_pipe();
    posix_spawn_file_actions_adddup2(&setup.actions, out.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write_end.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  // Own process group (so a time-out kills the whole tree), default signal dispositions and an
  // empty mask whatever the host program has set up for itself.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigaddset(&default_signals, SIGINT);
  sigaddset(&default_signals, SIGTERM);
  sigaddset(&default_signals, SIGCHLD);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attr, &default_signals);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&setup.attr, flags);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, args.data(), envp.data());
  if (rc != 0) throw ProcessError("cannot start " + argv.front() + ": " + errno_text(rc));

  // Our copies of the child's ends must go, or we would never see end of file.
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();

  ProcessResult result;
  std::size_t input_offset = 0;
  if (in.write_end) {
    set_nonblocking(in.write_end.get());
    if (options.input->empty()) in.write_end.reset();
  }
  if (out.read_end) set_nonblocking(out.read_end.get());
  if (err.read_end) set_nonblocking(err.read_end.get());

  const auto started = Clock::now();
  const auto deadline =
      options.time_limit ? std::optional(started + *options.time_limit) : std::nullopt;
  std::optional<Clock::time_point> exited_at;
  int status = 0;

  for (;;) {
    if (!exited_at) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) exited_at = Clock::now();
    }
    const bool pipes_open = in.write_end || out.read_end || err.read_end;
    if (exited_at && (!pipes_open || Clock::now() - *exited_at >= kDrainAfterExit)) break;

    const auto now = Clock::now();
    if (deadline && now >= *deadline && !exited_at) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      ::waitpid(pid, &status, 0);
      break;
    }
    // Wake at least every 20 ms to notice the child's exit even while its pipes stay open.
    auto wait = std::chrono::milliseconds(20);
    if (deadline && !exited_at)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now) +
                                std::chrono::milliseconds(1));
    if (!pipes_open) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (in.write_end) fds[count++] = {in.write_end.get(), POLLOUT, 0};
    if (out.read_end) fds[count++] = {out.read_end.get(), POLLIN, 0};
    if (err.read_end) fds[count++] = {err.read_end.get(), POLLIN, 0};
    const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write_end.get()) {
        if (!write_some(fds[i].fd, *options.input, input_offset) ||
            input_offset >= options.input->size())
          in.write_end.reset();
      } else if (fds[i].fd == out.read_end.get()) {
        if (!read_some(fds[i].fd, result.output)) out.read_end.reset();
      } else if (fds[i].fd == err.read_end.get()) {
        if (!read_some(fds[i].fd, result.errors)) err.read_end.reset();
      }
    }
  }

  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

long current_process_id() { return static_cast<long>(::getpid()); }

bool process_running(long pid) {
  if (pid <= 0) return false;
  // Signal 0 only asks; EPERM means it runs under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace orvane::agent::util
