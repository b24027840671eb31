#include "agent/autoseal/invoice_gate.hpp"

#include <glib.h>

#include <algorithm>

#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {

util::Json InvoiceGateResult::to_json() const {
  util::Json out = util::Json::object();
  out["applies"] = applies;
  out["ok"] = ok;
  if (!applies) {
    out["words"] = words.to_json();
    out["confirm"] = util::Json::array();
    return out;
  }
  out["missing"] = missing;
  out["confirm"] = confirm;
  out["words"] = words.to_json();
  out["block_send"] = block_send;
  out["extra_confirm"] = extra_confirm;
  return out;
}

bool looks_invoice(std::string_view raw) {
  // The hint words are ASCII, and neither replacing undecodable bytes nor Unicode lower-casing
  // can produce or remove an ASCII letter next to other ASCII letters, so comparing the ASCII
  // bytes without regard to case finds exactly what decoding the whole message first would find
  // (and holds no lower-cased copy of a large message).
  const auto same = [](char c, char lower_hint) {
    return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower_hint;
  };
  for (std::string_view hint : INVOICE_HINTS) {
    if (std::search(raw.begin(), raw.end(), hint.begin(), hint.end(), same) != raw.end())
      return true;
  }
  return false;
}

InvoiceGateResult invoice_outbox_gate(std::string_view raw, std::string_view last_account,
                                      std::string_view last_payee) {
  InvoiceGateResult result;
  // The message is read for every letter (its subject and sender go into the record either
  // way); the body is decoded and searched for the payment words only where the gate applies,
  // since only there does anything depend on them. Where it applies, a search that cannot run
  // fails the gate and so refuses the message.
  result.applies = looks_invoice(raw);
  result.words =
      extract_protected_words(raw, result.applies ? WordSearches::all : WordSearches::headers_only);
  if (!result.applies) return result;

  if (result.words.subject.empty()) result.missing.push_back("subject");
  const std::string& account = result.words.account;
  if (!last_account.empty() && !account.empty() && account != last_account) {
    result.confirm.push_back("account_change");
  }
  const std::string& payee = result.words.payee;
  if (!last_payee.empty() && !payee.empty() &&
      util::lower_text(payee) != util::lower_text(last_payee)) {
    result.confirm.push_back("payee_change");
  }
  result.block_send = !result.missing.empty();
  result.extra_confirm = !result.confirm.empty();
  result.ok = result.missing.empty() && result.confirm.empty();
  return result;
}

}  // namespace orvane::agent
