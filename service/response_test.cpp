/*
 * Tests for Response: set and get without regard to case, the exact header block appendHead
 * writes, its Connection rules, and the protocolError reply. headWithoutDate takes out the
 * changing Date line so the rest can be compared byte for byte.
 */
#include "service/response.h"

#include <gtest/gtest.h>

#include <regex>

namespace qpd {
namespace {

// The header block without its Date line, which the tests check apart.
std::string headWithoutDate(const Response& res, unsigned version, bool keepAlive) {
  std::string out;
  appendHead(out, res, version, keepAlive);
  // The pattern checks the shape of the Date field, as in "Mon, 02 Jan 2006 15:04:05 GMT", but not
  // its value.
  static const std::regex date(
      "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, date)) << out;
  // When no Date matched, the failed expectation is already reported and the whole block is
  // returned for comparison.
  return m.empty() ? out : m.prefix().str() + m.suffix().str();
}

TEST(Response, SetReplacesWithoutRegardToCase) {
  Response res;
  res.set("Content-Type", "a");
  res.set("content-type", "b");
  res.set("Allow", "GET, HEAD");
  // Two fields, because the second Content-Type replaced the first instead of adding one.
  ASSERT_EQ(res.fields().size(), 2u);
  EXPECT_EQ(*res.get("CONTENT-TYPE"), "b");
  EXPECT_EQ(res.get("Location"), nullptr);
}

TEST(Response, HeadWritesCanonicalNamesAndCleanValues) {
  Response res;
  res.set("X-QuorBell-Cache", "hit");
  res.set("x-content-type-options", " \tnosniff\t ");
  res.set("Location", "/a\r\nSet-Cookie: x=1");
  res.set("X-Note", "\r\n  one\ntwo \r\n");
  res.body = "hello";
  // Names come out canonical and the tabbed value is trimmed. The line break in Location turns
  // into spaces, so no Set-Cookie field line appears. Content-Length is 5 for "hello".
  EXPECT_EQ(headWithoutDate(res, 11, true),
            "HTTP/1.1 200 OK\r\n"
            "X-Quorbell-Cache: hit\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Location: /a  Set-Cookie: x=1\r\n"
            "X-Note: one two\r\n"
            "Content-Length: 5\r\n"
            "\r\n");
}

TEST(Response, ConnectionHeaderFollowsTheProtocol) {
  const struct {
    unsigned version;
    bool keepAlive;
    std::string_view want;
  } cases[] = {
      {11, true, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {11, false, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {10, true, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {10, false, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
  };
  // The body is empty, so every row has "Content-Length: 0". Connection appears only where
  // keepAlive departs from the version's default.
  Response res;
  res.status = 404;
  for (const auto& c : cases) {
    EXPECT_EQ(headWithoutDate(res, c.version, c.keepAlive), c.want) << c.version << c.keepAlive;
  }
}

TEST(Response, ProtocolErrorsArePlainTextAndClose) {
  const Response res = protocolError(400, "missing required Host header");
  EXPECT_EQ(res.status, 400u);
  EXPECT_EQ(res.body, "400 Bad Request: missing required Host header");
  EXPECT_EQ(*res.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(res.close);
  EXPECT_EQ(protocolError(431).body, "431 Request Header Fields Too Large");
}

}  // namespace
}  // namespace qpd
