// Per-message cost of the watch's reading and classification, next to the cost of merely
// copying the same bytes: a ~100 KB multipart message through sender_from_raw,
// subject_and_body_preview and classify_alert, and the payment-language test on the longest
// text it ever sees (an 8000-character preview with no phrase, where every start is tried).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/rules/alerts.hpp"
#include "agent/rules/consequential.hpp"

namespace {

using orvane::agent::util::Json;

// A realistic large message: an HTML alternative first, then the plain text, then a Base64
// attachment, about 100 KB in all.
std::string make_message() {
  std::string raw =
      "From: \"Accounts Receivable\" <ar@vendor.example>\r\n"
      "To: finance@company.example\r\n"
      "Subject: =?UTF-8?Q?Statement_for_M=C3=A4rz?=\r\n"
      "Message-ID: <bench-1@vendor.example>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "--outer\r\n"
      "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
      "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>\r\n";
  for (int i = 0; i < 400; ++i)
    raw += "<p>Thank you for your order. Your statement is attached below.</p>\r\n";
  raw +=
      "</body></html>\r\n--alt\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  for (int i = 0; i < 300; ++i)
    raw += "Thank you for your order. Your statement for M=C3=A4rz is attached.\r\n";
  raw +=
      "--alt--\r\n--outer\r\nContent-Type: application/pdf; name=statement.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string line =
      "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFIvRmlsdGVyIC9GbGF0ZURlY29kZT4+\r\n";
  while (raw.size() < 100 * 1024) raw += line;
  raw += "--outer--\r\n";
  return raw;
}

const std::string& message() {
  static const std::string raw = make_message();
  return raw;
}

// 8000 characters of ordinary words, none of them a payment phrase but many starting with the
// same letters as one (w, r, i, s, a, b, c, n, u, p, g), so the matcher keeps trying.
const std::string& plain_preview() {
  static const std::string text = [] {
    const std::string words =
        "we ran into some awkward cases around new builds; please go check the under proposals "
        "and give a bit of care, since it is never simple. ";
    std::string out;
    while (out.size() < 8000) out += words;
    out.resize(8000);
    return out;
  }();
  return text;
}

void BM_InboundReadAndClassify(benchmark::State& state) {
  const std::string& raw = message();
  const Json result = {{"sealed", false}, {"listing_code", "no_listing_for_this_address"}};
  const std::vector<std::string> expected = {"@other.example", "billing@elsewhere.example"};
  for (auto _ : state) {
    const std::string sender = orvane::agent::sender_from_raw(raw);
    const auto [subject, preview] = orvane::agent::subject_and_body_preview(raw);
    auto alert = orvane::agent::classify_alert(result, sender, expected, subject, preview);
    benchmark::DoNotOptimize(alert);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_InboundReadAndClassify);

void BM_InboundReadAndClassify_baseline(benchmark::State& state) {
  const std::string& raw = message();
  for (auto _ : state) {
    std::string copy = raw;
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_InboundReadAndClassify_baseline);

void BM_LooksConsequentialNoMatch(benchmark::State& state) {
  const std::string& text = plain_preview();
  bool hit = false;
  for (auto _ : state) {
    hit = orvane::agent::looks_consequential("Statement for March", text);
    benchmark::DoNotOptimize(hit);
  }
  if (hit) state.SkipWithError("the no-match text matched");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LooksConsequentialNoMatch);

void BM_LooksConsequentialNoMatch_baseline(benchmark::State& state) {
  const std::string& text = plain_preview();
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LooksConsequentialNoMatch_baseline);

}  // namespace
