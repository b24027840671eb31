#include "agent/util/json_text.hpp"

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

Json parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    throw JsonTextError(e.what());
  }
}

}  // namespace orvane::agent::util
