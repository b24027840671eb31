// Small text helpers for UTF-8 strings that the other helpers do not cover.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// The first `limit` characters of UTF-8 text (a character being a byte that is not a
// continuation byte, and the continuation bytes after it), so a cut never splits one.
std::string first_chars(std::string_view text, std::size_t limit);

// ---- UTF-8 by code point: the one decoder and encoder every module uses ----

// One character read at a position of UTF-8 text.
struct Utf8Char {
  char32_t code_point = 0xFFFD;  // U+FFFD when the bytes there are not well formed
  std::size_t length = 0;        // bytes of the well-formed sequence; 0 when there is none
  std::size_t bad = 0;           // otherwise the bytes of its broken start, at least one

  bool valid() const { return length > 0; }
  // The bytes to step over to the next character.
  std::size_t size() const { return length > 0 ? length : bad; }
};

// Decodes the character at text[pos] (pos < text.size()) strictly: an overlong form, a
// surrogate (U+D800-U+DFFF), a value beyond U+10FFFF, a sequence cut short and a stray
// continuation byte are all not well formed, and `bad` is then the longest broken start, as
// the usual decoders replace it with one U+FFFD. U+0000 is a character like any other.
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `code_point`; a value that is no character (a surrogate, beyond
// U+10FFFF) is appended as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// UTF-8 text with the marks taken off Latin, Greek and Cyrillic letters ("geändert" reads
// "geandert", "zmieniliśmy" "zmienilismy", "Ł" "L", "ß" "ss", "æ" "ae"), and stray combining
// marks (U+0300-U+036F) dropped, so words match however a writer typed their accents. Other
// scripts (Japanese kana keep their voicing marks) and bytes that are not well formed are kept
// as they are.
struct FoldedText {
  std::string text;
  // Where each byte of `text` came from in the original, plus one entry for the end (the
  // original's size); empty when the folding changed nothing (then every offset is its own).
  std::vector<std::size_t> origin;

  // The original offset of folded offset `at` (at <= text.size()).
  std::size_t original(std::size_t at) const { return origin.empty() ? at : origin[at]; }
};
FoldedText fold_marks(std::string_view text);

// The white space trim_space removes, by code point.
bool is_space_code_point(char32_t c);

}  // namespace orvane::agent::util
