// A quick look over a text that tells which phrase patterns cannot match in it, so that only
// the others run. Each pattern's source gives the literal words one of which every match must
// contain (worked out conservatively: a construct it does not know means "always run"); one
// Aho-Corasick scan of the text, lower-cased as caseless Unicode matching would see it, finds
// which of those words occur. A phrase is skipped only when one of its patterns cannot match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

// The lower-cased words one of which occurs (caselessly) in every text `pattern` matches, or
// nullopt when the source does not tell (then the pattern must always run). `pattern` is a
// PCRE2 source in its default syntax (no extended mode, no inline options).
std::optional<std::vector<std::string>> required_words(std::string_view pattern);

// `pattern` when compiled with options the screen reads it under (caseless or not, dot-all,
// multi-line, invalid UTF), else "" (which tells no words: always run).
std::string screenable(std::string_view pattern, std::uint32_t options);

class PhraseScreen {
 public:
  // `phrases[i]` holds the sources of the patterns phrase i needs all of.
  explicit PhraseScreen(const std::vector<std::vector<std::string>>& phrases);

  // From a table of compiled phrases, each with `all_of` pointers to regexes with pattern().
  template <typename Phrases>
  static PhraseScreen of(const Phrases& phrases) {
    std::vector<std::vector<std::string>> sources;
    for (const auto& phrase : phrases) {
      std::vector<std::string>& own = sources.emplace_back();
      for (const auto& regex : phrase.all_of)
        own.push_back(screenable(regex->pattern(), regex->options()));
    }
    return PhraseScreen(sources);
  }

  // For each phrase, whether it can match in `text` (false: none of its regexes need run).
  // Everything true while the screen is switched off.
  std::vector<bool> possible(std::string_view text) const;

  // How many phrases run whatever the text (a pattern whose words could not be told).
  std::size_t always_run() const;

 private:
  // One requirement: any of these word ids, or none known (always met).
  using Requirement = std::optional<std::vector<std::uint32_t>>;
  std::vector<std::vector<Requirement>> phrases_;
  // The words' automaton over byte classes: goto_[state * classes_ + class].
  std::uint8_t class_of_[256] = {};
  std::size_t classes_ = 1;
  std::vector<std::int32_t> goto_;
  std::vector<std::int32_t> fail_;
  std::vector<std::int32_t> by_depth_;  // states, shallowest first
  std::vector<std::int32_t> word_state_;
};

// Off only in the tests that compare the rules' answers with and without the screen.
void set_phrase_screen(bool on);

}  // namespace orvane::agent
