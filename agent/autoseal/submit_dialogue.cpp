// The SMTP dialogue of one submit connection: greeting, commands, AUTH, DATA, sealing, forwarding.
#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "agent/autoseal/error.hpp"
#include "agent/autoseal/submit.hpp"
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

enum class Read { line, too_long, closed, timed_out };

// Reads lines (up to and including the line feed) with a cap on what is held in memory, a limit
// on how long the client may stay silent and a deadline for the line as a whole; writes replies.
class LineChannel {
 public:
  LineChannel(net::SocketHandle socket, const SubmitLimits& limits)
      : socket_(socket), limits_(limits) {}

  Read read_line(std::string& line, Clock::time_point deadline) {
    for (;;) {
      const auto lf = buffer_.find('\n', scanned_);
      if (lf != std::string::npos) {
        const bool discarded = discarding_;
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
        // Over-long line: keep nothing of it, only look for its end.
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
    for (;;) {
      try {
        const auto now = Clock::now();
        if (now >= deadline) return Read::timed_out;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const auto wait = std::min(left + std::chrono::milliseconds(1), limits_.idle_timeout);
        if (!net::wait_socket(socket_, false, wait)) return Read::timed_out;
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
  Dialogue(net::SocketHandle socket, std::string peer_ip, const SubmitContext& context)
      : channel_(socket, context.limits),
        peer_ip_(std::move(peer_ip)),
        context_(context),
        limits_(context.limits),
        in_flight_(context.bytes_in_flight) {}

  ~Dialogue() { flush_junk(); }

  void run() {
    relay("connect from " + peer_ip_);
    channel_.send("220 orvane.localhost ready");
    for (;;) {
      std::string line;
      const Read got = channel_.read_line(line, Clock::now() + limits_.command_timeout);
      if (got == Read::closed) {
        flush_junk();
        relay("client closed");
        return;
      }
      if (got == Read::timed_out) return idle_close();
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
      // A command ends at a NUL byte, as it always has here: what follows cannot name a
      // recipient or a sender.
      const std::string_view text = std::string_view(line).substr(0, line.find('\0'));
      if (!command(agent::util::trim_space(agent::util::utf8_with_replacement(text)))) return;
    }
  }

 private:
  // Returns false when the connection is to end.
  bool command(const std::string& command) {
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
      // A message announced larger than the limit is refused before it is uploaded (RFC 1870).
      if (declared_size(upper) > limits_.max_message_bytes) {
        channel_.send("552 5.3.4 Message larger than " + std::to_string(limits_.max_message_bytes) +
                      " bytes; not forwarded.");
        return true;
      }
      sender_ = parse_smtp_path(command);
      recipients_.clear();
      channel_.send("250 ok");
    } else if (verb == "RCPT") {
      if (!upper.starts_with("RCPT TO:")) return junk("501 5.5.4 Syntax: RCPT TO:<address>");
      std::string path = parse_smtp_path(command);
      if (path.find('@') == std::string::npos) {
        channel_.send("501 5.1.3 Bad recipient address syntax");
        return true;
      }
      recipients_.push_back(std::move(path));
      channel_.send("250 ok");
    } else if (verb == "DATA") {
      if (upper != "DATA") return junk("501 5.5.4 Syntax: DATA");
      return data();
    }
    return true;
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
      relay("AUTH ok");
      channel_.send("235 2.7.0 Authentication successful");
      return true;
    }
    ++auth_failures_;
    relay(decoded ? "AUTH failed" : "AUTH failed: not Base64");
    event("submit-auth-failed", {{"peer", peer_ip_}, {"mechanism", mechanism}});
    if (auth_failures_ >= limits_.max_auth_failures) {
      channel_.send("421 4.7.0 orvane.localhost too many failed logins, closing connection");
      return false;
    }
    channel_.send(decoded ? kAuthFailed : std::string_view("501 5.5.2 Cannot decode the response"));
    return true;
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
    const Read got = channel_.read_line(line, Clock::now() + limits_.command_timeout);
    if (got == Read::timed_out) {
      idle_close();
      throw ConnectionEnds{};
    }
    if (got == Read::line) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return got == Read::line;
  }

  bool data() {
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
    bool oversize = false, busy = false;
    for (;;) {
      std::string line;
      const Read got = channel_.read_line(line, deadline);
      if (got == Read::closed) return false;  // partial message: dropped, neither sealed nor sent
      if (got == Read::timed_out) {
        idle_close();
        return false;
      }
      if (got == Read::too_long) {
        oversize = true;
      } else if (is_data_end_line(line)) {
        break;
      } else if (!oversize && !busy) {
        std::string_view text(line);
        if (text.front() == '.') text.remove_prefix(1);  // dot-unstuffing
        const std::string canonical = canonical_line_ends(text);
        if (size + canonical.size() > limits_.max_message_bytes) {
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
      if ((oversize || busy) && !pieces.empty()) {
        std::vector<std::string>().swap(pieces);  // give the memory back now
        size = 0;
        in_flight_.release();
      }
    }
    if (oversize || busy) {
      // The mail program may send more than we advertised; we read to the end line so the
      // dialogue stays in step, and refuse (552 for good, as RFC 1870 asks for an oversize
      // message; 452 when the helper as a whole holds too much) rather than hold unbounded data.
      if (oversize) {
        relay("DATA refused: over " + std::to_string(limits_.max_message_bytes) + " bytes");
        channel_.send("552 5.3.4 Message larger than " + std::to_string(limits_.max_message_bytes) +
                      " bytes; not forwarded.");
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

    std::string sender = sender_;
    std::vector<std::string> recipients = recipients_;
    if (sender.empty() || recipients.empty()) {
      Envelope from_headers = extract_envelope(header_block(raw));
      if (sender.empty()) sender = std::move(from_headers.sender);
      if (recipients.empty()) recipients = std::move(from_headers.recipients);
    }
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
    int code = 0;
    try {
      if (!forward_) {
        forward_ = context_.handler.connection_forward ? context_.handler.connection_forward()
                                                       : context_.handler.forward;
      }
      if (!forward_) throw agent::AutosealError("No forwarding step is configured.");
      forward_(*decision.bytes, sender, recipients);
    } catch (const ForwardFailure& error) {
      failure = error.what();
      code = error.reply_code;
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
    std::string reply;
    if (code == 535)
      reply = "451 " + std::string(context_.handler.upstream_is_gmail ? kGmailBadPassword
                                                                      : kServerBadPassword);
    else if (code >= 500 && code < 600)
      reply = "554 " + reply_text(failure);  // the server refused for good: retrying cannot help
    else
      reply = "451 " + reply_text(failure);
    channel_.send(reply);
    refused(raw, recipients, "the mail server did not take it (" + reply_text(failure) + ")");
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
    sender_.clear();
    recipients_.clear();
  }

  void idle_close() {
    flush_junk();
    relay("client idle, closed");
    try {
      channel_.send("421 4.4.2 orvane.localhost idle too long, closing connection");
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
  SubmitHandler::Forward forward_;  // this connection's (made at its first message)
  std::string sender_;
  std::vector<std::string> recipients_;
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

bool is_data_end_line(std::string_view line) {
  if (line.empty() || line.front() != '.' || line.back() != '\n') return false;
  line.remove_prefix(1);
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
}

bool looks_like_http(std::string_view line) {
  const std::string upper = ascii_upper(line.substr(0, 16));
  for (std::string_view start :
       {"GET ", "POST ", "PUT ", "HEAD ", "OPTIONS ", "CONNECT ", "HOST:", "USER-AGENT:"})
    if (upper.starts_with(start)) return true;
  return false;
}

void serve_submit_connection(net::SocketHandle socket, const std::string& peer_ip,
                             const SubmitContext& context) {
  try {
    Dialogue(socket, peer_ip, context).run();
  } catch (...) {
    // The client went away mid-reply, or we ended it: either way this connection is over.
  }
  net::close_socket(socket);
}

}  // namespace orvane::agent
