// A real Postfix for tests and benchmarks: a private instance (its own config, queue and log in a
// temp folder, never the system's mail system) with one smtpd on a free loopback port, relaying
// everything it accepts to a next hop on loopback. Its smtpd offers STARTTLS and, when a user is
// named, takes only logins of that user (Cyrus SASL with a sasldb of its own, PLAIN and LOGIN)
// over TLS, as a company's submission server does. Postfix's master must run as root: tests skip
// themselves when available() says no.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {

struct PostfixRelayOptions {
  int next_hop_port = 0;  // where accepted mail goes (127.0.0.1, plain SMTP)
  // STARTTLS with this certificate; nothing: clear text only.
  std::optional<CertFiles> tls;
  // When set, mail is taken only after a login of this user (over TLS when tls is set).
  std::string user;
  std::string password;
  // Answered "554 5.7.1 ... Recipient address rejected" at RCPT TO.
  std::vector<std::string> refuse_recipients;
  // Postfix's message_size_limit, named in its EHLO as SIZE (0: Postfix's default).
  std::size_t size_limit = 0;
};

struct PostfixError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PostfixRelay {
 public:
  // Starts Postfix and returns once its smtpd greets. Throws PostfixError (with the tail of its
  // log) when it does not come up.
  explicit PostfixRelay(PostfixRelayOptions options);
  ~PostfixRelay();
  PostfixRelay(const PostfixRelay&) = delete;
  PostfixRelay& operator=(const PostfixRelay&) = delete;

  // Postfix is installed and this process may start its master (root); else why not.
  static std::optional<std::string> unavailable();

  int port() const { return port_; }
  // Postfix's own log (maillog_file).
  std::string log() const;
  // Waits until Postfix has handed `count` messages to the next hop or given up on one (its log
  // says "status=" for each); false when that does not happen within `limit`.
  bool wait_until_relayed(std::size_t count, std::chrono::milliseconds limit) const;

  void stop();

 private:
  void write_config(const PostfixRelayOptions& options);

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> master_;
};

}  // namespace orvane::agent
