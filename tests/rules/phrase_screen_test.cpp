// The screen that lets only the phrases whose words occur run their patterns: the words it
// reads from a pattern's source, what it takes as an occurrence (caseless as the patterns are),
// and that the rules answer the same with it as without it.
#include "agent/rules/phrase_screen.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/rules/alerts.hpp"
#include "agent/rules/intent.hpp"
#include "agent/util/files.hpp"
#include "agent/util/normalize.hpp"
#include "agent/util/regex.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

using Words = std::optional<std::vector<std::string>>;

TEST(PhraseScreen, WordsEveryMatchContains) {
  struct Case {
    const char* pattern;
    Words words;
  };
  const Case cases[] = {
      {"\\b(?:iban|Konto)\\b", std::vector<std::string>{"iban", "konto"}},
      {"bank\\s+details", std::vector<std::string>{"details"}},
      {"colou?r", std::vector<std::string>{"colo"}},
      {"a{2,}bc", std::vector<std::string>{"bc"}},
      {"(?:ab|cd)?ef", std::vector<std::string>{"ef"}},
      {"(?:a|.)bb", std::vector<std::string>{"bb"}},
      {"ab(?!cdef)", std::vector<std::string>{"ab"}},
      {"(?<!xyzw)ab", std::vector<std::string>{"ab"}},
      {"[abc\\]]def", std::vector<std::string>{"def"}},
      {"back\\-up", std::vector<std::string>{"back-up"}},
      {"(?:pay|wire)\\w*.{0,9}(?:now|today)", std::vector<std::string>{"pay", "wire"}},
      // Letters with case partners beyond ASCII stop a word; kana and ideographs do not.
      {"p\u0142acow", std::vector<std::string>{"acow"}},
      {"stra\u00dfe", std::vector<std::string>{"stra"}},
      {"(?:\u632f\u8fbc\u5148|\u53e3\u5ea7).{0,20}\u5909\u66f4",
       std::vector<std::string>{"\u5909\u66f4"}},
      // Nothing every match needs, or a construct read as "always run".
      {"(?:x|.)", std::nullopt},
      {"\\w+", std::nullopt},
      {"x*", std::nullopt},
      {"(?:ab|)c", std::vector<std::string>{"c"}},
      {"(?:ab|)", std::nullopt},
      {"(?i)abc", std::nullopt},
      {"(?x)a b c", std::nullopt},
      {"\\p{L}xyz", std::nullopt},
      {"\\x{41}bc", std::nullopt},
      {"(a)\\1", std::nullopt},
      {"a{x", std::nullopt},
      {"ab)", std::nullopt},
      {"(ab", std::nullopt},
      {"\\Qa.b\\E", std::nullopt},
      {"\uff21\uff22", std::nullopt},  // full-width Latin has case
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(required_words(c.pattern), c.words);
  }
}

// Whether the screen lets a phrase run on tricky text; a phrase whose patterns all match must
// never be screened out (checked against PCRE2 itself on every case).
TEST(PhraseScreen, TellsWhichPhrasesCanMatch) {
  const std::vector<std::vector<std::string>> phrases = {
      {"\\bkonto\\b"},
      {"(?:\u632f\u8fbc\u5148|\u53e3\u5ea7).{0,20}\u5909\u66f4"},
      {"\\bwire\\b", "\\bsecret\\b"},
      {"\\w+"},
      {util::fold_marks("\u00fcberweis\\w*").text},
  };
  const PhraseScreen screen(phrases);
  EXPECT_EQ(screen.always_run(), 1u);
  struct Case {
    const char* name;
    std::string text;
    std::vector<bool> possible;
  };
  const Case cases[] = {
      {"upper case", "DAS KONTO", {true, false, false, true, false}},
      {"Kelvin sign for K", "das \u212Aonto", {true, false, false, true, false}},
      {"long s for s", "a wire, \u017Fecret", {false, false, true, true, false}},
      {"one of two words", "a wire transfer", {false, false, false, true, false}},
      {"Japanese", "\u53e3\u5ea7\u3092\u5909\u66f4", {false, true, false, true, false}},
      {"Japanese, one word missing", "\u53e3\u5ea7\u3092", {false, false, false, true, false}},
      {"accents folded",
       util::fold_marks("\u00dcBERWEISUNG").text,
       {false, false, false, true, true}},
      {"word in a word", "kontonummer", {true, false, false, true, false}},
      {"empty", "", {false, false, false, true, false}},
      {"invalid UTF-8 around",
       "\xff\xfe"
       "konto\xc3",
       {true, false, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<bool> possible = screen.possible(c.text);
    EXPECT_EQ(possible, c.possible);
    for (std::size_t p = 0; p < phrases.size(); ++p) {
      bool all = true;
      for (const std::string& source : phrases[p]) {
        const util::Regex regex(source, PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF,
                                "screened pattern");
        all = all && regex.found_in(c.text);
      }
      if (all) {
        EXPECT_TRUE(possible[p]) << "phrase " << p << " matches but was screened out";
      }
    }
  }
}

// The scan folds only ASCII letters, the Kelvin sign and the long s: every other character
// PCRE2's caseless Unicode matching takes for an ASCII letter would have to be folded too.
TEST(PhraseScreen, ScanFoldsWhatCaselessMatchingFolds) {
  const util::Regex letter("[a-z]", PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, "ASCII letter");
  std::vector<char32_t> beyond_ascii;
  for (char32_t c = 0x80; c < 0x110000; ++c) {
    if (c >= 0xd800 && c < 0xe000) continue;
    std::string encoded;
    util::append_utf8(encoded, c);
    if (letter.found_in(encoded)) beyond_ascii.push_back(c);
  }
  EXPECT_EQ(beyond_ascii, (std::vector<char32_t>{0x017f, 0x212a}));
}

struct Answers {
  std::vector<IntentMatch> intent;
  std::vector<std::vector<LanguageMatch>> signals;  // person, list, automated
};

Answers answers(const SeenText& seen) {
  Answers out{intent_matches(seen.subject, seen.body), {}};
  for (const MailKind kind : {MailKind::person, MailKind::list, MailKind::automated})
    out.signals.push_back(payment_signals(seen.subject, seen.body, kind, seen.attachments, 10));
  return out;
}

void expect_same(const Answers& screened, const Answers& all) {
  ASSERT_EQ(screened.intent.size(), all.intent.size());
  for (std::size_t i = 0; i < all.intent.size(); ++i) {
    EXPECT_EQ(screened.intent[i].shape, all.intent[i].shape);
    EXPECT_EQ(screened.intent[i].language, all.intent[i].language);
    EXPECT_EQ(screened.intent[i].match, all.intent[i].match);
  }
  EXPECT_EQ(screened.signals, all.signals);
}

// Both ways round on each case: the screen switched back on whatever a case does.
struct ScreenOff {
  ScreenOff() { set_phrase_screen(false); }
  ~ScreenOff() { set_phrase_screen(true); }
};

Answers unscreened(const SeenText& seen) {
  const ScreenOff off;
  return answers(seen);
}

TEST(PhraseScreen, RulesAnswerTheSameOnTrickyText) {
  struct Case {
    const char* name;
    std::string body;
    const char* shape;  // the first shape found, "" for none
  };
  const Case cases[] = {
      {"English", "Please note that our bank details have changed.", "bank_change"},
      {"upper case", "PLEASE NOTE THAT OUR BANK DETAILS HAVE CHANGED.", "bank_change"},
      {"accents", "Veuillez noter que nos coordonn\u00e9es bancaires ont chang\u00e9.",
       "bank_change"},
      {"split by a soft hyphen and a zero-width space",
       "Unsere Bank\u00adverbindung hat sich ge\u200b\u00e4ndert.", "bank_change"},
      {"Kelvin sign", "Unser \u212Aonto hat sich ge\u00e4ndert.", "bank_change"},
      {"Japanese",
       "\u5f0a\u793e\u306e\u632f\u8fbc\u5148\u304c\u5909\u66f4\u306b\u306a\u308a"
       "\u307e\u3057\u305f\u3002",
       "bank_change"},
      {"reassured", "Our bank details have not changed.", ""},
      {"nothing", "Lunch at noon?", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeenText seen;
    seen.body = util::seen_form(c.body);
    const Answers screened = answers(seen);
    expect_same(screened, unscreened(seen));
    if (*c.shape == '\0') {
      EXPECT_TRUE(screened.intent.empty());
    } else {
      ASSERT_FALSE(screened.intent.empty());
      EXPECT_EQ(screened.intent.front().shape, c.shape);
    }
  }
}

// Every message of the labelled set gives the same matches and excerpts with the screen as
// without it.
TEST(PhraseScreen, LabelledSetAnswersTheSame) {
  const std::filesystem::path mail =
      std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/data/signal/mail";
  int messages = 0;
  int with_intent = 0;
  for (const auto& entry : std::filesystem::directory_iterator(mail)) {
    if (entry.path().extension() != ".eml") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const MailText text = read_mail_text(util::read_file(entry.path().string()));
    const Answers screened = answers(text.seen);
    expect_same(screened, unscreened(text.seen));
    ++messages;
    with_intent += screened.intent.empty() ? 0 : 1;
  }
  EXPECT_GE(messages, 900);
  EXPECT_GE(with_intent, 300);
}

}  // namespace
}  // namespace orvane::agent
