#include "agent/rules/phrase_screen.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>

#include "agent/util/regex.hpp"

namespace orvane::agent {
namespace {

std::atomic<bool> screen_on{true};

// A construct whose effect on the words is not known here: the pattern always runs.
struct Unknown {};

using Words = std::optional<std::vector<std::string>>;

// How well a set of words screens: its shortest word first (short words occur everywhere),
// then the fewer the better.
bool better(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto shortest = [](const std::vector<std::string>& words) {
    std::size_t n = std::numeric_limits<std::size_t>::max();
    for (const std::string& w : words) n = std::min(n, w.size());
    return n;
  };
  if (shortest(a) != shortest(b)) return shortest(a) > shortest(b);
  return a.size() < b.size();
}

// Characters with no case of their own and none that any other character folds to: kana and
// CJK ideographs. Other letters beyond ASCII (ł, ß, Greek, full-width Latin) have case partners
// this scan does not fold, so they stop a word.
bool caseless_itself(char32_t c) {
  return (c >= 0x3040 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x4dbf) ||
         (c >= 0x4e00 && c <= 0x9fff);
}

// A recursive reading of the pattern source: every match of a sequence contains each of its
// parts, so any one part's words will do (the best is kept); every match of an alternation is
// a match of one of its branches, so it needs the words of all branches together.
class Reader {
 public:
  explicit Reader(std::string_view source) : s_(source) {}

  Words whole() {
    Words words = alternation();
    if (at_ < s_.size()) throw Unknown{};  // an unbalanced ')'
    return words;
  }

 private:
  Words alternation() {
    Words all = sequence();
    while (at_ < s_.size() && s_[at_] == '|') {
      ++at_;
      Words branch = sequence();
      if (!all || !branch) {
        all.reset();
      } else {
        all->insert(all->end(), branch->begin(), branch->end());
      }
    }
    if (all) {
      std::sort(all->begin(), all->end());
      all->erase(std::unique(all->begin(), all->end()), all->end());
    }
    return all;
  }

  enum class Kind { character, group, other };

  Words sequence() {
    Words best;
    std::string run;
    const auto keep = [&](std::vector<std::string> words) {
      if (!best || better(words, *best)) best = std::move(words);
    };
    const auto close = [&] {
      if (!run.empty()) keep({run});
      run.clear();
    };
    while (at_ < s_.size() && s_[at_] != '|' && s_[at_] != ')') {
      Kind kind = Kind::other;
      std::string character;
      Words group;
      const char c = s_[at_];
      if (c == '(') {
        group = open_group();
        kind = Kind::group;
      } else if (c == '[') {
        skip_class();
      } else if (c == '\\') {
        kind = escape(character);
      } else if (c == '.' || c == '^' || c == '$') {
        ++at_;
      } else if (c == '*' || c == '+' || c == '?' || c == '{') {
        throw Unknown{};
      } else {
        kind = literal(character);
      }
      const std::size_t least = quantifier();
      if (kind == Kind::character && least > 0) {
        run += character;
        if (least != 1 || quantified_) close();
        continue;
      }
      close();
      if (kind == Kind::group && least > 0 && group) keep(std::move(*group));
    }
    close();
    return best;
  }

  // After '(': a group's words, or nullopt for a look-around (it consumes nothing).
  Words open_group() {
    ++at_;
    bool around = false;
    if (at_ < s_.size() && s_[at_] == '?') {
      const std::string_view rest = s_.substr(at_ + 1);
      if (rest.starts_with(":") || rest.starts_with(">") || rest.starts_with("|")) {
        at_ += 2;
      } else if (rest.starts_with("=") || rest.starts_with("!")) {
        at_ += 2;
        around = true;
      } else if (rest.starts_with("<=") || rest.starts_with("<!")) {
        at_ += 3;
        around = true;
      } else if (rest.starts_with("<") || rest.starts_with("P<")) {
        const std::size_t close = s_.find('>', at_);
        if (close == std::string_view::npos) throw Unknown{};
        at_ = close + 1;
      } else {
        throw Unknown{};  // options, comments, conditions, recursion
      }
    }
    Words inside = alternation();
    if (at_ >= s_.size() || s_[at_] != ')') throw Unknown{};
    ++at_;
    if (around) return std::nullopt;
    return inside;
  }

  void skip_class() {
    ++at_;
    if (at_ < s_.size() && s_[at_] == '^') ++at_;
    if (at_ < s_.size() && s_[at_] == ']') ++at_;
    while (at_ < s_.size() && s_[at_] != ']') {
      if (s_[at_] == '\\') {
        at_ += 2;
      } else if (s_.substr(at_).starts_with("[:")) {
        const std::size_t end = s_.find(":]", at_ + 2);
        if (end == std::string_view::npos) throw Unknown{};
        at_ = end + 2;
      } else {
        ++at_;
      }
    }
    if (at_ >= s_.size()) throw Unknown{};
    ++at_;
  }

  Kind escape(std::string& character) {
    if (at_ + 1 >= s_.size()) throw Unknown{};
    const char c = s_[at_ + 1];
    at_ += 2;
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) throw Unknown{};
    if (std::string_view("bBAzZGwWsSdDhHvVRNX").find(c) != std::string_view::npos)
      return Kind::other;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      throw Unknown{};  // \p{..}, \x{..}, \Q, back references, control characters
    character.assign(1, c);
    return Kind::character;
  }

  Kind literal(std::string& character) {
    const unsigned char lead = static_cast<unsigned char>(s_[at_]);
    if (lead < 0x80) {
      ++at_;
      character.assign(1, static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + 32 : lead));
      return Kind::character;
    }
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (at_ + length > s_.size() || length == 1) throw Unknown{};
    char32_t code = lead & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
    for (std::size_t i = 1; i < length; ++i) {
      const unsigned char next = static_cast<unsigned char>(s_[at_ + i]);
      if ((next & 0xc0) != 0x80) throw Unknown{};
      code = (code << 6) | (next & 0x3f);
    }
    character.assign(s_.substr(at_, length));
    at_ += length;
    return caseless_itself(code) ? Kind::character : Kind::other;
  }

  // The least count a quantifier after an atom allows (1 without one); quantified_ tells
  // whether there was one.
  std::size_t quantifier() {
    quantified_ = false;
    if (at_ >= s_.size()) return 1;
    std::size_t least = 1;
    const char c = s_[at_];
    if (c == '?' || c == '*') {
      least = 0;
      ++at_;
    } else if (c == '+') {
      ++at_;
    } else if (c == '{') {
      const std::size_t end = s_.find('}', at_);
      if (end == std::string_view::npos) throw Unknown{};
      const std::string_view inside = s_.substr(at_ + 1, end - at_ - 1);
      const std::size_t comma = inside.find(',');
      const std::string_view low = inside.substr(0, comma);
      if (low.empty() || low.size() > 6 ||
          !std::all_of(low.begin(), low.end(), [](char d) { return d >= '0' && d <= '9'; }))
        throw Unknown{};
      const std::string_view high =
          comma == std::string_view::npos ? std::string_view() : inside.substr(comma + 1);
      if (!std::all_of(high.begin(), high.end(), [](char d) { return d >= '0' && d <= '9'; }))
        throw Unknown{};
      least = std::stoul(std::string(low));
      at_ = end + 1;
    } else {
      return 1;
    }
    quantified_ = true;
    if (at_ < s_.size() && (s_[at_] == '?' || s_[at_] == '+')) ++at_;
    return least;
  }

  std::string_view s_;
  std::size_t at_ = 0;
  bool quantified_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> required_words(std::string_view pattern) {
  try {
    Words words = Reader(pattern).whole();
    if (words &&
        std::any_of(words->begin(), words->end(), [](const std::string& w) { return w.empty(); }))
      return std::nullopt;
    return words;
  } catch (const Unknown&) {
    return std::nullopt;
  }
}

std::string screenable(std::string_view pattern, std::uint32_t options) {
  const std::uint32_t understood =
      PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MULTILINE | PCRE2_MATCH_INVALID_UTF;
  if ((options & ~understood) != 0) return "";
  return std::string(pattern);
}

PhraseScreen::PhraseScreen(const std::vector<std::vector<std::string>>& phrases) {
  std::vector<std::string> words;
  const auto id_of = [&](const std::string& word) {
    const auto at = std::find(words.begin(), words.end(), word);
    if (at != words.end()) return static_cast<std::uint32_t>(at - words.begin());
    words.push_back(word);
    return static_cast<std::uint32_t>(words.size() - 1);
  };
  for (const std::vector<std::string>& sources : phrases) {
    std::vector<Requirement>& needs = phrases_.emplace_back();
    for (const std::string& source : sources) {
      const Words found = required_words(source);
      Requirement need;
      if (found) {
        need.emplace();
        for (const std::string& word : *found) need->push_back(id_of(word));
      }
      needs.push_back(std::move(need));
    }
  }
  // Byte classes: each byte a word uses has its own, every other byte shares class 0.
  for (const std::string& word : words) {
    for (const char c : word) {
      std::uint8_t& cls = class_of_[static_cast<unsigned char>(c)];
      if (cls == 0) cls = static_cast<std::uint8_t>(classes_++);
    }
  }
  // The trie, then failure links and the full transition table breadth first.
  goto_.assign(classes_, -1);
  fail_.assign(1, 0);
  for (const std::string& word : words) {
    std::int32_t state = 0;
    for (const char c : word) {
      const std::size_t slot = state * classes_ + class_of_[static_cast<unsigned char>(c)];
      if (goto_[slot] < 0) {
        goto_[slot] = static_cast<std::int32_t>(fail_.size());
        fail_.push_back(0);
        goto_.resize(goto_.size() + classes_, -1);
      }
      state = goto_[state * classes_ + class_of_[static_cast<unsigned char>(c)]];
    }
    word_state_.push_back(state);
  }
  std::deque<std::int32_t> queue{0};
  while (!queue.empty()) {
    const std::int32_t state = queue.front();
    queue.pop_front();
    by_depth_.push_back(state);
    for (std::size_t cls = 0; cls < classes_; ++cls) {
      std::int32_t& next = goto_[state * classes_ + cls];
      const std::int32_t via_fail = state == 0 ? 0 : goto_[fail_[state] * classes_ + cls];
      if (next < 0) {
        next = via_fail;
      } else {
        fail_[next] = state == 0 ? 0 : via_fail;
        queue.push_back(next);
      }
    }
  }
}

std::vector<bool> PhraseScreen::possible(std::string_view text) const {
  std::vector<bool> out(phrases_.size(), true);
  if (!screen_on.load(std::memory_order_relaxed)) return out;
  std::vector<std::uint8_t> reached(fail_.size(), 0);
  std::int32_t state = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char b = bytes[i];
    // Caseless Unicode matching takes the Kelvin sign for k and the long s for s.
    if (b == 0xe2 && i + 2 < text.size() && bytes[i + 1] == 0x84 && bytes[i + 2] == 0xaa) {
      b = 'k';
      i += 2;
    } else if (b == 0xc5 && i + 1 < text.size() && bytes[i + 1] == 0xbf) {
      b = 's';
      i += 1;
    } else if (b >= 'A' && b <= 'Z') {
      b = static_cast<unsigned char>(b + 32);
    }
    state = goto_[state * classes_ + class_of_[b]];
    reached[state] = 1;
  }
  // A state reached means every word ending in a suffix of it occurred too.
  for (auto s = by_depth_.rbegin(); s != by_depth_.rend(); ++s) {
    if (reached[*s]) reached[fail_[*s]] = 1;
  }
  for (std::size_t p = 0; p < phrases_.size(); ++p) {
    for (const Requirement& need : phrases_[p]) {
      if (need && std::none_of(need->begin(), need->end(),
                               [&](std::uint32_t w) { return reached[word_state_[w]] != 0; })) {
        out[p] = false;
        break;
      }
    }
  }
  return out;
}

std::size_t PhraseScreen::always_run() const {
  return static_cast<std::size_t>(
      std::count_if(phrases_.begin(), phrases_.end(), [](const std::vector<Requirement>& needs) {
        return std::all_of(needs.begin(), needs.end(),
                           [](const Requirement& need) { return !need; });
      }));
}

void set_phrase_screen(bool on) { screen_on.store(on, std::memory_order_relaxed); }

}  // namespace orvane::agent
