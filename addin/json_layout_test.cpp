/*
 * Checks that appendValue changes only white space and HTML-unsafe characters, that appendString
 * escapes each class of character, and that objectText keeps members in the given order. laidOut
 * and stringText wrap the appending functions so their results can be compared directly, and one
 * case lays out the deepest nesting isJson accepts.
 */
#include "addin/json_layout.h"

#include "addin/json_raw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qpd::json {
namespace {

std::string laidOut(std::string_view raw, int level) {
  std::string out;
  appendValue(out, raw, level);
  return out;
}

std::string stringText(std::string_view text) {
  std::string out;
  appendString(out, text);
  return out;
}

TEST(JsonLayoutTest, AppendValueReplacesWhiteSpaceOnly) {
  struct Case {
    std::string raw;
    int level;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"1", 0, "1"},
      {"-1.50E+02", 3, "-1.50E+02"},
      {"123456789012345678901234567890", 0, "123456789012345678901234567890"},
      {"true", 0, "true"},
      {"null", 0, "null"},
      {"{ \t\r\n }", 2, "{}"},
      {"[\n]", 2, "[]"},
      {"[1,2]", 0, "[\n    1,\n    2\n]"},
      {"[1,2]", 1, "[\n        1,\n        2\n    ]"},
      {"{\"a\"  :\t{\"b\":[ ],\"c\":{}}}", 0,
       "{\n    \"a\": {\n        \"b\": [],\n        \"c\": {}\n    }\n}"},
      {"[[[1]]]", 0, "[\n    [\n        [\n            1\n        ]\n    ]\n]"},
      {"[ {\"k\":1} , \"s\" ]", 1,
       "[\n        {\n            \"k\": 1\n        },\n        \"s\"\n    ]"},
      // white space inside strings belongs to the value
      {"\" a ,: {} \"", 0, "\" a ,: {} \""},
  };
  for (const Case& c : cases) EXPECT_EQ(laidOut(c.raw, c.level), c.want) << c.raw;
}

TEST(JsonLayoutTest, AppendValueKeepsEscapesAndEscapesHtmlCharacters) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"\"a\\/b\"", "\"a\\/b\""},
      {"\"\\u0041\\u00e9\\u00E9\\n\\\"\\\\\"", "\"\\u0041\\u00e9\\u00E9\\n\\\"\\\\\""},
      {"\"<b>&amp;</b>\"", "\"\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\""},
      {"\"\\u003c<\"", "\"\\u003c\\u003c\""},
      {"\"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA\"", "\"\\u2028|\\u2029|\xE2\x80\xAA\""},
      {"\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"", "\"\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      {"{\"<k>\":\"\\\\<\"}", "{\n    \"\\u003ck\\u003e\": \"\\\\\\u003c\"\n}"},
      {"[\"\\\"]\", \"}\"]", "[\n    \"\\\"]\",\n    \"}\"\n]"},
  };
  for (const Case& c : cases) EXPECT_EQ(laidOut(c.raw, 0), c.want) << c.raw;
}

// Indentation grows with depth, so the output is quadratic in it; the deepest
// text the reader accepts is laid out level by level without recursion.
TEST(JsonLayoutTest, AppendValueHandlesTheDeepestAcceptedNesting) {
  const std::size_t depth = maxDepth;
  const std::string raw = std::string(depth, '[') + "1" + std::string(depth, ']');
  const std::string out = laidOut(raw, 0);
  std::string want;
  // Opening line i is indented by 4*i spaces, and the lone value sits at 4*depth.
  for (std::size_t i = 0; i < depth; ++i) want += std::string(4 * i, ' ') + "[\n";
  want += std::string(4 * depth, ' ') + "1";
  for (std::size_t i = depth; i-- > 0;) want += "\n" + std::string(4 * i, ' ') + "]";
  EXPECT_TRUE(out == want);  // too long to print
}

TEST(JsonLayoutTest, AppendStringEscapes) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"plain ;text", "\"plain ;text\""},
      {"\"\\/", "\"\\\"\\\\/\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x1f\x1b\x0b", 5), "\"\\u0000\\u0001\\u001f\\u001b\\u000b\""},
      {"\x7f", "\"\x7f\""},
      {"<>&", "\"\\u003c\\u003e\\u0026\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(stringText(c.text), c.want) << c.text;
}

TEST(JsonLayoutTest, ObjectTextLaysOutMembersInGivenOrder) {
  EXPECT_EQ(objectText({}, 0), "{}");
  EXPECT_EQ(objectText({}, 3), "{}");
  // The key goes through appendString and is escaped, while the value is only re-laid out at the
  // next level.
  EXPECT_EQ(objectText({{"z", "1"}, {"a\n<", "{ \"x\" : [ ] }"}}, 0),
            "{\n    \"z\": 1,\n    \"a\\n\\u003c\": {\n        \"x\": []\n    }\n}");
  EXPECT_EQ(objectText({{"k", "[true,null]"}}, 1),
            "{\n        \"k\": [\n            true,\n            null\n        ]\n    }");
}

}  // namespace
}  // namespace qpd::json
