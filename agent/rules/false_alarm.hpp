// A user's "not fraud" judgement, and the narrow room it has: it may quiet only the
// payment-language warning, only for the exact sender address judged, and only while that sender's
// mail stays unsealed and unlisted. Every other rule speaks whatever the user said before.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/rules/alerts.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

// The message's one sender, in lower case, when its header says it without doubt: exactly one
// From field holding exactly one mailbox (an addr-spec, alone or in angle brackets after a
// display name; comments are passed over and name nobody), its address plain ASCII (a dot-atom
// local part, a host-name domain), and every Sender, Reply-To and Return-Path field the same
// address, once each. Anything else gives nothing: two From fields, two addresses, a group, a
// quoted or non-ASCII address (a look-alike such as the Kelvin sign, which Unicode case folding
// turns into "k"), control bytes (NUL), a reply path to someone else, a header that does not
// parse. `raw` is the message (only its header block is read).
std::optional<std::string> sole_sender(std::string_view raw);

// Whether `alert` becomes a quiet history row instead of a popup: its rule is the
// payment-language one, the message is unsealed, its listing (the `listing_code` argument, else
// the result's) is empty or "no listing", and the message's sole_sender is one of `quiet`
// exactly. `raw` is the message.
bool quieted_by_false_alarm(const ExplainedAlert& alert, const util::Json& result,
                            std::string_view raw, const std::vector<std::string>& quiet,
                            std::string_view listing_code = {});

// Whether this verify result shows its sender sealed or listed: a judgement about that sender
// no longer holds once this is seen.
bool ends_false_alarm(const util::Json& result);

// The domain of a bare address (after its last "@"), lower case; "" when there is none.
std::string address_domain(std::string_view address);

}  // namespace orvane::agent
