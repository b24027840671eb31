#include "agent/util/json_text.hpp"

#include <algorithm>
#include <system_error>

#include "agent/util/clock.hpp"
#include "agent/util/files.hpp"

namespace orvane::agent::util {
namespace {

constexpr auto kReplaceBadUtf8 = nlohmann::json::error_handler_t::replace;

Json sorted_copy(const Json& value) {
  // nlohmann::json keeps object members in a std::map, i.e. sorted by UTF-8 bytes, which is the
  // same order as sorting by code point.
  const nlohmann::json sorted = nlohmann::json::parse(value.dump(-1, ' ', false, kReplaceBadUtf8));
  return Json::parse(sorted.dump(-1, ' ', false, kReplaceBadUtf8));
}

void write_line(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump(-1, ' ', true, kReplaceBadUtf8);
      out += ": ";
      write_line(member, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      write_line(item, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', true, kReplaceBadUtf8);
  }
}

}  // namespace

std::string dump_indented(const Json& value, KeyOrder order) {
  if (order == KeyOrder::sorted) {
    return sorted_copy(value).dump(2, ' ', true, kReplaceBadUtf8);
  }
  return value.dump(2, ' ', true, kReplaceBadUtf8);
}

std::string dump_line(const Json& value, KeyOrder order) {
  std::string out;
  if (order == KeyOrder::sorted) {
    write_line(sorted_copy(value), out);
  } else {
    write_line(value, out);
  }
  return out;
}

namespace {

// The deepest nesting of arrays and objects, outside strings; stops counting past the limit.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > MAX_JSON_DEPTH) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Json parse_json(std::string_view text) {
  if (nesting_depth(text) > MAX_JSON_DEPTH) {
    throw JsonTextError("JSON nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // Not only syntax: a number past the range of a double ("1e309") is out_of_range.
    throw JsonTextError(e.what());
  }
}

}  // namespace orvane::agent::util
