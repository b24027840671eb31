// Sealing and forwarding for the local submit helper: what leaves the computer for each message
// the user's mail program hands over, and how it leaves.
//
// The seal service stamps the exact bytes the mail program produced; nothing here rebuilds or
// alters a message, so layout and attachments stay as written and the stamp stays valid. The
// path fails closed: without a seal, only an armed unsigned send lets a message out.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/autoseal/error.hpp"
#include "agent/autoseal/pilot_metrics.hpp"
#include "agent/autoseal/send_fork.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/oauth/token_source.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

// The acknowledgement version the sign call always sends, whatever the settings' ack holds.
inline constexpr std::string_view ACK = agent::ACK_VERSION;
// A selector (wire format: the sign request's "selector" field, echoed in the seal) names the
// sending program that asked for the seal: this helper, or the mail add-in.
// The selector of seals made by auto-seal (raw form).
inline constexpr std::string_view SUBMIT_SELECTOR = "desktop-submit";
// The selector seal_payload uses when the caller names none.
inline constexpr std::string_view PAYLOAD_SELECTOR = "outlook-addin";

inline constexpr std::chrono::seconds SIGN_TIMEOUT{30};
// The SMTP connection and each of its steps.
inline constexpr std::chrono::seconds SMTP_TIMEOUT{30};

// User-facing texts.
inline constexpr std::string_view TOKEN_REQUIRED =
    "A sender API token is required to seal. Recipient checks stay free.";
inline constexpr std::string_view NO_SIGNED_MESSAGE =
    "Seal response did not include a signed message.";
inline constexpr std::string_view MESSAGE_REQUIRED = "Message bytes are required.";
inline constexpr std::string_view SMTP_HOST_MISSING = "Outbound SMTP host is not configured.";
inline constexpr std::string_view NO_RECIPIENTS = "No recipients on the message.";

// The run-time settings of the local submit helper, built by the desktop from AgentConfig.
// Fill it by name: SubmitSettings{.smtp_host = "smtp.example", .token = token}.
struct SubmitSettings {
  bool enabled = false;
  std::string listen_host = "127.0.0.1";
  int listen_port = 2525;
  std::string smtp_host;  // the user's real SMTP server
  int smtp_port = 587;
  std::string smtp_user;  // empty: no login
  std::string password;   // SMTP password
  bool starttls = true;
  std::string base_url = agent::default_base_url();  // seal service
  std::string token;                                 // the sender token
  std::string graph_token;  // not empty: every message leaves through Microsoft Graph
  std::filesystem::path state_dir = agent::default_state_dir();  // send records; empty = default
  // Set: smtp_user signs in with an OAuth 2.0 access token from this shared source (SASL
  // XOAUTH2 or OAUTHBEARER, as the server offers) instead of `password`.
  std::shared_ptr<agent::oauth::TokenSource> sign_in = nullptr;
  // Set: every message leaves through Microsoft Graph with access tokens from this shared source
  // (renewed once on a 401), whatever graph_token says.
  std::shared_ptr<agent::oauth::TokenSource> graph_sign_in = nullptr;

  // state_dir, or the default state directory when it is empty.
  std::filesystem::path records_dir() const;
};

// Parses a port given as text ("2525", " 587 ") the way the settings hold it; throws
// std::invalid_argument for anything that is not a whole number in 1..65535.
int parse_port(std::string_view text);

enum class SealStatus {
  sealed,                  // the seal service stamped the message
  unsigned_override,       // sealing was impossible; an armed unsigned send was consumed
  refused_invoice_fields,  // the invoice gate blocked the message
  refused_no_token,        // no sender token and nothing armed
  refused_seal_failed,     // sealing failed and nothing armed
  deferred_record_failed,  // an unsigned send was armed but its record could not be written
  refused_seal_altered,    // the seal service answered with something else than the letter sealed
  refused_records_failed,  // the send records could not be written (state folder full, read-only)
};

// "sealed", "unsigned-override", "refused-invoice-fields", "refused-no-token",
// "refused-seal-failed", "deferred-record-failed", "refused-seal-altered",
// "refused-records-failed": the text for the relay log and the reply to the mail program.
std::string_view seal_status_text(SealStatus status);

// Why a message with this status was not sent, for the mail program and the user: `reply` the
// text after "554 5.7.0 " (or "451 4.3.0 " for the deferred status), `reason` the end of the
// notice "Outgoing message not sent: ...". Both empty for the statuses that send.
struct RefusalText {
  std::string_view reply;
  std::string_view reason;
};
RefusalText refusal_text(SealStatus status);

struct SealResult {
  std::optional<std::string> bytes;  // what to forward; nothing when refused
  SealStatus status;
  // For an unsigned send: the armed send set aside for this message; commit it once the
  // message was accepted, release it otherwise (dropping it unsettled releases it too).
  std::shared_ptr<agent::UnsignedClaim> claim;
  // For a sealed message: its "sealed" activity row and LAST-SEAL.txt, written by
  // record_sealed_send once the message was forwarded and never for one that was not.
  std::optional<agent::SendRecords> sent_records = std::nullopt;
};

// Writes the records a sealed result keeps for after its forward (nothing for other results, or
// a second time); returns once they are on disk. Throws util::FileError.
void record_sealed_send(const std::filesystem::path& state_dir, SealResult& result);

// The header field the seal service puts in front of the letter it seals.
inline constexpr std::string_view SEAL_FIELD = "Orvane-Seal";
// A seal field longer than this is no seal of ours.
inline constexpr std::size_t MAX_SEAL_FIELD_BYTES = 8192;

// Whether `sealed` is exactly `raw` with one seal field added in front: "Orvane-Seal:" (name in
// any letter case), a value of printable ASCII folded over lines that each end as the letter's
// first line does, holding the tags v, kid, n, t, h and s with values. Anything else (a changed
// letter, no seal, the seal elsewhere, a header added) is false.
bool is_seal_of(std::string_view raw, std::string_view sealed);

// The sealing decision for the exact bytes of one message: counts the attempt, runs the
// invoice gate, seals (or claims an armed unsigned send and records it; when that record cannot
// be written the send stays armed and the status is deferred-record-failed), and writes the
// send records.
// Failures of the seal call and of the records written after it are absorbed into the status
// (logged as "seal-failed"). It throws only when a step before sealing fails (the first count,
// word extraction, the invoice gate) or when consuming the armed unsigned send or recording an
// unsigned send fails; the caller treats that as "refused-seal-failed".
SealResult seal_or_original(std::string_view raw, const SubmitSettings& settings);

// The sign call failed: no token, an error status (the service's message), or an answer
// without the sealed message. Transport failures (unreachable, TLS, time-out) arrive as
// agent::util::HttpError.
struct SealError : agent::AutosealError {
  using agent::AutosealError::AutosealError;
};

// The seal service answered, but with something else than the letter with its seal in front.
struct SealAlteredError : SealError {
  using SealError::SealError;
};
inline constexpr std::string_view SEAL_ALTERED =
    "The seal service answered with a letter that is not the one sent with a seal in front.";

// Seals the raw message (raw form of the sign request) and returns the sealed letter, which is
// checked to be the message with its seal in front (is_seal_of): SealAlteredError otherwise.
// std::invalid_argument with MESSAGE_REQUIRED when the bytes are empty or only white space;
// otherwise it throws as sign_message does. The letter is neither encoded nor decoded whole in
// memory, so a large one costs about twice its size at the peak.
std::string seal_raw_message(std::string_view raw_message, std::string_view base_url,
                             std::string_view token, std::chrono::seconds timeout = SIGN_TIMEOUT);

// Posts a sign request (raw or structured form) to base_url + "/api/v1/email/sign" and returns
// the answer, whose "eml_base64" is a non-empty text. Throws SealError or util::HttpError.
agent::util::Json sign_message(const agent::util::Json& payload, std::string_view base_url,
                               std::string_view token, std::chrono::seconds timeout = SIGN_TIMEOUT);

// The structured form of the sign request. std::invalid_argument, checked in this order:
// "From must be a real email address.", "To must be a real email address.",
// "Subject is required.", "Message body is required.".
agent::util::Json seal_payload(std::string_view from_address, std::string_view to_address,
                               std::string_view subject, std::string_view body,
                               std::string_view selector = PAYLOAD_SELECTOR);

// Forwarding failed; the text is for the mail program (an SMTP failure carries the server's
// reply code and text, such as "535 5.7.8 Username and Password not accepted"), reply_code the
// code of the server's refusal (0 when there was none).
struct ForwardError : ForwardFailure {
  explicit ForwardError(const std::string& text, int code = 0) : ForwardFailure(text, code) {}
};

// The message as Microsoft Graph gets it for these envelope recipients: Graph sends to the
// message's To, Cc and Bcc headers, so every envelope recipient not named in To or Cc (the mail
// program's Bcc recipients, which it sends only as RCPT TO) goes into the one Bcc header (which
// Graph does not show the other recipients, and which the seal does not cover). Throws
// ForwardError (code 554) when To or Cc name an address the envelope leaves out, since Graph
// would send it a copy the mail program did not address.
std::string graph_message(std::string_view raw, const std::vector<std::string>& recipients);

// Where auto-seal hands a finished message: the user's real SMTP server or Microsoft Graph.
// Which one is decided once, from the settings (make_forwarder), when the helper starts; every
// message of that helper then leaves the same way.
class Forwarder {
 public:
  virtual ~Forwarder() = default;
  // Sends the message to exactly these envelope recipients; succeeds only when every one is
  // accepted, so a refusal reaches the mail program. ForwardError (NO_RECIPIENTS) for an empty
  // list; otherwise what the implementation throws.
  void forward(std::string_view raw, std::string_view mail_from,
               const std::vector<std::string>& recipients);

  using Send = std::function<void(std::string_view raw, std::string_view mail_from,
                                  const std::vector<std::string>& recipients)>;
  // What one mail-program connection sends its messages with, one after the other (never from
  // two threads at once). `send` throws as forward does. What can be kept between messages
  // (the SMTP forwarder's upstream session) is kept and ends when the last copy of the result
  // is gone. The forwarder must outlive the result. By default each message goes as forward
  // sends it, and the hooks below are empty.
  //
  // A forwarder that can (SMTP) also proxies the transaction as it happens: `mail` starts it
  // on the upstream when the mail program gives MAIL FROM (the server's answer and its SIZE;
  // throws ForwardError: with a 5xx code a refusal, otherwise no upstream transaction, and the
  // message goes by `send` after DATA as usual), `rcpt` passes one RCPT TO on (the server's
  // answer; throws when the session is lost), `reset` ends an open transaction. While a
  // transaction is open, `send` sends the message as its DATA, to the recipients it accepted.
  struct Connection {
    Send send;
    std::function<UpstreamAnswer(std::string_view from, std::size_t declared_size, bool body_8bit,
                                 bool smtputf8)>
        mail;
    std::function<UpstreamAnswer(std::string_view to)> rcpt;
    std::function<void()> reset;
  };
  virtual Connection for_connection();

 protected:
  virtual void send(std::string_view raw, std::string_view mail_from,
                    const std::vector<std::string>& recipients) = 0;
};

class SmtpSession;  // seal.cpp

// To settings.smtp_host with STARTTLS (verified against the trust store) and login when
// configured. Throws ForwardError (SMTP_HOST_MISSING when no host is set).
//
// forward opens a session per message; for_connection keeps one per mail-program connection
// and sends each of its messages on it after the last one's 250 (a server starts a new
// transaction after it, so no RSET is needed). A kept session that turns out closed before the
// server asked for the message's bytes is replaced by a new one for the same message; any other
// failure is the message's (the mail program is refused and keeps it) and ends the session.
class SmtpForwarder final : public Forwarder {
 public:
  explicit SmtpForwarder(SubmitSettings settings) : settings_(std::move(settings)) {}

  // Proxies each transaction on an UpstreamSession (smtp_transaction.hpp); a message whose
  // transaction could not be opened at MAIL FROM goes on the kept libcurl session as above.
  Connection for_connection() override;

 protected:
  void send(std::string_view raw, std::string_view mail_from,
            const std::vector<std::string>& recipients) override;

 private:
  void send_with(SmtpSession& session, std::string_view raw, std::string_view mail_from,
                 const std::vector<std::string>& recipients) const;

  SubmitSettings settings_;
};

// Through Microsoft Graph's send-mail call as MIME (agent::send_mime of graph_message), so Graph
// passes the stamped letter on instead of rebuilding it. The envelope sender is not used: Graph
// sends as the signed-in mailbox. Throws ForwardError or the Graph send's error.
class GraphForwarder final : public Forwarder {
 public:
  explicit GraphForwarder(std::string token) : token_(std::move(token)) {}
  // Signs in with tokens from `tokens`; a 401 renews once and sends again (Graph took nothing).
  explicit GraphForwarder(std::shared_ptr<agent::oauth::TokenSource> tokens)
      : tokens_(std::move(tokens)) {}

 protected:
  void send(std::string_view raw, std::string_view mail_from,
            const std::vector<std::string>& recipients) override;

 private:
  std::string token_;
  std::shared_ptr<agent::oauth::TokenSource> tokens_;
};

// Graph when settings.graph_sign_in or settings.graph_token is set, SMTP otherwise.
std::unique_ptr<Forwarder> make_forwarder(const SubmitSettings& settings);

// The upstream SMTP server's security and login on a libcurl handle: STARTTLS required when
// `starttls` (never a quiet fall-back to clear text), certificates checked against `ca_file` only,
// TLS 1.2 or newer, and, when `user` is set, the password or (when `bearer` is set) the token.
void set_upstream_security(CURL* h, bool starttls, const std::string& ca_file,
                           const std::string& user, const std::string& password,
                           const std::string& bearer);

// Sends the message on the way make_forwarder chooses for these settings.
void forward_smtp(std::string_view raw, std::string_view mail_from,
                  const std::vector<std::string>& recipients, const SubmitSettings& settings);

}  // namespace orvane::agent
