/*
 * Tests the JSON writer and the health reply end to end. The writer cases pin down the escaping,
 * the replacement of invalid UTF-8 and the byte order of member names. The health cases start a
 * TestServer on a TestShim and build the expected body with healthBody. They then compare either
 * the raw bytes of a whole exchange or the parsed replies to several methods and targets.
 */
#include "service/health.h"

#include <gtest/gtest.h>

#include "platform/identity.h"
#include "service/http_harness_test.h"

namespace qpd {
namespace {

std::string encoded(const boost::json::value& v) {
  Response res;
  writeJSON(res, 200, v);
  return res.body;
}

TEST(WriteJSON, EscapesTextsForPagesAndScripts) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\"\\", R"("\"\\")"},
      {std::string_view("\x01\b\f\n\r\t\x1f\0", 8), R"("\u0001\b\f\n\r\t\u001f\u0000")"},
      {"中文 é", "\"中文 é\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"a\xe2\x82", R"("a\ufffd\ufffd")"},                    // cut short
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\x80", R"("\ufffd")"},
  };
  // In these cases each byte of an invalid sequence gets its own U+FFFD: the sequence cut short
  // after two bytes gives two, the surrogate three and the one beyond U+10FFFF four.
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(boost::json::string(c.in)), std::string(c.want) + "\n") << c.in;
  }
}

TEST(WriteJSON, WritesCompactFormWithMembersInByteOrder) {
  boost::json::object nested{{"z", 1}, {"a", boost::json::array{true, nullptr, "x", -2}}};
  // "B" (0x42) sorts before every lowercase name, and "a" before "aé" because a prefix comes
  // first; the nested object is sorted too, while the array keeps its order.
  boost::json::object top{{"b", "1"}, {"a\xc3\xa9", "2"}, {"a", nested}, {"B", false}};
  EXPECT_EQ(encoded(top), R"({"B":false,"a":{"a":[true,null,"x",-2],"z":1},"aé":"2","b":"1"})"
                          "\n");
}

TEST(WriteJSON, SetsTypeAndStatus) {
  Response res;
  // A Content-Type set earlier must be replaced, not kept or doubled.
  res.set("Content-Type", "text/plain");
  writeJSON(res, 201, boost::json::object{});
  EXPECT_EQ(res.status, 201u);
  EXPECT_EQ(*res.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.body, "{}\n");
}

// The reply's body for the test state, escaped as the reply escapes it.
std::string healthBody(const TestShim& t, std::string_view version) {
  std::string dir;
  // Only backslashes are escaped, so this matches the reply only for live paths that hold no
  // quote, control character, <, > or &.
  for (char c : t.live()) dir += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return std::string(R"({"app":")") + std::string(appId) + R"(","build":")" +
         std::string(buildVersion) + R"(","cache_dir":")" + dir +
         R"(","upstream":"https://up.example/wps?a=1\u0026b=\u003c2\u003e","version":")" +
         std::string(version) + "\"}\n";
}

TEST(Health, ReplyBytesAreExact) {
  TestShim t("https://up.example/wps?a=1&b=<2>");
  TestServer server(t.shim);
  const std::string body = healthBody(t, "");
  // rawExchange cuts out the Date line, so the rest of the reply, header order included, can be
  // compared byte for byte.
  EXPECT_EQ(
      rawExchange(server.port(), "GET /__health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/json; charset=utf-8\r\n"
      "Content-Length: " +
          std::to_string(body.size()) +
          "\r\n"
          "Connection: close\r\n"
          "\r\n" +
          body);
}

TEST(Health, EveryMethodAndQueryGetTheSameReply) {
  TestShim t("https://up.example/wps?a=1&b=<2>");
  {
    std::unique_lock lock(t.shim.mu);
    t.shim.activeVersion = "1.2.3-rc_1";
  }
  TestServer server(t.shim);
  const std::string body = healthBody(t, "1.2.3-rc_1");
  const struct {
    std::string_view method, target;
  } cases[] = {{"GET", "/__health"},  {"POST", "/__health"},        {"DELETE", "/__health"},
               {"HEAD", "/__health"}, {"GET", "/__health?x=1&y=2"}, {"GET", "/%5F%5Fhealth"}};
  // The query is ignored and %5F%5F decodes to "__", so every target names the same path; HEAD
  // gets the GET body's Content-Length but no body.
  for (const auto& c : cases) {
    const Reply r = request(server.port(), c.method, c.target);
    ASSERT_TRUE(r.ok) << c.method << " " << c.target;
    EXPECT_EQ(r.status, 200u) << c.method << " " << c.target;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(r.body, c.method == "HEAD" ? "" : body) << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace qpd
