/*
 * Compiles a pattern once in the constructor and runs it through match(), which writes only to the
 * match data its caller passes in; found_in() allocates a fresh block per call and reduces the
 * result to yes or no.
 */
#include "agent/util/regex.hpp"

#include <new>
#include <stdexcept>

namespace orvane::agent::util {

Regex::Regex(std::string_view pattern, uint32_t extra_options, std::string_view purpose)
    : pattern_(pattern), options_(extra_options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                        PCRE2_UTF | PCRE2_UCP | extra_options, &error, &offset, nullptr);
  // Throwing here skips the destructor, which is fine because there is no compiled code to free.
  if (code_ == nullptr) {
    throw std::logic_error(std::string(purpose) + " does not compile: " + error_text(error));
  }
  // JIT only speeds matching up; where the platform has none the interpreter answers the same.
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() { pcre2_code_free(code_); }

Regex::MatchData Regex::new_match_data() const {
  MatchData data(pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
  if (!data) throw std::bad_alloc();
  return data;
}

int Regex::match(std::string_view text, std::size_t start, uint32_t options,
                 pcre2_match_data* data) const {
  return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, options,
                     data, nullptr);
}

bool Regex::found_in(std::string_view text) const {
  const MatchData data = new_match_data();
  // Zero and above is a match; all PCRE2 errors are negative, so no match and a failed run both
  // give false.
  return match(text, 0, 0, data.get()) >= 0;
}

std::string Regex::error_text(int code) {
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(code, message, sizeof message);
  return reinterpret_cast<const char*>(message);
}

}  // namespace orvane::agent::util
