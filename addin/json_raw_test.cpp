/*
 * Tests that isJson accepts exactly one standard value and enforces the depth bound, and checks
 * what the scanners return for checked text. nested builds depth-many empty arrays. The deep cases
 * confirm that isJson rejects anything beyond maxDepth without crashing, and that members skips a
 * deeply nested value without recursion.
 */
#include "addin/json_raw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qpd::json {
namespace {

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonRawTest, IsJsonAcceptsExactlyOneStandardValue) {
  struct Case {
    std::string text;
    bool json;
  };
  const std::vector<Case> cases = {
      {"{}", true},
      {" \t\r\n{\"a\": [1, -2.5e+3, true, false, null]}\n ", true},
      {"null", true},
      {"\"text\"", true},
      {"123456789012345678901234567890", true},
      {"1e400", true},
      {"-0", true},
      {"{\"a\":1,\"a\":2}", true},
      {"\"\\ud83d\\ude00 \\/ \\u00e9\"", true},
      {"\"\xE2\x80\xA8\"", true},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{}", false},  // byte-order mark
      {"{} x", false},            // trailing content
      {"{}{}", false},            // two values
      {"{\"a\": [1, 2", false},   // truncated
      {"{\"a\": \"b", false},     // truncated inside a string
      {"{\"a\": \"b\\", false},   // truncated inside an escape
      {"[1,]", false},            // trailing comma
      {"{'a': 1}", false},        // single quotes
      {"{\"a\" 1}", false},       // missing colon
      {"// c\n{}", false},        // comment
      {"01", false},              // leading zero
      {"1.", false},              // bare decimal point
      {"NaN", false},             // not a literal of JSON
      {"\"\\x\"", false},         // unknown escape
      {"\"\\ud800\"", false},     // unpaired surrogate escape
      {"\"\x01\"", false},        // raw control character
      {"\"\xFF\"", false},        // invalid UTF-8
      {"\"\xC0\xAF\"", false},    // overlong UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(isJson(c.text), c.json) << c.text;
}

TEST(JsonRawTest, IsJsonBoundsNestingWithoutCrashing) {
  // Exactly maxDepth levels pass; one more fails.
  EXPECT_TRUE(isJson(nested(maxDepth)));
  EXPECT_FALSE(isJson(nested(maxDepth + 1)));
  EXPECT_FALSE(isJson(nested(1000000)));
  // A million unclosed brackets are refused by the depth limit before the missing ends matter.
  EXPECT_FALSE(isJson(std::string(1000000, '[')));
  std::string objects;
  // Each "{\"a\":" opens one more object level.
  for (std::size_t i = 0; i < 1000000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(isJson(objects));
}

TEST(JsonRawTest, MembersGiveDecodedKeysAndRawValuesInOrder) {
  const std::string text =
      " { \"b\" : [1, {\"x\": \"}\"}] ,\"\\u0065t\":{ },\"a\\\"q\":\"s\\\"]\",\n\"b\":-1.50E2 ,"
      "\"\":null,\"t\":true}";
  ASSERT_TRUE(isJson(text));
  auto got = members(text);
  ASSERT_TRUE(got.has_value());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"b", "[1, {\"x\": \"}\"}]"},
      {"et", "{ }"},
      {"a\"q", "\"s\\\"]\""},
      {"b", "-1.50E2"},
      {"", "null"},
      {"t", "true"},
  };
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*got)[i].key, want[i].first);
    EXPECT_EQ((*got)[i].value, want[i].second);
  }
}

TEST(JsonRawTest, MembersOfNullAndOtherKinds) {
  struct Case {
    std::string value;
    bool object;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"null", true, 0}, {" {} ", true, 0},  {"{\"a\":{}}", true, 1},
      {"[]", false, 0},  {"[{}]", false, 0}, {"\"{}\"", false, 0},
      {"1", false, 0},   {"true", false, 0}, {"false", false, 0},
  };
  for (const Case& c : cases) {
    auto got = members(c.value);
    EXPECT_EQ(got.has_value(), c.object) << c.value;
    if (got) {
      EXPECT_EQ(got->size(), c.count) << c.value;
    }
  }
}

TEST(JsonRawTest, MembersSkipDeeplyNestedValues) {
  // This nesting is deeper than isJson accepts, and members is called on it directly to show that
  // valueEnd counts brackets instead of recursing.
  const std::string deep = nested(100000);
  const std::string text = "{\"deep\":" + deep + ",\"next\":1}";
  auto got = members(text);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].value, deep);
  EXPECT_EQ((*got)[1].key, "next");
}

TEST(JsonRawTest, StringValueDecodesEscapes) {
  struct Case {
    std::string value;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"\"plain\"", "plain"},
      {" \"a;b\" ", "a;b"},
      {"\"\"", ""},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"\\u0065\\u00E9\\u4e2d\"", "e\xC3\xA9\xE4\xB8\xAD"},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      {"\"\\u0000\"", std::string(1, '\0')},
      {"\"\xE4\xB8\xAD\"", "\xE4\xB8\xAD"},
      {"null", std::nullopt},
      {"1", std::nullopt},
      {"{\"a\":\"b\"}", std::nullopt},
      {"[\"a\"]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(stringValue(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace qpd::json
