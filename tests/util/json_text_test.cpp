/*
 * Pins the exact text the JSON writers produce and the input parse_json refuses. Records and
 * documents are built in memory and compared as whole strings, so spacing, member order and
 * escapes all count. Refusals must arrive as JsonTextError, whether the cause is syntax, a number
 * or depth.
 */
#include "agent/util/json_text.hpp"

#include <gtest/gtest.h>

namespace orvane::agent::util {
namespace {

// Records written by ORVANE_JSON_FIELDS: members in an order that is not the alphabet's, a list,
// a nested record and a value already set.
struct Inner {
  std::string zeta;
  int alpha = 0;
};
ORVANE_JSON_FIELDS(Inner, zeta, alpha)

struct Outer {
  bool when = false;
  std::vector<std::string> all;
  Inner inner;
  double by = 0;
};
// Names inner before all, unlike the struct, so the test can tell this order from that of the
// declaration.
ORVANE_JSON_FIELDS(Outer, when, inner, all, by)

TEST(JsonFields, WriteTheMembersInTheOrderNamed) {
  const Outer record{true, {"b", "a"}, {"z\u00e9", 7}, 0.25};
  // Starts with a member of its own, which the assignment must replace rather than add to.
  Json j = Json{{"left", "over"}};
  j = record;
  EXPECT_EQ(dump_line(j), R"({"when": true, "inner": {"zeta": "z\u00e9", "alpha": 7}, )"
                          R"("all": ["b", "a"], "by": 0.25})");
  EXPECT_EQ(dump_line(Json(Inner{})), R"({"zeta": "", "alpha": 0})");
}

TEST(JsonText, IndentedEscapesNonAsciiAndAstralAsLowerCaseSurrogates) {
  Json doc = Json::object();
  // The last character, U+1F600, lies past 16 bits and needs two escapes: less 0x10000 it is
  // 0xF600, which splits into d83d and de00.
  doc["name"] = "Zo\xc3\xab \xf0\x9f\x98\x80";  // Zoë 😀
  doc["list"] = Json::array();
  doc["n"] = 3;
  EXPECT_EQ(dump_indented(doc),
            "{\n  \"name\": \"Zo\\u00eb \\ud83d\\ude00\",\n  \"list\": [],\n  \"n\": 3\n}");
}

TEST(JsonText, OneLineUsesCommaSpaceAndColonSpace) {
  Json doc = Json::object();
  // Added before "a": the default keeps the order of insertion, and only KeyOrder::sorted changes
  // it.
  doc["b"] = Json::array({1, "x"});
  doc["a"] = Json::object({{"k", true}});
  EXPECT_EQ(dump_line(doc), R"({"b": [1, "x"], "a": {"k": true}})");
  EXPECT_EQ(dump_line(doc, KeyOrder::sorted), R"({"a": {"k": true}, "b": [1, "x"]})");
}

TEST(JsonText, SortedIndentedAndParseErrors) {
  // The inner object is out of order too, as sorting must reach nested levels.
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
  // Still within a double, whose largest value is about 1.8e308.
  EXPECT_EQ(parse_json("[1e308]")[0].get<double>(), 1e308);
}

TEST(JsonText, NestingPastTheLimitIsRefusedBeforeTheParserSeesIt) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Exactly at the limit is accepted.
  EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH)));
  for (std::size_t depth : {MAX_JSON_DEPTH + 1, std::size_t{100000}}) {
    try {
      parse_json("{\"a\": " + nested(depth) + ", \"b\": 1}");
      ADD_FAILURE() << depth;
    } catch (const JsonTextError& e) {
      EXPECT_NE(std::string(e.what()).find("nests deeper than 128 levels"), std::string::npos)
          << e.what();
    }
  }
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_text = "[\"" + std::string(500, '[') + "\\\"\"]";
  // 500 brackets and the one escaped quote make 501 characters.
  EXPECT_EQ(parse_json(in_text)[0].get<std::string>().size(), 501u);
}

}  // namespace
}  // namespace orvane::agent::util
