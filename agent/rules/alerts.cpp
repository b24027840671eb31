/*
 * Picks at most one alert for a message from the seal service's JSON result, the sender, the
 * expected-senders list, the payment language found and the reply paths, and gives the reasons for
 * it. Both explain_alert overloads collect the language matches and hand them to explain_matches,
 * which words the reply paths and calls explain_rows. There the rows are tried in a fixed order
 * and the first that fits returns, so moving a row changes which alert the user sees.
 * classify_alert runs the same path and keeps just the alert. The functions share no mutable
 * state.
 */
#include "agent/rules/alerts.hpp"

#include <algorithm>
#include <array>

#include "agent/rules/consequential.hpp"
#include "agent/rules/intent.hpp"
#include "agent/settings/expected.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/normalize.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

// The seal service's answers are JSON we do not control: a missing or null member reads as "",
// and a member of an unexpected kind is read as its JSON text rather than failing.
std::string member_text(const util::Json& result, const char* name) {
  const auto it = result.find(name);
  if (it == result.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return util::dump_line(*it);
}

// Changes ASCII letters only and ignores the locale. The service's signature and replay words go
// through here so that "ok" and "OK" compare alike.
std::string upper_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return text;
}

// Only a JSON boolean counts. An absent member, null or the string "true" is neither true nor
// false here, so a result without integrity_ok passes neither the sealed test nor the broken one.
bool is_literal(const util::Json& result, const char* name, bool value) {
  const auto it = result.find(name);
  return it != result.end() && it->is_boolean() && it->get<bool>() == value;
}

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& options) {
  // The comparison is exact, so the caller must bring the value to the case of the table first:
  // upper case for signatures, lower case for states.
  return std::find(options.begin(), options.end(), value) != options.end();
}

constexpr std::array<std::string_view, 3> kBrokenSignatures{"FAIL", "FAILED", "INVALID"};
constexpr std::array<std::string_view, 3> kGoodSignatures{"OK", "PASS", "VALID"};
// These states give an "alert", those in kWarnStates a "warn". A state in neither table raises
// nothing.
constexpr std::array<std::string_view, 3> kAlertStates{"revoked", "terminated", "compromised"};
constexpr std::array<std::string_view, 2> kWarnStates{"suspended", "expired"};

constexpr std::string_view kCallKnownPerson = "Call the person you already know.";

}  // namespace

ORVANE_JSON_FIELDS(Alert, level, title, body)

util::Json Alert::to_json() const { return *this; }

// An unknown code gives an empty phrase. foreign_seal_sentence relies on that to treat such a code
// as no listing at all.
std::string listing_phrase(std::string_view code) {
  if (code == "listing_matches") return std::string(LISTED);
  if (code == "no_listing_for_this_address") return std::string(NOT_LISTED);
  if (code == "listing_does_not_match") return std::string(LISTING_MISMATCH);
  return {};
}

// One sign is enough, tried in turn: integrity_ok true, a good signature word, or sealed true. A
// message with integrity_ok false and signature "OK" therefore still counts as sealed, although
// its contents changed.
bool looks_sealed(const util::Json& result) {
  if (!result.is_object()) return false;
  if (is_literal(result, "integrity_ok", true)) return true;
  if (one_of(upper_ascii(member_text(result, "signature")), kGoodSignatures)) return true;
  return is_literal(result, "sealed", true);
}

namespace {

std::string in_quotes(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

// "Subject header", "Message-ID header", "body": how a protected part is named to the user.
std::string part_name(std::string_view part) {
  const std::string lower = util::lower_text(part);
  if (lower == "body") return "the body";
  // Handled apart because the loop below capitalises just the first letter of each hyphenated
  // piece and would give "Message-Id".
  if (lower == "message-id") return "the Message-ID header";
  std::string name = lower;
  bool start = true;
  for (char& c : name) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == '-';
  }
  return "the " + name + " header";
}

// Accepts either one string or an array, so "body" and ["body"] read the same. Empty strings and
// items that are not strings are skipped, which can leave the list empty even though the member is
// there.
std::vector<std::string> text_list(const util::Json& result, const char* name) {
  std::vector<std::string> items;
  const auto it = result.find(name);
  if (it == result.end()) return items;
  if (it->is_string() && !it->get_ref<const std::string&>().empty()) {
    items.push_back(it->get<std::string>());
  } else if (it->is_array()) {
    for (const auto& item : *it) {
      if (item.is_string() && !item.get_ref<const std::string&>().empty())
        items.push_back(item.get<std::string>());
    }
  }
  return items;
}

std::string joined_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The last part is joined with "and" and no comma: three parts read "the Subject header, the
    // Date header and the body".
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += part_name(parts[i]);
  }
  return out;
}

// Expects the signature already in upper case. It is used in the broken-seal row, where a good
// signature can only mean that integrity_ok was false, which is why the first sentence speaks of a
// later change.
std::string signature_reason(std::string_view signature) {
  if (one_of(signature, kGoodSignatures))
    return "The seal\u2019s signature verified: the seal itself is genuine, so the message was "
           "changed after it was sealed.";
  if (one_of(signature, kBrokenSignatures)) return "The seal\u2019s signature did not verify.";
  return "The seal service did not say whether the signature verified.";
}

// A seal seen before with another recipient: whom it was first seen with, and when.
void add_replay(std::vector<std::string>& reasons, const util::Json& result) {
  const std::string first_to = member_text(result, "first_recipient");
  const std::string first_seen = member_text(result, "first_seen_at");
  // Without a first recipient there is nothing to compare this copy with, so the date is left out
  // as well.
  if (first_to.empty()) {
    reasons.push_back("The seal service did not say whom this seal was first made for.");
    return;
  }
  reasons.push_back("This seal was first seen on a message to " + first_to +
                    (first_seen.empty() ? std::string() : ", at " + first_seen) +
                    "; this copy is addressed differently.");
}

// Where a reply path outside the sender's domain leads, in one sentence.
std::string reply_path_sentence(const ReplyPath& path) {
  const std::string outside =
      path.sender_domain.empty()
          ? std::string(", and the From names no one address to compare it with.")
          : ", outside the sender\u2019s domain " + path.sender_domain + ".";
  // Tested first because the entry for an unreadable header block has an empty address too, and
  // would otherwise be worded as a field without a name.
  if (path.header.empty())
    return "Its header does not read as plain header fields, so where replies go cannot be told.";
  if (path.address.empty())
    return "Its " + path.header +
           " header does not name one plain address: " + in_quotes(path.written) + ".";
  if (path.header == "Reply-To") return "Replies would go to " + path.address + outside;
  if (path.header == "Sender") return "It names " + path.address + " as its Sender" + outside;
  return "Bounces would go to " + path.address + " (its Return-Path)" + outside;
}

std::string joined_sentences(const std::vector<std::string>& sentences) {
  std::string out;
  // Each sentence brings its own leading space, so the result can be appended straight to a
  // finished text. An empty list adds nothing.
  for (const std::string& sentence : sentences) out += " " + sentence;
  return out;
}

// Why a seal that verifies does not vouch for this sender.
std::string foreign_seal_sentence(std::string_view code) {
  // Used only in texts for mail whose listing code is not "listing_matches"; that code would fall
  // through to the second sentence, which would then be wrong.
  if (code.empty() || listing_phrase(code).empty())
    return "Its seal is not known to be this sender\u2019s: the seal service gave no listing for "
           "the key that sealed it.";
  return "Its seal is someone else\u2019s: the key that sealed it is not listed for this sender.";
}

void add_claimed(std::vector<std::string>& reasons, std::string_view sender) {
  const std::string address = normalize_address(sender);
  reasons.push_back("The message claims to come from " +
                    (address.empty() ? std::string("no address") : address) + ".");
}

// The rows in order, on the language matches and the reply-path sentences already found.
std::optional<ExplainedAlert> explain_rows(const util::Json& result, std::string_view sender,
                                           const std::vector<std::string>& expected_senders,
                                           const std::vector<LanguageMatch>& matches,
                                           const std::vector<std::string>& elsewhere,
                                           std::string_view listing_code) {
  // A listing code given by the caller wins over the one in the result.
  const std::string code =
      listing_code.empty() ? member_text(result, "listing_code") : std::string(listing_code);
  const std::string phrase = listing_phrase(code);
  const std::string signature = upper_ascii(member_text(result, "signature"));
  const std::string replay = upper_ascii(member_text(result, "replay"));
  const std::string key_id = member_text(result, "key_id");
  // current_status is preferred and vsn_status read only when it is empty. Lower case serves both
  // the state tables and the alert title, which shows the word itself; only words from those
  // tables get that far.
  std::string state = member_text(result, "current_status");
  if (state.empty()) state = member_text(result, "vsn_status");
  state = util::lower_text(state);

  // This row comes before the broken-seal row, so a message with both problems is reported as a
  // listing mismatch. The service's own listing_label goes into the reasons, while the alert text
  // keeps the fixed phrase.
  if (code == "listing_does_not_match") {
    std::vector<std::string> reasons;
    add_claimed(reasons, sender);
    std::string listed = member_text(result, "listing_label");
    reasons.push_back("Listing for that address: " + (listed.empty() ? phrase : listed));
    // A listing can be contradicted by a message without any seal, so the reason and the alert
    // text both depend on looks_sealed. The key is named only when there was a seal.
    reasons.push_back(looks_sealed(result)
                          ? "The message was sealed with key " +
                                (key_id.empty() ? std::string("(not named)") : key_id) +
                                ", which is not the key listed for that address."
                          : "The message has no valid seal, but a key is listed for that address.");
    return ExplainedAlert{
        {"alert", "Orvane: listing doesn\u2019t match this address",
         phrase + (looks_sealed(result) ? " " + foreign_seal_sentence(code) : std::string()) +
             " Do not change payment details from this email. Call a number you already have."},
        std::string(RULE_LISTING),
        std::move(reasons)};
  }
  // Either sign is enough: integrity_ok false with a good signature, or a broken signature word
  // when integrity_ok is absent. Being ahead of the replay row, it takes mail that is both broken
  // and replayed, which is why the replay reason is added inside it.
  if (is_literal(result, "integrity_ok", false) || one_of(signature, kBrokenSignatures)) {
    std::vector<std::string> reasons;
    const std::vector<std::string> changed = text_list(result, "changed_parts");
    reasons.push_back(changed.empty()
                          ? "The seal service did not say which protected part changed."
                          : "Changed since it was sealed: " + joined_parts(changed) + ".");
    reasons.push_back(signature_reason(signature));
    if (const std::string detail = member_text(result, "detail"); !detail.empty())
      reasons.push_back("The seal service says: " + detail);
    // A seal reused for another recipient breaks the To it was made for; say that too.
    if (replay == "SUSPECTED_REPLAY") add_replay(reasons, result);
    return ExplainedAlert{
        {"alert", "Orvane: protected parts do not match",
         "This message has an Orvane seal, but the protected parts no longer match or the "
         "signature is not valid. Do not change payment details from this email. " +
             std::string(kCallKnownPerson)},
        std::string(RULE_BROKEN_SEAL),
        std::move(reasons)};
  }
  // Reached only when the listing does not conflict and the seal is not reported broken, so the
  // text can speak of a sealed message that is being reused.
  if (replay == "SUSPECTED_REPLAY") {
    std::vector<std::string> reasons;
    add_replay(reasons, result);
    if (const std::string sealed_at = member_text(result, "sealed_at"); !sealed_at.empty())
      reasons.push_back("Sealed at " + sealed_at + ".");
    return ExplainedAlert{
        {"alert", "Orvane: suspected replay",
         "This sealed message looks like a reuse. Do not treat it as a fresh instruction. " +
             std::string(kCallKnownPerson)},
        std::string(RULE_REPLAY),
        std::move(reasons)};
  }
  const bool alert_state = one_of(state, kAlertStates);
  // The binding rows do not look at whether this message is sealed. A revoked binding raises its
  // alert on any mail for which the service reports that state.
  if (alert_state || one_of(state, kWarnStates)) {
    std::vector<std::string> reasons;
    add_claimed(reasons, sender);
    reasons.push_back("The seal service records the binding of that sender to seal key " +
                      (key_id.empty() ? std::string("(not named)") : key_id) + " as " + state +
                      ".");
    Alert alert = alert_state ? Alert{"alert", "Orvane: sender binding is " + state,
                                      "The sender/key binding is recorded as " + state +
                                          ". Do not act on payment changes in this message. " +
                                          std::string(kCallKnownPerson)}
                              : Alert{"warn", "Orvane: sender binding is " + state,
                                      "The sender/key binding is recorded as " + state +
                                          ". Use a known callback before you act."};
    return ExplainedAlert{std::move(alert), std::string(RULE_BINDING), std::move(reasons)};
  }

  // From here on only mail that its sender's seal does not vouch for speaks, and payment
  // language whose replies go elsewhere. A seal vouches for the sender only with its key listed
  // for that address: anyone can seal their own mail and put another sender in its From.
  const bool sealed = looks_sealed(result);
  // Both halves are needed. A valid seal with code "no_listing_for_this_address" is sealed but not
  // vouched for, and goes on to the someone-else's-seal texts below.
  const bool vouched = sealed && code == "listing_matches";
  const std::string foreign = foreign_seal_sentence(code);
  const std::string replies = joined_sentences(elsewhere);
  if (!vouched) {
    // Expected senders are checked before payment language, so such mail gets an "alert" even when
    // its wording would have given only a "warn". The language itself is then not among the
    // reasons.
    if (const auto entry = matching_expected_sender(sender, expected_senders)) {
      std::vector<std::string> reasons;
      add_claimed(reasons, sender);
      if (!sealed) {
        reasons.push_back("It matches the expected-senders entry " + in_quotes(*entry) +
                          ", and it has no seal.");
        return ExplainedAlert{
            {"alert", "Orvane: expected sender has no seal",
             "This mailbox expects a seal from this sender. This message has none. Do not "
             "change payment details from this email. " +
                 std::string(kCallKnownPerson) + replies},
            std::string(RULE_EXPECTED_SENDER),
            std::move(reasons)};
      }
      reasons.push_back("It matches the expected-senders entry " + in_quotes(*entry) +
                        ", and it is sealed with key " +
                        (key_id.empty() ? std::string("(not named)") : key_id) +
                        ", which is not listed for that address.");
      return ExplainedAlert{{"alert", "Orvane: expected sender, someone else\u2019s seal",
                             "This mailbox expects a seal from this sender. " + foreign +
                                 " Do not change payment details from this email. " +
                                 std::string(kCallKnownPerson) + replies},
                            std::string(RULE_FOREIGN_SEAL),
                            std::move(reasons)};
    }
    // Both outcomes here are a "warn". The title and rule differ by whether there is no seal or
    // one not listed for this sender, and the words that matched are quoted first among the
    // reasons.
    if (!matches.empty()) {
      std::vector<std::string> reasons;
      for (const LanguageMatch& match : matches) {
        reasons.push_back("In the " + match.where + ": " + in_quotes(match.words) + " in " +
                          in_quotes(match.excerpt));
      }
      if (!sealed) {
        std::string text =
            "This looks like a payment or account-change instruction and it is not sealed. Call "
            "a number you already have. Do not use a number from this email.";
        // The phrase is empty for an unknown or absent listing code, and the test avoids a
        // trailing space in that case.
        if (!phrase.empty()) text += " " + phrase;
        reasons.push_back("The message has no seal.");
        return ExplainedAlert{
            {"warn", "Orvane: payment or account change, no seal", text + replies},
            std::string(RULE_PAYMENT_LANGUAGE),
            std::move(reasons)};
      }
      std::string text = "This looks like a payment or account-change instruction. " + foreign +
                         " Call a number you already have. Do not use a number from this email.";
      if (!phrase.empty()) text += " " + phrase;
      add_claimed(reasons, sender);
      reasons.push_back("It is sealed with key " +
                        (key_id.empty() ? std::string("(not named)") : key_id) +
                        ", which is not listed for that address.");
      return ExplainedAlert{
          {"warn", "Orvane: payment or account change, someone else\u2019s seal", text + replies},
          std::string(RULE_FOREIGN_SEAL),
          std::move(reasons)};
    }
    // Mail that is not vouched for stays silent when it matches no expected sender and holds no
    // payment language. Its reply paths cannot speak either, because explain_matches words them
    // only when there are matches.
    return std::nullopt;
  }
  // Only vouched mail gets here. A non-empty list also implies payment language, which is why the
  // title may name a payment or account change without testing matches again.
  if (!elsewhere.empty()) {
    std::vector<std::string> reasons;
    for (const LanguageMatch& match : matches) {
      reasons.push_back("In the " + match.where + ": " + in_quotes(match.words) + " in " +
                        in_quotes(match.excerpt));
    }
    // This row puts the reply-path sentences between the quoted language and the note on what the
    // seal covers. explain_matches skips this rule so that they do not appear twice.
    reasons.insert(reasons.end(), elsewhere.begin(), elsewhere.end());
    reasons.push_back(
        "The sender\u2019s seal covers From, To, Cc, Subject, Date, Message-ID and the body, not "
        "Reply-To, Sender or Return-Path.");
    return ExplainedAlert{
        {"warn", "Orvane: payment or account change, replies go elsewhere",
         "This payment or account-change message is sealed by its sender, but the seal does not "
         "cover where replies go." +
             replies +
             " Do not send payment details to that address. Call a number you already "
             "have."},
        std::string(RULE_REPLY_PATH),
        std::move(reasons)};
  }
  // Payment language under the sender's own listed seal, with no reply path elsewhere, raises
  // nothing.
  return std::nullopt;
}

}  // namespace

namespace {

std::optional<ExplainedAlert> explain_matches(const util::Json& result, std::string_view sender,
                                              const std::vector<std::string>& expected_senders,
                                              const std::vector<LanguageMatch>& matches,
                                              std::string_view listing_code,
                                              const std::vector<ReplyPath>& reply_paths) {
  if (!result.is_object()) return std::nullopt;
  // Where replies go matters on payment and account-change mail: there a reply path to another
  // domain is how the money reaches someone else while the From stays the sender's.
  std::vector<std::string> elsewhere;
  // Without payment language the list stays empty, and that alone keeps the reply-path row and the
  // added reply sentences out of the result.
  if (!matches.empty()) {
    for (const ReplyPath& path : reply_paths) elsewhere.push_back(reply_path_sentence(path));
  }
  auto explained = explain_rows(result, sender, expected_senders, matches, elsewhere, listing_code);
  // The earlier rows, such as a broken seal or a replay, do not mention reply paths themselves, so
  // the sentences are added to their reasons here.
  if (explained && explained->rule != RULE_REPLY_PATH)
    explained->reasons.insert(explained->reasons.end(), elsewhere.begin(), elsewhere.end());
  return explained;
}

}  // namespace

std::optional<ExplainedAlert> explain_alert(const util::Json& result, std::string_view sender,
                                            const std::vector<std::string>& expected_senders,
                                            std::string_view subject, std::string_view body,
                                            std::string_view listing_code,
                                            const std::vector<ReplyPath>& reply_paths) {
  if (!result.is_object()) return std::nullopt;
  // This overload has only a subject and a body. It treats the mail as coming from a person and
  // looks at no attachments, so it can find less than the MailText overload does for the same
  // message.
  const std::vector<LanguageMatch> matches =
      payment_signals(util::seen_form(subject), util::seen_form(body), MailKind::person);
  return explain_matches(result, sender, expected_senders, matches, listing_code, reply_paths);
}

// Works on the seen form of the text, including attachments and the kind of mail, and not on the
// subject and preview kept for display.
std::vector<LanguageMatch> payment_signals_of(const MailText& text) {
  return payment_signals(text.seen.subject, text.seen.body, text.seen.kind, text.seen.attachments);
}

std::optional<ExplainedAlert> explain_alert(const util::Json& result, const MailText& text,
                                            const std::vector<std::string>& expected_senders,
                                            std::string_view listing_code,
                                            const std::vector<ReplyPath>& reply_paths) {
  if (!result.is_object()) return std::nullopt;
  // Matches worked out earlier are reused when present. A present but empty list means the search
  // was done and found nothing, so it is not run again.
  const std::vector<LanguageMatch> matches =
      text.payment_language ? *text.payment_language : payment_signals_of(text);
  auto explained =
      explain_matches(result, text.sender, expected_senders, matches, listing_code, reply_paths);
  // What the check could not read is said with what it found.
  if (explained) {
    // These notes only accompany an alert. A message cut short or with an unread attachment raises
    // none for that reason alone.
    if (text.seen.cut) explained->reasons.push_back(std::string(NOT_READ_WHOLE));
    for (const std::string& name : text.seen.unread)
      explained->reasons.push_back("Not read: the attachment " + in_quotes(name) +
                                   " (damaged, locked, or larger than this check reads).");
  }
  return explained;
}

std::optional<Alert> classify_alert(const util::Json& result, std::string_view sender,
                                    const std::vector<std::string>& expected_senders,
                                    std::string_view subject, std::string_view body,
                                    std::string_view listing_code,
                                    const std::vector<ReplyPath>& reply_paths) {
  auto explained =
      explain_alert(result, sender, expected_senders, subject, body, listing_code, reply_paths);
  if (!explained) return std::nullopt;
  // The rule and the reasons are dropped; a caller that needs them must use explain_alert.
  return std::move(explained->alert);
}

std::string sender_from_raw(std::string_view raw) {
  // The header value is returned as it stands in the message, or "" when there is no From.
  // Matching it against addresses is left to matching_expected_sender, which normalizes it first.
  return util::mime::Message(raw).header_raw("From").value_or("");
}

std::pair<std::string, std::string> subject_and_body_preview(std::string_view raw,
                                                             std::size_t limit) {
  // The full read is done even though two members are used, so a caller that also needs the sender
  // or the seen text should call read_mail_text once instead.
  MailText text = read_mail_text(raw, limit);
  return {std::move(text.subject), std::move(text.preview)};
}

MailText read_mail_text(std::string_view raw, std::size_t limit,
                        const util::AttachmentBudget& budget) {
  const util::mime::Message message(raw);
  util::mime::TextOptions options;
  options.limit = limit;
  // Read as the person reading the mail sees it: the Subject with its encoded words decoded,
  // and the text of an HTML-only body rather than its markup.
  options.html_fallback = true;
  // The values are given by position, so their order must follow MailText. The last one stays
  // empty, leaving the payment language to be worked out later.
  return {message.header_raw("From").value_or(""), message.subject(), message.body_text(options),
          seen_text(message, budget), std::nullopt};
}

std::optional<std::string> matching_expected_sender(std::string_view sender,
                                                    const std::vector<std::string>& expected) {
  const std::string address = normalize_address(sender);
  const std::size_t at = address.find('@');
  if (address.empty() || at == std::string::npos) return std::nullopt;
  const std::string_view domain = std::string_view(address).substr(at + 1);
  for (const std::string& rule : expected) {
    if (rule.empty()) continue;
    if (rule.front() == '@' && std::string_view(rule).substr(1) == domain) return rule;
    if (rule == address) return rule;
  }
  return std::nullopt;
}

bool is_expected_sender(std::string_view sender, const std::vector<std::string>& expected) {
  return matching_expected_sender(sender, expected).has_value();
}

std::vector<std::string> add_must_seal(const std::vector<std::string>& existing,
                                       std::string_view sender) {
  // Works on a copy, so the caller's list is unchanged. The new sender goes in as given and passes
  // through parse_expected_senders together with the old entries, the result being whatever that
  // returns.
  std::vector<std::string> items(existing);
  items.emplace_back(sender);
  return parse_expected_senders(items);
}

}  // namespace orvane::agent
