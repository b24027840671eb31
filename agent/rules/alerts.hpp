// Turning one verify result into silence or one alert. The watch speaks only on a real hit:
// a listing that does not match the sender, a broken seal, a suspected replay, a revoked or
// suspended sender binding, an expected ("must seal") sender without a seal, or unsealed
// payment or account-change language. Everything here is a pure function and never throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/rules/addresses.hpp"
#include "agent/rules/seen_text.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

// Listing phrases, by listing code.
inline constexpr std::string_view LISTED = "Listed for this address.";
inline constexpr std::string_view NOT_LISTED = "Not listed.";
inline constexpr std::string_view LISTING_MISMATCH = "Listing doesn\u2019t match this address.";

inline constexpr std::size_t PREVIEW_LIMIT = 8000;

struct Alert {
  std::string level;  // "alert" or "warn"
  std::string title;  // the notification title and the pass's last_alert text
  std::string body;

  util::Json to_json() const;
  bool operator==(const Alert&) const = default;
};

// Which rule raised an alert: stored with its history row, and the one name a false alarm
// ("not fraud") may carry.
inline constexpr std::string_view RULE_LISTING = "listing_mismatch";
inline constexpr std::string_view RULE_BROKEN_SEAL = "broken_seal";
inline constexpr std::string_view RULE_REPLAY = "replay";
inline constexpr std::string_view RULE_BINDING = "binding";
inline constexpr std::string_view RULE_EXPECTED_SENDER = "expected_sender";
inline constexpr std::string_view RULE_PAYMENT_LANGUAGE = "payment_language";
// Sealed, but not with a key listed for the From: from an expected sender, or with payment
// language. A seal vouches for a sender only when its key is the one listed for that address.
inline constexpr std::string_view RULE_FOREIGN_SEAL = "foreign_seal";
// Payment language in mail its sender sealed, whose replies, Sender or bounces go to another
// domain: those headers are not protected by the seal.
inline constexpr std::string_view RULE_REPLY_PATH = "reply_path";

// An alert with its evidence: the rule that raised it and short lines saying why (what changed,
// what matched). The lines quote at most a few words of the message, never its text.
struct ExplainedAlert {
  Alert alert;
  std::string rule;
  std::vector<std::string> reasons;
};

// The phrase for a listing code; "" for an unknown or empty code.
std::string listing_phrase(std::string_view code);

// Whether the verify result shows a seal: integrity_ok is true, or the signature reads
// OK/PASS/VALID, or sealed is true. False for anything that is not an object.
bool looks_sealed(const util::Json& result);

// `result` is the seal service's verify answer (anything but an object gives silence); `sender`
// the From header text; `subject` and `body` the subject and preview; a non-empty
// `listing_code` replaces the result's own; `reply_paths` the message's
// reply_paths_elsewhere.
//
// A seal vouches for the sender only when the listing code is "listing_matches": sealed mail
// with any other listing (none, "not listed", or none known) is treated as unsealed by the
// expected-sender and payment-language rules, and its alert says the seal is someone else's.
// Payment language whose reply paths go elsewhere warns even when the sender's seal vouches for
// it, naming the addresses.
std::optional<Alert> classify_alert(const util::Json& result, std::string_view sender = {},
                                    const std::vector<std::string>& expected_senders = {},
                                    std::string_view subject = {}, std::string_view body = {},
                                    std::string_view listing_code = {},
                                    const std::vector<ReplyPath>& reply_paths = {});

// classify_alert with the evidence. The subject and body are taken as a person's mail in
// seen_form. The verify result's optional `changed_parts` (names of the
// protected parts that no longer match), `first_recipient` and `first_seen_at` (a replay's
// first To and when), `key_id`, `sealed_at` and `detail` feed the reasons when present.
std::optional<ExplainedAlert> explain_alert(const util::Json& result, std::string_view sender = {},
                                            const std::vector<std::string>& expected_senders = {},
                                            std::string_view subject = {},
                                            std::string_view body = {},
                                            std::string_view listing_code = {},
                                            const std::vector<ReplyPath>& reply_paths = {});

// The first From header of the message, verbatim (display name, angle brackets and encoded
// words kept); "" when there is none.
std::string sender_from_raw(std::string_view raw);

// The Subject header verbatim, and the first `limit` characters of the readable text: the
// first text/plain part of a multipart message, or the body of a single-part message whatever
// its type. The preview stays in memory; nothing writes it anywhere.
std::pair<std::string, std::string> subject_and_body_preview(std::string_view raw,
                                                             std::size_t limit = PREVIEW_LIMIT);

// sender_from_raw and subject_and_body_preview from one reading of the message, for a caller
// that needs all three (the watch pass, for each message it checks).
// `seen` is everything a person sees of it (every part, the HTML rendered, attached text
// files), what the payment-language rules read.
struct MailText {
  std::string sender;
  std::string subject;
  std::string preview;
  SeenText seen;
  // The payment language found in `seen` (payment_signals_of), when it was worked out ahead:
  // a pass has it found on the check's worker thread, beside the verify call, rather than on
  // its own thread one message after another.
  std::optional<std::vector<LanguageMatch>> payment_language;
};
// `budget` bounds the reading of attached files.
MailText read_mail_text(std::string_view raw, std::size_t limit = PREVIEW_LIMIT,
                        const util::AttachmentBudget& budget = {});

// What explain_alert(result, text) reads of the text: the phrases of intent and the single
// payment words as described below.
std::vector<LanguageMatch> payment_signals_of(const MailText& text);

// Said of a message whose seen text stopped at its limits (SeenText::cut): in the reasons of
// its alert, and as the reason of the "not checked" notice when nothing in the part read warned.
inline constexpr std::string_view NOT_READ_WHOLE =
    "Not read whole: the message is longer than this check reads, and only its beginning was "
    "checked for payment or account-change requests.";
inline constexpr std::string_view NOT_READ_WHOLE_REASON =
    "it is longer than Orvane reads, so only its beginning was checked for payment or "
    "account-change requests";

// explain_alert on the whole seen text of a message: the phrases of intent in every part and
// attachment read, and the single payment words only in mail a person wrote (not list mail,
// automated notices or password resets). A match in an attachment names the file, and an
// alert names the attached files that could not be read and says when the text was cut.
std::optional<ExplainedAlert> explain_alert(const util::Json& result, const MailText& text,
                                            const std::vector<std::string>& expected_senders = {},
                                            std::string_view listing_code = {},
                                            const std::vector<ReplyPath>& reply_paths = {});

// Whether the sender's bare address matches an address rule, or its domain (everything after
// the first "@") equals a domain rule's domain exactly; sub-domains do not match.
bool is_expected_sender(std::string_view sender, const std::vector<std::string>& expected);
// The first entry of `expected` that the sender matches (as is_expected_sender decides).
std::optional<std::string> matching_expected_sender(std::string_view sender,
                                                    const std::vector<std::string>& expected);

// The rule list with this sender's address appended, unless it is already there. A whole From
// header text is reduced to its address.
std::vector<std::string> add_must_seal(const std::vector<std::string>& existing,
                                       std::string_view sender);

}  // namespace orvane::agent
