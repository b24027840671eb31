#include "agent/autoseal/invoice_gate.hpp"

#include <glib.h>

#include <algorithm>
#include <string>

#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {

// The gate that applies: every member, in the order declared.
ORVANE_JSON_FIELDS(InvoiceGateResult, applies, ok, missing, confirm, words, block_send,
                   extra_confirm)

util::Json InvoiceGateResult::to_json() const {
  if (applies) return *this;
  return util::Json{
      {"applies", applies}, {"ok", ok}, {"words", words}, {"confirm", util::Json::array()}};
}

bool looks_invoice(std::string_view raw) {
  // The hint words are ASCII, and neither replacing undecodable bytes nor Unicode lower-casing
  // can produce or remove an ASCII letter next to other ASCII letters, so comparing the ASCII
  // bytes without regard to case finds exactly what decoding the whole message first would find.
  // The message is lower-cased a piece at a time (so a large one is not copied whole) and each
  // piece searched for each hint; consecutive pieces overlap by one byte less than the longest
  // hint, so a hint across their border is still found.
  constexpr std::size_t kPiece = 64 * 1024;
  std::size_t longest = 0;
  for (std::string_view hint : INVOICE_HINTS) longest = std::max(longest, hint.size());
  const std::size_t overlap = longest - 1;
  std::string piece;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t n = std::min(kPiece, raw.size() - at);
    piece.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const char c = raw[at + i];
      piece[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view text(piece);
    for (std::string_view hint : INVOICE_HINTS) {
      if (text.find(hint) != std::string_view::npos) return true;
    }
    if (at + n >= raw.size()) break;
    at += n - overlap;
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
