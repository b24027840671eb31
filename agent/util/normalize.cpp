#include "agent/util/normalize.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <memory>

#include "agent/util/text.hpp"

namespace orvane::agent::util {
namespace {

struct SpoofCloser {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// Opened once; a checker that is not changed after opening may be used by many threads.
const USpoofChecker* spoof_checker() {
  static const std::unique_ptr<USpoofChecker, SpoofCloser> checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* opened = uspoof_open(&status);
    if (U_FAILURE(status)) {
      if (opened != nullptr) uspoof_close(opened);
      opened = nullptr;
    }
    return std::unique_ptr<USpoofChecker, SpoofCloser>(opened);
  }();
  return checker.get();
}

bool is_hidden(UChar32 c) { return u_charType(c) == U_FORMAT_CHAR || c == 0x034F; }

// The scripts whose letters stand in for Latin ones in look-alike words.
bool is_lookalike_script(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &status);
  if (U_FAILURE(status)) return false;
  return script == USCRIPT_CYRILLIC || script == USCRIPT_GREEK || script == USCRIPT_ARMENIAN ||
         script == USCRIPT_CHEROKEE;
}

bool is_word_part(UChar32 c) {
  return u_isalpha(c) || u_charType(c) == U_NON_SPACING_MARK ||
         u_charType(c) == U_COMBINING_SPACING_MARK;
}

// The one ASCII letter this character's skeleton is, or 0.
char latin_skeleton(const USpoofChecker* checker, UChar32 c) {
  const icu::UnicodeString one(c);
  icu::UnicodeString skeleton;
  UErrorCode status = U_ZERO_ERROR;
  uspoof_getSkeletonUnicodeString(checker, 0, one, skeleton, &status);
  if (U_FAILURE(status) || skeleton.length() != 1) return 0;
  const char16_t mapped = skeleton.charAt(0);
  // The skeleton writes I, l and 1 alike as "l": a capital that looks like it is an I.
  if (mapped == 'l' && u_isupper(c)) return 'I';
  if ((mapped >= 'a' && mapped <= 'z') || (mapped >= 'A' && mapped <= 'Z'))
    return static_cast<char>(mapped);
  return 0;
}

// Word by word: a word with look-alike letters that all map to Latin letters takes those.
icu::UnicodeString latin_lookalikes(const icu::UnicodeString& text) {
  const USpoofChecker* checker = spoof_checker();
  if (checker == nullptr) return text;
  icu::UnicodeString out;
  int32_t i = 0;
  while (i < text.length()) {
    const UChar32 c = text.char32At(i);
    if (!is_word_part(c)) {
      out.append(c);
      i = text.moveIndex32(i, 1);
      continue;
    }
    int32_t end = i;
    bool lookalike = false;
    while (end < text.length() && is_word_part(text.char32At(end))) {
      lookalike = lookalike || is_lookalike_script(text.char32At(end));
      end = text.moveIndex32(end, 1);
    }
    icu::UnicodeString word;
    text.extract(i, end - i, word);
    if (lookalike) {
      icu::UnicodeString mapped;
      bool all = true;
      for (int32_t k = 0; k < word.length() && all; k = word.moveIndex32(k, 1)) {
        const UChar32 letter = word.char32At(k);
        if (!is_lookalike_script(letter)) {
          mapped.append(letter);
          continue;
        }
        const char latin = latin_skeleton(checker, letter);
        all = latin != 0;
        mapped.append(static_cast<UChar32>(latin));
      }
      if (all) word = mapped;
    }
    out.append(word);
    i = end;
  }
  return out;
}

// An ASCII character that is no part of a word (anything but a letter): the composition has a
// boundary before it and the look-alike words end at it, so the text on either side takes its
// seen form on its own.
bool is_cut(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && !((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'));
}

// The seen form of valid UTF-8, through ICU.
std::string seen_form_of_piece(std::string_view valid) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  icu::UnicodeString visible;
  for (int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
    const UChar32 c = source.char32At(i);
    if (!is_hidden(c)) visible.append(c);
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString composed = visible;
  if (U_SUCCESS(status) && nfkc != nullptr) {
    icu::UnicodeString normalised = nfkc->normalize(visible, status);
    if (U_SUCCESS(status)) composed = normalised;
  }
  std::string out;
  latin_lookalikes(composed).toUTF8String(out);
  return out;
}

}  // namespace

std::string seen_form(std::string_view text) {
  const std::string valid = utf8_with_replacement(text);
  // Piece by piece, each ending before the next ASCII character that is no letter: a piece of
  // ASCII alone is its own seen form (no format characters, nothing to compose, Latin letters
  // only) and is copied; only the pieces with other characters go through ICU. Most mail is
  // mostly ASCII, and ICU's way costs some hundred times a copy.
  std::string out;
  out.reserve(valid.size());
  for (std::size_t start = 0; start < valid.size();) {
    bool ascii = static_cast<unsigned char>(valid[start]) < 0x80;
    std::size_t end = start + 1;
    for (; end < valid.size() && !is_cut(valid[end]); ++end)
      ascii = ascii && static_cast<unsigned char>(valid[end]) < 0x80;
    const std::string_view piece = std::string_view(valid).substr(start, end - start);
    if (ascii)
      out += piece;
    else
      out += seen_form_of_piece(piece);
    start = end;
  }
  return out;
}

}  // namespace orvane::agent::util
