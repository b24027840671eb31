#include "agent/consequential.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>
#include <string>

namespace orvane::agent {
namespace {

// Each phrase starts at a word start and ends at a word end. A gap ("change ... account") may
// hold any characters, line breaks included, up to the stated length. "pay" at the end of
// row 15 may close a longer word (prepay) but may not open one (payment), so it has no word
// start of its own.
constexpr std::string_view kPattern =
    R"(\b(?:)"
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

// Compiled once for the process and shared read-only by every thread; each match brings its
// own match data.
class Matcher {
 public:
  Matcher() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // UTF + UCP: \s, \b and case folding follow Unicode, not just ASCII. MATCH_INVALID_UTF: a
    // stray byte in mail text must not turn the test into an error.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF,
                          &error, &offset, nullptr);
    if (code_ == nullptr) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      throw std::logic_error("payment-language pattern: " + std::string(reinterpret_cast<char*>(message)));
    }
    // Without JIT support (some platforms) the interpreter runs the same pattern.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Matcher() { pcre2_code_free(code_); }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  bool matches(std::string_view text) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    // Errors (resource limits) read as no match: this test only decides whether to warn.
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

const Matcher& matcher() {
  static const Matcher instance;
  return instance;
}

}  // namespace

bool looks_consequential(std::string_view subject, std::string_view body) {
  std::string text;
  text.reserve(subject.size() + 1 + body.size());
  text.append(subject).append("\n").append(body);
  // Blank text cannot hold a phrase, so it needs no separate test: every phrase has letters.
  return matcher().matches(text);
}

}  // namespace orvane::agent
