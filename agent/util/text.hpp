// Small text helpers for UTF-8 strings that the other helpers do not cover.
#pragma once

#include <string>
#include <string_view>

namespace orvane::agent::util {

// Removes white space at both ends: ASCII white space (including the separators 0x1C-0x1F)
// and the Unicode spaces and line separators (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). The text in between is left byte for byte, so invalid
// UTF-8 inside it survives untouched.
std::string trim_space(std::string_view text);

// True when `text` is empty or holds only the white space trim_space removes.
bool is_blank(std::string_view text);

// Removes ASCII white space (space, \t, \n, \r, \f, \v) at both ends. For protocol text
// (header values, tokens, addresses, settings words), where only ASCII spaces are padding.
std::string trim_ascii(std::string_view text);

// A-Z to a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Unicode lower case ("ÉCOLE SA" -> "école sa") for valid UTF-8; text that is not valid UTF-8
// keeps its bytes with only A-Z lowered.
std::string lower_text(std::string_view text);

// Text for people (and for the log's rules): valid UTF-8 as it is, every undecodable sequence
// (its longest broken start) as one U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);

}  // namespace orvane::agent::util
