/*
 * Tests of handleFile against a fake upstream and a test cache. They check that refusals come in
 * order (method, then reserved prefixes, then the path rule), that the root maps to index.html,
 * and that a cached file is served at once. An uncached file must wait for the readiness signal or
 * the limit. Whether a response was a hit or a miss is read from a response header, and upstream
 * traffic from the fake's request log.
 */
#include "service/file_handler.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "service/http_harness_test.h"

namespace asio = boost::asio;

namespace qpd {
namespace {

using namespace std::chrono_literals;

// Long enough that a test would time out if the request waited for it.
constexpr auto forever = std::chrono::hours(1);

struct FileHandlerTest : ::testing::Test {
  FakeUpstream up;
  TestShim t{up.base() + "/wps"};

  // Runs the handler to completion and returns its response. The limit lets a test make any
  // accidental readiness wait last longer than the test itself.
  Response handle(std::string_view method, std::string path,
                  std::chrono::steady_clock::duration limit = readinessLimit) {
    const Request req{method, std::move(path)};
    return runHandler(handleFile(t.shim, req, limit));
  }
};

TEST_F(FileHandlerTest, RefusalsComeBeforeAnythingElse) {
  const struct {
    std::string_view method;
    std::string path;
    unsigned status;
    std::string_view body;
  } cases[] = {
      {"POST", "/index.html", 405, "method not allowed\n"},
      {"OPTIONS", "/api/x", 405, "method not allowed\n"},
      {"get", "/index.html", 405, "method not allowed\n"},
      {"Head", "/index.html", 405, "method not allowed\n"},
      {"CONNECT", "", 405, "method not allowed\n"},
      {"GET", "/api/x", 404, "404 page not found\n"},
      {"HEAD", "/api/../x", 404, "404 page not found\n"},
      {"GET", "/__x", 404, "404 page not found\n"},
      {"GET", "/__health/", 404, "404 page not found\n"},
      {"GET", "/__", 404, "404 page not found\n"},
      {"GET", "/a\\b", 400, "bad path\n"},
      {"GET", std::string("/a\0b", 4), 400, "bad path\n"},
      {"GET", "/a/../b", 400, "bad path\n"},
      {"GET", "/a..b.js", 400, "bad path\n"},
      {"GET", "/..", 400, "bad path\n"},
      {"GET", "/js//app.js", 400, "bad path\n"},
      {"GET", "/./x", 400, "bad path\n"},
      {"GET", "/x/.", 400, "bad path\n"},
      {"GET", "/js//", 400, "bad path\n"},
      {"GET", "x", 400, "bad path\n"},
  };
  for (const auto& c : cases) {
    // With forever as the limit, any case that reached the readiness wait would hang. A prompt
    // answer shows that each refusal comes before the cache or the upstream is touched.
    const Response res = handle(c.method, c.path, forever);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(*res.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*res.get("X-Content-Type-Options"), "nosniff");
    const std::string* allow = res.get("Allow");
    EXPECT_EQ(allow ? *allow : "", c.status == 405 ? "GET, HEAD" : "") << c.method << " " << c.path;
  }
  EXPECT_TRUE(up.requests().empty());
}

TEST_F(FileHandlerTest, RootIsIndexAndReservedPrefixesAreExact) {
  t.put("index.html", "<p>hi</p>");
  // A file named api is served from the cache because only paths starting with /api/ are reserved.
  // The match is case-sensitive, so /API/x goes to the upstream as a miss.
  t.put("api", "not reserved");
  // Signalled first so that the miss for /API/x goes straight to the upstream without waiting out
  // the readiness limit.
  t.shim.ready.signal();
  up.route("/wps/API/x", upstreamReply(200, "upper case"));
  const struct {
    std::string path;
    std::string_view body, tag;
  } cases[] = {
      {"/", "<p>hi</p>", "hit"},
      {"", "<p>hi</p>", "hit"},
      {"/api", "not reserved", "hit"},
      {"/API/x", "upper case", "miss"},
  };
  for (const auto& c : cases) {
    const Response res = handle("GET", c.path);
    EXPECT_EQ(res.status, 200u) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
    EXPECT_EQ(*res.get("X-QuorBell-Cache"), c.tag) << c.path;
  }
}

TEST_F(FileHandlerTest, CachedFileIsServedWithoutWaiting) {
  t.put("app.js", "cached");
  // Were it to wait, the wait would outlast the test.
  const Response res = handle("GET", "/app.js", forever);
  EXPECT_EQ(res.status, 200u);
  EXPECT_EQ(res.body, "cached");
  // The signal is still unset, so the answer came from the cache look-up alone.
  EXPECT_FALSE(t.shim.ready.signaled());
}

TEST_F(FileHandlerTest, AbsentFileWaitsForTheFirstVersionCheck) {
  up.route("/wps/late.js", upstreamReply(200, "from upstream"));
  const Request req{"GET", "/late.js"};
  auto result = asio::co_spawn(testIo(), handleFile(t.shim, req, forever), asio::use_future);

  // The request stays parked in the readiness wait: there is no answer within 300ms, and the
  // upstream gets no request until the signal is set.
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(up.requestCount("/wps/late.js"), 0u);
  t.shim.ready.signal();
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  const Response res = result.get();
  EXPECT_EQ(res.body, "from upstream");
  EXPECT_EQ(*res.get("X-QuorBell-Cache"), "miss");
  EXPECT_EQ(up.requestCount("/wps/late.js"), 1u);
}

TEST_F(FileHandlerTest, AbsentFileWaitsTheLimitWhenTheCheckRunsLong) {
  up.route("/wps/slow.js", upstreamReply(200, "anyway"));
  const auto start = std::chrono::steady_clock::now();
  const Response res = handle("HEAD", "/slow.js");
  const auto waited = std::chrono::steady_clock::now() - start;
  // The signal is never set, so only the two-second limit releases the request, which is then
  // served as a miss anyway.
  EXPECT_GE(waited, readinessLimit - 50ms);
  EXPECT_EQ(res.status, 200u);
  EXPECT_EQ(*res.get("X-QuorBell-Cache"), "miss");
  EXPECT_FALSE(t.shim.ready.signaled());
}

TEST_F(FileHandlerTest, NoWaitOnceTheCheckHasEnded) {
  up.route("/wps/now.js", upstreamReply(200, "at once"));
  t.shim.ready.signal();
  // Once the signal is set, an uncached file skips the cacheHas look-up and goes straight to
  // servePath.
  const Response res = handle("GET", "/now.js", forever);
  EXPECT_EQ(res.body, "at once");
}

}  // namespace
}  // namespace qpd
