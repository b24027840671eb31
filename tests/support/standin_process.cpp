#include "support/standin_process.hpp"

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBanner = "listening on ";

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

StandinProcess::StandinProcess(StandinOptions options) {
  if (options.data_dir) {
    data_dir_ = *options.data_dir;
  } else {
    own_dir_ = std::make_unique<TempDir>();
    data_dir_ = own_dir_->path() / "standin";
  }
  fs::create_directories(data_dir_);
  if (options.initial_state) write_state(*options.initial_state);

  const std::string program = (fs::path(ORVANE_BIN_DIR) / "orvane-standin").string();
  std::vector<std::string> args = {program, "--port", "0", "--data", data_dir_.string()};
  std::vector<std::string> env = util::child_environment();

  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (options.quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::to_string(rc));
  }
  stdout_fd_ = fds[0];

  // The first line on stdout names the base URL; anything else means the start failed.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{stdout_fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      stop();
      throw std::runtime_error("orvane-standin printed no URL in time");
    }
    char buffer[256];
    const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      const int status = stop();
      throw std::runtime_error("orvane-standin ended before it listened (status " + std::to_string(status) + ")");
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  line.resize(line.find('\n'));
  const std::size_t at = line.find(kBanner);
  if (at == std::string::npos) {
    stop();
    throw std::runtime_error("unexpected first line from orvane-standin: " + line);
  }
  base_url_ = line.substr(at + kBanner.size());
  port_ = std::stoi(base_url_.substr(base_url_.rfind(':') + 1));
}

StandinProcess::~StandinProcess() { stop(); }

util::Json StandinProcess::read_state() const {
  const auto text = util::read_file_if_exists(state_path());
  return text ? util::parse_json(*text) : util::Json::object();
}

void StandinProcess::write_state(const util::Json& state) const {
  util::WriteOptions options;
  options.owner_only = true;
  util::write_file_atomic(state_path(), util::dump_indented(state) + "\n", options);
}

int StandinProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      done = ::waitpid(pid_, &status, 0);
    }
    exit_status_ = done > 0 ? decode_status(status) : -1;
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
  return exit_status_;
}

}  // namespace orvane::agent
