#include "agent/autoseal/seal.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include "agent/autoseal/activity.hpp"
#include "agent/autoseal/graph_send.hpp"
#include "agent/autoseal/invoice_gate.hpp"
#include "agent/autoseal/pilot_metrics.hpp"
#include "agent/autoseal/send_fork.hpp"
#include "agent/autoseal/smtp_transaction.hpp"
#include "agent/rules/protected_words.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/socket.hpp"
#include "agent/util/text.hpp"
#include "agent/util/tls.hpp"

namespace orvane::agent {
namespace {

namespace util = agent::util;
using util::Json;

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The seal service may wrap its Base64 or leave stray characters in it; everything outside the
// alphabet is skipped before the strict decoder sees it.
std::string decode_sealed(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (is_base64_char(c)) clean.push_back(c);
  std::string sealed = util::base64_decode(clean);
  // Forwarding nothing as a "sealed" message would lose the letter and report success.
  if (sealed.empty()) throw SealError(std::string(NO_SIGNED_MESSAGE));
  return sealed;
}

constexpr std::string_view kDamagedAnswer = "The seal answer is damaged.";

// The sign request for a raw letter, made while it is sent: the letter's Base64 form is a third
// larger than the letter and is never held whole.
class SignRequestBody {
 public:
  explicit SignRequestBody(std::string_view raw) : raw_(raw) {}

  std::size_t size() const { return kPrefix.size() + 4 * ((raw_.size() + 2) / 3) + kSuffix.size(); }

  std::size_t read(char* out, std::size_t room) {
    std::size_t written = 0;
    while (written < room) {
      if (at_ == pending_.size() && !refill()) break;
      const std::size_t n = std::min(room - written, pending_.size() - at_);
      std::copy_n(pending_.data() + at_, n, out + written);
      at_ += n;
      written += n;
    }
    return written;
  }

  // From the first byte again (the request goes again on a new connection).
  void restart() {
    stage_ = 0;
    done_ = 0;
    pending_.clear();
    at_ = 0;
  }

 private:
  // The same text the JSON writer gives for this request elsewhere.
  static constexpr std::string_view kPrefix = "{\"eml_base64\": \"";
  static constexpr std::string_view kSuffix =
      "\", \"selector\": \"desktop-submit\", \"return_private_key\": false}";
  static constexpr std::size_t kSlice = 48 * 1024;  // a multiple of 3: no padding until the end

  bool refill() {
    at_ = 0;
    if (stage_ == 0) {
      pending_ = kPrefix;
    } else if (stage_ == 1) {
      pending_ = util::base64_encode(raw_.substr(done_, kSlice));
      done_ += kSlice;
      if (done_ < raw_.size()) return true;  // more slices of the letter follow
    } else if (stage_ == 2) {
      pending_ = kSuffix;
    } else {
      pending_.clear();
      return false;
    }
    ++stage_;
    return true;
  }

  std::string_view raw_;
  int stage_ = 0;  // prefix, letter, suffix, done
  std::size_t done_ = 0;
  std::string pending_;
  std::size_t at_ = 0;
};

// Reads the sign answer as it arrives and decodes the sealed letter from its "eml_base64" text
// on the fly, so neither the answer nor its Base64 text is ever held whole. Everything else of
// the answer is kept (with that text left empty) and parsed as JSON at the end, which checks the
// answer as a whole; an answer this reader does not recognise the letter in is decoded the
// ordinary way from that parse.
class SignAnswerReader {
 public:
  explicit SignAnswerReader(std::size_t expected) { sealed_.reserve(expected); }

  // False (and the answer is damaged) once the text can no longer be a sealed letter.
  bool take(std::string_view chunk) {
    try {
      for (const char c : chunk)
        if (!step(c)) return false;
      return true;
    } catch (const std::exception&) {
      return fail();  // not Base64, or out of memory: never thrown through libcurl
    }
  }

  bool failed() const { return failed_; }

  // The answer without the letter's text, e.g. an error status's message.
  const std::string& rest() const { return rest_; }

  // The sealed letter; throws SealError (or a parse error) for an answer without one.
  std::string finish() {
    if (in_letter_ || failed_) throw SealError(std::string(kDamagedAnswer));
    const Json answer = util::parse_json(rest_);
    if (!answer.is_object() || !answer.contains("eml_base64") || !answer["eml_base64"].is_string())
      throw SealError(std::string(NO_SIGNED_MESSAGE));
    const std::string& text = answer["eml_base64"].get_ref<const std::string&>();
    if (!letter_seen_) return decode_sealed(text);
    if (!text.empty()) throw SealError(std::string(kDamagedAnswer));
    flush(true);
    if (sealed_.empty()) throw SealError(std::string(NO_SIGNED_MESSAGE));
    return std::move(sealed_);
  }

 private:
  static constexpr std::string_view kLetterKey = "eml_base64";
  static constexpr std::size_t kBatch = 64 * 1024;  // Base64 characters decoded at a time

  bool step(char c) {
    if (in_letter_) return letter_char(c);
    rest_.push_back(c);
    if (in_string_) {
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        in_string_ = false;
        if (reading_key_) {
          reading_key_ = false;
          after_key_ = true;
        }
      } else if (reading_key_ && key_.size() <= kLetterKey.size()) {
        key_.push_back(c);
      }
      return true;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
    if (awaiting_value_ && depth_ == 1) {
      awaiting_value_ = false;
      if (c == '"' && key_ == kLetterKey) {
        if (letter_seen_) return fail();   // two letters in one answer: trust neither
        letter_seen_ = in_letter_ = true;  // its text is left empty in what is parsed
        return true;
      }
    }
    switch (c) {
      case '"':
        in_string_ = true;
        reading_key_ = depth_ == 1 && expect_key_;
        if (reading_key_) key_.clear();
        expect_key_ = false;
        break;
      case '{':
      case '[':
        if (++depth_ == 1) expect_key_ = c == '{';
        break;
      case '}':
      case ']':
        --depth_;
        break;
      case ',':
        if (depth_ == 1) expect_key_ = true;
        break;
      case ':':
        if (depth_ == 1 && after_key_) awaiting_value_ = true;
        break;
      default:
        break;
    }
    if (c != '"') after_key_ = after_key_ && c == ':';
    return true;
  }

  // One character of the letter's JSON text: escapes resolved, then every character outside
  // the Base64 alphabet skipped (the service may wrap its Base64), as decode_sealed does.
  bool letter_char(char c) {
    if (unicode_left_ > 0) {
      const int digit = hex_value(c);
      if (digit < 0) return fail();
      code_ = code_ * 16 + digit;
      if (--unicode_left_ == 0 && code_ < 0x80) base64_char(static_cast<char>(code_));
      return true;
    }
    if (escape_) {
      escape_ = false;
      if (c == 'u') {
        unicode_left_ = 4;
        code_ = 0;
      } else if (c == '/') {
        base64_char('/');
      } else if (std::string_view("\"\\bfnrt").find(c) == std::string_view::npos) {
        return fail();
      }
      return true;
    }
    if (c == '\\') {
      escape_ = true;
    } else if (c == '"') {
      in_letter_ = false;
      rest_.push_back('"');
    } else if (static_cast<unsigned char>(c) < 0x20) {
      return fail();  // not allowed raw inside a JSON text
    } else {
      base64_char(c);
    }
    return true;
  }

  void base64_char(char c) {
    if (!is_base64_char(c)) return;
    pending_.push_back(c);
    padded_ = padded_ || c == '=';
    if (!padded_ && pending_.size() >= kBatch) flush(false);
  }

  // Decodes what is pending; before the end only whole groups of four (no padding) go.
  void flush(bool last) {
    const std::size_t n = last ? pending_.size() : pending_.size() - pending_.size() % 4;
    sealed_ += util::base64_decode(std::string_view(pending_).substr(0, n));
    pending_.erase(0, n);
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  std::string rest_;
  std::string sealed_;
  std::string pending_;  // Base64 characters not yet decoded
  std::string key_;      // the member name being read (up to one character past the letter's)
  int depth_ = 0;
  bool in_string_ = false, escape_ = false, reading_key_ = false, expect_key_ = false;
  bool after_key_ = false, awaiting_value_ = false;
  bool in_letter_ = false, letter_seen_ = false, padded_ = false, failed_ = false;
  int unicode_left_ = 0;
  int code_ = 0;
};

agent::LogTarget log_target(const std::filesystem::path& dir) { return {.state_dir = dir}; }

// Lets the message out unsigned when the user armed one unsigned send, recording why; else the
// refusal given. The armed send is only set aside here: it is used up once the message is
// accepted, and stays armed when its record cannot be written.
SealResult unsigned_or(std::string_view raw, const std::filesystem::path& dir, SealStatus refusal) {
  std::shared_ptr<agent::UnsignedClaim> claim = agent::claim_unsigned_override(dir);
  if (!claim) return {std::nullopt, refusal, nullptr};
  try {
    agent::append_activity(dir, Json{{"event", "unsigned_override"}, {"reason", claim->reason()}});
  } catch (const std::exception& error) {
    claim->release();
    agent::log_event("unsigned-record-failed",
                     {{"error", error.what()}, {"error_type", agent::error_type_name(error)}},
                     log_target(dir));
    return {std::nullopt, SealStatus::deferred_record_failed, nullptr};
  }
  return {std::string(raw), SealStatus::unsigned_override, std::move(claim)};
}

// The text an error status of the sign call stands for: the JSON `error` when there is one,
// else the body as it came, else the status itself.
std::string sign_error_text(const util::HttpResponse& response) {
  const std::string body = util::utf8_with_replacement(response.body);
  try {
    const Json parsed = util::parse_json(body);
    if (parsed.is_object() && parsed.contains("error")) {
      const Json& error = parsed["error"];
      std::string text = error.is_string() ? error.get<std::string>()
                         : error.is_null() ? ""
                                           : error.dump();
      if (!text.empty()) return text;
    }
    return body;
  } catch (const util::JsonTextError&) {
    if (!body.empty()) return body;
    std::string text = "HTTP Error " + std::to_string(response.status);
    if (const std::string reason = util::http_reason_phrase(response.status); !reason.empty())
      text += ": " + reason;
    return text;
  }
}

// The sign call's request without its body. Throws SealError without a token.
util::HttpRequest sign_request(std::string_view base_url, std::string_view token,
                               std::chrono::seconds timeout) {
  const std::string bearer = util::trim_ascii(token);
  if (bearer.empty()) throw SealError(std::string(TOKEN_REQUIRED));
  // The token and the letter travel on this call: HTTPS, or plain HTTP to this machine only.
  const std::string url = agent::services::join_url(base_url, agent::services::SIGN_PATH);
  agent::services::require_allowed_service_url(url, "base_url");
  util::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"},
                     {"Authorization", "Bearer " + bearer},
                     {"X-Orvane-Ack", std::string(ACK)}};
  request.timeout = timeout;
  return request;
}

bool is_email(const std::string& address) {
  return !address.empty() && address.find('@') != std::string::npos;
}

// ---- SMTP forwarding over libcurl ----

#if LIBCURL_VERSION_NUM >= 0x080200
constexpr CURLoption RCPT_ALLOWFAILS = CURLOPT_MAIL_RCPT_ALLOWFAILS;
#else
constexpr CURLoption RCPT_ALLOWFAILS = CURLOPT_MAIL_RCPT_ALLLOWFAILS;
#endif

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void curl_init_once() {
  try {
    util::curl_global_setup();
  } catch (const util::HttpError& error) {
    throw ForwardError(error.what());  // the mail program hears why nothing was sent
  }
}

// The server's replies as they arrive, so a failure can name the refusal that caused it
// (libcurl's own error text says only "Login denied" or "RCPT failed: 550").
class ReplyLog {
 public:
  void add(std::string_view chunk) {
    pending_.append(chunk);
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() >= 3) add_line(line);
    }
  }

  // The last refusal (4xx or 5xx) not followed by an accepted command; "" when there is none.
  const std::string& refusal() const { return refusal_; }
  // The server asked for the message's bytes (354): from here on it may have taken the message.
  bool data_started() const { return data_started_; }

 private:
  void add_line(const std::string& line) {
    const bool last_line = line.size() == 3 || line[3] != '-';
    const std::string text = line.size() > 4 ? line.substr(4) : std::string();
    // "535-5.7.8 a" + "535 5.7.8 b" reads as "535 5.7.8 a 5.7.8 b": the code once, then the text.
    if (reply_.empty()) reply_ = line.substr(0, 3);
    if (!text.empty()) reply_ += " " + text;
    if (!last_line) return;
    const char kind = reply_[0];
    if (reply_.starts_with("354")) data_started_ = true;
    if (kind == '4' || kind == '5') {
      refusal_ = reply_;
    } else if (!reply_.starts_with("221")) {
      // A later command went through, so an earlier refusal (one recipient of several) is not
      // what failed; the goodbye to QUIT after a failure says nothing either way.
      refusal_.clear();
    }
    reply_.clear();
  }

  std::string pending_;  // a line not yet complete
  std::string reply_;    // the reply being read
  std::string refusal_;
  bool data_started_ = false;
};

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  // Only what the server says is kept; our own lines carry the login.
  if (type == CURLINFO_HEADER_IN) static_cast<ReplyLog*>(user)->add(std::string_view(data, size));
  return 0;
}

struct Upload {
  std::string_view bytes;
  size_t offset = 0;
};

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto& upload = *static_cast<Upload*>(user);
  const size_t n = std::min(size * count, upload.bytes.size() - upload.offset);
  std::copy_n(upload.bytes.data() + upload.offset, n, buffer);
  upload.offset += n;
  return n;
}

// An envelope address goes into an SMTP command line; line breaks or brackets would let it
// write commands of its own.
std::string envelope_path(std::string_view address) {
  if (address.find_first_of("\r\n<>") != std::string_view::npos ||
      address.find('\0') != std::string_view::npos)
    throw ForwardError("Invalid envelope address: " + util::utf8_with_replacement(address));
  return "<" + std::string(address) + ">";
}

std::string smtp_url(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
  return "smtp://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// How long a kept upstream session may sit idle and still be used for the next message. Servers
// wait at least five minutes for a client's next command; well inside that, a kept session is
// seldom found closed, and one that is gets replaced (see send_over_smtp).
constexpr long kSessionMaxIdleSeconds = 60;

// One attempt to send over the handle's kept session (or a new one when there is none that
// fits, or `fresh`). Returns libcurl's code; `replies` holds what the server answered.
CURLcode try_send_over_smtp(CURL* h, std::string_view raw, const std::string& from,
                            curl_slist* rcpt, const SubmitSettings& settings,
                            const std::string& bearer, bool fresh, char* error_text,
                            ReplyLog& replies) {
  // Every option back to its default, none left pointing at the last message; the open session
  // stays. libcurl hands it to this send only when the host, port, TLS settings, user and
  // password (or token) are all the same as the ones it was opened with, and only after a send
  // that ended with the server's 250: an error part-way closes it. So a message never goes out
  // on a session in an unknown state, nor on one logged in with other credentials.
  curl_easy_reset(h);

  const std::string url = smtp_url(settings.smtp_host, settings.smtp_port);
  const std::string ca_file = agent::ca_bundle_path().string();
  const long limit = static_cast<long>(SMTP_TIMEOUT.count());

  error_text[0] = '\0';
  Upload upload{raw};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kSessionMaxIdleSeconds);
  if (fresh) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limit);
  // Every command waits at most this long for its reply; a large message may take longer as a
  // whole, so there is no limit on the entire exchange.
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, limit);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limit);
  set_upstream_security(h, settings.starttls, ca_file, settings.smtp_user, settings.password,
                        bearer);
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
  // A refused recipient fails the whole send before any data goes: the mail program hears of
  // it and keeps the message, rather than a 250 for a letter that did not reach everyone.
  curl_easy_setopt(h, RCPT_ALLOWFAILS, 0L);
  // The bytes go as they are (the helper already made every line end CR LF): libcurl adds only
  // dot-stuffing after each CR LF and the final line with a single full stop.
  curl_easy_setopt(h, CURLOPT_CRLF, 0L);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(raw.size()));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &replies);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // needed for the debug callback; nothing is printed

  const util::net::SigpipeGuard no_sigpipe;
  return curl_easy_perform(h);
}

// `bearer`: the access token to sign in with instead of the password (empty: the password).
// `h`: the handle whose upstream session is kept for the next message.
void send_over_smtp(CURL* h, std::string_view raw, std::string_view mail_from,
                    const std::vector<std::string>& recipients, const SubmitSettings& settings,
                    const std::string& bearer) {
  std::unique_ptr<curl_slist, SlistDeleter> rcpt;
  for (const auto& recipient : recipients) {
    curl_slist* next = curl_slist_append(rcpt.get(), envelope_path(recipient).c_str());
    if (!next) throw ForwardError("out of memory for the recipient list");
    (void)rcpt.release();
    rcpt.reset(next);
  }
  const std::string from = envelope_path(mail_from);

  char error_text[CURL_ERROR_SIZE] = {0};
  auto replies = std::make_unique<ReplyLog>();
  CURLcode rc =
      try_send_over_smtp(h, raw, from, rcpt.get(), settings, bearer, false, error_text, *replies);
  long connects = 1;
  if (rc != CURLE_OK && curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK &&
      connects == 0 && !replies->data_started() && !replies->refusal().starts_with("5")) {
    // The kept session failed before the server asked for the message's bytes: it was closed
    // meanwhile (an idle time-out, a "421" goodbye, a restart). The server cannot have taken
    // the message, so it goes once more on a new session. After a 354 it may have, and sending
    // again could deliver it twice: that failure goes to the mail program instead.
    replies = std::make_unique<ReplyLog>();
    rc = try_send_over_smtp(h, raw, from, rcpt.get(), settings, bearer, true, error_text, *replies);
  }
  curl_easy_reset(h);  // nothing may point at this send's memory once it returns
  if (rc == CURLE_OK) return;
  const ReplyLog& log = *replies;
  std::string text =
      error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::string refusal = log.refusal();
  if (!refusal.empty() && text.find(refusal) == std::string::npos) text += ": " + refusal;
  int code = 0;
  if (refusal.size() >= 3 && std::isdigit(static_cast<unsigned char>(refusal[0])) &&
      std::isdigit(static_cast<unsigned char>(refusal[1])) &&
      std::isdigit(static_cast<unsigned char>(refusal[2])))
    code = std::stoi(refusal.substr(0, 3));
  throw ForwardError(text, code);
}

}  // namespace

// The upstream session of one mail-program connection: a libcurl handle whose open SMTP
// connection (with its TLS and login) is kept between that connection's messages and closed
// (QUIT) when it ends.
class SmtpSession {
 public:
  SmtpSession() {
    curl_init_once();
    handle_.reset(curl_easy_init());
    if (!handle_) throw ForwardError("cannot create an SMTP connection");
  }
  ~SmtpSession() {
    // The goodbye waits briefly: a server that no longer answers must not hold the thread.
    curl_easy_setopt(handle_.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, 5L);
    const util::net::SigpipeGuard no_sigpipe;
    handle_.reset();
  }
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  CURL* handle() const { return handle_.get(); }

 private:
  std::unique_ptr<CURL, CurlDeleter> handle_;
};

std::filesystem::path SubmitSettings::records_dir() const {
  return state_dir.empty() ? agent::default_state_dir() : state_dir;
}

int parse_port(std::string_view text) {
  const std::string value = util::trim_ascii(text);
  int port = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || port < 1 ||
      port > 65535)
    throw std::invalid_argument("Port must be a whole number from 1 to 65535: " +
                                std::string(text));
  return port;
}

std::string_view seal_status_text(SealStatus status) {
  switch (status) {
    case SealStatus::sealed:
      return "sealed";
    case SealStatus::unsigned_override:
      return "unsigned-override";
    case SealStatus::refused_invoice_fields:
      return "refused-invoice-fields";
    case SealStatus::refused_no_token:
      return "refused-no-token";
    case SealStatus::refused_seal_failed:
      return "refused-seal-failed";
    case SealStatus::deferred_record_failed:
      return "deferred-record-failed";
    case SealStatus::refused_seal_altered:
      return "refused-seal-altered";
    case SealStatus::refused_records_failed:
      return "refused-records-failed";
  }
  return "refused-seal-failed";
}

RefusalText refusal_text(SealStatus status) {
  switch (status) {
    case SealStatus::sealed:
    case SealStatus::unsigned_override:
      return {};
    case SealStatus::refused_invoice_fields:
      return {
          "Not forwarded: it reads like an invoice or payment letter and has no subject. Add "
          "a subject, then resend.",
          "it reads like an invoice or payment letter and has no subject "
          "(refused-invoice-fields)"};
    case SealStatus::refused_no_token:
      return {
          "Not forwarded: Orvane has no sender token to seal with. In Orvane: add the sender "
          "token, or Send unsigned with a reason, then resend.",
          "Orvane has no sender token to seal it with (refused-no-token)"};
    case SealStatus::refused_seal_failed:
      break;
    case SealStatus::deferred_record_failed:
      return {"The unsigned send could not be recorded; it stays armed. Try again.",
              "the unsigned send could not be recorded"};
    case SealStatus::refused_seal_altered:
      return {
          "Not forwarded: the seal service answered with a changed letter. Nothing was sent; "
          "tell your Orvane administrator.",
          "the seal service answered with a changed letter, not the one you wrote with its "
          "seal (refused-seal-altered)"};
    case SealStatus::refused_records_failed:
      return {
          "Not forwarded: Orvane cannot write its send records (is the disk full or the "
          "state folder read-only?). Free space or fix the folder, then resend.",
          "Orvane cannot write its send records in its state folder; is the disk full or the "
          "folder read-only? (refused-records-failed)"};
  }
  return {
      "Seal failed; not forwarded. In Orvane: Retry, or Send unsigned with a reason, then "
      "resend.",
      "it could not be sealed (refused-seal-failed)"};
}

namespace {

bool same_ascii_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && util::ascii_lower(a) == util::ascii_lower(b);
}

// The tags of a seal value ("v=1; kid=...; ..."): each item one name=value, no name twice, the
// six a seal cannot do without present with values.
bool holds_seal_tags(std::string_view value) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t semi = value.find(';', pos);
    if (semi == std::string_view::npos) semi = value.size();
    const std::string item = util::trim_ascii(value.substr(pos, semi - pos));
    pos = semi + 1;
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = util::ascii_lower(util::trim_ascii(item.substr(0, eq)));
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return false;
    if (!util::trim_ascii(item.substr(eq + 1)).empty()) names.push_back(name);
  }
  for (const char* required : {"v", "kid", "n", "t", "h", "s"})
    if (std::find(names.begin(), names.end(), required) == names.end()) return false;
  return true;
}

}  // namespace

bool is_seal_of(std::string_view raw, std::string_view sealed) {
  if (sealed.size() <= raw.size()) return false;
  const std::size_t added = sealed.size() - raw.size();
  if (added > MAX_SEAL_FIELD_BYTES || sealed.compare(added, raw.size(), raw) != 0) return false;
  // The field's lines end as the letter's first line does (the helper's letters: CR LF), so the
  // sealed letter has one kind of line end and no bare CR or LF of the service's own.
  const std::size_t first_lf = raw.find('\n');
  const std::string_view eol =
      first_lf != std::string_view::npos && (first_lf == 0 || raw[first_lf - 1] != '\r') ? "\n"
                                                                                         : "\r\n";
  const std::string_view field = sealed.substr(0, added);
  if (!field.ends_with(eol)) return false;
  std::string value;
  std::size_t pos = 0;
  while (pos < field.size()) {
    const std::size_t end = field.find(eol, pos);
    const std::string_view line = field.substr(pos, end - pos);
    for (const char c : line)
      if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;  // no CR, LF, NUL or 8-bit byte
    if (pos == 0) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || !same_ascii_letters(line.substr(0, colon), SEAL_FIELD))
        return false;
      value.append(line.substr(colon + 1));
    } else {
      // A fold: white space first, then something (a line of white space alone may read as the
      // end of the header block to some readers).
      if ((line.front() != ' ' && line.front() != '\t') ||
          line.find_first_not_of(" \t") == std::string_view::npos)
        return false;
      value.append(line);
    }
    pos = end + eol.size();
  }
  return holds_seal_tags(value);
}

void record_sealed_send(const std::filesystem::path& state_dir, SealResult& result) {
  if (result.status != SealStatus::sealed || !result.sent_records) return;
  agent::SendRecords records = std::move(*result.sent_records);
  result.sent_records.reset();
  agent::commit_send_records(state_dir, std::move(records));
}

namespace {

// The sealing decision; util::FileError when a send record cannot be written.
SealResult decide(std::string_view raw, const SubmitSettings& settings,
                  const std::filesystem::path& dir) {
  // The attempt is counted in the same durable commit as what the outcome writes before the
  // message is answered; an outcome that writes nothing of its own counts it alone.
  bool attempt_counted = false;
  const auto count_attempt = [&] {
    if (attempt_counted) return;
    attempt_counted = true;
    agent::SendRecords records;
    records.metrics = {"seal_attempt"};
    agent::commit_send_records(dir, std::move(records));
  };
  // Without previous account or payee only the gate's subject rule can block; an armed
  // unsigned send does not get a letter past it. The gate reads the words the record keeps.
  std::optional<agent::InvoiceGateResult> gate;
  try {
    gate = agent::invoice_outbox_gate(raw);
  } catch (...) {
    count_attempt();
    throw;
  }
  if (gate->block_send) {
    count_attempt();
    return {std::nullopt, SealStatus::refused_invoice_fields, nullptr};
  }
  const agent::ProtectedWords& words = gate->words;

  if (util::trim_ascii(settings.token).empty()) {
    count_attempt();
    return unsigned_or(raw, dir, SealStatus::refused_no_token);
  }

  SealStatus refusal = SealStatus::refused_seal_failed;
  try {
    std::string sealed = seal_raw_message(raw, settings.base_url, settings.token, SIGN_TIMEOUT);
    agent::log_event("seal-ok", {{"bytes", raw.size()}, {"host", settings.base_url}},
                     log_target(dir));
    // The counts are on disk before the message is forwarded; the row that says it was sealed
    // and sent, and LAST-SEAL.txt, only once it was (record_sealed_send), so a message the
    // upstream refuses leaves no record that it went. A state folder that cannot take the
    // counts refuses the message before anything leaves.
    agent::SendRecords counts;
    counts.metrics = {"seal_attempt", "seal_ok"};
    attempt_counted = true;
    agent::commit_send_records(dir, std::move(counts));

    const std::string message_id = util::trim_ascii(
        util::mime::Message(header_block(raw)).header_raw("Message-ID").value_or(""));
    const std::string note = agent::sender_note(message_id);
    agent::SendRecords sent;
    sent.activity.push_back(Json{{"event", "sealed"},
                                 {"message_id", message_id},
                                 {"note", note},
                                 {"words",
                                  {{"subject", words.subject},
                                   {"amount", words.amount},
                                   {"routing", words.routing},
                                   {"account", words.account},
                                   {"payee", words.payee}}}});
    sent.last_seal = note;
    return {std::move(sealed), SealStatus::sealed, nullptr, std::move(sent)};
  } catch (const util::FileError&) {
    throw;
  } catch (const std::exception& error) {
    if (dynamic_cast<const SealAlteredError*>(&error)) refusal = SealStatus::refused_seal_altered;
    agent::log_event("seal-failed",
                     {{"error", error.what()},
                      {"error_type", agent::error_type_name(error)},
                      {"host", settings.base_url}},
                     log_target(dir));
  }
  count_attempt();
  return unsigned_or(raw, dir, refusal);
}

}  // namespace

SealResult seal_or_original(std::string_view raw, const SubmitSettings& settings) {
  const std::filesystem::path dir = settings.records_dir();
  try {
    return decide(raw, settings, dir);
  } catch (const util::FileError& error) {
    // A full disk or a read-only state folder: said as such, not as a failed seal.
    agent::log_event("send-records-failed",
                     {{"error", error.what()}, {"error_type", agent::error_type_name(error)}},
                     log_target(dir));
    return {std::nullopt, SealStatus::refused_records_failed, nullptr};
  }
}

std::string seal_raw_message(std::string_view raw_message, std::string_view base_url,
                             std::string_view token, std::chrono::seconds timeout) {
  if (util::trim_ascii(raw_message).empty())
    throw std::invalid_argument(std::string(MESSAGE_REQUIRED));
  // The letter goes out encoded on the fly and the sealed letter is decoded as it arrives: at
  // the peak the helper holds the letter and its sealed form, not their Base64 texts as well.
  SignRequestBody body(raw_message);
  SignAnswerReader reader(raw_message.size() + 64 * 1024);
  util::HttpRequest request = sign_request(base_url, token, timeout);
  request.body_size = body.size();
  request.body_source = [&body](char* out, std::size_t n) { return body.read(out, n); };
  request.body_restart = [&body] { body.restart(); };
  request.body_sink = [&reader](std::string_view chunk) { return reader.take(chunk); };
  util::HttpResponse response;
  try {
    response = util::http_request(request);
  } catch (const util::HttpError&) {
    if (reader.failed()) throw SealError(std::string(kDamagedAnswer));
    throw;
  }
  if (response.status < 200 || response.status >= 300) {
    response.body = reader.rest();
    throw SealError(sign_error_text(response));
  }
  std::string sealed = reader.finish();
  // The service stamps; it does not write. A letter it changed, left unsealed, or sealed
  // anywhere but in front is not forwarded as if sealed.
  if (!is_seal_of(raw_message, sealed)) throw SealAlteredError(std::string(SEAL_ALTERED));
  return sealed;
}

Json sign_message(const Json& payload, std::string_view base_url, std::string_view token,
                  std::chrono::seconds timeout) {
  util::HttpRequest request = sign_request(base_url, token, timeout);
  request.body = util::dump_line(payload);
  util::HttpResponse response = util::http_request(request);
  std::string().swap(request.body);  // sent: that copy of the letter is not kept while we parse
  if (response.status < 200 || response.status >= 300) throw SealError(sign_error_text(response));

  Json answer = util::parse_json(response.body);
  std::string().swap(response.body);  // parsed: one copy of the sealed letter less at the peak
  if (!answer.is_object() || !answer.contains("eml_base64") || !answer["eml_base64"].is_string() ||
      answer["eml_base64"].get_ref<const std::string&>().empty())
    throw SealError(std::string(NO_SIGNED_MESSAGE));
  return answer;
}

Json seal_payload(std::string_view from_address, std::string_view to_address,
                  std::string_view subject, std::string_view body, std::string_view selector) {
  const std::string from = util::trim_ascii(from_address);
  const std::string to = util::trim_ascii(to_address);
  const std::string title = util::trim_ascii(subject);
  if (!is_email(from)) throw std::invalid_argument("From must be a real email address.");
  if (!is_email(to)) throw std::invalid_argument("To must be a real email address.");
  if (title.empty()) throw std::invalid_argument("Subject is required.");
  if (util::trim_ascii(body).empty()) throw std::invalid_argument("Message body is required.");
  std::string text(body);
  if (text.back() != '\n') text.push_back('\n');
  return Json{{"from_address", from}, {"to_address", to},     {"subject", title},
              {"body", text},         {"selector", selector}, {"return_private_key", false},
              {"enroll", false}};
}

std::string graph_message(std::string_view raw, const std::vector<std::string>& recipients) {
  // Headers only are read; the letter's bytes outlive the message, so no copy of them is made.
  const auto message = util::mime::Message::borrowing(raw);
  std::vector<std::string> visible;
  for (const char* name : {"To", "Cc"})
    if (auto value = message.header_raw(name))
      for (std::string& address : util::mime::mailbox_addresses(*value))
        visible.push_back(util::ascii_lower(address));
  std::vector<std::string> wanted;
  for (const std::string& recipient : recipients) {
    (void)envelope_path(recipient);  // no line breaks or brackets into a header either
    const std::string lower = util::ascii_lower(util::trim_ascii(recipient));
    if (!lower.empty() && std::find(wanted.begin(), wanted.end(), lower) == wanted.end())
      wanted.push_back(lower);
  }
  for (const std::string& address : visible)
    if (std::find(wanted.begin(), wanted.end(), address) == wanted.end())
      throw ForwardError("Microsoft Graph would also send to " + address +
                             ", whom the mail program did not address; not sent.",
                         554);
  std::string bcc;
  for (const std::string& address : wanted)
    if (std::find(visible.begin(), visible.end(), address) == visible.end())
      bcc += (bcc.empty() ? "" : ", ") + address;

  // The header block up to (not including) its empty line; the mail program's own Bcc lines
  // (with their folded continuations) are replaced by ours.
  std::size_t end = raw.find("\r\n\r\n");
  end = end == std::string_view::npos ? raw.size() : end + 2;
  std::string out;
  out.reserve(raw.size() + bcc.size() + 8);
  bool skipping = false;
  for (std::size_t pos = 0; pos < end;) {
    std::size_t next = raw.find("\r\n", pos);
    next = next == std::string_view::npos || next + 2 > end ? end : next + 2;
    const std::string_view line = raw.substr(pos, next - pos);
    const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
    if (!continuation) skipping = util::ascii_lower(line.substr(0, 4)) == "bcc:";
    if (!skipping) out.append(line);
    pos = next;
  }
  if (!bcc.empty()) {
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out += "Bcc: " + bcc + "\r\n";
  }
  out.append(raw.substr(end));
  return out;
}

void Forwarder::forward(std::string_view raw, std::string_view mail_from,
                        const std::vector<std::string>& recipients) {
  if (recipients.empty()) throw ForwardError(std::string(NO_RECIPIENTS));
  send(raw, mail_from, recipients);
}

void SmtpForwarder::send(std::string_view raw, std::string_view mail_from,
                         const std::vector<std::string>& recipients) {
  SmtpSession session;
  send_with(session, raw, mail_from, recipients);
}

void SmtpForwarder::send_with(SmtpSession& session, std::string_view raw,
                              std::string_view mail_from,
                              const std::vector<std::string>& recipients) const {
  if (settings_.smtp_host.empty()) throw ForwardError(std::string(SMTP_HOST_MISSING));
  // The login and the letter never cross the network in clear (the settings refuse this too).
  if (!agent::plain_smtp_allowed(settings_.smtp_host, settings_.starttls))
    throw ForwardError("Plain SMTP without STARTTLS goes only to this computer; not sent to " +
                           settings_.smtp_host + ".",
                       554);
  CURL* h = session.handle();
  if (!settings_.sign_in) return send_over_smtp(h, raw, mail_from, recipients, settings_, "");
  const std::string token = settings_.sign_in->access_token();
  try {
    send_over_smtp(h, raw, mail_from, recipients, settings_, token);
  } catch (const ForwardError& e) {
    // 535: the server refused the token (ended early, or revoked). The login comes before MAIL
    // FROM, so nothing was sent: renew once and send again.
    if (e.reply_code != 535) throw;
    send_over_smtp(h, raw, mail_from, recipients, settings_,
                   settings_.sign_in->renew_after_rejection(token));
  }
}

Forwarder::Connection SmtpForwarder::for_connection() {
  // A new token from the shared source makes libcurl open a new session for it (the kept one
  // was logged in with the old token), so a renewal never mixes credentials either.
  auto session = std::make_shared<SmtpSession>();
  auto upstream = std::make_shared<UpstreamSession>(settings_);
  Connection connection;
  connection.send = [this, session, upstream](std::string_view raw, std::string_view mail_from,
                                              const std::vector<std::string>& recipients) {
    if (upstream->in_transaction()) {
      // The transaction the mail program drove: to exactly the recipients the server took.
      if (recipients != upstream->accepted()) {
        upstream->reset();
        throw ForwardError("The recipients differ from those the mail server accepted.");
      }
      return upstream->data(raw);
    }
    if (recipients.empty()) throw ForwardError(std::string(NO_RECIPIENTS));
    send_with(*session, raw, mail_from, recipients);
  };
  connection.mail = [upstream](std::string_view from, std::size_t size, bool body_8bit,
                               bool smtputf8) {
    const SmtpReply reply = upstream->mail(from, size, body_8bit, smtputf8);
    return UpstreamAnswer{reply.code, reply.text, upstream->size_limit()};
  };
  connection.rcpt = [upstream](std::string_view to) {
    const SmtpReply reply = upstream->rcpt(to);
    return UpstreamAnswer{reply.code, reply.text, 0};
  };
  connection.reset = [upstream] { upstream->reset(); };
  return connection;
}

Forwarder::Connection Forwarder::for_connection() {
  Connection connection;
  connection.send = [this](std::string_view raw, std::string_view mail_from,
                           const std::vector<std::string>& recipients) {
    forward(raw, mail_from, recipients);
  };
  return connection;
}

void GraphForwarder::send(std::string_view raw, std::string_view,
                          const std::vector<std::string>& recipients) {
  // Graph gets the MIME as it stands, so it sends the stamped letter instead of rebuilding it.
  const std::string letter = graph_message(raw, recipients);
  if (!tokens_) return agent::send_mime(token_, letter);
  const std::string token = tokens_->access_token();
  try {
    agent::send_mime(token, letter);
  } catch (const agent::GraphSendError& e) {
    // 401: Graph refused the token before taking the message, so sending again cannot double it.
    if (e.status != 401) throw;
    agent::send_mime(tokens_->renew_after_rejection(token), letter);
  }
}

void set_upstream_security(CURL* h, bool starttls, const std::string& ca_file,
                           const std::string& user, const std::string& password,
                           const std::string& bearer) {
  // STARTTLS is required when asked for (never a quiet fall-back to clear text), and the server
  // must chain to our own trust store only.
  curl_easy_setopt(
      h, CURLOPT_USE_SSL,
      starttls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  if (user.empty()) return;
  // libcurl picks the strongest mechanism the server's EHLO offers.
  curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
  if (bearer.empty()) {
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  } else {
    // With a bearer token libcurl offers OAUTHBEARER or XOAUTH2, whichever the EHLO lists.
    curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, bearer.c_str());
  }
}

std::unique_ptr<Forwarder> make_forwarder(const SubmitSettings& settings) {
  if (settings.graph_sign_in) return std::make_unique<GraphForwarder>(settings.graph_sign_in);
  if (!settings.graph_token.empty()) return std::make_unique<GraphForwarder>(settings.graph_token);
  return std::make_unique<SmtpForwarder>(settings);
}

void forward_smtp(std::string_view raw, std::string_view mail_from,
                  const std::vector<std::string>& recipients, const SubmitSettings& settings) {
  make_forwarder(settings)->forward(raw, mail_from, recipients);
}

}  // namespace orvane::agent
