/*
 * Turns vendor entries, given as one text or as a list, into lower-case address and domain rules.
 * Both parsers pass each entry to add_rule, which cleans it and appends it to the caller's vector
 * unless it is blank or already there. Entries that do not start with "@" go through
 * normalize_address, which also takes the address out of a display form.
 */
#include "agent/settings/expected.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

// Length in bytes of the white-space character starting at text[pos], or 0.
size_t space_at(std::string_view text, size_t pos) {
  // Bytes that do not decode give 0, so they stay part of the entry instead of splitting it.
  const util::Utf8Char c = util::decode_utf8(text, pos);
  return c.valid() && util::is_space_code_point(c.code_point) ? c.length : 0;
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
  std::string item = util::lower_text(util::trim_space(piece));
  if (item.empty()) return;
  std::string rule;
  if (item.front() == '@') {
    const size_t first = item.find_first_not_of('@');
    // Repeated leading "@" collapse to one: "@@Vendor.example" is stored as "@vendor.example".
    rule = "@" + (first == std::string::npos ? std::string() : item.substr(first));
  } else {
    rule = normalize_address(item);
  }
  if (rule.empty() || std::find(rules.begin(), rules.end(), rule) != rules.end()) return;
  rules.push_back(std::move(rule));
}

}  // namespace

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
  const std::string trimmed = util::trim_space(value);
  std::string_view text = trimmed;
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
  const std::string inner_trimmed = util::trim_space(inner);
  inner = inner_trimmed;
  while (!inner.empty() && (inner.front() == '<' || inner.front() == '>')) inner.remove_prefix(1);
  while (!inner.empty() && (inner.back() == '<' || inner.back() == '>')) inner.remove_suffix(1);
  return util::lower_text(inner);
}

}  // namespace orvane::agent
