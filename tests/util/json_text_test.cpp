/*
 * Pins the exact text written by dump_indented and dump_line, and the inputs that parse_json must
 * refuse with JsonTextError. Output is compared byte for byte, so a change in spacing, key order
 * or escape form fails here. The cases share no state.
 */
#include "agent/util/json_text.hpp"

#include <gtest/gtest.h>

namespace orvane::agent::util {
namespace {

TEST(JsonText, IndentedEscapesNonAsciiAndAstralAsLowerCaseSurrogates) {
  Json doc = Json::object();
  doc["name"] = "Zo\xc3\xab \xf0\x9f\x98\x80";  // Zoë 😀
  doc["list"] = Json::array();
  doc["n"] = 3;
  // The emoji U+1F600 lies above U+FFFF, so it takes two escapes: 0x1F600 - 0x10000 = 0xF600,
  // whose upper ten bits give d83d and lower ten de00. An empty array stays on one line.
  EXPECT_EQ(dump_indented(doc),
            "{\n  \"name\": \"Zo\\u00eb \\ud83d\\ude00\",\n  \"list\": [],\n  \"n\": 3\n}");
}

TEST(JsonText, OneLineUsesCommaSpaceAndColonSpace) {
  Json doc = Json::object();
  doc["b"] = Json::array({1, "x"});
  doc["a"] = Json::object({{"k", true}});
  EXPECT_EQ(dump_line(doc), R"({"b": [1, "x"], "a": {"k": true}})");
  EXPECT_EQ(dump_line(doc, KeyOrder::sorted), R"({"a": {"k": true}, "b": [1, "x"]})");
}

TEST(JsonText, SortedIndentedAndParseErrors) {
  Json doc = parse_json(R"({"z": 1, "a": {"y": 2, "b": 3}})");
  EXPECT_EQ(dump_indented(doc, KeyOrder::sorted),
            "{\n  \"a\": {\n    \"b\": 3,\n    \"y\": 2\n  },\n  \"z\": 1\n}");
  EXPECT_THROW(parse_json("{not json"), JsonTextError);
}

TEST(JsonText, NumbersPastTheRangeOfADoubleAreParseErrors) {
  // The first was a Graph listing page found by fuzzing; the parser's own out_of_range escaped.
  for (const char* text : {"{\"value\":1e309d\": \"AAMk1\"}", "[1e309]", "{\"a\": -1e400}"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_json(text), JsonTextError);
  }
  // Still below the largest double, about 1.8e308, so the range check must let it through.
  EXPECT_EQ(parse_json("[1e308]")[0].get<double>(), 1e308);
}

TEST(JsonText, NestingPastTheLimitIsRefusedBeforeTheParserSeesIt) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH)));
  for (std::size_t depth : {MAX_JSON_DEPTH + 1, std::size_t{100000}}) {
    try {
      // The enclosing object adds one more level to the nested arrays.
      parse_json("{\"a\": " + nested(depth) + ", \"b\": 1}");
      ADD_FAILURE() << depth;
    } catch (const JsonTextError& e) {
      EXPECT_NE(std::string(e.what()).find("nests deeper than 128 levels"), std::string::npos)
          << e.what();
    }
  }
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_text = "[\"" + std::string(500, '[') + "\\\"\"]";
  // 500 brackets plus the one unescaped quote.
  EXPECT_EQ(parse_json(in_text)[0].get<std::string>().size(), 501u);
}

}  // namespace
}  // namespace orvane::agent::util
