// The SMTP dialogue of one submit connection: greeting, commands, AUTH, DATA, sealing, forwarding.
#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "agent/autoseal/error.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/oauth/token_source.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {

namespace net = agent::util::net;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kRefused =
    "554 5.7.0 Seal failed; not forwarded. In Orvane: Retry, or Send unsigned with a reason, then "
    "resend.";
constexpr std::string_view kGmailBadPassword =
    "Gmail rejected Orvane SMTP password. Set a 16-character Gmail app password in Orvane and "
    "Save.";
constexpr std::string_view kServerBadPassword =
    "Your mail server rejected Orvane SMTP password. Enter the account's password in Orvane and "
    "Save.";
constexpr std::string_view kBareCr =
    "554 5.6.0 Message holds a CR without a line feed; Orvane sends your text unchanged, so it "
    "was not forwarded. Send it again with normal line ends.";
// What a sealed letter may grow by: the upstream's size limit less this is the letter's.
constexpr std::size_t kSealRoom = 16 * 1024;
constexpr std::string_view kAuthRequired = "530 5.7.0 Authentication required";
constexpr std::string_view kAuthFailed = "535 5.7.8 Authentication credentials invalid";
// A relay log entry quotes at most this much of a command word.
constexpr std::size_t kMaxLoggedWord = 100;

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Keeps one relay entry on one line whatever the client or a server's error text holds.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

// The error text as a reply can carry it: ASCII only (every other character becomes "?"), no
// line breaks (they would end the reply early and desynchronise the mail program), 180 bytes.
std::string reply_text(std::string_view error) {
  const std::string text = agent::util::utf8_with_replacement(error);
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out += (c < 0x20 || c == 0x7f) ? ' ' : ch;
    else if ((c & 0xC0) != 0x80)
      out += '?';  // the lead byte of a character; its continuation bytes are dropped
    if (out.size() == 180) break;
  }
  return out;
}

// Commands a real SMTP server knows but this helper does not offer: 502, not 500.
bool is_known_unoffered(std::string_view word) {
  for (std::string_view known :
       {"VRFY", "EXPN", "BDAT", "HELP", "ETRN", "TURN", "ATRN", "SEND", "SOML", "SAML"})
    if (word == known) return true;
  return false;
}

enum class Read { line, too_long, closed, timed_out, pushed_out };

// How often a connection that has not logged in looks whether it was pushed out.
constexpr std::chrono::milliseconds kPushOutTick{50};

// Reads lines (up to and including the line feed) with a cap on what is held in memory, a limit
// on how long the client may stay silent and a deadline for the line as a whole; writes replies.
class LineChannel {
 public:
  LineChannel(net::SocketHandle socket, const SubmitLimits& limits)
      : socket_(socket), limits_(limits) {}

  // Set while the connection has not logged in: reads end with pushed_out once it is set.
  void watch_push_out(std::shared_ptr<std::atomic<bool>> flag) { push_out_ = std::move(flag); }

  // Whether the line read last (also one discarded as too long) ended with CR LF.
  bool last_ended_crlf() const { return last_crlf_; }

  Read read_line(std::string& line, Clock::time_point deadline) {
    for (;;) {
      const auto lf = buffer_.find('\n', scanned_);
      if (lf != std::string::npos) {
        const bool discarded = discarding_;
        last_crlf_ = lf > start_ ? buffer_[lf - 1] == '\r' : (discarded && discarded_cr_);
        if (!discarded) line.assign(buffer_, start_, lf + 1 - start_);
        start_ = scanned_ = lf + 1;
        discarding_ = false;
        if (start_ == buffer_.size()) {
          buffer_.clear();
          start_ = scanned_ = 0;
        } else if (start_ > (1u << 16)) {
          buffer_.erase(0, start_);
          scanned_ -= start_;
          start_ = 0;
        }
        return discarded ? Read::too_long : Read::line;
      }
      scanned_ = buffer_.size();
      if (buffer_.size() - start_ > limits_.max_line_bytes) discarding_ = true;
      if (discarding_) {
        // Over-long line: keep nothing of it, only look for its end (and whether a CR was
        // its last byte so far, so that its line end is still known).
        if (!buffer_.empty()) discarded_cr_ = buffer_.back() == '\r';
        buffer_.clear();
        start_ = scanned_ = 0;
      }
      const Read got = fill(deadline);
      if (got != Read::line) return got;
    }
  }

  void send(std::string_view reply) {
    std::string data(reply);
    data += "\r\n";
    std::size_t sent = 0;
    while (sent < data.size()) {
      const long n = net::send_some(socket_, data.data() + sent, data.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (!net::wait_socket(socket_, true, limits_.idle_timeout)) {
        throw agent::AutosealError("the mail program stopped reading");
      }
    }
  }

  // Hands back the read buffer's memory once a large message is through.
  void release_memory() {
    if (buffer_.capacity() > (1u << 16) && start_ == buffer_.size())
      std::string().swap(buffer_), start_ = scanned_ = 0;
  }

 private:
  Read fill(Clock::time_point deadline) {
    std::array<char, 65536> chunk;
    const auto idle_end = Clock::now() + limits_.idle_timeout;
    for (;;) {
      try {
        const auto now = Clock::now();
        if (now >= deadline) return Read::timed_out;
        if (push_out_ && push_out_->load()) return Read::pushed_out;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        auto wait = std::min(left + std::chrono::milliseconds(1), limits_.idle_timeout);
        if (push_out_) wait = std::min(wait, kPushOutTick);
        if (!net::wait_socket(socket_, false, wait)) {
          const auto after = Clock::now();
          if (push_out_ && after < deadline && after < idle_end) continue;  // a tick only
          return Read::timed_out;
        }
        const long n = net::receive_some(socket_, chunk.data(), chunk.size());
        if (n == 0) return Read::closed;
        if (n < 0) continue;
        buffer_.append(chunk.data(), static_cast<std::size_t>(n));
        return Read::line;
      } catch (const std::exception&) {
        return Read::closed;  // reset by the peer: the same as a close for us
      }
    }
  }

  net::SocketHandle socket_;
  const SubmitLimits& limits_;
  std::shared_ptr<std::atomic<bool>> push_out_;
  bool last_crlf_ = true;
  bool discarded_cr_ = false;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins in buffer_
  std::size_t scanned_ = 0;  // buffer_ holds no line feed between start_ and here
  bool discarding_ = false;
};

// Message bytes this connection holds, counted against the shared bound and given back when the
// message is done with (or the connection ends).
class InFlight {
 public:
  explicit InFlight(std::atomic<std::size_t>& total) : total_(total) {}
  ~InFlight() { release(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // Counts n more bytes; false (and nothing counted) when that would pass the limit.
  bool take(std::size_t n, std::size_t limit) {
    std::size_t now = total_.load();
    do {
      if (now + n > limit) return false;
    } while (!total_.compare_exchange_weak(now, now + n));
    held_ += n;
    return true;
  }
  void release() {
    if (held_ == 0) return;
    total_.fetch_sub(held_);
    held_ = 0;
  }

 private:
  std::atomic<std::size_t>& total_;
  std::size_t held_ = 0;
};

struct ConnectionEnds {};  // thrown to end the dialogue (QUIT, close, idle, too many failures)

class Dialogue {
 public:
  Dialogue(net::SocketHandle socket, std::string peer_ip, const SubmitContext& context,
           const WaitingConnections::Entry& waiting)
      : channel_(socket, context.limits),
        peer_ip_(std::move(peer_ip)),
        context_(context),
        limits_(context.limits),
        in_flight_(context.bytes_in_flight),
        waiting_id_(waiting.id),
        started_(Clock::now()) {
    channel_.watch_push_out(waiting.push_out);
  }

  ~Dialogue() { flush_junk(); }

  void run() {
    relay("connect from " + peer_ip_);
    channel_.send("220 orvane.localhost ready");
    bool first = true;
    for (;;) {
      std::string line;
      const Read got = channel_.read_line(line, command_deadline(first));
      first = false;
      if (got == Read::closed) {
        flush_junk();
        relay("client closed");
        return;
      }
      if (got == Read::pushed_out) return pushed_out();
      if (got == Read::timed_out) return authenticated_ ? idle_close() : login_too_slow();
      if (got == Read::too_long) {
        if (!junk("500 5.5.2 Line too long")) return;
        continue;
      }
      if (looks_like_http(line)) {
        // A browser posting to this port: whatever follows is a web page's text, not a mail
        // program's commands. Close without a reply, as mail servers do.
        flush_junk();
        relay("HTTP request, closed");
        return;
      }
      // The line without its line end is what MAIL and RCPT read their address from, byte
      // for byte: a NUL, a CR or bytes that are not UTF-8 inside it refuse the command rather
      // than being cut off or replaced.
      std::string_view bytes(line);
      if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
      if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
      if (bytes.find('\0') != std::string_view::npos) {
        if (!junk("501 5.5.2 Command holds a NUL byte")) return;
        continue;
      }
      if (!command(agent::util::trim_space(agent::util::utf8_with_replacement(bytes)), bytes))
        return;
    }
  }

 private:
  // Returns false when the connection is to end.
  bool command(const std::string& command, std::string_view bytes) {
    const std::string upper = ascii_upper(command);
    const auto words = split_words(upper);
    const std::string verb = words.empty() ? "" : words.front();
    const bool known = verb == "HELO" || verb == "EHLO" || verb == "AUTH" || verb == "STARTTLS" ||
                       verb == "MAIL" || verb == "RCPT" || verb == "DATA" || verb == "RSET" ||
                       verb == "NOOP" || verb == "QUIT";
    if (!known) {
      return junk(is_known_unoffered(verb) ? "502 5.5.1 Command not implemented"
                                           : "500 5.5.2 Command not recognized");
    }
    if (!authenticated_ && (verb == "MAIL" || verb == "RCPT" || verb == "DATA")) {
      // Nothing is taken before a login: nothing is sealed or sent for an unknown client.
      channel_.send(kAuthRequired);
      return junk_count_only();
    }
    flush_junk();
    if (verb != "AUTH") relay(agent::util::mime::utf8_prefix(verb, kMaxLoggedWord));

    if (verb == "HELO") {
      channel_.send("250 orvane.localhost");
    } else if (verb == "EHLO") {
      channel_.send(
          "250-orvane.localhost "
          "Hello\r\n250-PIPELINING\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250-SIZE " +
          std::to_string(SUBMIT_MAX_MESSAGE_BYTES) +
          "\r\n250-AUTH PLAIN LOGIN\r\n250 AUTH=PLAIN LOGIN");
    } else if (verb == "AUTH") {
      return auth(command);
    } else if (verb == "STARTTLS") {
      channel_.send("502 TLS is not used on this localhost hop");
    } else if (verb == "NOOP") {
      channel_.send("250 ok");
    } else if (verb == "RSET") {
      clear_envelope();
      channel_.send("250 ok");
    } else if (verb == "QUIT") {
      channel_.send("221 bye");
      return false;
    } else if (verb == "MAIL") {
      if (!upper.starts_with("MAIL FROM:")) return junk("501 5.5.4 Syntax: MAIL FROM:<address>");
      if (in_transaction_) {
        channel_.send("503 5.5.1 Nested MAIL command");
        return true;
      }
      std::optional<std::string> path = parse_smtp_path(agent::util::trim_space(bytes));
      if (!path) {
        channel_.send("501 5.1.7 Bad sender address syntax");
        return true;
      }
      return mail(std::move(*path), upper);
    } else if (verb == "RCPT") {
      if (!upper.starts_with("RCPT TO:")) return junk("501 5.5.4 Syntax: RCPT TO:<address>");
      if (!in_transaction_) {
        channel_.send("503 5.5.1 MAIL first");
        return true;
      }
      if (recipients_.size() >= limits_.max_recipients) {
        channel_.send("452 4.5.3 Too many recipients");
        return true;
      }
      // Exactly the one address named, or a refusal: never part of it, never one of two.
      std::optional<std::string> path = parse_smtp_path(agent::util::trim_space(bytes));
      if (!path || path->empty()) {
        channel_.send("501 5.1.3 Bad recipient address syntax");
        return true;
      }
      return rcpt(std::move(*path));
    } else if (verb == "DATA") {
      if (upper != "DATA") return junk("501 5.5.4 Syntax: DATA");
      if (!in_transaction_ || recipients_.empty()) {
        // Nothing is sent to anyone the mail program did not name in RCPT TO.
        channel_.send("554 5.5.1 No valid recipients");
        return true;
      }
      return data(channel_.last_ended_crlf());
    }
    return true;
  }

  // MAIL FROM with a well-formed path. Where the forward proxies transactions, the upstream's
  // transaction starts here: its answer is the mail program's, and its SIZE (less room for the
  // seal) limits the message, so one it cannot take is refused before it is uploaded.
  bool mail(std::string sender, const std::string& upper) {
    message_limit_ = limits_.max_message_bytes;
    proxied_ = false;
    const std::size_t declared = declared_size(upper);
    const auto& forward = connection_forward();
    if (forward.mail) {
      std::string failure;
      std::string own_answer;
      int code = 0;
      try {
        // The server is told the size of the sealed letter, seal included.
        const UpstreamAnswer answer =
            forward.mail(sender, declared > 0 ? declared + kSealRoom : 0,
                         upper.find(" BODY=8BITMIME") != std::string::npos,
                         upper.find(" SMTPUTF8") != std::string::npos);
        if (answer.code < 200 || answer.code >= 300) {
          failure = "MAIL FROM refused: " + std::to_string(answer.code) + " " + answer.text;
          code = answer.code;
          // The server's own answer to MAIL (its size limit, a sender it refuses) is the mail
          // program's, code and text.
          own_answer = upstream_reply(answer);
        } else {
          proxied_ = true;
          // The seal comes in front of the letter, so the letter must leave room for it.
          if (answer.size_limit > 0)
            message_limit_ = std::min(
                message_limit_, answer.size_limit > kSealRoom ? answer.size_limit - kSealRoom : 0);
        }
      } catch (const ForwardFailure& error) {
        // Only a permanent answer of the server (a refused login, a policy refusal) refuses
        // the message here. Anything else (unreachable, a time-out, a sign-in to renew) may
        // pass by the time the message is in: it goes by the forward after DATA, which tries
        // again and answers for it.
        if (error.reply_code >= 500 && error.reply_code < 600) {
          failure = error.what();
          code = error.reply_code;
        }
      } catch (const std::exception&) {
      }
      if (!failure.empty()) {
        event("forward-failed", {{"error", failure}, {"error_type", "ForwardFailure"}});
        relay("upstream refused: " +
              agent::util::mime::utf8_prefix(agent::util::utf8_with_replacement(failure), 200) +
              " smtp_password_len=" + std::to_string(context_.handler.smtp_password_chars));
        channel_.send(own_answer.empty() ? forward_failure_reply(failure, code) : own_answer);
        refused("", {}, "the mail server did not take it (" + reply_text(failure) + ")");
        return true;
      }
    }
    // A message announced larger than the limit is refused before it is uploaded (RFC 1870).
    if (declared > message_limit_) {
      reset_upstream();
      channel_.send(too_large_reply());
      return true;
    }
    sender_ = std::move(sender);
    recipients_.clear();
    in_transaction_ = true;
    channel_.send("250 ok");
    return true;
  }

  // RCPT TO with a well-formed address: passed on to the upstream's transaction when there is
  // one, and the mail program gets the server's answer for this recipient.
  bool rcpt(std::string recipient) {
    if (proxied_) {
      UpstreamAnswer answer;
      try {
        answer = connection_forward().rcpt(recipient);
      } catch (const std::exception& error) {
        // The session is lost: no transaction to add to. The recipients taken so far go by
        // the forward after DATA; this one the mail program may try again.
        proxied_ = false;
        channel_.send("451 4.4.2 " + reply_text(error.what()));
        return true;
      }
      if (answer.code < 200 || answer.code >= 300) {
        relay("RCPT refused upstream: " + std::to_string(answer.code));
        channel_.send(upstream_reply(answer));
        return true;
      }
    }
    recipients_.push_back(std::move(recipient));
    channel_.send("250 ok");
    return true;
  }

  // The server's own refusal as the mail program gets it: its code (a 4xx or 5xx; anything
  // else is a temporary failure here) and its text as a reply can carry it.
  static std::string upstream_reply(const UpstreamAnswer& answer) {
    const int code = answer.code >= 400 && answer.code < 600 ? answer.code : 451;
    return std::to_string(code) + " " + reply_text(answer.text);
  }

  void reset_upstream() {
    if (!proxied_) return;
    proxied_ = false;
    if (forward_ && forward_->reset) forward_->reset();
  }

  std::string too_large_reply() const {
    return "552 5.3.4 Message larger than " + std::to_string(message_limit_) +
           " bytes; not forwarded.";
  }

  // The reply for a failure of the upstream: a refused login and every other permanent refusal
  // are permanent here too (554: trying again cannot help); only the rest is "try again" (451).
  std::string forward_failure_reply(const std::string& failure, int code) const {
    if (code == 535)
      return "554 5.7.8 " + std::string(context_.handler.upstream_is_gmail ? kGmailBadPassword
                                                                           : kServerBadPassword);
    if (code >= 500 && code < 600) return "554 " + reply_text(failure);
    return "451 " + reply_text(failure);
  }

  const SubmitHandler::ConnectionForward& connection_forward() {
    if (!forward_) {
      forward_ = context_.handler.connection_forward
                     ? context_.handler.connection_forward()
                     : SubmitHandler::ConnectionForward{.forward = context_.handler.forward};
    }
    return *forward_;
  }

  // Until the login, the first command must come within first_command_timeout and the login
  // within login_timeout of the start; after it each command has command_timeout.
  Clock::time_point command_deadline(bool first) const {
    auto deadline = Clock::now() + limits_.command_timeout;
    if (authenticated_) return deadline;
    deadline = std::min(deadline, started_ + limits_.login_timeout);
    if (first) deadline = std::min(deadline, started_ + limits_.first_command_timeout);
    return deadline;
  }

  // An unknown or malformed command: answered, counted for one relay line instead of one per
  // line, and the connection closed once there are too many.
  bool junk(std::string_view reply) {
    channel_.send(reply);
    return junk_count_only();
  }

  bool junk_count_only() {
    ++junk_lines_;
    if (++bad_commands_ < limits_.max_bad_commands) return true;
    flush_junk();
    relay("too many bad commands, closed");
    channel_.send("421 4.7.0 orvane.localhost too many errors, closing connection");
    return false;
  }

  void flush_junk() {
    if (junk_lines_ == 0) return;
    relay("refused " + std::to_string(junk_lines_) + " line(s) without a known command or login");
    junk_lines_ = 0;
  }

  // PLAIN (RFC 4616) and LOGIN, run to their end; the client's answers are compared with the
  // credentials the recipe names and never written anywhere.
  bool auth(const std::string& command) {
    const auto words = split_words(command);
    const std::string mechanism = words.size() > 1 ? ascii_upper(words[1]) : "";
    relay(mechanism == "PLAIN" || mechanism == "LOGIN" ? "AUTH " + mechanism : "AUTH ?");
    if (authenticated_) {
      channel_.send("503 5.5.1 Already authenticated");
      return true;
    }
    if (mechanism != "PLAIN" && mechanism != "LOGIN") {
      channel_.send("504 5.5.4 Unrecognized authentication type; use PLAIN or LOGIN");
      return true;
    }
    std::optional<std::string> initial;
    if (words.size() > 2) initial = words[2];
    // Failed logins of every connection slow each next attempt down before it is even read.
    const auto wait = context_.throttle->delay();
    if (wait.count() > 0) std::this_thread::sleep_for(wait);

    std::string user, password;
    bool decoded = true;
    if (mechanism == "PLAIN") {
      std::string response;
      if (initial) {
        response = *initial;
      } else {
        channel_.send("334 ");
        if (!read_auth_line(response)) return true;
      }
      if (response == "*") return auth_cancelled();
      std::string plain;
      decoded = decode(response, plain);
      // authzid NUL authcid NUL password
      const auto first = plain.find('\0');
      const auto second =
          first == std::string::npos ? std::string::npos : plain.find('\0', first + 1);
      if (decoded && second != std::string::npos) {
        const std::string authzid = plain.substr(0, first);
        user = plain.substr(first + 1, second - first - 1);
        password = plain.substr(second + 1);
        if (!authzid.empty() && authzid != user) user.clear(), password.clear();
      } else {
        decoded = false;
      }
      wipe(plain);
      wipe(response);
    } else {
      std::string user_line, password_line;
      if (initial && *initial != "=") {
        user_line = *initial;
      } else {
        channel_.send("334 VXNlcm5hbWU6");
        if (!read_auth_line(user_line)) return true;
      }
      if (user_line == "*") return auth_cancelled();
      channel_.send("334 UGFzc3dvcmQ6");
      if (!read_auth_line(password_line)) return true;
      if (password_line == "*") return auth_cancelled();
      decoded = decode(user_line, user) && decode(password_line, password);
      wipe(user_line);
      wipe(password_line);
    }

    const SubmitCredentials& expected = context_.handler.credentials;
    // Both halves are always compared, so the time taken says nothing about which one was wrong.
    const bool user_ok =
        expected.user.empty() ||
        secrets_equal(agent::util::ascii_lower(user), agent::util::ascii_lower(expected.user));
    const bool password_ok =
        !expected.password.empty() && secrets_equal(password, expected.password);
    wipe(user);
    wipe(password);
    if (decoded && user_ok && password_ok) {
      authenticated_ = true;
      context_.waiting.leave(waiting_id_);
      channel_.watch_push_out(nullptr);
      relay("AUTH ok");
      channel_.send("235 2.7.0 Authentication successful");
      return true;
    }
    ++auth_failures_;
    login_failed(decoded, mechanism);
    if (auth_failures_ >= limits_.max_auth_failures) {
      channel_.send("421 4.7.0 orvane.localhost too many failed logins, closing connection");
      return false;
    }
    channel_.send(decoded ? kAuthFailed : std::string_view("501 5.5.2 Cannot decode the response"));
    return true;
  }

  // One failed login: counted for all connections; logged once per interval with the number of
  // failures since the last line, and the user told once when it looks like guessing.
  void login_failed(bool decoded, const std::string& mechanism) {
    const LoginThrottle::Failure failure = context_.throttle->failed();
    if (failure.log_count == 1) {
      relay(decoded ? "AUTH failed" : "AUTH failed: not Base64");
      event("submit-auth-failed", {{"peer", peer_ip_}, {"mechanism", mechanism}});
    } else if (failure.log_count > 1) {
      relay("AUTH failed " + std::to_string(failure.log_count) + " times since the last entry");
      event("submit-auth-failed",
            {{"peer", peer_ip_}, {"mechanism", mechanism}, {"count", failure.log_count}});
    }
    if (failure.notify && context_.handler.login_guessing) {
      try {
        context_.handler.login_guessing(failure.failures);
      } catch (...) {
      }
    }
  }

  bool auth_cancelled() {
    relay("AUTH cancelled");
    channel_.send("501 5.7.0 Authentication cancelled");
    return true;
  }

  static bool decode(std::string_view text, std::string& out) {
    try {
      out = agent::util::base64_decode(agent::util::trim_space(text));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  static void wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
    secret.clear();
  }

  // False when the client closed: the exchange stops and the dialogue's next read ends it.
  bool read_auth_line(std::string& line) {
    const Read got = channel_.read_line(line, command_deadline(false));
    if (got == Read::timed_out) {
      login_too_slow();
      throw ConnectionEnds{};
    }
    if (got == Read::pushed_out) {
      pushed_out();
      throw ConnectionEnds{};
    }
    if (got == Read::line) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return got == Read::line;
  }

  // after_crlf: the DATA command ended with CR LF, so a first line of "." ends an empty message.
  bool data(bool after_crlf) {
    if (context_.bytes_in_flight.load() >= limits_.max_bytes_in_flight) {
      relay("DATA deferred: helper busy");
      channel_.send("452 4.3.1 Too much mail in progress; try again shortly");
      return true;
    }
    channel_.send("354 go");
    const auto deadline = Clock::now() + limits_.data_timeout;
    // The message arrives in pieces of at most about a MiB, joined once at the end with each
    // piece let go as soon as it is copied: a large message is held once, never as the old and
    // new copies of a buffer that doubles as it grows (mail programs do not always announce a
    // SIZE). A piece starts small and doubles as it grows (up to that size: a full one gives way
    // to the next), so the common letter of a few kilobytes neither maps nor faults in a MiB of
    // fresh memory.
    constexpr std::size_t kPiece = 1024 * 1024;
    constexpr std::size_t kFirstPiece = 64 * 1024;
    std::vector<std::string> pieces;
    std::size_t size = 0;
    bool oversize = false, busy = false, bare_cr = false;
    // The header block as it came, kept apart (up to kHeadKept) so that a message refused while
    // it is read can still be named by its subject in the notice.
    constexpr std::size_t kHeadKept = 16 * 1024;
    std::string head;
    bool head_done = false;
    for (;;) {
      std::string line;
      const Read got = channel_.read_line(line, deadline);
      if (got == Read::closed) return false;  // partial message: dropped, neither sealed nor sent
      if (got == Read::timed_out || got == Read::pushed_out) {
        idle_close();
        return false;
      }
      const bool crlf = channel_.last_ended_crlf();
      if (got == Read::too_long) {
        oversize = true;
      } else if (is_data_end_line(line, after_crlf)) {
        break;
      } else {
        if (!head_done) {
          std::string_view text(line);
          text.remove_suffix(crlf ? 2 : 1);
          if (text.empty() || head.size() + text.size() + 2 > kHeadKept) {
            head_done = true;
          } else {
            head.append(text).append("\r\n");
          }
        }
        if (!oversize && !busy && !bare_cr) {
          std::string_view text(line);
          // Dot-unstuffing, for a line that starts after CR LF: a client stuffs the lines it
          // knows to start there. After a bare LF it did not see a line start (curl sends a
          // Unix file as it is), so the full stop is the letter's own and stays.
          if (after_crlf && text.front() == '.') text.remove_prefix(1);
          text.remove_suffix(crlf ? 2 : 1);
          // The letter's text is never changed: a CR without its LF cannot be made into a line
          // end without changing what the mail program wrote, so such a message is refused.
          std::string canonical(text);
          canonical += "\r\n";  // a bare LF becomes CR LF
          if (text.find('\r') != std::string_view::npos) {
            bare_cr = true;
          } else if (size + canonical.size() > message_limit_) {
            oversize = true;
          } else if (!in_flight_.take(canonical.size(), limits_.max_bytes_in_flight)) {
            busy = true;
          } else {
            if (pieces.empty() || pieces.back().size() + canonical.size() > kPiece) {
              pieces.emplace_back().reserve(std::max(kFirstPiece, canonical.size()));
            }
            pieces.back().append(canonical);
            size += canonical.size();
          }
        }
      }
      after_crlf = crlf;
      if ((oversize || busy || bare_cr) && !pieces.empty()) {
        std::vector<std::string>().swap(pieces);  // give the memory back now
        size = 0;
        in_flight_.release();
      }
    }
    if (oversize || busy || bare_cr) {
      // The mail program may send more than we advertised; we read to the end line so the
      // dialogue stays in step, and refuse (552 for good, as RFC 1870 asks for an oversize
      // message; 452 when the helper as a whole holds too much) rather than hold unbounded data.
      if (oversize) {
        relay("DATA refused: over " + std::to_string(message_limit_) + " bytes");
        channel_.send(too_large_reply());
      } else if (bare_cr) {
        relay("DATA refused: bare CR");
        channel_.send(kBareCr);
        refused(head + "\r\n", recipients_,
                "it holds a CR without a line feed, which Orvane may not change");
      } else {
        relay("DATA deferred: helper busy");
        channel_.send("452 4.3.1 Too much mail in progress; try again shortly");
      }
      clear_envelope();
      return true;
    }
    std::string message;
    message.reserve(size);
    for (std::string& piece : pieces) {
      message.append(piece);
      std::string().swap(piece);
    }
    std::vector<std::string>().swap(pieces);
    deliver(message);
    std::string().swap(message);
    in_flight_.release();
    clear_envelope();
    channel_.release_memory();
#if defined(__GLIBC__)
    // A large message leaves the heap spread out; hand the pages back when no other is held.
    // After a small one there is little to give back, and trimming every arena for each letter
    // costs more than the letter itself.
    if (size >= kPiece && context_.bytes_in_flight.load() == 0) malloc_trim(0);
#endif
    return true;
  }

  void deliver(const std::string& raw) {
    SealDecision decision;
    try {
      if (!context_.handler.seal) throw agent::AutosealError("No sealing step is configured.");
      decision = context_.handler.seal(raw);
    } catch (const std::exception& error) {
      event("seal-failed",
            {{"error", error.what()}, {"error_type", agent::error_type_name(error)}});
      decision = {std::nullopt, "refused-seal-failed"};
    } catch (...) {
      event("seal-failed", {{"error", "unknown error"}, {"error_type", "Exception"}});
      decision = {std::nullopt, "refused-seal-failed"};
    }

    // Exactly the envelope the mail program gave: never an address of the headers instead.
    const std::string& sender = sender_;
    const std::vector<std::string>& recipients = recipients_;
    relay("DATA " + std::to_string(raw.size()) + " bytes seal=" + decision.status +
          " from=" + sender);

    if (!decision.bytes) {
      if (decision.temporary) {
        channel_.send(decision.reply.empty() ? "451 4.3.0 The unsigned send could not be "
                                               "recorded; it stays armed. Try again."
                                             : "451 4.3.0 " + reply_text(decision.reply));
        refused(
            raw, recipients,
            decision.reason.empty() ? "the unsigned send could not be recorded" : decision.reason);
      } else {
        channel_.send(decision.reply.empty() ? std::string(kRefused)
                                             : "554 5.7.0 " + reply_text(decision.reply));
        refused(raw, recipients,
                decision.reason.empty() ? "it could not be sealed (" + decision.status + ")"
                                        : decision.reason);
      }
      return;
    }
    std::string failure;
    std::string sign_in_failure;  // the user's words when the sign-in stopped the message
    int code = 0;
    try {
      const auto& forward = connection_forward().forward;
      if (!forward) throw agent::AutosealError("No forwarding step is configured.");
      forward(*decision.bytes, sender, recipients);
    } catch (const ForwardFailure& error) {
      failure = error.what();
      code = error.reply_code;
      event("forward-failed", {{"error", failure}, {"error_type", agent::error_type_name(error)}});
    } catch (const agent::oauth::OAuthError& error) {
      // The mailbox's sign-in, not the mail server, stopped this message.
      failure = error.what();
      sign_in_failure = sign_in_refusal(error);
      event("forward-failed", {{"error", failure}, {"error_type", agent::error_type_name(error)}});
    } catch (const std::exception& error) {
      failure = error.what();
      if (failure.empty()) failure = agent::error_type_name(error);
      event("forward-failed", {{"error", failure}, {"error_type", agent::error_type_name(error)}});
    } catch (...) {
      failure = "unknown error";
      event("forward-failed", {{"error", failure}, {"error_type", "Exception"}});
    }
    settle(decision, failure.empty());
    if (failure.empty()) {
      relay("forward ok");
      event("forward-ok", {{"seal", decision.status}});
      channel_.send("250 queued " + decision.status);
      return;
    }
    relay("forward failed: " +
          agent::util::mime::utf8_prefix(agent::util::utf8_with_replacement(failure), 200) +
          " smtp_password_len=" + std::to_string(context_.handler.smtp_password_chars));
    channel_.send(forward_failure_reply(failure, code));
    refused(raw, recipients,
            sign_in_failure.empty()
                ? "the mail server did not take it (" + reply_text(failure) + ")"
                : sign_in_failure);
  }

  // The refusal's words when the sign-in stopped a message: "the sign-in failed (Sign in to
  // Microsoft 365 again)".
  static std::string sign_in_refusal(const agent::oauth::OAuthError& error) {
    if (const auto* lost = dynamic_cast<const agent::oauth::SignInNeeded*>(&error))
      return "the sign-in failed (" + lost->notice() + ")";
    std::string words = agent::oauth::user_message(error, "the mail provider");
    while (!words.empty() && words.back() == '.') words.pop_back();
    return "the sign-in failed (" + words + ")";
  }

  void settle(const SealDecision& decision, bool accepted) const {
    if (!decision.settle) return;
    try {
      decision.settle(accepted);
    } catch (const std::exception& error) {
      event("unsigned-settle-failed",
            {{"error", error.what()}, {"error_type", agent::error_type_name(error)}});
    } catch (...) {
    }
  }

  void refused(const std::string& raw, const std::vector<std::string>& recipients,
               const std::string& reason) {
    if (!context_.handler.refused) return;
    try {
      SubmitRefusal refusal;
      refusal.reason = reason;
      refusal.subject = agent::util::trim_space(
          agent::util::mime::Message(header_block(raw)).header_raw("Subject").value_or(""));
      refusal.recipients = recipients;
      context_.handler.refused(refusal);
    } catch (...) {
      // Telling the user is best effort; the mail program already has its refusal.
    }
  }

  // The SIZE= parameter of a MAIL command (upper case); 0 when absent or not a number.
  static std::size_t declared_size(std::string_view upper) {
    const auto at = upper.find(" SIZE=");
    if (at == std::string_view::npos) return 0;
    std::size_t size = 0;
    for (std::size_t i = at + 6; i < upper.size() && upper[i] >= '0' && upper[i] <= '9'; ++i) {
      if (size > SUBMIT_MAX_MESSAGE_BYTES) return size;  // far too large; stop before it overflows
      size = size * 10 + static_cast<std::size_t>(upper[i] - '0');
    }
    return size;
  }

  void clear_envelope() {
    reset_upstream();  // nothing when the message went as the transaction's DATA
    sender_.clear();
    recipients_.clear();
    in_transaction_ = false;
    message_limit_ = limits_.max_message_bytes;
  }

  void login_too_slow() {
    close_with("no login in time, closed",
               "421 4.7.0 orvane.localhost no login in time, closing connection");
  }

  void pushed_out() {
    close_with("pushed out by a newer connection before its login, closed",
               "421 4.7.0 orvane.localhost too many connections waiting to log in, closing");
  }

  void idle_close() {
    close_with("client idle, closed",
               "421 4.4.2 orvane.localhost idle too long, closing connection");
  }

  // The helper ends the connection: one relay line and a last reply, which may not arrive.
  void close_with(std::string_view entry, std::string_view reply) {
    flush_junk();
    relay(entry);
    try {
      channel_.send(reply);
    } catch (const std::exception&) {
    }
  }

  // One line of desktop.log in the helper's own state directory (never the one the settings
  // on disk name at that moment: reading them for every message would cost more than the line).
  void event(std::string_view name, const agent::LogFields& fields) const {
    agent::log_event(name, fields, {.state_dir = context_.state_dir});
  }

  // One line of smtp-relay.log. Writing it never fails the dialogue.
  void relay(std::string_view text) {
    try {
      const std::string entry =
          agent::util::format_utc_z(agent::util::system_clock().now()) + " " + one_line(text);
      agent::append_bounded_line(context_.relay_log, entry);
    } catch (...) {
    }
  }

  LineChannel channel_;
  std::string peer_ip_;
  const SubmitContext& context_;
  const SubmitLimits& limits_;
  InFlight in_flight_;
  std::optional<SubmitHandler::ConnectionForward> forward_;  // made at its first message
  std::uint64_t waiting_id_;
  Clock::time_point started_;
  std::string sender_;
  std::vector<std::string> recipients_;
  bool in_transaction_ = false;  // MAIL FROM was accepted (its sender may be the null "<>")
  bool proxied_ = false;         // and the upstream's transaction for it is open
  std::size_t message_limit_ = limits_.max_message_bytes;  // this transaction's, from MAIL FROM
  bool authenticated_ = false;
  int auth_failures_ = 0;
  int bad_commands_ = 0;
  std::size_t junk_lines_ = 0;
};

}  // namespace

std::string canonical_line_ends(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 2);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view header_block(std::string_view raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  return end == std::string_view::npos ? raw : raw.substr(0, end + 4);
}

bool is_data_end_line(std::string_view line, bool after_crlf) {
  return after_crlf && line == ".\r\n";
}

bool looks_like_http(std::string_view line) {
  const std::string upper = ascii_upper(line.substr(0, 16));
  for (std::string_view start :
       {"GET ", "POST ", "PUT ", "HEAD ", "OPTIONS ", "CONNECT ", "HOST:", "USER-AGENT:"})
    if (upper.starts_with(start)) return true;
  return false;
}

void serve_submit_connection(net::SocketHandle socket, const std::string& peer_ip,
                             const SubmitContext& context,
                             const WaitingConnections::Entry& waiting) {
  try {
    Dialogue(socket, peer_ip, context, waiting).run();
  } catch (...) {
    // The client went away mid-reply, or we ended it: either way this connection is over.
  }
  net::close_socket(socket);
}

}  // namespace orvane::agent
