/*
 * Table test of safePath. Accepted paths include a lone or doubled slash, one trailing slash,
 * non-ASCII names and dotted names. Rejected ones cover relative paths, backslashes, a zero byte,
 * doubled inner slashes, "." elements and any "..", even inside a name.
 */
#include "cache/request_path.h"

#include <gtest/gtest.h>

#include <string>

namespace qpd {
namespace {

TEST(SafePath, Table) {
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {"/", true},
      {"/index.html", true},
      {"/js/app.js", true},
      {"/js/", true},
      {"//", true},  // cleans to "/", and "/" plus one slash is allowed
      {"/张三/图.png", true},
      {"/.hidden", true},
      {"/a.b.c", true},
      {"/js//app.js", false},
      {"/./x", false},
      {"/x/.", false},
      {"/js//", false},
      {"/.", false},
      {"", false},
      {"x", false},
      {"js/app.js", false},
      {"/js\\app.js", false},
      {"\\js", false},
      {std::string("/a\0b", 4), false},
      {"/a..b.js", false},
      {"/a/../b", false},
      {"/..", false},
      {"/...", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safePath(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace qpd
