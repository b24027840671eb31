/*
 * Pins the exact text of the JSON writers, indented and on one line, and shows that members keep
 * insertion order unless sorting is asked for, which then reaches nested objects too.
 */
#include <gtest/gtest.h>

#include "agent/util/json_text.hpp"

namespace orvane::agent::util {
namespace {

TEST(JsonText, IndentedEscapesNonAsciiAndAstralAsLowerCaseSurrogates) {
  Json doc = Json::object();
  doc["name"] = "Zo\xc3\xab \xf0\x9f\x98\x80";  // Zoë 😀
  doc["list"] = Json::array();
  doc["n"] = 3;
  // The emoji is U+1F600, above U+FFFF, so it needs two escapes: less 0x10000 it is 0xF600, whose
  // high ten bits 0x3D give d83d and low ten bits 0x200 give de00.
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

}  // namespace
}  // namespace orvane::agent::util
