// What the invoice gate costs an outgoing letter that is not an invoice (most mail): the gate
// on a 10 KB ordinary letter next to reading that letter's subject and sender alone, which the
// record of every sealed letter needs anyway; and next to the whole payment-word extraction the
// gate ran on every letter before it searched only where it applies. A 10 KB invoice shows what
// the gate costs where it does apply.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/autoseal/invoice_gate.hpp"
#include "agent/rules/protected_words.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"

namespace {

using namespace orvane::agent;

std::string letter(const std::string& subject, const std::string& line) {
  std::string raw =
      "From: Alice Vendor <alice@vendor.example>\r\nTo: Buyer Desk <desk@buyer.example>\r\n"
      "Subject: " +
      subject +
      "\r\nMessage-ID: <bench-gate@vendor.example>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  while (raw.size() + line.size() <= 10 * 1024) raw += line;
  return raw;
}

const std::string& ordinary() {
  static const std::string raw =
      letter("Delivery schedule", "The second lorry leaves the yard at seven; $40 for fuel.\r\n");
  return raw;
}

const std::string& invoice() {
  static const std::string raw = letter(
      "Invoice 1042", "Pay to: Acme Corp, account 12-345678, routing 021000021, $1,250.00.\r\n");
  return raw;
}

void BM_InvoiceGateOrdinary10K(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(invoice_outbox_gate(ordinary()));
}
BENCHMARK(BM_InvoiceGateOrdinary10K);

// The subject and sender read from the same letter, as the record of every sealed letter keeps.
void BM_InvoiceGateOrdinary10K_baseline(benchmark::State& state) {
  for (auto _ : state) {
    const util::mime::Message message = util::mime::Message::borrowing(ordinary());
    std::string subject = util::trim_space(message.subject());
    benchmark::DoNotOptimize(subject);
    benchmark::DoNotOptimize(message.header_raw("From"));
  }
}
BENCHMARK(BM_InvoiceGateOrdinary10K_baseline);

// The gate next to the whole extraction: every letter paid for that before the gate searched
// only where it applies (0: the ordinary letter), and an invoice still pays it (1).
const std::string& letter_of(const benchmark::State& state) {
  return state.range(0) == 0 ? ordinary() : invoice();
}

void BM_InvoiceGate10K(benchmark::State& state) {
  const std::string& raw = letter_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(invoice_outbox_gate(raw));
}
BENCHMARK(BM_InvoiceGate10K)->Arg(0)->Arg(1);

void BM_InvoiceGate10K_baseline(benchmark::State& state) {
  const std::string& raw = letter_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(extract_protected_words(raw));
}
BENCHMARK(BM_InvoiceGate10K_baseline)->Arg(0)->Arg(1);

}  // namespace
