// One PCRE2 pattern, compiled once with Unicode rules (UTF + UCP, so \s, \b, \d and case
// folding mean what they mean in Unicode) and JIT-compiled where the platform supports it. The
// compiled code is read-only after construction, so one instance is shared by every thread;
// each match brings its own match data.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::agent::util {

class Regex {
 public:
  using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

  // Throws std::logic_error naming `purpose` when the pattern does not compile: our patterns are
  // constants, so that is a programming error.
  Regex(std::string_view pattern, uint32_t extra_options, std::string_view purpose);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Match data sized for this pattern (throws std::bad_alloc).
  MatchData new_match_data() const;

  // pcre2_match from `start`: >= 0 on a match, PCRE2_ERROR_NOMATCH, or another PCRE2 error.
  int match(std::string_view text, std::size_t start, uint32_t options,
            pcre2_match_data* data) const;

  // Whether the pattern matches anywhere; a matcher error (a resource limit) counts as no match.
  bool found_in(std::string_view text) const;

  // The source and the options it was compiled with (beside PCRE2_UTF | PCRE2_UCP).
  const std::string& pattern() const { return pattern_; }
  uint32_t options() const { return options_; }

  // PCRE2's text for an error code.
  static std::string error_text(int code);

 private:
  pcre2_code* code_ = nullptr;
  std::string pattern_;
  uint32_t options_ = 0;
};

}  // namespace orvane::agent::util
