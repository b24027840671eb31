// A real upstream SMTP server for tests: tests/fixtures/smtp/upstream.py (Python's aiosmtpd)
// started on a free loopback port with its own temp folder, and stopped with SIGTERM. It offers
// STARTTLS with a certificate from the test CA, AUTH LOGIN/PLAIN for one user (or refuses every
// login with a Gmail-style 535), can refuse given recipients, and records each message it
// accepts: envelope and exact bytes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {

enum class SmtpAuthMode {
  none,      // no login needed (a login is still checked against user/password)
  required,  // mail only after a login with user/password
  refuse,    // every login fails: "535 5.7.8 Username and Password not accepted..."
};

struct SmtpUpstreamOptions {
  // STARTTLS with this certificate (and required before mail); nothing: clear text only.
  std::optional<CertFiles> tls;
  SmtpAuthMode auth = SmtpAuthMode::none;
  std::string user;
  std::string password;
  // Answered "550 5.1.1 ... Recipient address rejected" at RCPT TO.
  std::vector<std::string> refuse_recipients;
  // When set, AUTH XOAUTH2 is offered too, and each bearer token is checked with this RFC 7662
  // introspection address (the stand-in's /oauth/introspect): active and issued to the user named.
  std::string oauth_introspection_url = "";
  // A session that has delivered this many messages answers its next MAIL with "421" and
  // closes (0: sessions stay open).
  int drop_session_after = 0;
  // The SIZE the server names in its EHLO and enforces (0: the fixture's default, 64 MiB).
  std::size_t size_limit = 0;
  std::chrono::milliseconds start_timeout{20000};
};

struct ReceivedMessage {
  std::string mail_from;
  std::vector<std::string> recipients;   // the accepted ones
  std::optional<std::string> auth_user;  // who logged in, if anyone
  bool tls = false;                      // the message came over STARTTLS
  std::string bytes;                     // DATA exactly as received, dot-unstuffed
  int session = 0;                       // the connection it came on, numbered from 1
};

class SmtpUpstream {
 public:
  // Throws std::runtime_error (with the server's own error output) when it does not start.
  explicit SmtpUpstream(SmtpUpstreamOptions options = {});
  ~SmtpUpstream();
  SmtpUpstream(const SmtpUpstream&) = delete;
  SmtpUpstream& operator=(const SmtpUpstream&) = delete;

  int port() const { return port_; }
  // Every message accepted so far, in order of arrival. A message is recorded before the server
  // answers 250 to its DATA, so it is here once the client's send has returned.
  std::vector<ReceivedMessage> received() const;
  // What the server wrote on stderr (for failure messages).
  std::string error_output() const;

  // SIGTERM, then waits (SIGKILL after 10 s); the exit status or 128 + signal. Idempotent.
  int stop();

 private:
  TempDir dir_;
  std::filesystem::path mail_dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace orvane::agent
