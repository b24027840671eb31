/*
 * Trims, cuts, lowers, repairs and folds UTF-8 text without assuming that it is well formed.
 * decode_utf8 does the strict reading for trim_space, utf8_with_replacement and fold_marks: it
 * reports either a valid character or the length of a broken start, and both are at least one
 * byte, so loops that step by them always end. first_chars, trim_ascii and ascii_lower look at
 * bytes alone, while lower_text leaves Unicode case to GLib. No state is kept between calls.
 */
#include "agent/util/text.hpp"

#include <glib.h>

#include <cstddef>
#include <memory>

namespace orvane::agent::util {
namespace {

// Start of the last character before `end`: at most three continuation bytes back.
std::size_t last_start(std::string_view s, std::size_t end) {
  // Needs end > 0, or the subtraction wraps around. For "aé" (61 C3 A9) and end 3, pos goes from 2
  // to 1 and stops there, because C3 is no continuation byte.
  std::size_t pos = end - 1;
  while (pos > 0 && end - pos < 4 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

bool is_space_code_point(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

Utf8Char decode_utf8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  Utf8Char out;
  out.bad = 1;
  if (lead < 0x80) {
    out.code_point = lead;
    out.length = 1;
    return out;
  }
  // The well-formed sequences (Unicode's table 3-7): the second byte's range shuts out the
  // overlong forms, the surrogates and what lies beyond U+10FFFF.
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return out;
  }
  // bad grows with each accepted byte and is returned as it stands on a failure. E2 82 41 fails at
  // k = 2 with bad 2, so 41 is read next as a character of its own; E0 80 fails at k = 1 with bad
  // 1.
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return out;
    const unsigned char c = byte(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return out;
    out.bad = k + 1;
  }
  // Well formed, so GLib reads the value as we would.
  out.code_point = g_utf8_get_char(s.data() + i);
  out.length = need + 1;
  out.bad = 0;
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (!g_unichar_validate(code_point)) code_point = 0xFFFD;
  // g_unichar_to_utf8 may write up to six bytes and adds no terminator, so its return value
  // decides how many are appended.
  char bytes[6];
  out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(code_point, bytes)));
}

std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut waits for the start of the character after the limit. "aéb" with limit 2 returns at
    // i = 3, which keeps both bytes of "é".
    if (chars == limit) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

std::string trim_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8(text, begin);
    if (!c.valid() || !is_space_code_point(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = last_start(text, end);
    const Utf8Char c = decode_utf8(text, start);
    // The length check keeps broken tails. For 20 80, last_start steps back to the space, but its
    // one byte ends at 1 and not at 2, so nothing is cut and the stray 80 stays.
    if (!c.valid() || start + c.length != end || !is_space_code_point(c.code_point)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

bool is_blank(std::string_view text) { return trim_space(text).empty(); }

std::string trim_ascii(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string lower_text(std::string_view text) {
  // g_utf8_validate with a length also rejects a zero byte, so text holding U+0000 takes the ASCII
  // path too.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return ascii_lower(text);
  }
  std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
  return std::string(lowered.get());
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.valid()) {
      out.append(bytes.substr(i, c.length));
    } else {
      // One replacement character per broken start, as the usual decoders do.
      out += "\xEF\xBF\xBD";
    }
    i += c.size();
  }
  return out;
}

namespace {

// Letters that carry their mark in their shape and so have no decomposition.
std::string_view unmarked_spelling(char32_t c) {
  switch (c) {
    case U'\u0141':
      return "L";  // Ł
    case U'\u0142':
      return "l";  // ł
    case U'\u00D8':
      return "O";  // Ø
    case U'\u00F8':
      return "o";  // ø
    case U'\u0110':
      return "D";  // Đ
    case U'\u0111':
      return "d";  // đ
    case U'\u00DF':
      return "ss";  // ß
    case U'\u1E9E':
      return "SS";  // ẞ
    case U'\u00C6':
      return "AE";  // Æ
    case U'\u00E6':
      return "ae";  // æ
    case U'\u0152':
      return "OE";  // Œ
    case U'\u0153':
      return "oe";  // œ
    case U'\u0131':
      return "i";  // dotless ı
    default:
      return {};
  }
}

// Latin, Greek and Cyrillic up to U+052F, then the additional Latin and extended Greek blocks.
// Kana lie outside, which is why their voicing marks stay.
bool folds(char32_t c) { return c < 0x0530 || (c >= 0x1E00 && c < 0x2000); }

}  // namespace

FoldedText fold_marks(std::string_view text) {
  FoldedText out;
  std::size_t first = 0;
  while (first < text.size() && static_cast<unsigned char>(text[first]) < 0x80) ++first;
  // Pure ASCII leaves origin empty, and original() then returns offsets unchanged.
  if (first == text.size()) {
    out.text.assign(text);
    return out;
  }
  out.text.reserve(text.size());
  out.origin.reserve(text.size() + 1);
  out.text.assign(text.substr(0, first));
  for (std::size_t i = 0; i < first; ++i) out.origin.push_back(i);
  const auto keep = [&](std::string_view bytes, std::size_t from) {
    out.text.append(bytes);
    // Each output byte gets the offset where its source character starts, so "ß" at 0 gives "ss"
    // with origins 0, 0.
    out.origin.insert(out.origin.end(), bytes.size(), from);
  };
  for (std::size_t i = first; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    const std::string_view bytes = text.substr(i, c.size());
    if (!c.valid() || c.code_point < 0x80 || !folds(c.code_point)) {
      keep(bytes, i);
    } else if (c.code_point >= 0x0300 && c.code_point < 0x0370) {
      // A combining mark on its own: dropped.
    } else if (const std::string_view plain = unmarked_spelling(c.code_point); !plain.empty()) {
      keep(plain, i);
    } else {
      gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
      const gsize n = g_unichar_fully_decompose(static_cast<gunichar>(c.code_point), FALSE, parts,
                                                G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
      // A letter is folded only if its base lies in the folded ranges and everything after it is a
      // mark. U+1EBF becomes e, U+0302, U+0301 and leaves "e"; a character with no decomposition
      // has n = 1 and is kept.
      bool marks_only = n > 1 && folds(parts[0]);
      for (gsize k = 1; k < n && marks_only; ++k) marks_only = g_unichar_ismark(parts[k]);
      if (marks_only) {
        const std::size_t before = out.text.size();
        append_utf8(out.text, parts[0]);
        out.origin.insert(out.origin.end(), out.text.size() - before, i);
      } else {
        keep(bytes, i);
      }
    }
    i += c.size();
  }
  // The end entry makes original(text.size()) valid. "Łé" folds to "Le" with origins 0, 2, 4.
  out.origin.push_back(text.size());
  return out;
}

}  // namespace orvane::agent::util
