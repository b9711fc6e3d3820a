/*
 * Table tests for the text helpers. Each case feeds an input to trimSpace, quote or toLowerAscii
 * and compares the whole result, while isPrint is checked on one set of code points that must be
 * printable and one that must not. Failure messages pass the input through quote, so invisible and
 * invalid bytes show up as escapes.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace qpd::text {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  // Cases with a visible ASCII byte at each end take the early return in trimSpace, and the rest
  // go through its decoding loop. There an invalid or cut-short sequence decodes as U+FFFD with
  // size 1 and is kept, because U+FFFD is not white space.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r text/css \r\n", "text/css"},
      {"\u00A0x\u3000", "x"},
      {"\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx y\u3000", "x y"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is no white space
      {"x\xFF ", "x\xFF"},                 // an invalid byte is kept
      {" \xE3\x80", "\xE3\x80"},           // a truncated U+3000 is not white space
      {"x", "x"},
      {"a\u3000 b", "a\u3000 b"},  // white space inside stays
      {"text/javascript; charset=utf-8", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << quote(c.in);
}

TEST(Text, QuoteEscapesLikeGo) {
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1F\x7F", 3), R"("\x00\x1f\x7f")"},
      {"D:\\缓存\\张三.js", R"("D:\\缓存\\张三.js")"},
      {"\xFF\xFEz", R"("\xff\xfez")"},
      {"\xE4\xB8", R"("\xe4\xb8")"},
      {"\u00A0\u00AD\u200B\u3000\u0085", R"("\u00a0\u00ad\u200b\u3000\u0085")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0001F600 \u00E9 \uFFFD", "\"\U0001F600 \u00E9 \uFFFD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(Text, IsPrint) {
  const char32_t printable[] = {U' ', U'~', U'\u00E9', U'\u4E09', U'\uFFFD', U'\U0001F600'};
  // Every one of these makes quote fall through to an escape instead of copying the character, as
  // the quote cases show for U+00A0, U+00AD and U+3000.
  const char32_t other[] = {U'\t', 0x7F, 0xA0, 0xAD, 0x3000, 0xE000, 0xD800, 0x10FFFF};
  for (char32_t r : printable) EXPECT_TRUE(isPrint(r)) << static_cast<unsigned>(r);
  for (char32_t r : other) EXPECT_FALSE(isPrint(r)) << static_cast<unsigned>(r);
}

TEST(Text, ToLowerAsciiLeavesOtherBytesAlone) {
  const Case cases[] = {
      {"", ""},
      {"ABC.Js", "abc.js"},
      {"\u00C4B", "\u00C4b"},
      {"Z@[`", "z@[`"},
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerAscii(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace qpd::text
