// The SMTP dialogue of one submit connection: greeting, commands, AUTH, DATA, sealing, forwarding.
#include <array>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/diag.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/files.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"
#include "desktop/core/submit.hpp"

namespace orvane::desktop {

namespace net = agent::util::net;

namespace {

constexpr std::string_view kRefused =
    "554 5.7.0 Seal failed; not forwarded. In Orvane: Retry, or Send unsigned with a reason, then resend.";
constexpr std::string_view kBadPassword =
    "Gmail rejected Orvane SMTP password. Set a 16-character Gmail app password in Orvane and Save.";
// A relay log entry quotes at most this much of a command word, so a client cannot grow the
// never-trimmed log by a megabyte per line.
constexpr std::size_t kMaxLoggedWord = 100;

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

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

// The end of a message: the line is a single full stop once white space is trimmed from both ends.
bool is_end_line(std::string_view line) {
  std::size_t first = 0, last = line.size();
  while (first < last && is_space(line[first])) ++first;
  while (last > first && is_space(line[last - 1])) --last;
  return last - first == 1 && line[first] == '.';
}

// SASL mechanism names are 1-20 characters of A-Z, 0-9, "-" and "_". Anything else in that place
// is a client out of step (a credential where the name belongs) and is not written down.
bool is_mechanism_name(std::string_view word) {
  if (word.empty() || word.size() > 20) return false;
  for (char c : word)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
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
  const std::string text = agent::util::mime::utf8_lenient(error);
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

std::mutex& relay_mutex() {
  static std::mutex m;
  return m;
}

enum class Read { line, too_long, closed, timed_out };

// Reads lines (up to and including the line feed) with a cap on what is held in memory and a
// limit on how long the client may stay silent; writes replies whole.
class LineChannel {
 public:
  LineChannel(net::SocketHandle socket, const SubmitLimits& limits) : socket_(socket), limits_(limits) {}

  Read read_line(std::string& line) {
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
        } else if (start_ > (1u << 20)) {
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
      const Read got = fill();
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
        throw std::runtime_error("the mail program stopped reading");
      }
    }
  }

 private:
  Read fill() {
    std::array<char, 65536> chunk;
    for (;;) {
      try {
        if (!net::wait_socket(socket_, false, limits_.idle_timeout)) return Read::timed_out;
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

struct ConnectionEnds {};  // thrown to end the dialogue (QUIT, close, idle)

class Dialogue {
 public:
  Dialogue(net::SocketHandle socket, std::string peer_ip, const SubmitContext& context)
      : channel_(socket, context.limits), peer_ip_(std::move(peer_ip)), context_(context) {}

  void run() {
    relay("connect from " + peer_ip_);
    channel_.send("220 orvane.localhost ready");
    for (;;) {
      std::string line;
      const Read got = channel_.read_line(line);
      if (got == Read::closed) {
        relay("client closed");
        return;
      }
      if (got == Read::timed_out) return idle_close();
      if (got == Read::too_long) {
        relay("line too long");
        channel_.send("500 5.5.2 Line too long");
        continue;
      }
      if (!command(agent::util::trim_space(agent::util::mime::utf8_lenient(line)))) return;
    }
  }

 private:
  // Returns false when the connection is to end.
  bool command(const std::string& command) {
    const std::string upper = ascii_upper(command);
    if (!starts_with(upper, "AUTH")) {
      const auto words = split_words(upper);
      relay(words.empty() ? "" : agent::util::mime::utf8_prefix(words.front(), kMaxLoggedWord));
    }
    if (starts_with(upper, "HELO")) {
      channel_.send("250 orvane.localhost");
    } else if (starts_with(upper, "EHLO")) {
      channel_.send(
          "250-orvane.localhost Hello\r\n250-PIPELINING\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250-SIZE " +
          std::to_string(SUBMIT_MAX_MESSAGE_BYTES) + "\r\n250-AUTH PLAIN LOGIN XOAUTH2\r\n250 AUTH=PLAIN LOGIN XOAUTH2");
    } else if (starts_with(upper, "AUTH")) {
      return auth(command);
    } else if (starts_with(upper, "STARTTLS")) {
      channel_.send("502 TLS is not used on this localhost hop");
    } else if (starts_with(upper, "MAIL FROM:")) {
      sender_ = parse_smtp_path(command);
      channel_.send("250 ok");
    } else if (starts_with(upper, "RCPT TO:")) {
      if (std::string path = parse_smtp_path(command); !path.empty()) recipients_.push_back(std::move(path));
      channel_.send("250 ok");
    } else if (upper == "DATA") {
      return data();
    } else if (upper == "RSET") {
      clear_envelope();
      channel_.send("250 ok");
    } else if (upper == "QUIT") {
      channel_.send("221 bye");
      return false;
    } else {
      channel_.send("250 ok");  // NOOP, VRFY, HELP, empty lines: nothing to do
    }
    return true;
  }

  // Accepts whatever the mail program presents (see submit.hpp); reads and drops its answers.
  bool auth(const std::string& command) {
    const auto words = split_words(command);
    const std::string mechanism = words.size() > 1 ? ascii_upper(words[1]) : "";
    relay(is_mechanism_name(mechanism) ? "AUTH " + mechanism : "AUTH ?");
    const bool initial = words.size() > 2 && words[2] != "*";
    if (!initial) {
      std::string ignored;
      if (mechanism == "LOGIN") {
        channel_.send("334 VXNlcm5hbWU6");
        if (!read_auth_line(ignored)) return true;
        channel_.send("334 UGFzc3dvcmQ6");
      } else {
        channel_.send("334 ");
      }
      if (!read_auth_line(ignored)) return true;
    }
    channel_.send("235 authentication accepted");
    return true;
  }

  // False when the client closed: the exchange stops and the dialogue's next read ends it.
  bool read_auth_line(std::string& line) {
    const Read got = channel_.read_line(line);
    if (got == Read::timed_out) {
      idle_close();
      throw ConnectionEnds{};
    }
    line.assign(line.size(), '\0');  // credentials do not linger in memory longer than needed
    return got != Read::closed;
  }

  bool data() {
    channel_.send("354 go");
    std::string message;
    bool oversize = false;
    for (;;) {
      std::string line;
      const Read got = channel_.read_line(line);
      if (got == Read::closed) return false;  // partial message: dropped, neither sealed nor sent
      if (got == Read::timed_out) {
        idle_close();
        return false;
      }
      // A line that long is never the end line (that is a full stop and white space); it only
      // makes the message too large for us.
      if (got == Read::too_long) {
        oversize = true;
      } else if (is_end_line(line)) {
        break;
      } else {
        std::string_view text(line);
        if (!text.empty() && text.front() == '.') text.remove_prefix(1);
        if (!oversize && message.size() + text.size() > context_.limits.max_message_bytes) oversize = true;
        if (!oversize) message.append(text);
      }
      if (oversize && !message.empty()) std::string().swap(message);  // give the memory back now
    }
    if (oversize) {
      // The mail program may send more than we advertised; we read to the end line so the
      // dialogue stays in step, and refuse for good (552, as RFC 1870 asks for an oversize
      // message) rather than hold an unbounded message or cut the connection mid-transfer.
      relay("DATA refused: over " + std::to_string(context_.limits.max_message_bytes) + " bytes");
      channel_.send("552 5.3.4 Message larger than " + std::to_string(context_.limits.max_message_bytes) +
                    " bytes; not forwarded.");
      clear_envelope();
      return true;
    }
    deliver(message);
    clear_envelope();
    return true;
  }

  void deliver(const std::string& raw) {
    SealDecision decision;
    try {
      if (!context_.handler.seal) throw std::runtime_error("No sealing step is configured.");
      decision = context_.handler.seal(raw);
    } catch (const std::exception& error) {
      agent::log_event("seal-failed", {{"error", error.what()}, {"error_type", agent::error_type_name(error)}});
      decision = {std::nullopt, "refused-seal-failed"};
    } catch (...) {
      agent::log_event("seal-failed", {{"error", "unknown error"}, {"error_type", "Exception"}});
      decision = {std::nullopt, "refused-seal-failed"};
    }

    std::string sender = sender_;
    std::vector<std::string> recipients = recipients_;
    if (sender.empty() || recipients.empty()) {
      Envelope from_headers = extract_envelope(raw);
      if (sender.empty()) sender = std::move(from_headers.sender);
      if (recipients.empty()) recipients = std::move(from_headers.recipients);
    }
    relay("DATA " + std::to_string(raw.size()) + " bytes seal=" + decision.status + " from=" + sender);

    if (!decision.bytes) {
      channel_.send(kRefused);
      return;
    }
    std::string failure;
    try {
      if (!context_.handler.forward) throw std::runtime_error("No forwarding step is configured.");
      context_.handler.forward(*decision.bytes, sender, recipients);
    } catch (const std::exception& error) {
      failure = error.what();
      if (failure.empty()) failure = agent::error_type_name(error);
      agent::log_event("forward-failed", {{"error", failure}, {"error_type", agent::error_type_name(error)}});
    } catch (...) {
      failure = "unknown error";
      agent::log_event("forward-failed", {{"error", failure}, {"error_type", "Exception"}});
    }
    if (failure.empty()) {
      relay("forward ok");
      agent::log_event("forward-ok", {{"seal", decision.status}});
      channel_.send("250 queued " + decision.status);
      return;
    }
    relay("forward failed: " + agent::util::mime::utf8_prefix(agent::util::mime::utf8_lenient(failure), 200) +
          " smtp_password_len=" + std::to_string(context_.handler.smtp_password_chars));
    if (failure.find("535") != std::string::npos || failure.find("BadCredentials") != std::string::npos)
      channel_.send("451 " + std::string(kBadPassword));
    else
      channel_.send("451 " + reply_text(failure));
  }

  void clear_envelope() {
    sender_.clear();
    recipients_.clear();
  }

  void idle_close() {
    relay("client idle, closed");
    try {
      channel_.send("421 4.4.2 orvane.localhost idle too long, closing connection");
    } catch (const std::exception&) {
    }
  }

  // One line of smtp-relay.log. Writing it never fails the dialogue.
  void relay(std::string_view text) {
    try {
      const std::string entry = agent::util::format_utc_z(agent::util::system_clock().now()) + " " + one_line(text);
      std::lock_guard lock(relay_mutex());
      agent::util::append_line(context_.relay_log, entry);
    } catch (...) {
    }
  }

  LineChannel channel_;
  std::string peer_ip_;
  const SubmitContext& context_;
  std::string sender_;
  std::vector<std::string> recipients_;
};

}  // namespace

void serve_submit_connection(net::SocketHandle socket, const std::string& peer_ip, const SubmitContext& context) {
  try {
    Dialogue(socket, peer_ip, context).run();
  } catch (...) {
    // The client went away mid-reply, or we ended it: either way this connection is over.
  }
  net::close_socket(socket);
}

}  // namespace orvane::desktop
