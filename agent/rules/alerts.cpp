#include "agent/rules/alerts.hpp"

#include <algorithm>
#include <array>

#include "agent/rules/consequential.hpp"
#include "agent/settings/expected.hpp"
#include "agent/util/mime.hpp"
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

std::string upper_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return text;
}

bool is_literal(const util::Json& result, const char* name, bool value) {
  const auto it = result.find(name);
  return it != result.end() && it->is_boolean() && it->get<bool>() == value;
}

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& options) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

constexpr std::array<std::string_view, 3> kBrokenSignatures{"FAIL", "FAILED", "INVALID"};
constexpr std::array<std::string_view, 3> kGoodSignatures{"OK", "PASS", "VALID"};
constexpr std::array<std::string_view, 3> kAlertStates{"revoked", "terminated", "compromised"};
constexpr std::array<std::string_view, 2> kWarnStates{"suspended", "expired"};

constexpr std::string_view kCallKnownPerson = "Call the person you already know.";

}  // namespace

util::Json Alert::to_json() const {
  util::Json out = util::Json::object();
  out["level"] = level;
  out["title"] = title;
  out["body"] = body;
  return out;
}

std::string listing_phrase(std::string_view code) {
  if (code == "listing_matches") return std::string(LISTED);
  if (code == "no_listing_for_this_address") return std::string(NOT_LISTED);
  if (code == "listing_does_not_match") return std::string(LISTING_MISMATCH);
  return {};
}

bool looks_sealed(const util::Json& result) {
  if (!result.is_object()) return false;
  if (is_literal(result, "integrity_ok", true)) return true;
  if (one_of(upper_ascii(member_text(result, "signature")), kGoodSignatures)) return true;
  return is_literal(result, "sealed", true);
}

std::optional<Alert> classify_alert(const util::Json& result, std::string_view sender,
                                    const std::vector<std::string>& expected_senders,
                                    std::string_view subject, std::string_view body,
                                    std::string_view listing_code) {
  if (!result.is_object()) return std::nullopt;

  const std::string code =
      listing_code.empty() ? member_text(result, "listing_code") : std::string(listing_code);
  const std::string phrase = listing_phrase(code);
  const std::string signature = upper_ascii(member_text(result, "signature"));
  const std::string replay = upper_ascii(member_text(result, "replay"));
  std::string state = member_text(result, "current_status");
  if (state.empty()) state = member_text(result, "vsn_status");
  state = util::lower_text(state);

  if (code == "listing_does_not_match") {
    return Alert{
        "alert", "Orvane: listing doesn\u2019t match this address",
        phrase + " Do not change payment details from this email. Call a number you already have."};
  }
  if (is_literal(result, "integrity_ok", false) || one_of(signature, kBrokenSignatures)) {
    return Alert{"alert", "Orvane: protected parts do not match",
                 "This message has a Orvane seal, but the protected parts no longer match or the "
                 "signature is not valid. Do not change payment details from this email. " +
                     std::string(kCallKnownPerson)};
  }
  if (replay == "SUSPECTED_REPLAY") {
    return Alert{
        "alert", "Orvane: suspected replay",
        "This sealed message looks like a reuse. Do not treat it as a fresh instruction. " +
            std::string(kCallKnownPerson)};
  }
  if (one_of(state, kAlertStates)) {
    return Alert{"alert", "Orvane: sender binding is " + state,
                 "The sender/key binding is recorded as " + state +
                     ". Do not act on payment changes in this message. " +
                     std::string(kCallKnownPerson)};
  }
  if (one_of(state, kWarnStates)) {
    return Alert{"warn", "Orvane: sender binding is " + state,
                 "The sender/key binding is recorded as " + state +
                     ". Use a known callback before you act."};
  }

  // From here on only unsealed mail speaks.
  if (looks_sealed(result)) return std::nullopt;
  if (is_expected_sender(sender, expected_senders)) {
    return Alert{
        "alert", "Orvane: expected sender has no seal",
        "This mailbox expects a seal from this sender. This message has none. Do not change "
        "payment details from this email. " +
            std::string(kCallKnownPerson)};
  }
  if (looks_consequential(subject, body)) {
    std::string text =
        "This looks like a payment or account-change instruction and it is not sealed. Call a "
        "number "
        "you already have. Do not use a number from this email.";
    if (!phrase.empty()) text += " " + phrase;
    return Alert{"warn", "Orvane: payment or account change, no seal", std::move(text)};
  }
  return std::nullopt;
}

std::string sender_from_raw(std::string_view raw) {
  return util::mime::Message(raw).header_raw("From").value_or("");
}

std::pair<std::string, std::string> subject_and_body_preview(std::string_view raw,
                                                             std::size_t limit) {
  const util::mime::Message message(raw);
  util::mime::TextOptions options;
  options.limit = limit;
  // Read as the person reading the mail sees it: the Subject with its encoded words decoded,
  // and the text of an HTML-only body rather than its markup.
  options.html_fallback = true;
  return {message.subject(), message.body_text(options)};
}

bool is_expected_sender(std::string_view sender, const std::vector<std::string>& expected) {
  const std::string address = normalize_address(sender);
  const std::size_t at = address.find('@');
  if (address.empty() || at == std::string::npos) return false;
  const std::string_view domain = std::string_view(address).substr(at + 1);
  for (const std::string& rule : expected) {
    if (rule.empty()) continue;
    if (rule.front() == '@' && std::string_view(rule).substr(1) == domain) return true;
    if (rule == address) return true;
  }
  return false;
}

std::vector<std::string> add_must_seal(const std::vector<std::string>& existing,
                                       std::string_view sender) {
  std::vector<std::string> items(existing);
  items.emplace_back(sender);
  return parse_expected_senders(items);
}

}  // namespace orvane::agent
