// The upstream half of a before-queue proxy: one SMTP session to the user's real server that a
// mail-program connection drives command by command. The helper opens the upstream transaction
// when the mail program starts a message (MAIL FROM) and passes each RCPT TO on as it comes, so
// the mail program hears the server's own answer for every recipient; the sealed letter goes as
// that transaction's DATA.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/autoseal/seal.hpp"
#include "agent/util/tls_stream.hpp"

namespace orvane::agent {

// A server's reply: its code and its text lines joined by spaces ("550 5.1.1 <a@b>: no").
struct SmtpReply {
  int code = 0;
  std::string text;
  bool accepted() const { return code >= 200 && code < 300; }
};

// One session to settings.smtp_host: STARTTLS (verified against the trust store) when asked for,
// never a quiet fall-back to clear text; login with PLAIN or LOGIN for a password, XOAUTH2 or
// OAUTHBEARER for a sign-in token (renewed once when the server refuses it). The session is
// kept between messages and ended with QUIT when the object goes. Not thread-safe: one mail-
// program connection drives it. Failures that end the session throw ForwardError with the
// server's reply code (0 when there was none: unreachable, TLS, a time-out).
class UpstreamSession {
 public:
  explicit UpstreamSession(SubmitSettings settings,
                           agent::util::StreamFactory streams = agent::util::real_stream_factory());
  ~UpstreamSession();
  UpstreamSession(const UpstreamSession&) = delete;
  UpstreamSession& operator=(const UpstreamSession&) = delete;

  // Starts a transaction: connects and logs in when no session is open (a kept one found closed
  // is replaced once), then MAIL FROM with the SIZE the mail program announced (when the server
  // takes SIZE) and its BODY parameter (when the server offers 8BITMIME) and SMTPUTF8. Returns
  // the server's answer; a refusal leaves no transaction open. A message that needs SMTPUTF8 (an
  // address beyond ASCII) is refused here, unsent, when the server does not offer it (RFC 6531
  // 3.2: such a server may not be given it): 555 5.6.7.
  SmtpReply mail(std::string_view from, std::size_t declared_size, bool body_8bit, bool smtputf8);
  // The SIZE the server named in its EHLO (0: none), once a session was opened.
  std::size_t size_limit() const { return size_limit_; }
  // RCPT TO for the open transaction; the server's answer. An accepted recipient is kept.
  SmtpReply rcpt(std::string_view to);
  // The recipients the server accepted in the open transaction.
  const std::vector<std::string>& accepted() const { return accepted_; }
  bool in_transaction() const { return in_transaction_; }
  // DATA with these bytes (dot-stuffed on the way, ended with CR LF . CR LF); throws ForwardError
  // unless the server answers 250. The transaction is over either way.
  void data(std::string_view bytes);
  // Ends an open transaction (RSET); a session that cannot do so is closed. Never throws.
  void reset() noexcept;

 private:
  void open();
  void connect_and_login(const std::string& bearer);
  void login(const std::string& bearer);
  SmtpReply command(std::string_view line);
  SmtpReply read_reply();
  void ehlo();
  bool offers(std::string_view keyword) const;
  bool offers_auth(std::string_view mechanism) const;
  void drop() noexcept;
  [[noreturn]] void fail(const std::string& what, const SmtpReply& reply);

  SubmitSettings settings_;
  agent::util::StreamFactory streams_;
  std::unique_ptr<agent::util::Stream> stream_;
  std::vector<std::string> capabilities_;        // of the last EHLO, upper case
  std::vector<std::string> capabilities_lines_;  // the text of each line of the last reply
  std::size_t size_limit_ = 0;
  bool in_transaction_ = false;
  std::vector<std::string> accepted_;
};

}  // namespace orvane::agent
