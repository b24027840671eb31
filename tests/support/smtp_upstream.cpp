#include "support/smtp_upstream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

// Debian's interpreter, where python3-aiosmtpd lives; a python3 earlier on PATH (pyenv, venv)
// would not see it.
constexpr const char* kPython = "/usr/bin/python3";
constexpr std::string_view kBanner = "PORT ";

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

const char* auth_name(SmtpAuthMode mode) {
  switch (mode) {
    case SmtpAuthMode::none: return "none";
    case SmtpAuthMode::required: return "required";
    case SmtpAuthMode::refuse: return "refuse";
  }
  return "none";
}

}  // namespace

SmtpUpstream::SmtpUpstream(SmtpUpstreamOptions options) : mail_dir_(dir_.path() / "mail") {
  fs::create_directories(mail_dir_);
  const std::string script = (fs::path(ORVANE_TEST_FIXTURES) / "smtp" / "upstream.py").string();
  std::vector<std::string> args = {kPython, script, "--dir", mail_dir_.string(), "--auth", auth_name(options.auth),
                                   "--user", options.user, "--password", options.password};
  if (options.tls) {
    args.insert(args.end(), {"--cert", options.tls->cert_file.string(), "--key", options.tls->key_file.string()});
  }
  for (const auto& rcpt : options.refuse_recipients) args.insert(args.end(), {"--refuse-rcpt", rcpt});
  std::vector<std::string> env = util::child_environment();
  const std::string err_file = (dir_.path() / "stderr.txt").string();

  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start ") + kPython + ": " + std::to_string(rc));
  }
  stdout_fd_ = fds[0];

  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{stdout_fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      stop();
      throw std::runtime_error("the upstream SMTP server printed no port in time: " + error_output());
    }
    char buffer[256];
    const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      const int status = stop();
      throw std::runtime_error("the upstream SMTP server ended before it listened (status " +
                               std::to_string(status) + "): " + error_output());
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  line.resize(line.find('\n'));
  if (line.rfind(kBanner, 0) != 0) {
    stop();
    throw std::runtime_error("unexpected first line from the upstream SMTP server: " + line);
  }
  port_ = std::stoi(line.substr(kBanner.size()));
}

SmtpUpstream::~SmtpUpstream() { stop(); }

std::vector<ReceivedMessage> SmtpUpstream::received() const {
  std::vector<ReceivedMessage> messages;
  // The server numbers its messages from 1 and writes the envelope last.
  for (int n = 1;; ++n) {
    const auto envelope_text = util::read_file_if_exists(mail_dir_ / (std::to_string(n) + ".json"));
    if (!envelope_text) break;
    const util::Json envelope = util::parse_json(*envelope_text);
    ReceivedMessage message;
    message.mail_from = envelope.at("mail_from").get<std::string>();
    message.recipients = envelope.at("rcpt_tos").get<std::vector<std::string>>();
    if (envelope.at("auth_user").is_string()) message.auth_user = envelope.at("auth_user").get<std::string>();
    message.tls = envelope.at("tls").get<bool>();
    message.bytes = util::read_file(mail_dir_ / (std::to_string(n) + ".eml"));
    messages.push_back(std::move(message));
  }
  return messages;
}

std::string SmtpUpstream::error_output() const {
  return util::read_file_if_exists(dir_.path() / "stderr.txt").value_or("");
}

int SmtpUpstream::stop() {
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
