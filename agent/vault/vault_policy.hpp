// Which received messages the records vault keeps, and how their seal and listing are described
// in its index. Money and account mail is kept; quiet newsletters are not; a broken seal or a
// listing that does not match the sender is always kept. Pure functions: they read the message
// and the verify result and write nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/util/json_text.hpp"

namespace orvane::agent {

// What the filing policy decided for one message.
struct FilingDecision {
  bool file = false;  // true when reasons is not empty
  std::vector<std::string>
      reasons;       // "money_or_account", "seal_broken", "listing_mismatch", "listed", "sealed"
  std::string seal;  // "sealed", "broken" or "no-seal"
  std::string seal_label;  // "Words match", "Words do not match" or "No seal"
  std::string listing;     // a listing code, or "not_checked"
  std::string listing_label;
  bool money = false;

  // The record as a JSON object with the keys in the order above.
  util::Json to_json() const;
  bool operator==(const FilingDecision&) const = default;
};

// `raw`: the message bytes; `result`: the verify result (null when there is none), possibly with
// the listing filled in by the watch. Throws only what extract_protected_words throws.
FilingDecision should_file(std::string_view raw, const util::Json& result);

// Whether the message, headers included, reads like money or account mail.
bool looks_money_or_account(std::string_view raw);

// "broken", "sealed" or "no-seal" (anything that is not an object is "no-seal"); a result that
// claims both a seal and a failure is "broken".
std::string seal_fact(const util::Json& result);

// "listing_matches", "listing_does_not_match", "no_listing_for_this_address", or "" when the
// result names none of them by code or by label.
std::string listing_code(const util::Json& result);

// The index label of a seal fact; "" for any other text.
std::string seal_label(std::string_view seal);

// The listing phrase for a known code; otherwise the result's own listing_label, else its label,
// else "".
std::string listing_label(std::string_view code, const util::Json& result);

}  // namespace orvane::agent
