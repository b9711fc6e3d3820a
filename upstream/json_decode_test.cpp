/*
 * Drives decodeTextMember and decodeTextList through tables of bodies, each paired with whether
 * decoding must succeed and the value expected when it does, and checks that decodeFirstTextMember
 * ignores trailing text and asks for more input when a body ends inside its first value. Failures
 * print the body and the error message so the failing case can be found in its table.
 */
#include "upstream/json_decode.h"

#include <gtest/gtest.h>

namespace qpd {
namespace {

// The cases cover case-insensitive and folded names, the last occurrence winning except that a
// later null keeps the earlier text, a same-named member nested deeper being ignored, wrong types,
// trailing values or characters, truncation and an empty body; the 100-deep array fails on its
// top-level type, well inside the decoder's max_depth of 10000.
TEST(DecodeTextMember, Cases) {
  const struct {
    std::string body;
    bool ok;
    std::string want;
  } cases[] = {
      {R"({"version":"1.0"})", true, "1.0"},
      {" {\"Version\":\"2\", \"extra\":[1,{\"version\":3}]} \n", true, "2"},
      {R"({"version":"1","VERSION":"3"})", true, "3"},
      {R"({"ver\u017Fion":"folded"})", true, "folded"},
      {R"({"version":null})", true, ""},
      {R"({"version":"1","version":null})", true, "1"},
      {R"({})", true, ""},
      {"null", true, ""},
      {R"({"version":1})", false, ""},
      {R"({"version":{"a":1}})", false, ""},
      {R"({"version":true})", false, ""},
      {R"(["1.0"])", false, ""},
      {R"("1.0")", false, ""},
      {R"({"version":"1"} {})", false, ""},
      {R"({"version":"1"} x)", false, ""},
      {R"({"version":"1")", false, ""},
      {"", false, ""},
      {std::string(100, '[') + std::string(100, ']'), false, ""},
  };
  for (const auto& c : cases) {
    auto r = decodeTextMember(c.body, "version");
    EXPECT_EQ(r.ok(), c.ok) << c.body << " -> " << r.err.message();
    if (c.ok) {
      EXPECT_EQ(r.value, c.want) << c.body;
    }
  }
}

// The 5000 nested arrays sit under an unrequested key, so no type error is noted for them, and the
// later version member is still read.
TEST(DecodeTextMember, DeepNestingInAnIgnoredMemberIsRead) {
  std::string deep =
      R"({"x":)" + std::string(5000, '[') + std::string(5000, ']') + R"(,"version":"v"})";
  auto r = decodeTextMember(deep, "version");
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_EQ(r.value, "v");
}

TEST(DecodeFirstTextMember, ReadsOnlyTheFirstValue) {
  bool more = false;
  auto r = decodeFirstTextMember(R"({"APP":"quorbell-plugdock"} garbage)", "app", &more);
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_EQ(r.value, "quorbell-plugdock");
  EXPECT_FALSE(more);

  // The body stops inside the string, so the parser reports it incomplete and needMore is set
  // along with the error.
  r = decodeFirstTextMember(R"({"app":"quorb)", "app", &more);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(more);

  // Only a success with needMore false is ruled out here, so either an error or a request for more
  // input passes for these bodies.
  for (const std::string body : {"", "<html>", R"({"app":5})", "[]"}) {
    r = decodeFirstTextMember(body, "app", &more);
    EXPECT_FALSE(r.ok() && !more) << body;
  }
}

// A null element adds an empty string in its place, while a number, a nested array, a top-level
// object or a second array each make decoding fail.
TEST(DecodeTextList, Cases) {
  const struct {
    std::string body;
    bool ok;
    std::vector<std::string> want;
  } cases[] = {
      {R"(["index.html","/js/app.js"])", true, {"index.html", "/js/app.js"}},
      {R"([])", true, {}},
      {"null", true, {}},
      {R"(["a",null,"b"])", true, {"a", "", "b"}},
      {R"(["a",1])", false, {}},
      {R"(["a",["b"]])", false, {}},
      {R"({"files":["a"]})", false, {}},
      {R"(["a"] ["b"])", false, {}},
      {R"("a")", false, {}},
  };
  for (const auto& c : cases) {
    auto r = decodeTextList(c.body);
    EXPECT_EQ(r.ok(), c.ok) << c.body << " -> " << r.err.message();
    if (c.ok) {
      EXPECT_EQ(r.value, c.want) << c.body;
    }
  }
}

}  // namespace
}  // namespace qpd
