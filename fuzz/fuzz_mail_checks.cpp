// Every check the watch and the helper run over a whole message, on arbitrary bytes: the MIME
// reading (headers, encoded words, the readable text with and without the HTML fallback), the
// preview, the payment-language and protected-words checks, the filing policy, the alert
// decision, and the helper's envelope and line-end handling. The input is the message, so any
// .eml file is a seed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/autoseal/invoice_gate.hpp"
#include "agent/autoseal/seal.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/rules/alerts.hpp"
#include "agent/rules/consequential.hpp"
#include "agent/rules/protected_words.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"
#include "agent/vault/vault_policy.hpp"
#include "fuzz/support.hpp"

namespace {

using namespace orvane;
namespace mime = agent::util::mime;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// What goes into JSON state files and notices must be UTF-8 as it stands.
void require_utf8(const std::string& text, const char* what) {
  require(agent::util::utf8_with_replacement(text) == text, what);
}

std::size_t code_points(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

const agent::util::Json& verify_answer(bool sealed) {
  static const agent::util::Json good = {
      {"integrity_ok", true}, {"signature", "PASS"}, {"listing", {{"code", "listed"}}}};
  static const agent::util::Json broken = {
      {"integrity_ok", false}, {"sealed", true}, {"listing", {{"code", "mismatch"}}}};
  return sealed ? good : broken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = fuzz::as_text(data, size);

  const mime::Message message(raw);
  const std::string subject = message.subject();
  require_utf8(subject, "subject");
  require_utf8(message.header_decoded("From"), "decoded From");
  const std::string to = message.header_raw("To").value_or("");
  (void)mime::bare_address(to);
  (void)mime::mailbox_addresses(to);
  require_utf8(message.body_text(), "body text");
  mime::TextOptions options;
  options.html_fallback = true;
  options.skip_named_parts = true;
  options.limit = 200;
  const std::string shown = message.body_text(options);
  require_utf8(shown, "body text with the HTML fallback");
  require(code_points(shown) <= options.limit, "body text over its limit");
  options.honour_charset = false;
  require_utf8(message.body_text(options), "body text read as UTF-8");

  const auto [preview_subject, preview] = agent::subject_and_body_preview(raw, 300);
  require(code_points(preview) <= 300, "preview over its limit");
  const std::string sender = agent::sender_from_raw(raw);

  const agent::ProtectedWords words = agent::extract_protected_words(raw);
  (void)agent::preview_lines(words);
  (void)words.to_json().dump();
  (void)agent::looks_invoice(raw);
  const agent::InvoiceGateResult gate = agent::invoice_outbox_gate(raw, "123456789", "Acme Ltd");
  require(gate.block_send == !gate.missing.empty(), "invoice gate block without a reason");

  (void)agent::looks_money_or_account(raw);
  (void)agent::looks_consequential(preview_subject, preview);
  for (const bool sealed : {true, false}) {
    const agent::FilingDecision filing = agent::should_file(raw, verify_answer(sealed));
    require(filing.file == !filing.reasons.empty(), "filing decision without a reason");
    (void)agent::classify_alert(verify_answer(sealed), sender, {"billing@vendor.example"},
                                preview_subject, preview);
  }

  const agent::Envelope envelope = agent::extract_envelope(raw);
  const std::string canonical = agent::canonical_line_ends(raw);
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    if (canonical[i] == '\n') require(i > 0 && canonical[i - 1] == '\r', "bare LF left");
    if (canonical[i] == '\r')
      require(i + 1 < canonical.size() && canonical[i + 1] == '\n', "bare CR left");
  }
  try {
    (void)agent::graph_message(raw, envelope.recipients);
  } catch (const agent::ForwardError&) {
  }
  return 0;
}
