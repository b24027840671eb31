// The JSON text forms our state files use, byte for byte:
//  - indented: two spaces, one member per line, ": " between key and value;
//  - one line: ", " between members and ": " between key and value;
//  - either with keys sorted.
// Every character outside ASCII is written as a lower-case \u escape (astral characters as a
// surrogate pair), so the files are pure ASCII.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace orvane::agent::util {

using Json = nlohmann::ordered_json;

enum class KeyOrder { as_given, sorted };

// Indented form; no line break after the closing brace (callers add it where the file has one).
std::string dump_indented(const Json& value, KeyOrder order = KeyOrder::as_given);

// One-line form.
std::string dump_line(const Json& value, KeyOrder order = KeyOrder::as_given);

// Parses text into a Json keeping member order. Throws JsonTextError with the parser's reason.
Json parse_json(std::string_view text);

struct JsonTextError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace orvane::agent::util
