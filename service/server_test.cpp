/*
 * Drives the server end to end through the test harness's TestServer and raw Client sockets,
 * sending literal request bytes and checking the status, headers, body and closing of each reply.
 * The cases cover path redirects, refused and malformed headers, the header size limit, keep-alive
 * under HTTP/1.1 and 1.0, dropping of request bodies, and the header timeouts. The timing tests
 * shorten headerTimeout and sleep on the client side, so they rest on gaps of a few hundred
 * milliseconds.
 */
#include "service/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/http_harness_test.h"
#include "tests/support/fake_upstream.h"

namespace qpd {
namespace {

using namespace std::chrono_literals;

// Carries a Host field, as HTTP/1.1 requires, and no Connection field, so the server keeps the
// connection open after answering it.
constexpr std::string_view healthRequest = "GET /__health HTTP/1.1\r\nHost: x\r\n\r\n";

struct ServerTest : ::testing::Test {
  TestShim t{unusedBase() + "/wps"};
};

// Each target is redirected to its normalized form: doubled slashes collapse, dot segments
// resolve, an encoded dot-dot resolves like a plain one, an encoded slash drops out, other escapes
// and the query stay as sent, an empty query is dropped, and an absolute-form target keeps only
// its path and query.
TEST_F(ServerTest, NonCanonicalPathsRedirect) {
  TestServer server(t.shim);
  const struct {
    std::string_view target, location;
  } cases[] = {
      {"//__health", "/__health"},
      {"/./__health?x=1", "/__health?x=1"},
      {"/a/../__health", "/__health"},
      {"/__health/.", "/__health"},
      {"/__health/x/..", "/__health"},
      {"/js//app.js?v=2&w", "/js/app.js?v=2&w"},
      {"/js/./app.js", "/js/app.js"},
      {"/%2E%2E/x", "/x"},
      {"/a/%2F/b", "/a/b"},
      {"/a%20b//c", "/a%20b/c"},
      {"/q%3F//", "/q%3F/"},
      {"/%E4%B8%AD//", "/%E4%B8%AD/"},
      {"/x//?", "/x/"},
      {"/..", "/"},
      {"http://localhost//a?q=%41", "/a?q=%41"},
      {"http://localhost", "/"},
  };
  for (const auto& c : cases) {
    const Reply r = request(server.port(), "GET", c.target);
    ASSERT_TRUE(r.ok) << c.target;
    EXPECT_EQ(r.status, 301u) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
    EXPECT_NE(r.body.find("Moved Permanently"), std::string::npos) << c.target;
  }
  const Reply head = request(server.port(), "HEAD", "//__health");
  EXPECT_EQ(head.status, 301u);
  EXPECT_EQ(head.header("Location"), "/__health");
  // The POST redirect is expected with an empty body, unlike the GET replies checked above for
  // "Moved Permanently".
  const Reply post = request(server.port(), "POST", "/a//b");
  EXPECT_EQ(post.status, 301u);
  EXPECT_EQ(post.header("Location"), "/a/b");
  EXPECT_EQ(post.body, "");
}

// An asterisk-form target is refused with 400 under both versions; the HTTP/1.0 reply carries no
// Connection field because 1.0 closes by default.
TEST_F(ServerTest, AsteriskGetsBadRequest) {
  TestServer server(t.shim);
  Client c11(server.port());
  c11.send("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  const Reply r11 = c11.read();
  EXPECT_EQ(r11.status, 400u);
  EXPECT_EQ(r11.header("Connection"), "close");
  EXPECT_TRUE(c11.closesSilently());

  Client c10(server.port());
  c10.send("OPTIONS * HTTP/1.0\r\n\r\n");
  const Reply r10 = c10.read();
  EXPECT_EQ(r10.status, 400u);
  EXPECT_EQ(r10.version, 10u);
  EXPECT_FALSE(r10.has("Connection"));
}

// Escape and request-line errors, a missing or repeated Host and an unsupported version all get a
// reply before the close; the Host cases come from answer() and the 505 from refusal() on
// bad_version.
TEST_F(ServerTest, MalformedRequestsGetBadRequestAndClose) {
  TestServer server(t.shim);
  const struct {
    std::string_view bytes;
    unsigned status;
    std::string_view body;
  } cases[] = {
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"GET /%4 HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"GET abc HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"GARBAGE\r\n\r\n", 400, "400 Bad Request"},
      {"GET /__health HTTP/1.1\r\n\r\n", 400, "400 Bad Request: missing required Host header"},
      {"GET /__health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
       "400 Bad Request: too many Host headers"},
      {"GET /__health HTTP/2.0\r\nHost: x\r\n\r\n", 505,
       "505 HTTP Version Not Supported: unsupported protocol version"},
  };
  for (const auto& c : cases) {
    Client client(server.port());
    client.send(c.bytes);
    const Reply r = client.read();
    ASSERT_TRUE(r.ok) << c.bytes;
    EXPECT_EQ(r.status, c.status) << c.bytes;
    EXPECT_EQ(r.body, c.body) << c.bytes;
    EXPECT_EQ(r.header("Connection"), "close") << c.bytes;
    EXPECT_TRUE(client.closesSilently()) << c.bytes;
  }
}

enum class Padding { InRequestLine, InOneField, OverManyFields };

// A request header of exactly `size` bytes, from the request line through
// the blank line.
std::string headerOfSize(size_t size, Padding padding) {
  const std::string line = "GET /__health HTTP/1.1\r\n", host = "Host: x\r\n";
  std::string header;
  if (padding == Padding::InRequestLine) {
    const std::string start = "GET /__health?";
    header = start + std::string(size - start.size() - 11 - host.size() - 2, 'q') +
             " HTTP/1.1\r\n" + host;
  } else if (padding == Padding::InOneField) {
    const std::string field = "X-Big: ";
    header = line + host + "A: 1\r\nB: 2\r\n" + field;
    header += std::string(size - header.size() - 4, 'a') + "\r\n";
  } else {
    header = line + host;
    while (size - header.size() > 2000) header += "X-F: " + std::string(993, 'b') + "\r\n";
    header += "X-G: " + std::string(size - header.size() - 9, 'c') + "\r\n";
  }
  return header + "\r\n";
}

// The limit matches the default headerLimit: a header of exactly 1048576 bytes passes, and one
// byte more gets 431 for each padding.
TEST_F(ServerTest, HeaderOverOneMebibyteGets431) {
  TestServer server(t.shim);
  const size_t limit = 1048576;
  for (const Padding padding :
       {Padding::InRequestLine, Padding::InOneField, Padding::OverManyFields}) {
    SCOPED_TRACE("padding " + std::to_string(static_cast<int>(padding)));
    for (const size_t size : {limit, limit + 1, limit + 100000}) {
      const std::string header = headerOfSize(size, padding);
      ASSERT_EQ(header.size(), size);
      Client c(server.port());
      c.send(header);
      const Reply reply = c.read();
      if (size <= limit) {
        EXPECT_EQ(reply.status, 200u) << size;
        continue;
      }
      EXPECT_EQ(reply.status, 431u) << size;
      EXPECT_EQ(reply.header("Connection"), "close");
      EXPECT_TRUE(c.closesSilently());
    }
  }
}

TEST_F(ServerTest, ConnectionsAreKeptAlive) {
  TestServer server(t.shim);
  Client c(server.port());
  for (int i = 0; i < 3; i++) {
    c.send(healthRequest);
    const Reply r = c.read();
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.version, 11u);
    EXPECT_FALSE(r.has("Connection"));
  }
  // Pipelined requests are answered in order.
  c.send(std::string(healthRequest) + "GET //__health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read().status, 200u);
  EXPECT_EQ(c.read().status, 301u);

  c.send("GET /__health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const Reply last = c.read();
  EXPECT_EQ(last.status, 200u);
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_TRUE(c.closesSilently());
}

// HTTP/1.0 needs no Host field; with "Connection: keep-alive" the reply repeats it and the
// connection serves a second request.
TEST_F(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  TestServer server(t.shim);
  Client once(server.port());
  once.send("GET /__health HTTP/1.0\r\n\r\n");
  const Reply r = once.read();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.version, 10u);
  EXPECT_FALSE(r.has("Connection"));
  EXPECT_TRUE(once.closesSilently());

  Client kept(server.port());
  for (int i = 0; i < 2; i++) {
    kept.send("GET /__health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const Reply k = kept.read();
    EXPECT_EQ(k.status, 200u);
    EXPECT_EQ(k.version, 10u);
    EXPECT_EQ(k.header("Connection"), "keep-alive");
  }
}

// Both bodies are under the 256 KiB unreadBodyLimit, so discardBody reads them off, and the third
// request checks that the stream stands at a request boundary.
TEST_F(ServerTest, SmallRequestBodiesAreDroppedAndTheConnectionReused) {
  TestServer server(t.shim);
  Client c(server.port());
  c.send("POST /__health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(c.read().status, 200u);
  c.send(
      "POST /__health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n");
  const Reply chunked = c.read();
  EXPECT_EQ(chunked.status, 200u);
  EXPECT_FALSE(chunked.has("Connection"));
  c.send(healthRequest);
  EXPECT_EQ(c.read().status, 200u);
}

TEST_F(ServerTest, LargeUnreadBodiesCloseTheConnection) {
  TestServer server(t.shim);
  // 300 KiB is past the 256 KiB limit; it makes exactly 75 chunks of hex size 1000, that is 4096
  // bytes each.
  const std::string body(300 * 1024, 'b');
  std::string chunkedBody;
  for (size_t at = 0; at < body.size(); at += 4096)
    chunkedBody += "1000\r\n" + body.substr(at, 4096) + "\r\n";
  chunkedBody += "0\r\n\r\n";
  const std::string requests[] = {
      "POST /__health HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body,
      "POST /__health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody,
      // Waits for "100 Continue", which never comes; the body may never follow.
      "POST /__health HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n",
  };
  // The Content-Length case is refused before any body is read, the chunked one once the bytes
  // seen reach the limit, and the Expect case before discardBody runs; each still gets its 200,
  // marked close.
  for (const auto& bytes : requests) {
    Client c(server.port());
    c.send(bytes);
    const Reply r = c.read();
    EXPECT_EQ(r.status, 200u) << bytes.substr(0, 80);
    EXPECT_EQ(r.header("Connection"), "close") << bytes.substr(0, 80);
    EXPECT_TRUE(c.closesSilently()) << bytes.substr(0, 80);
  }
}

// With no bytes, or with a header lacking its blank line, the 300 ms deadline expires and
// refusal() gives no reply.
TEST_F(ServerTest, SilentClientIsClosedWithoutReply) {
  TestServer server(t.shim, ServerSettings{.headerTimeout = 300ms});
  Client silent(server.port());
  EXPECT_TRUE(silent.closesSilently());
  Client partial(server.port());
  partial.send("GET /__health HTTP/1.1\r\nHost: x\r\n");
  EXPECT_TRUE(partial.closesSilently());
}

// The header completes 800 ms after its first byte but 1400 ms after the accept, so a close shows
// the first deadline is counted from the accept.
TEST_F(ServerTest, FirstRequestTimeCountsFromAccept) {
  TestServer server(t.shim, ServerSettings{.headerTimeout = 1s});
  Client c(server.port());
  std::this_thread::sleep_for(600ms);
  c.send("GET /__health HTTP/1.1\r\n");
  // Within the limit counted from the first byte, past it counted from the accept.
  std::this_thread::sleep_for(800ms);
  c.send("Host: x\r\n\r\n");
  EXPECT_TRUE(c.closesSilently());
}

TEST_F(ServerTest, IdleKeptAliveConnectionHasNoLimitButTheNextHeaderHas) {
  TestServer server(t.shim, ServerSettings{.headerTimeout = 300ms});
  Client c(server.port());
  c.send(healthRequest);
  EXPECT_EQ(c.read().status, 200u);
  // The 900 ms idle wait exceeds the 300 ms limit, yet the server waits with no deadline for the
  // next first byte; the partial header afterwards is then closed once 300 ms pass from its first
  // byte.
  std::this_thread::sleep_for(900ms);
  c.send(healthRequest);
  EXPECT_EQ(c.read().status, 200u);
  c.send("GET /__health HTTP/1.1\r\n");
  EXPECT_TRUE(c.closesSilently());
}

}  // namespace
}  // namespace qpd
