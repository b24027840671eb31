// The invoice outbox gate: whether an outgoing message looks like an invoice or wire
// instruction and, if so, whether it may leave. A message that looks like one and has no
// subject is blocked; when the previous account number or payee is known, a change of either
// asks for an extra confirmation. Pure: reads only the message.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "agent/rules/protected_words.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

// Plain lower-case substrings; they also count inside longer words (wireless, accountant).
inline constexpr std::array<std::string_view, 5> INVOICE_HINTS = {"invoice", "wire", "routing",
                                                                  "wiring", "account"};

struct InvoiceGateResult {
  bool applies = false;
  bool ok = true;                    // missing and confirm both empty
  std::vector<std::string> missing;  // "subject" when the subject is empty
  std::vector<std::string> confirm;  // "account_change", "payee_change"
  ProtectedWords words;
  bool block_send = false;     // missing is not empty
  bool extra_confirm = false;  // confirm is not empty

  // The result as JSON: applies, ok, words, confirm when the gate does not apply; applies, ok,
  // missing, confirm, words, block_send, extra_confirm when it does.
  util::Json to_json() const;
};

// True when any hint word occurs in the raw message, headers included, in any letter case.
// Encoded bodies are searched as they stand.
bool looks_invoice(std::string_view raw);

// `last_account` and `last_payee`: the account number and payee of the previous such message,
// empty when unknown. The words' amount, routing, account and payee are searched for only when
// the gate applies (empty otherwise); subject and sender always. Throws RulesError when a
// search cannot run.
InvoiceGateResult invoice_outbox_gate(std::string_view raw, std::string_view last_account = {},
                                      std::string_view last_payee = {});

}  // namespace orvane::agent
