#include "agent/settings/expected.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace orvane::agent {
namespace {

bool is_space_code_point(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return true;
  if (c < 0x80) return false;
  return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Length in bytes of the white-space character starting at text[pos], or 0.
size_t space_at(std::string_view text, size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return is_space_code_point(b0) ? 1 : 0;
  const size_t len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
  if (len == 0 || pos + len > text.size()) return 0;
  const gunichar c = g_utf8_get_char_validated(text.data() + pos, static_cast<gssize>(len));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return 0;
  return is_space_code_point(c) ? len : 0;
}

// Length of the white-space character ending at text[end-1], or 0.
size_t space_before(std::string_view text, size_t end) {
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    const auto b = static_cast<unsigned char>(text[end - len]);
    if ((b & 0xc0) == 0x80) continue;  // continuation byte: look further back
    return space_at(text, end - len) == len ? len : 0;
  }
  return 0;
}

bool is_separator_at(std::string_view text, size_t pos, size_t& len) {
  if (text[pos] == ',' || text[pos] == ';') {
    len = 1;
    return true;
  }
  len = space_at(text, pos);
  return len > 0;
}

void add_rule(std::string_view piece, std::vector<std::string>& rules) {
  std::string item = lower_text(trim_space(piece));
  if (item.empty()) return;
  std::string rule;
  if (item.front() == '@') {
    const size_t first = item.find_first_not_of('@');
    rule = "@" + (first == std::string::npos ? std::string() : item.substr(first));
  } else {
    rule = normalize_address(item);
  }
  if (rule.empty() || std::find(rules.begin(), rules.end(), rule) != rules.end()) return;
  rules.push_back(std::move(rule));
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t len = space_at(text, begin);
    if (len == 0) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t len = space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::string lower_text(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::unique_ptr<gchar, decltype(&g_free)> lowered(
        g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
    return std::string(lowered.get());
  }
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::vector<std::string> parse_expected_senders(std::string_view raw) {
  std::vector<std::string> rules;
  size_t pos = 0;
  size_t start = 0;
  while (pos < raw.size()) {
    size_t len = 0;
    if (is_separator_at(raw, pos, len)) {
      add_rule(raw.substr(start, pos - start), rules);
      pos += len;
      start = pos;
    } else {
      ++pos;
    }
  }
  add_rule(raw.substr(start), rules);
  return rules;
}

std::vector<std::string> parse_expected_senders(const std::vector<std::string>& raw) {
  std::vector<std::string> rules;
  for (const std::string& item : raw) add_rule(item, rules);
  return rules;
}

std::string normalize_address(std::string_view value) {
  std::string_view text = trim_space(value);
  if (text.empty()) return {};
  // The first "<" that is followed by at least one character before the next ">".
  std::string_view inner = text;
  for (size_t open = text.find('<'); open != std::string_view::npos;
       open = text.find('<', open + 1)) {
    const size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    if (close > open + 1) {
      inner = text.substr(open + 1, close - open - 1);
      break;
    }
  }
  inner = trim_space(inner);
  while (!inner.empty() && (inner.front() == '<' || inner.front() == '>')) inner.remove_prefix(1);
  while (!inner.empty() && (inner.back() == '<' || inner.back() == '>')) inner.remove_suffix(1);
  return lower_text(inner);
}

}  // namespace orvane::agent
