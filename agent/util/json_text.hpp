// The JSON text forms our state files use, byte for byte:
//  - indented: two spaces, one member per line, ": " between key and value;
//  - one line: ", " between members and ": " between key and value;
//  - either with keys sorted.
// Every character outside ASCII is written as a lower-case \u escape (astral characters as a
// surrogate pair), so the files are pure ASCII.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/util/error.hpp"

namespace orvane::agent::util {

using Json = nlohmann::ordered_json;

enum class KeyOrder { as_given, sorted };

// Indented form; no line break after the closing brace (callers add it where the file has one).
std::string dump_indented(const Json& value, KeyOrder order = KeyOrder::as_given);

// One-line form.
std::string dump_line(const Json& value, KeyOrder order = KeyOrder::as_given);

// How deeply arrays and objects may nest in any JSON we read. Our own files and the services'
// answers stay below ten levels; a limit keeps a hostile or damaged file (a 100,000-deep array)
// from exhausting the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// Parses text into a Json keeping member order. Throws JsonTextError with the parser's reason,
// also for text nested deeper than MAX_JSON_DEPTH (checked before the parser sees it).
Json parse_json(std::string_view text);

struct JsonTextError : UtilError {
  using UtilError::UtilError;
};

}  // namespace orvane::agent::util

// Defines to_json for a record whose JSON object holds the named members, each under its own
// name, in the order given (the order our files keep): nlohmann's
// NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE for util::Json. The packaged nlohmann 3.11.2's macros write
// only nlohmann::json, whose objects sort their keys, so this one is made of the same pieces for
// ordered_json. Place it in the namespace of `Type`, where the conversion looks for it; then
// `util::Json j = value;` writes the record.
#define ORVANE_JSON_FIELDS(Type, ...)                                                              \
  inline void to_json(::orvane::agent::util::Json& nlohmann_json_j, const Type& nlohmann_json_t) { \
    nlohmann_json_j = ::orvane::agent::util::Json::object();                                       \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                       \
  }
