/*
 * Turns a raw message and its verify result into a filing decision. should_file takes three
 * independent readings, the money test over the message text and the seal fact and listing code
 * from the result, and combines them into reasons; one reason is enough to file. Answers from the
 * verify result are reduced to a few fixed words first, so the later comparisons are plain string
 * equality. The only state kept between calls is two compiled digit patterns, built on first use.
 */
#include "agent/vault/vault_policy.hpp"

#include <array>
#include <memory>
#include <new>
#include <stdexcept>

#include "agent/rules/alerts.hpp"
#include "agent/rules/protected_words.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/regex.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

// Searched as substrings of lowercased text, so entries must be lowercase; "remit" also finds
// "remittance".
constexpr std::array<std::string_view, 12> kMoney{
    "invoice", "wire transfer", "wiring", "routing number", "aba ",         "iban",
    "swift",   "payee",         "remit",  "ach ",           "bank account", "account number"};

constexpr std::array<std::string_view, 4> kNewsletter{"unsubscribe", "view in browser",
                                                      "privacy policy", "you are receiving this"};

constexpr std::array<std::string_view, 3> kListingCodes{"listing_matches", "listing_does_not_match",
                                                        "no_listing_for_this_address"};

struct LabelCode {
  std::string_view label;
  std::string_view code;
};
// listing_code trims, lowercases and straightens apostrophes before comparing, so labels here need
// lowercase and a plain '. A final full stop is not stripped, hence the paired rows.
constexpr std::array<LabelCode, 7> kListingLabels{{
    {"listed", "listing_matches"},
    {"listed for this address", "listing_matches"},
    {"listed for this address.", "listing_matches"},
    {"not listed", "no_listing_for_this_address"},
    {"not listed.", "no_listing_for_this_address"},
    {"listing doesn't match this address", "listing_does_not_match"},
    {"listing doesn't match this address.", "listing_does_not_match"},
}};

// A digit run that stands alone: no letter, digit or underscore (in the Unicode sense) directly
// before or after it. Compiled once; the compiled code is shared read-only by every thread.
class DigitRun {
 public:
  explicit DigitRun(const char* pattern) : regex_(pattern, 0, "filing-policy pattern") {}

  // `text` must be valid UTF-8 (the caller decodes leniently first). Any matcher failure other
  // than "no match" (a resource limit on a hostile message) counts as not found: the policy's
  // own tests never fail.
  bool found_in(std::string_view text) const { return regex_.found_in(text); }

 private:
  util::Regex regex_;
};

const DigitRun& account_digits() {
  // The lookarounds stop a match inside a longer run: 18 digits give no match at all, not their
  // first 17. A hyphen is no word character, so "12-345678" matches on 345678.
  static const DigitRun run(R"((?<!\w)\d{6,17}(?!\w))");
  return run;
}

const DigitRun& routing_digits() {
  static const DigitRun run(R"((?<!\w)\d{9}(?!\w))");
  return run;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Verify answers are JSON we do not control: missing or null reads as "", other kinds as their
// JSON text.
std::string member_text(const util::Json& result, const char* name) {
  const auto it = result.find(name);
  if (it == result.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return util::dump_line(*it);
}

// A first member that is present but an empty string also falls through to the second.
std::string first_present(const util::Json& result, const char* first, const char* second) {
  std::string value = member_text(result, first);
  return value.empty() ? member_text(result, second) : value;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is never scanned again. `from`
  // must not be empty, or the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

ORVANE_JSON_FIELDS(FilingDecision, file, reasons, seal, seal_label, listing, listing_label, money)

util::Json FilingDecision::to_json() const { return *this; }

bool looks_money_or_account(std::string_view raw) {
  const std::string text = util::ascii_lower(util::utf8_with_replacement(raw));

  int newsletter = 0;
  for (std::string_view phrase : kNewsletter) newsletter += contains(text, phrase) ? 1 : 0;
  // Runs before the money words, so two newsletter phrases outweigh "iban" or "payee". With
  // "invoice" present the check is passed over, and the loop below then returns true on that same
  // word.
  if (newsletter >= 2 && !contains(text, "invoice")) return false;

  for (std::string_view token : kMoney) {
    if (contains(text, token)) return true;
  }

  // Reads the original bytes, not the lowercased copy, and is reached only when no money word was
  // found.
  const ProtectedWords words = extract_protected_words(raw);
  if (!words.routing.empty() || !words.account.empty() || !words.amount.empty()) return true;

  // Digits alone prove little, so the word must appear too, anywhere in the text: "account
  // 12345678" counts, while "order 12345678" does not without "account" elsewhere.
  if (contains(text, "account") && account_digits().found_in(text)) return true;
  if (contains(text, "routing") && routing_digits().found_in(text)) return true;
  return false;
}

std::string seal_fact(const util::Json& result) {
  if (!result.is_object()) return "no-seal";
  const auto integrity = result.find("integrity_ok");
  // Only a literal JSON false counts as failed integrity; a missing, null or non-boolean member
  // does not.
  const bool integrity_false =
      integrity != result.end() && integrity->is_boolean() && !integrity->get<bool>();
  const std::string signature = util::ascii_lower(member_text(result, "signature"));
  // Tested before looks_sealed, so a failure wins over a claimed seal.
  if (integrity_false || signature == "fail" || signature == "failed" || signature == "invalid")
    return "broken";
  return looks_sealed(result) ? "sealed" : "no-seal";
}

std::string listing_code(const util::Json& result) {
  if (!result.is_object()) return {};
  const std::string code = util::trim_space(first_present(result, "listing_code", "code"));
  for (std::string_view known : kListingCodes) {
    if (code == known) return code;
  }
  // Reached also when a code was given but is unknown. " Not Listed. " becomes "not listed." and
  // yields no_listing_for_this_address. Codes, unlike labels, are compared case-sensitively.
  const std::string label = util::ascii_lower(replace_all(
      util::trim_space(first_present(result, "listing_label", "label")), "\u2019", "'"));
  for (const LabelCode& row : kListingLabels) {
    if (label == row.label) return std::string(row.code);
  }
  return {};
}

std::string seal_label(std::string_view seal) {
  if (seal == "sealed") return "Words match";
  if (seal == "broken") return "Words do not match";
  if (seal == "no-seal") return "No seal";
  return {};
}

std::string listing_label(std::string_view code, const util::Json& result) {
  for (std::string_view known : kListingCodes) {
    if (code == known) return listing_phrase(code);
  }
  // The label is returned as received, so the index can show wording that listing_code did not
  // recognise.
  if (!result.is_object()) return {};
  return first_present(result, "listing_label", "label");
}

FilingDecision should_file(std::string_view raw, const util::Json& result) {
  FilingDecision d;
  d.money = looks_money_or_account(raw);
  d.seal = seal_fact(result);
  const std::string code = listing_code(result);

  if (d.money) d.reasons.emplace_back("money_or_account");
  if (d.seal == "broken") d.reasons.emplace_back("seal_broken");
  if (code == "listing_does_not_match") d.reasons.emplace_back("listing_mismatch");
  // This reason and "sealed" need money as well, so they only add detail to a message already
  // being filed. A sealed, listed message without money gets no reasons and is not filed.
  if (code == "listing_matches" && d.money) d.reasons.emplace_back("listed");
  if (d.seal == "sealed" && d.money) d.reasons.emplace_back("sealed");

  d.file = !d.reasons.empty();
  // no_listing_for_this_address adds no reason but is still recorded here; only an empty code
  // becomes "not_checked".
  d.listing = code.empty() ? "not_checked" : code;
  d.listing_label = listing_label(code, result);
  d.seal_label = seal_label(d.seal);
  return d;
}

}  // namespace orvane::agent
