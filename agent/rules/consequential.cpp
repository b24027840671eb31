#include "agent/rules/consequential.hpp"

#include <stdexcept>
#include <string>

#include "agent/util/regex.hpp"

namespace orvane::agent {
namespace {

// Each phrase starts at a word start and ends at a word end. A gap ("change ... account") may
// hold any characters, line breaks included, up to the stated length. "pay" at the end of
// row 15 may close a longer word (prepay) but may not open one (payment), so it has no word
// start of its own.
constexpr std::string_view kPattern = R"(\b(?:)"
                                      R"(wire(?:\s+transfer)?)"
                                      R"(|wiring)"
                                      R"(|routing\s+number)"
                                      R"(|iban)"
                                      R"(|swift)"
                                      R"(|account\s+number)"
                                      R"(|bank\s+account)"
                                      R"(|change.{0,40}account)"
                                      R"(|new\s+account)"
                                      R"(|update.{0,40}payment)"
                                      R"(|payment\s+instruction)"
                                      R"(|beneficiary)"
                                      R"(|w-?9)"
                                      R"(|gift\s+cards?)"
                                      R"(|invoice.{0,80}pay)"
                                      R"()\b)";

// CASELESS and DOTALL for the phrases; MATCH_INVALID_UTF: a stray byte in mail text must not
// turn the test into an error.
const util::Regex& matcher() {
  static const util::Regex instance(kPattern,
                                    PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF,
                                    "payment-language pattern");
  return instance;
}

}  // namespace

bool looks_consequential(std::string_view subject, std::string_view body) {
  std::string text;
  text.reserve(subject.size() + 1 + body.size());
  text.append(subject).append("\n").append(body);
  // Blank text cannot hold a phrase, so it needs no separate test: every phrase has letters.
  // A matcher error (a resource limit) reads as no match: this test only decides whether to warn.
  return matcher().found_in(text);
}

}  // namespace orvane::agent
