#include "agent/rules/false_alarm.hpp"

#include <algorithm>

#include "agent/rules/addresses.hpp"
#include "agent/settings/expected.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

std::string listing_code_of(const util::Json& result, std::string_view given) {
  if (!given.empty()) return std::string(given);
  if (!result.is_object()) return {};
  const auto it = result.find("listing_code");
  return it != result.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A listing that says anything about the sender (matched or not) means the sender is listed.
bool listed(std::string_view code) {
  return !code.empty() && code != "no_listing_for_this_address";
}

}  // namespace

std::optional<std::string> sole_sender(std::string_view raw) {
  const auto fields = header_fields(raw);
  if (!fields) return std::nullopt;
  const std::optional<std::string> from = from_mailbox(*fields);
  if (!from) return std::nullopt;
  // A reply or a bounce that goes to someone else is how a payment change reaches the fraudster
  // while the From stays the vendor's.
  for (const char* path : {"sender", "reply-to", "return-path"}) {
    int count = 0;
    for (const Field& field : *fields) {
      if (field.name != path) continue;
      if (++count > 1 || one_mailbox(field.value) != from) return std::nullopt;
    }
  }
  return from;
}

bool quieted_by_false_alarm(const ExplainedAlert& alert, const util::Json& result,
                            std::string_view raw, const std::vector<std::string>& quiet,
                            std::string_view listing_code) {
  if (alert.rule != RULE_PAYMENT_LANGUAGE) return false;
  if (looks_sealed(result) || listed(listing_code_of(result, listing_code))) return false;
  const std::optional<std::string> sender = sole_sender(raw);
  if (!sender) return false;
  return std::find(quiet.begin(), quiet.end(), *sender) != quiet.end();
}

bool ends_false_alarm(const util::Json& result) {
  return looks_sealed(result) || listed(listing_code_of(result, {}));
}

// Splits at the last "@"; without one the result is empty.
std::string address_domain(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return {};
  return util::lower_text(address.substr(at + 1));
}

}  // namespace orvane::agent
