/*
 * Table tests for the UTF-8 helpers. They compare whole outputs of toUtf16 and fromUtf16, the
 * character and size decode reports, and the result of valid; the wide round trip is built only on
 * Windows.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace qpd::utf8 {
namespace {

TEST(Utf8, ToUtf16) {
  struct Case {
    std::string in;
    std::u16string want;
  };
  // A rejected sequence of n bytes gives n replacements, because decode consumes just one byte per
  // failure and then retries at the next byte.
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"C:\\Users\\张三", u"C:\\Users\\张三"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                // outside the BMP: a surrogate pair
      {"\xFF", u"\uFFFD"},                                // never a UTF-8 byte
      {"\xE4\xB8", u"\uFFFD\uFFFD"},                      // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"a\x80z", u"a\uFFFDz"},                            // stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(toUtf16(c.in), c.want) << c.in;
}

TEST(Utf8, FromUtf16) {
  struct Case {
    std::u16string in;
    std::string want;
  };
  const Case cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"张三.txt", "张三.txt"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},          // lone high surrogate
      {std::u16string(1, char16_t(0xDC00)) + u"x", "\xEF\xBF\xBDx"},  // lone low surrogate
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(fromUtf16(c.in), c.want) << c.want;
}

TEST(Utf8, DecodeReportsCharacterAndSize) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
  };
  // A literal U+FFFD decodes with size 3, which is how callers tell it apart from the size-1
  // failure result.
  const Case cases[] = {
      {"", replacement, 0},
      {"A", U'A', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE4\xB8\x89", U'\u4E09', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xEF\xBF\xBD", replacement, 3},
      {"\xE0\x80\x80", replacement, 1},
      {"\xF8\x88\x80\x80\x80", replacement, 1},
  };
  for (const auto& c : cases) {
    const Decoded d = decode(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
}

TEST(Utf8, Valid) {
  EXPECT_TRUE(valid(""));
  EXPECT_TRUE(valid("plain"));
  // The literal replacement character at the end is accepted, since valid fails only on a size-1
  // U+FFFD.
  EXPECT_TRUE(valid("张三 \xF0\x9F\x98\x80 \xEF\xBF\xBD"));
  EXPECT_FALSE(valid("\xFF"));
  EXPECT_FALSE(valid("ok\xE4\xB8"));
  EXPECT_FALSE(valid("\xED\xB0\x80"));
}

#ifdef _WIN32
TEST(Utf8, WideRoundTrip) {
  EXPECT_EQ(toWide("C:\\Users\\张三"), L"C:\\Users\\张三");
  EXPECT_EQ(fromWide(L"C:\\Users\\张三"), "C:\\Users\\张三");
}
#endif

}  // namespace
}  // namespace qpd::utf8
