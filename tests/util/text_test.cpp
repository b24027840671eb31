#include "agent/util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::agent::util {
namespace {

// The one decoder, by the cases a hostile sender writes: every malformed form is not a character,
// and `bad` is the longest broken start (so a replacement takes just that and no more).
TEST(Utf8Decoder, ReadsWellFormedTextAndNothingElse) {
  struct Case {
    const char* what;
    std::string bytes;
    char32_t code_point;  // U+FFFD when not well formed
    std::size_t length;   // 0 when not well formed
    std::size_t bad;
  };
  const Case cases[] = {
      {"ASCII", "A", U'A', 1, 0},
      {"NUL is a character", std::string(1, '\0'), 0, 1, 0},
      {"two bytes", "\xC3\xA9", 0xE9, 2, 0},
      {"three bytes", "\xE2\x80\xAF", 0x202F, 3, 0},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, 0},
      {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 0},
      {"lowest of three", "\xE0\xA0\x80", 0x800, 3, 0},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, 0},
      // Overlong forms: a shorter one exists.
      {"overlong space, two bytes", "\xC0\xA0", 0xFFFD, 0, 1},
      {"overlong quote, two bytes", "\xC1\xBF", 0xFFFD, 0, 1},
      {"overlong, three bytes", "\xE0\x80\xA0", 0xFFFD, 0, 1},
      {"overlong, four bytes", "\xF0\x80\x80\xA0", 0xFFFD, 0, 1},
      // Surrogates are no characters.
      {"high surrogate", "\xED\xA0\x80", 0xFFFD, 0, 1},
      {"low surrogate", "\xED\xBF\xBF", 0xFFFD, 0, 1},
      // Beyond U+10FFFF.
      {"U+110000", "\xF4\x90\x80\x80", 0xFFFD, 0, 1},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", 0xFFFD, 0, 1},
      {"0xFF", "\xFF", 0xFFFD, 0, 1},
      // Cut short: the start that was there is one broken piece.
      {"two of three", "\xE2\x80", 0xFFFD, 0, 2},
      {"three of four", "\xF0\x9F\x98", 0xFFFD, 0, 3},
      {"lead then ASCII",
       "\xE2\x80"
       "A",
       0xFFFD, 0, 2},
      {"lead alone", "\xC3", 0xFFFD, 0, 1},
      {"stray continuation", "\x80", 0xFFFD, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Utf8Char got = decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.code_point, c.code_point);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid(), c.length > 0);
    if (c.length == 0) {
      EXPECT_EQ(got.bad, c.bad);
    }
    EXPECT_EQ(got.size(), c.length > 0 ? c.length : c.bad);

    // The readers on top of it agree: a broken start becomes one U+FFFD, nothing else changes.
    const std::string replaced = utf8_with_replacement(c.bytes);
    if (c.length == c.bytes.size()) {
      EXPECT_EQ(replaced, c.bytes);
    } else {
      EXPECT_EQ(replaced.substr(0, 3), "\xEF\xBF\xBD");
    }
  }
  // In the middle of text, at the position asked for.
  const std::string text = "a\xC3\xA9z";
  EXPECT_EQ(decode_utf8(text, 1).code_point, 0xE9u);
  EXPECT_FALSE(decode_utf8(text, 2).valid()) << "a continuation byte starts nothing";
  EXPECT_EQ(utf8_with_replacement("ok\xE2\x80\xF0\x9F\x98\x80\xC0\xA0!"),
            "ok\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD!");
}

TEST(Utf8Encoder, WritesEveryCharacterAndOnlyCharacters) {
  for (const char32_t cp : {char32_t{0x41}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF},
                            char32_t{0x800}, char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0xFFFD},
                            char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string out;
    append_utf8(out, cp);
    const Utf8Char back = decode_utf8(out, 0);
    EXPECT_TRUE(back.valid()) << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(back.code_point, cp) << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(back.length, out.size());
  }
  for (const char32_t none :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string out = "x";
    append_utf8(out, none);
    EXPECT_EQ(out, "x\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(none);
  }
}

TEST(TextTrim, RemovesWhiteSpaceOfEveryKindAndLeavesBrokenBytesAlone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b  ", "a b"},
      {"\t\r\n\f\va\x1F", "a"},
      {"\xC2\xA0"
       "a\xE3\x80\x80",
       "a"},  // no-break and ideographic spaces
      {"\xE2\x80\xA8"
       "a\xE2\x80\xAF\xC2\x85",
       "a"},
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // a zero-width space is no white space
      // Broken bytes are never read as spaces, at either end, however they look.
      {"\xC0\xA0"
       "a\xC0\xA0",
       "\xC0\xA0"
       "a\xC0\xA0"},
      {" \xC2", "\xC2"},
      {"\xA0 a", "\xA0 a"},
      {"a\xF0\x9F\x98\x80 ", "a\xF0\x9F\x98\x80"},
      {" \xC2\xA0 ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(trim_space(in), out) << in;
    EXPECT_EQ(is_blank(in), out.empty()) << in;
  }
  EXPECT_EQ(trim_ascii(" \t\xC2\xA0x\r\n"), "\xC2\xA0x");
  EXPECT_EQ(ascii_lower("\xC3\x89"
                        "COLE SA"),
            "\xC3\x89"
            "cole sa");
  EXPECT_EQ(lower_text("\xC3\x89"
                       "COLE SA"),
            "\xC3\xA9"
            "cole sa");
}

TEST(TextCut, FirstCharsNeverSplitsOne) {
  EXPECT_EQ(first_chars("abc", 2), "ab");
  EXPECT_EQ(first_chars("\xC3\xA9\xF0\x9F\x98\x80z", 2), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(first_chars("\xC3\xA9", 0), "");
  EXPECT_EQ(first_chars("short", 10), "short");
}

// Marks come off Latin, Greek and Cyrillic letters; every folded byte knows where it came
// from, so a match on the folded text quotes the original.
TEST(FoldMarks, TakesMarksOffLettersAndKeepsTheWayBack) {
  struct Case {
    const char* name;
    std::string text;
    std::string folded;
  };
  const Case cases[] = {
      {"German umlauts and sharp s", "Gro\u00DFe \u00C4nderung gepr\u00FCft",
       "Grosse Anderung gepruft"},
      {"Polish", "zmienili\u015Bmy \u0141\u00F3d\u017A", "zmienilismy Lodz"},
      {"French and Spanish", "\u00E9t\u00E9 a\u00F1o c\u0153ur", "ete ano coeur"},
      {"a stray combining mark", "e\u0301x", "ex"},
      {"Japanese voicing marks stay", "\u304C\u30D1", "\u304C\u30D1"},
      {"a broken byte stays", "\u00E9\xff", "e\xff"},
      {"ASCII is itself", "plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FoldedText folded = fold_marks(c.text);
    EXPECT_EQ(folded.text, c.folded);
    EXPECT_EQ(folded.original(0), 0u);
    EXPECT_EQ(folded.original(folded.text.size()), c.text.size());
    for (std::size_t i = 1; i <= folded.text.size(); ++i)
      EXPECT_LE(folded.original(i - 1), folded.original(i));
  }
  // Where the word after an expanded letter starts in the original.
  const std::string text = "Stra\u00DFe IBAN";
  const FoldedText folded = fold_marks(text);
  EXPECT_EQ(text.substr(folded.original(folded.text.find("IBAN"))), "IBAN");
}

}  // namespace
}  // namespace orvane::agent::util
