// A user's "not fraud" judgement, and the narrow room it has: it may quiet only the
// payment-language warning, only for the exact sender address judged, and only while that sender's
// mail stays unsealed and unlisted. Every other rule speaks whatever the user said before.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/rules/alerts.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

// Whether `alert` becomes a quiet history row instead of a popup: its rule is the
// payment-language one, the message is unsealed, its listing (the `listing_code` argument, else
// the result's) is empty or "no listing", and the sender's bare address is one of `quiet` exactly.
bool quieted_by_false_alarm(const ExplainedAlert& alert, const util::Json& result,
                            std::string_view sender, const std::vector<std::string>& quiet,
                            std::string_view listing_code = {});

// Whether this verify result shows its sender sealed or listed: a judgement about that sender
// no longer holds once this is seen.
bool ends_false_alarm(const util::Json& result);

// The domain of a bare address (after its last "@"), lower case; "" when there is none.
std::string address_domain(std::string_view address);

}  // namespace orvane::agent
