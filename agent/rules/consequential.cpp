#include "agent/rules/consequential.hpp"

#include <algorithm>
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

std::string joined(std::string_view subject, std::string_view body) {
  std::string text;
  text.reserve(subject.size() + 1 + body.size());
  text.append(subject).append("\n").append(body);
  return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The text on one line: every run of ASCII white space becomes one space, ends trimmed.
std::string one_line(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (is_blank(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// Moves `at` back over `words` words (stopping at `floor`), or forward up to `ceiling`.
std::size_t words_before(std::string_view text, std::size_t at, std::size_t floor,
                         std::size_t words) {
  for (std::size_t n = 0; n < words && at > floor; ++n) {
    while (at > floor && is_blank(text[at - 1])) --at;
    while (at > floor && !is_blank(text[at - 1])) --at;
  }
  return at;
}

std::size_t words_after(std::string_view text, std::size_t at, std::size_t ceiling,
                        std::size_t words) {
  for (std::size_t n = 0; n < words && at < ceiling; ++n) {
    while (at < ceiling && is_blank(text[at])) ++at;
    while (at < ceiling && !is_blank(text[at])) ++at;
  }
  return at;
}

// At most `limit` bytes, cut where a UTF-8 character starts.
std::string capped(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

}  // namespace

bool looks_consequential(std::string_view subject, std::string_view body) {
  // Blank text cannot hold a phrase, so it needs no separate test: every phrase has letters.
  // A matcher error (a resource limit) reads as no match: this test only decides whether to warn.
  return matcher().found_in(joined(subject, body));
}

std::vector<std::pair<std::size_t, std::size_t>> consequential_spans(std::string_view text,
                                                                     std::size_t limit) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  auto data = matcher().new_match_data();
  std::size_t start = 0;
  while (found.size() < limit && start <= text.size()) {
    if (matcher().match(text, start, 0, data.get()) < 0) break;
    const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data.get());
    found.emplace_back(span[0], span[1]);
    start = span[1] > span[0] ? span[1] : span[1] + 1;
  }
  return found;
}

std::vector<LanguageMatch> consequential_matches(std::string_view subject, std::string_view body,
                                                 std::size_t limit) {
  std::vector<LanguageMatch> found;
  const std::string text = joined(subject, body);
  for (const auto& [begin, end] : consequential_spans(text, limit))
    found.push_back(language_match(text, subject.size(), begin, end));
  return found;
}

LanguageMatch language_match(std::string_view text, std::size_t subject_size, std::size_t begin,
                             std::size_t end) {
  // Context stays on the side of the match it starts in: a subject excerpt never runs into
  // the body's first words, nor a body excerpt back into the subject.
  const bool in_subject = begin < subject_size;
  const std::size_t floor = in_subject ? 0 : std::min(text.size(), subject_size + 1);
  const std::size_t ceiling = in_subject ? subject_size : text.size();
  const std::size_t from = words_before(text, begin, floor, EXCERPT_WORDS);
  const std::size_t stop = std::max(ceiling, end);
  const std::size_t to = words_after(text, end, stop, EXCERPT_WORDS);
  std::string excerpt = one_line(text.substr(from, to - from));
  if (from > floor) excerpt = "..." + excerpt;
  if (to < stop) excerpt += "...";
  return LanguageMatch{in_subject ? "subject" : "body",
                       capped(one_line(text.substr(begin, end - begin)), EXCERPT_LIMIT),
                       capped(std::move(excerpt), EXCERPT_LIMIT)};
}

}  // namespace orvane::agent
