#include "agent/autoseal/smtp_transaction.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <utility>

#include "agent/util/encoding.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {

namespace {

constexpr std::string_view kEhloName = "orvane.localhost";
// What the goodbye may take: a server that no longer answers must not hold the thread.
constexpr std::chrono::seconds kQuitTime{5};
// A reply longer than this (in lines or bytes) is no SMTP reply: the session is given up.
constexpr std::size_t kMaxReplyLines = 200;
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// An envelope address goes into a command line; line breaks or brackets would let it write
// commands of its own (the dialogue already refuses them; this is the last guard).
std::string path(std::string_view address) {
  for (char c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == 0x7f)
      throw ForwardError("Invalid envelope address: " + util::utf8_with_replacement(address));
  return "<" + std::string(address) + ">";
}

}  // namespace

UpstreamSession::UpstreamSession(SubmitSettings settings, util::StreamFactory streams)
    : settings_(std::move(settings)), streams_(std::move(streams)) {}

UpstreamSession::~UpstreamSession() {
  if (!stream_) return;
  try {
    stream_->set_deadline(std::chrono::steady_clock::now() + kQuitTime);
    stream_->write_all("QUIT\r\n");
    (void)read_reply();
  } catch (...) {
  }
  drop();
}

void UpstreamSession::drop() noexcept {
  if (stream_) {
    try {
      stream_->close();
    } catch (...) {
    }
  }
  stream_.reset();
  in_transaction_ = false;
  accepted_.clear();
}

void UpstreamSession::fail(const std::string& what, const SmtpReply& reply) {
  throw ForwardError(what + ": " + std::to_string(reply.code) + " " + reply.text, reply.code);
}

SmtpReply UpstreamSession::read_reply() {
  SmtpReply reply;
  capabilities_lines_.clear();
  for (;;) {
    if (capabilities_lines_.size() >= kMaxReplyLines || reply.text.size() > kMaxReplyBytes)
      throw ForwardError("The mail server's reply does not end.");
    const std::string line = stream_->read_line(kMaxReplyBytes);
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) ||
        !std::isdigit(static_cast<unsigned char>(line[2])))
      throw ForwardError("The mail server answered something that is not SMTP: " +
                         util::utf8_with_replacement(line.substr(0, 100)));
    const int code = std::stoi(line.substr(0, 3));
    if (reply.code == 0) reply.code = code;
    const std::string text = line.size() > 4 ? line.substr(4) : std::string();
    capabilities_lines_.push_back(text);
    if (!text.empty()) reply.text += (reply.text.empty() ? "" : " ") + text;
    if (line.size() == 3 || line[3] != '-') return reply;
  }
}

SmtpReply UpstreamSession::command(std::string_view line) {
  if (!stream_) throw ForwardError("The session to the mail server is closed.");
  try {
    std::string data(line);
    data += "\r\n";
    // Each command and its reply together have the time limit, however the reply trickles in.
    stream_->set_deadline(std::chrono::steady_clock::now() + SMTP_TIMEOUT);
    stream_->write_all(data);
    SmtpReply reply = read_reply();
    if (reply.code == 421) drop();  // the server ends the session
    return reply;
  } catch (const util::StreamError& error) {
    drop();
    throw ForwardError(error.what());
  }
}

void UpstreamSession::ehlo() {
  const SmtpReply reply = command("EHLO " + std::string(kEhloName));
  if (reply.code != 250) fail("EHLO refused", reply);
  capabilities_.clear();
  size_limit_ = 0;
  // The first line is the server's name; the others are its extensions.
  for (std::size_t i = 1; i < capabilities_lines_.size(); ++i) {
    capabilities_.push_back(upper(capabilities_lines_[i]));
    const std::string& cap = capabilities_.back();
    if (cap.starts_with("SIZE ")) {
      std::size_t size = 0;
      for (std::size_t at = 5; at < cap.size() && std::isdigit(static_cast<unsigned char>(cap[at]));
           ++at)
        size =
            size > SIZE_MAX / 20 ? SIZE_MAX : size * 10 + static_cast<std::size_t>(cap[at] - '0');
      size_limit_ = size;
    }
  }
}

bool UpstreamSession::offers(std::string_view keyword) const {
  for (const std::string& cap : capabilities_)
    if (cap == keyword || (cap.starts_with(keyword) && cap[keyword.size()] == ' ')) return true;
  return false;
}

bool UpstreamSession::offers_auth(std::string_view mechanism) const {
  for (const std::string& cap : capabilities_) {
    if (!cap.starts_with("AUTH ") && !cap.starts_with("AUTH=")) continue;
    std::string_view rest = std::string_view(cap).substr(5);
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(' '), rest.size());
      if (rest.substr(0, end) == mechanism) return true;
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  return false;
}

void UpstreamSession::connect_and_login(const std::string& bearer) {
  if (settings_.smtp_host.empty()) throw ForwardError(std::string(SMTP_HOST_MISSING));
  util::StreamOptions options;
  options.host = settings_.smtp_host;
  options.port = static_cast<std::uint16_t>(settings_.smtp_port);
  options.security = util::StreamSecurity::plain;
  options.connect_timeout = SMTP_TIMEOUT;
  options.read_timeout = SMTP_TIMEOUT;
  try {
    stream_ = streams_(options);
    stream_->set_deadline(std::chrono::steady_clock::now() + SMTP_TIMEOUT);
    const SmtpReply greeting = read_reply();
    if (greeting.code != 220) fail("The mail server refused the connection", greeting);
  } catch (const util::StreamError& error) {
    drop();
    throw ForwardError(error.what());
  } catch (...) {
    drop();
    throw;
  }
  ehlo();
  if (settings_.starttls) {
    // Required when asked for: a server that does not offer it gets nothing, least of all the
    // password.
    if (!offers("STARTTLS")) {
      drop();
      throw ForwardError("The mail server does not offer STARTTLS.");
    }
    const SmtpReply reply = command("STARTTLS");
    if (reply.code != 220) fail("STARTTLS refused", reply);
    try {
      stream_->start_tls();
    } catch (const util::StreamError& error) {
      drop();
      throw ForwardError(error.what());
    }
    ehlo();  // what was said before TLS counts for nothing
  }
  if (!settings_.smtp_user.empty()) login(bearer);
}

void UpstreamSession::login(const std::string& bearer) {
  const std::string& user = settings_.smtp_user;
  SmtpReply reply;
  if (!bearer.empty()) {
    std::string initial;
    if (offers_auth("OAUTHBEARER")) {
      initial = "AUTH OAUTHBEARER " +
                util::base64_encode("n,a=" + user + ",\x01host=" + settings_.smtp_host +
                                    "\x01port=" + std::to_string(settings_.smtp_port) +
                                    "\x01auth=Bearer " + bearer + "\x01\x01");
    } else {
      initial = "AUTH XOAUTH2 " +
                util::base64_encode("user=" + user + "\x01auth=Bearer " + bearer + "\x01\x01");
    }
    reply = command(initial);
    // A refused token comes as a 334 challenge holding the error; an empty line ends it.
    if (reply.code == 334) reply = command("");
  } else if (offers_auth("PLAIN") || !offers_auth("LOGIN")) {
    std::string plain;
    plain += '\0';
    plain += user;
    plain += '\0';
    plain += settings_.password;
    reply = command("AUTH PLAIN " + util::base64_encode(plain));
  } else {
    reply = command("AUTH LOGIN");
    if (reply.code == 334) reply = command(util::base64_encode(user));
    if (reply.code == 334) reply = command(util::base64_encode(settings_.password));
  }
  if (reply.code != 235) {
    const SmtpReply refused = reply;
    drop();
    fail("Login denied", refused);
  }
}

void UpstreamSession::open() {
  if (!settings_.sign_in) return connect_and_login("");
  const std::string token = settings_.sign_in->access_token();
  try {
    connect_and_login(token);
  } catch (const ForwardError& e) {
    // 535: the server refused the token (ended early, or revoked): renew once and log in again.
    if (e.reply_code != 535) throw;
    connect_and_login(settings_.sign_in->renew_after_rejection(token));
  }
}

SmtpReply UpstreamSession::mail(std::string_view from, std::size_t declared_size, bool body_8bit,
                                bool smtputf8) {
  reset();
  const bool kept = stream_ != nullptr;
  if (!kept) open();
  in_transaction_ = false;
  accepted_.clear();
  // Without the parameter such a server would read the addresses as it likes.
  if (smtputf8 && !offers("SMTPUTF8"))
    return {555,
            "5.6.7 The mail server does not take addresses beyond ASCII (SMTPUTF8); not "
            "forwarded."};
  const auto line = [&] {
    std::string out = "MAIL FROM:" + path(from);
    if (declared_size > 0 && offers("SIZE")) out += " SIZE=" + std::to_string(declared_size);
    if (body_8bit && offers("8BITMIME")) out += " BODY=8BITMIME";
    if (smtputf8) out += " SMTPUTF8";
    return out;
  };
  SmtpReply reply;
  try {
    reply = command(line());
  } catch (const ForwardError&) {
    if (!kept) throw;
    reply.code = 421;  // the kept session was gone: the same as the server ending it
  }
  if (kept && reply.code == 421) {
    // Closed meanwhile (an idle time-out, a restart): nothing was taken, so a new session.
    drop();
    open();
    reply = command(line());
  }
  in_transaction_ = reply.accepted();
  accepted_.clear();
  return reply;
}

SmtpReply UpstreamSession::rcpt(std::string_view to) {
  if (!in_transaction_) throw ForwardError("No transaction is open with the mail server.");
  const SmtpReply reply = command("RCPT TO:" + path(to));
  if (reply.accepted()) accepted_.emplace_back(to);
  return reply;
}

void UpstreamSession::data(std::string_view bytes) {
  if (!in_transaction_ || accepted_.empty()) throw ForwardError(std::string(NO_RECIPIENTS));
  in_transaction_ = false;
  accepted_.clear();
  const SmtpReply go = command("DATA");
  if (go.code != 354) fail("DATA refused", go);
  try {
    // A large letter may take longer than one step's limit to upload; each write has its own.
    stream_->set_deadline(std::nullopt);
    // Dot-stuffing: a full stop that starts a line gets another; the bytes themselves stay.
    std::size_t from = 0;
    bool line_start = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (line_start && bytes[i] == '.') {
        stream_->write_all(bytes.substr(from, i - from));
        stream_->write_all(".");
        from = i;
      }
      line_start = bytes[i] == '\n';
      if (i - from >= 64 * 1024 && !line_start) {
        stream_->write_all(bytes.substr(from, i + 1 - from));
        from = i + 1;
      }
    }
    stream_->write_all(bytes.substr(from));
    stream_->write_all(bytes.ends_with("\r\n") ? ".\r\n" : "\r\n.\r\n");
    stream_->set_deadline(std::chrono::steady_clock::now() + SMTP_TIMEOUT);
    const SmtpReply done = read_reply();
    if (done.code == 421) drop();
    if (done.code != 250) fail("The mail server did not take the message", done);
  } catch (const util::StreamError& error) {
    drop();
    throw ForwardError(error.what());
  }
}

void UpstreamSession::reset() noexcept {
  if (!in_transaction_) return;
  in_transaction_ = false;
  accepted_.clear();
  try {
    if (command("RSET").code != 250) drop();
  } catch (...) {
    drop();
  }
}

}  // namespace orvane::agent
