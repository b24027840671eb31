// A private Postfix for benchmarks: the plain relay a system administrator would put where the
// submit helper stands, taking mail on a loopback port and handing it on to one SMTP server
// (the benchmark's sink) with no seal, no login and no TLS. Its configuration, queue and log
// live in a folder of its own (config_directory and queue_directory there, never /etc/postfix
// nor the system's queue); its master runs in the foreground as a child of this process and is
// stopped when the object goes. Needs Postfix installed and root (Postfix's master and queue
// permissions ask for it). A benchmark peer only: it starts no faster than a test may wait.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/child_process.hpp"

namespace orvane::agent {

struct PostfixError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PostfixRelay {
 public:
  static constexpr const char* POSTFIX_BINARY = "/usr/sbin/postfix";
  static constexpr const char* MASTER_BINARY = "/usr/lib/postfix/sbin/master";

  // Whether Postfix is installed and this process may run it (root).
  static bool available();

  // Writes the configuration under `dir` (every folder above it must let Postfix's own account
  // pass: not a private temp folder), starts the master and returns once its smtpd greets
  // on `port()`. Every message it takes goes to 127.0.0.1:`relay_port`. Throws PostfixError
  // (with the tail of its log) when it does not come up.
  PostfixRelay(const std::filesystem::path& dir, int relay_port);
  ~PostfixRelay();
  PostfixRelay(const PostfixRelay&) = delete;
  PostfixRelay& operator=(const PostfixRelay&) = delete;

  int port() const { return port_; }
  std::filesystem::path log_file() const { return dir_ / "postfix.log"; }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> master_;
};

}  // namespace orvane::agent
