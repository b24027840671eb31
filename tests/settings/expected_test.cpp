/*
 * Table-driven checks of two kinds of clean-up: sender entries become lower-case match rules, and
 * spellings of a privacy mode become one of three fixed names. parse_expected_senders is called in
 * two forms that treat separators differently: a single text is split into words, while a list
 * keeps its items whole. The tests share no state, and a failing table row prints its input.
 */
#include "agent/settings/expected.hpp"

#include <gtest/gtest.h>

#include "agent/settings/privacy_mode.hpp"

namespace orvane::agent {
namespace {

using Rules = std::vector<std::string>;

TEST(ExpectedSenders, TextIsSplitAtSpacesCommasAndSemicolons) {
  const std::vector<std::pair<std::string, Rules>> cases = {
      {"a@x.example; B@Y.example, @Vendor.example",
       {"a@x.example", "b@y.example", "@vendor.example"}},
      {"@@supplier.example", {"@supplier.example"}},
      {"a@x.example A@X.example a@x.example", {"a@x.example"}},
      {" ,; \n\t ", {}},
      {"", {}},
      {"@", {"@"}},
      // A pasted list with no-break and ideographic spaces.
      {"a@x.example\u00a0b@x.example\u3000c@x.example",
       {"a@x.example", "b@x.example", "c@x.example"}},
      // Inside a single text a display name is split off like any other word.
      {"Billing <billing@v.example>", {"billing", "billing@v.example"}},
      {"ÄRGER@Ünited.example", {"ärger@ünited.example"}},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(parse_expected_senders(raw), expected) << raw;
  }
}

TEST(ExpectedSenders, ListItemsStayWhole) {
  EXPECT_EQ(parse_expected_senders(Rules{"Acme Billing <AR@Acme.example>", "  ", "@@Acme.example",
                                         "ar@acme.example", "x@y.example, z@y.example"}),
            (Rules{"ar@acme.example", "@acme.example", "x@y.example, z@y.example"}));
  EXPECT_TRUE(parse_expected_senders(Rules{}).empty());
}

TEST(ExpectedSenders, NormalizeAddressTakesTheFirstBracketPair) {
  // An empty pair is passed over when a later one has content, and doubled brackets yield the
  // inner address. Without a closing bracket the whole text is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Jane Doe <Jane.Doe@Corp.example>  ", "jane.doe@corp.example"},
      {"plain@Corp.example", "plain@corp.example"},
      {"<a@x.example> <b@x.example>", "a@x.example"},
      {"<> <b@x.example>", "b@x.example"},
      {"<<a@x.example>>", "a@x.example"},
      {"name <a@x.example", "name <a@x.example"},
      {"<>", ""},
      {"   ", ""},
      {"", ""},
      {"< spaced@x.example >", "spaced@x.example"},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(normalize_address(raw), expected) << raw;
  }
}

TEST(PrivacyMode, NormalisesSpellingsOfTheThreeModes) {
  using privacy_mode::normalize_mode;
  // Missing and empty values both mean the default, "hosted". Other values match regardless of
  // case and outer blanks, and an underscore counts as a hyphen.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "hosted"},       {"", "hosted"},
      {"  Hosted ", "hosted"},        {"LOCAL", "local"},
      {"hold-folder", "hold-folder"}, {"HOLD_FOLDER", "hold-folder"},
      {"Hold", "hold-folder"},        {"FOLDER", "hold-folder"},
      {"HoldFolder", "hold-folder"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(normalize_mode(value), expected) << value.value_or("<none>");
  }
  // The second argument replaces "hosted" as the result for an empty value.
  EXPECT_EQ(normalize_mode("", privacy_mode::LOCAL), "local");
  EXPECT_EQ(privacy_mode::MODES.size(), 3u);
  EXPECT_EQ(privacy_mode::MODES[2], privacy_mode::HOLD_FOLDER);
}

TEST(PrivacyMode, RejectsAnyOtherWord) {
  // A space is not accepted where a hyphen or underscore would be, so "hold folder" fails although
  // "HOLD_FOLDER" passes.
  for (const std::string word : {"cloud", "hold folder", "hosted-local", "off", "-"}) {
    try {
      privacy_mode::normalize_mode(word);
      // Records a failure without leaving the loop, so the remaining words are still tried.
      ADD_FAILURE() << "accepted " << word;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Watch mode is hosted, local, or hold-folder");
    }
  }
  // The fallback is checked as well, so a bad default cannot slip through when the value is
  // missing.
  EXPECT_THROW(privacy_mode::normalize_mode(std::nullopt, "bogus"), std::invalid_argument);
}

}  // namespace
}  // namespace orvane::agent
