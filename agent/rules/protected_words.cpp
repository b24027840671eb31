#include "agent/rules/protected_words.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "agent/rules/error.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/regex.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

// One compiled search. Patterns are compiled once per process (function-local statics below);
// a compiled pattern is read-only and shared by every thread, each match brings its own match
// data.
class Search {
 public:
  explicit Search(const char* pattern, uint32_t extra_options = 0)
      : regex_(pattern, extra_options, "protected-word pattern") {}

  // The text of the leftmost match: capture group 1 when it took part, else the whole match.
  // Nothing when there is no match. Text that is not valid UTF-8 is an error, not a guess.
  std::optional<std::string> first(std::string_view text) const {
    const util::Regex::MatchData data = regex_.new_match_data();
    const int rc = regex_.match(text, 0, 0, data.get());
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw RulesError("Could not search the message: " + util::Regex::error_text(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    if (rc > 1 && ov[2] != PCRE2_UNSET) return std::string(text.substr(ov[2], ov[3] - ov[2]));
    return std::string(text.substr(ov[0], ov[1] - ov[0]));
  }

 private:
  util::Regex regex_;
};

// Money: "$" with digits and commas (and cents when there are exactly two digits after the
// full stop), or a bare figure like 1,250.00 standing as a word. Both alternatives sit in one
// pattern so the leftmost match wins and, at the same place, the first alternative.
//
// The bare figure is written so that only the first possible start inside a run of digits and
// commas is tried: every later start in the same run reaches the same full stop with fewer
// characters, so it cannot succeed where the first failed. Written naively
// (\b\d[\d,]+\.\d{2}\b) the interpreter restarts at every comma of a long "1,1,1,..." run and
// turns quadratic (minutes for 200 KB); the JIT happens to avoid that, but it is not available
// everywhere, and the watch runs this over mail from strangers.
const Search& amount_search() {
  static const Search search(R"(\$\s*[\d,]+(?:\.\d{2})?)"
                             R"(|(?<![\d,])(?>[\d,]*?(?=\b\d))(\d[\d,]++\.\d{2}\b))");
  return search;
}

// A US routing number: exactly nine digits standing as a whole word.
const Search& routing_search() {
  static const Search search(R"(\b\d{9}\b)");
  return search;
}

// "Account"/"acct", optional ":", "#" and white space, then a digit and at least five more
// digits, hyphens or spaces, cut back to end on a word boundary.
const Search& account_search() {
  static const Search search(R"(\b(?:account|acct)[:\s#]*(\d[\d\- ]{5,})\b)", PCRE2_CASELESS);
  return search;
}

// "Payee", "pay to" or "wire to", colons or white space (line breaks too), then the rest of
// that line, 3 to 80 characters.
const Search& payee_search() {
  static const Search search(R"(\b(?:payee|pay to|wire to)[:\s]+([^\n]{3,80}))", PCRE2_CASELESS);
  return search;
}

std::string without_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The account run only ever holds digits, hyphens and ASCII spaces.
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\v') out += ch;
  }
  return out;
}

}  // namespace

util::Json ProtectedWords::to_json() const { return *this; }

ProtectedWords extract_protected_words(std::string_view raw, WordSearches searches) {
  ProtectedWords words;
  // The subject and the body are searched as one text, the subject first, on its own line. The
  // message reads the caller's bytes in place and the body is decoded straight behind the
  // subject, so a large letter's text is held once beside the letter, not three times.
  std::string searched;
  {
    const util::mime::Message message = util::mime::Message::borrowing(raw);
    words.subject = util::trim_space(message.subject());
    // The address is taken from the header as written: decoding first could turn an encoded
    // display name such as "Doe, John" into two addresses.
    if (const auto from = message.header_raw("From")) words.from = util::mime::bare_address(*from);
    if (searches == WordSearches::headers_only) return words;
    util::mime::TextOptions options;
    options.skip_named_parts = true;  // a text/plain attachment is not the letter
    searched = words.subject + "\n";
    message.append_body_text(searched, options);
  }

  if (auto amount = amount_search().first(searched)) words.amount = util::trim_space(*amount);
  if (auto routing = routing_search().first(searched)) words.routing = *routing;
  if (auto account = account_search().first(searched)) words.account = without_spaces(*account);
  if (auto payee = payee_search().first(searched)) words.payee = util::trim_space(*payee);
  return words;
}

std::vector<std::string> preview_lines(const ProtectedWords& words) {
  std::vector<std::string> lines;
  const std::pair<const char*, const std::string*> shown[] = {
      {"subject", &words.subject}, {"payee", &words.payee},     {"amount", &words.amount},
      {"routing", &words.routing}, {"account", &words.account},
  };
  for (const auto& [key, value] : shown) {
    if (!value->empty()) lines.push_back(std::string(key) + ": " + *value);
  }
  lines.push_back(words.confirm.empty() ? std::string(PROTECTED_WORDS_CONFIRM) : words.confirm);
  return lines;
}

}  // namespace orvane::agent
