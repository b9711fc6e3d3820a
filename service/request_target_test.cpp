/*
 * Table tests for the request-target helpers: canonical paths, escaping, splitting and decoding of
 * targets, and the targets parseTarget refuses.
 */
#include "service/request_target.h"

#include <gtest/gtest.h>

namespace qpd {
namespace {

// Each row pairs an input with the exact expected output. "/a..b/c" shows that only whole ".."
// segments are removed.
TEST(CanonicalPath, FollowsTheRouterRules) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"", "/"},
      {"a/b", "/a/b"},
      {"/", "/"},
      {"//", "/"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a/../b", "/b"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/a/b/", "/a/b/"},
      {"/a//", "/a/"},
      {"/__health/", "/__health/"},
      {"/a..b/c", "/a..b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalPath(c.in), c.want) << c.in;
}

// The rows cover kept punctuation, multi-byte UTF-8 encoded byte by byte, and zero and DEL bytes.
// The last input is built with an explicit length of 3 because it holds a zero byte.
TEST(EscapePath, EncodesWhatAPathMayNotHold) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"/js/app.js", "/js/app.js"},
      {"/a b", "/a%20b"},
      {"/中", "/%E4%B8%AD"},
      {"/a?b#c%d", "/a%3Fb%23c%25d"},
      {"/$&+,:;=@-._~", "/$&+,:;=@-._~"},
      {"/(x)!*'", "/%28x%29%21%2A%27"},
      {"/a\\b\"<>", "/a%5Cb%22%3C%3E"},
      {std::string_view("/\0\x7f", 3), "/%00%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapePath(c.in), c.want) << c.in;
}

// The path is decoded while the query stays raw. "#" is no separator here, a scheme matches in any
// letter case, and CONNECT parses an origin-form target normally.
TEST(ParseTarget, SplitsAndDecodes) {
  const struct {
    std::string_view target;
    bool isConnect;
    std::string_view path, query;
  } cases[] = {
      {"/a%20b?x=1&y", false, "/a b", "x=1&y"},
      {"/a?", false, "/a", ""},
      {"/a?b?c", false, "/a", "b?c"},
      {"/%5F%5Fhealth", false, "/__health", ""},
      {"/a%5Cb%00", false, std::string_view("/a\\b\0", 5), ""},
      {"/a+b#c", false, "/a+b#c", ""},
      {"/%2e%2E/x", false, "/../x", ""},
      {"http://localhost:58770/x%2Fy?q", false, "/x/y", "q"},
      {"HTTP://localhost", false, "", ""},
      {"http://localhost?q", false, "", "q"},
      {"localhost:443", true, "", ""},
      {"/x", true, "/x", ""},
  };
  for (const auto& c : cases) {
    auto t = parseTarget(c.target, c.isConnect);
    // ASSERT ends the test at the first refused target, before t is dereferenced.
    ASSERT_TRUE(t.has_value()) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
  }
}

TEST(ParseTarget, RefusesBadEscapesAndForeignForms) {
  // "localhost:443" is refused without CONNECT, "http:/x" lacks "//", and "1http" does not start
  // with a letter.
  for (std::string_view target :
       {"/a%", "/a%2", "/a%zz", "/%g0", "abc", "localhost:443", "http:/x", "1http://x/"}) {
    EXPECT_FALSE(parseTarget(target, false).has_value()) << target;
  }
}

}  // namespace
}  // namespace qpd
