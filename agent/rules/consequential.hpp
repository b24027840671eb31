// Payment and account-change language: the words that make unsealed mail worth a warning.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::agent {

// True when the subject or the body preview holds payment or account-change language (wire
// transfers, bank or routing details, changed accounts or payment instructions, W-9 requests,
// gift cards, invoices to pay). Letters are compared without regard to case, every phrase must
// stand as whole words, and white space includes the Unicode spaces (e.g. U+00A0). Text that is
// empty or only white space is never consequential. Both arguments are UTF-8.
bool looks_consequential(std::string_view subject, std::string_view body);

// One place where that language was found, for the reason shown with a warning.
struct LanguageMatch {
  std::string where;    // "subject" or "body": where the match starts
  std::string words;    // the matched text, white space runs made one space
  std::string excerpt;  // the match with up to EXCERPT_WORDS words either side, on one line
  bool operator==(const LanguageMatch&) const = default;
};

inline constexpr std::size_t EXCERPT_WORDS = 4;
// An excerpt never holds more than this many bytes (cut at a character boundary, "..." added):
// the history keeps excerpts, never the message text itself.
inline constexpr std::size_t EXCERPT_LIMIT = 160;

// The first `limit` matches of the same language, in text order (subject first). Empty exactly
// when looks_consequential is false.
std::vector<LanguageMatch> consequential_matches(std::string_view subject, std::string_view body,
                                                 std::size_t limit = 3);

// Where the same language stands in `text` (subject, line break, body), as [begin, end) byte
// spans in text order, at most `limit` of them.
std::vector<std::pair<std::size_t, std::size_t>> consequential_spans(std::string_view text,
                                                                     std::size_t limit);

// The match text[begin, end) as a LanguageMatch, where `text` is the subject (its first
// `subject_size` bytes), a line break and the body.
LanguageMatch language_match(std::string_view text, std::size_t subject_size, std::size_t begin,
                             std::size_t end);

}  // namespace orvane::agent
