/*
 * End-to-end tests of servePath and cacheHas through a test server and a fake upstream. They cover
 * cache hits, misses that fetch and store, relayed non-200 replies, 502s, HEAD, the choice of
 * content type, directories as entries, and paths aimed outside the active directory. One test
 * interrupts a read with a version switch and checks that the read starts over.
 */
#include "service/serve_path.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "cache/atomic_file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "service/http_harness_test.h"

namespace qpd {
namespace {

// Every file request here finds the first version check ended, so absent
// files go upstream at once.
struct ServePathTest : ::testing::Test {
  FakeUpstream up;
  // The upstream base is the fake's address plus "/wps", so every upstream route below carries
  // that prefix.
  TestShim t{up.base() + "/wps"};
  // Signalling ready ends the first version check, which the comment on this struct relies on.
  void SetUp() override { t.shim.ready.signal(); }

  std::string stored(const std::string& relative) const {
    auto content = fs::readFile(path::join(t.live(), relative));
    // Any read failure yields "<absent>", so a file that was never stored compares equal to that
    // text.
    return content.ok() ? content.value : "<absent>";
  }
};

TEST_F(ServePathTest, CachedEntryIsAHit) {
  t.put("js/app.js", "console.log(1)");
  t.put("js/app.js.meta", "text/javascript; charset=utf-8");
  TestServer server(t.shim);
  const std::string raw =
      rawExchange(server.port(), "GET /js/app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The header order follows writeBody's set calls. Content-Length 14 is the length of
  // "console.log(1)".
  EXPECT_EQ(raw,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/javascript; charset=utf-8\r\n"
            "Cache-Control: no-store\r\n"
            "X-Quorbell-Cache: hit\r\n"
            "Content-Length: 14\r\n"
            "Connection: close\r\n"
            "\r\n"
            "console.log(1)");
  EXPECT_TRUE(up.requests().empty());
}

#ifndef _WIN32
// The switch removes the superseded directory at once; a hit that read the
// entry there but lost its sidecar to that removal starts over in the new
// directory instead of pairing the old body with a guessed type. A FIFO as
// the old entry holds the read until the test has switched.
TEST_F(ServePathTest, ReadInterruptedBySwitchStartsOverInTheNewDirectory) {
  const std::string old = path::join(t.shim.cacheRoot, "versions/1");
  const std::string fresh = path::join(t.shim.cacheRoot, "versions/2");
  ASSERT_FALSE(fs::makeDirs(path::join(old, "js"), 0755));
  // The old entry is a FIFO, so reading it blocks until the test writes. The old directory holds
  // no sidecar at all.
  ASSERT_EQ(::mkfifo(path::join(old, "js/app.js").c_str(), 0600), 0);
  for (const auto& [name, content] :
       {std::pair{"js/app.js", "v2"}, std::pair{"js/app.js.meta", "text/x-v2"}}) {
    ASSERT_FALSE(fs::makeDirs(path::dir(path::join(fresh, name)), 0755));
    ASSERT_FALSE(writeFileAtomic(path::join(fresh, name), content, 0644));
  }
  {
    std::unique_lock lock(t.shim.mu);
    // Made active before the request starts, so the request's first copy of the active directory
    // is the old one.
    t.shim.activeDir = old;
  }
  auto served =
      boost::asio::co_spawn(testIo(), servePath(t.shim, "/js/app.js"), boost::asio::use_future);
  // A writer opens without waiting only once a reader has the FIFO open:
  // from then on the request has copied the old directory and waits for
  // the entry's bytes.
  int fifo = -1;
  // Opening a FIFO for writing with O_NONBLOCK fails until a reader holds it open. 6000 tries 10
  // ms apart give the request up to 60 s to reach the read.
  for (int i = 0; i < 6000 && fifo < 0; i++) {
    fifo = ::open(path::join(old, "js/app.js").c_str(), O_WRONLY | O_NONBLOCK);
    if (fifo < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fifo, 0) << "the request never opened the entry";
  {
    std::unique_lock lock(t.shim.mu);
    // The switch happens while the request waits on the old entry, so its check after the read
    // sees a different directory.
    t.shim.activeDir = fresh;
  }
  // The old entry yields "v1" without a sidecar. Because the directory changed, the loop retries
  // in the new one instead of serving "v1".
  ASSERT_EQ(::write(fifo, "v1", 2), 2);
  ::close(fifo);
  ASSERT_EQ(served.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Response r = served.get();
  auto header = [&r](std::string_view name) {
    const std::string* value = r.get(name);
    return value ? *value : std::string("<none>");
  };
  // Body and type both come from the new directory, tagged as a hit, with no upstream request.
  EXPECT_EQ(r.body, "v2");
  EXPECT_EQ(header("Content-Type"), "text/x-v2");
  EXPECT_EQ(header("X-Quorbell-Cache"), "hit");
  EXPECT_TRUE(up.requests().empty());
}
#endif

TEST_F(ServePathTest, EveryOutcomeOfAFileRequest) {
  // The upstream outcomes are a 200 to store, a 404 with a body to relay, and a 204 and a 500 with
  // empty bodies that become 502s.
  up.route("/wps/fresh.css", upstreamReply(200, "a{}", "text/css"));
  up.route("/wps/gone.html", upstreamReply(404, "<h1>gone</h1>", "text/html"));
  up.route("/wps/empty204", upstreamReply(204, ""));
  up.route("/wps/empty500", upstreamReply(500, ""));
  t.put("cached.txt", "from disk");
  // An empty cached file, showing that an empty body is still a hit.
  t.put("nothing.bin", "");
  TestServer server(t.shim);
  const struct {
    std::string_view method, target;
    unsigned status;
    std::string_view body, type, tag;
  } cases[] = {
      {"POST", "/cached.txt", 405, "method not allowed\n", "text/plain; charset=utf-8", ""},
      {"get", "/cached.txt", 405, "method not allowed\n", "text/plain; charset=utf-8", ""},
      {"GET", "/api/x", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {"GET", "/__health/", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {"GET", "/a%5Cb", 400, "bad path\n", "text/plain; charset=utf-8", ""},
      {"GET", "/a%00b", 400, "bad path\n", "text/plain; charset=utf-8", ""},
      {"GET", "/a..b", 400, "bad path\n", "text/plain; charset=utf-8", ""},
      {"GET", "/cached.txt", 200, "from disk", "text/plain; charset=utf-8", "hit"},
      {"GET", "/nothing.bin", 200, "", "application/octet-stream", "hit"},
      {"GET", "/fresh.css", 200, "a{}", "text/css", "miss"},
      {"GET", "/gone.html", 200, "<h1>gone</h1>", "text/html", "upstream"},
      {"GET", "/empty204", 502, "上游返回 204，且本地无缓存\n", "text/plain; charset=utf-8", ""},
      {"GET", "/empty500", 502, "上游返回 500，且本地无缓存\n", "text/plain; charset=utf-8", ""},
  };
  // Each row checks status, body, type and tag, and a Content-Length equal to the body length,
  // since appendHead derives it from the body.
  for (const auto& c : cases) {
    const Reply r = request(server.port(), c.method, c.target);
    ASSERT_TRUE(r.ok) << c.method << " " << c.target;
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.method << " " << c.target;
    EXPECT_EQ(r.header("X-Quorbell-Cache"), c.tag) << c.method << " " << c.target;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
    // Replies from writeBody carry no-store and no nosniff; replies from errorReply carry the
    // reverse.
    if (c.status == 200) {
      EXPECT_EQ(r.header("Cache-Control"), "no-store");
      EXPECT_FALSE(r.has("X-Content-Type-Options"));
    } else {
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
      EXPECT_FALSE(r.has("Cache-Control"));
    }
  }
  // Only a 200 is stored; anything else goes upstream again next time.
  EXPECT_EQ(stored("fresh.css"), "a{}");
  EXPECT_EQ(stored("fresh.css.meta"), "text/css");
  EXPECT_EQ(stored("gone.html"), "<absent>");
  // The stored 200 now comes from disk, while the relayed 404 goes upstream again; hence the
  // counts 1 and 2.
  const Reply again = request(server.port(), "GET", "/fresh.css");
  EXPECT_EQ(again.header("X-Quorbell-Cache"), "hit");
  EXPECT_EQ(request(server.port(), "GET", "/gone.html").header("X-Quorbell-Cache"), "upstream");
  EXPECT_EQ(up.requestCount("/wps/fresh.css"), 1u);
  EXPECT_EQ(up.requestCount("/wps/gone.html"), 2u);
}

TEST_F(ServePathTest, UnreachableUpstreamIs502WithTheError) {
  // A second shim on unusedBase(), whose fetch the test expects to fail.
  TestShim down(unusedBase() + "/wps");
  down.shim.ready.signal();
  TestServer server(down.shim);
  const Reply r = request(server.port(), "GET", "/x.js");
  EXPECT_EQ(r.status, 502u);
  const std::string prefix = "上游不可达，且本地无缓存：";
  EXPECT_EQ(r.body.substr(0, prefix.size()), prefix);
  // The body must be longer than the prefix plus the final line feed, so the error text is not
  // empty.
  EXPECT_GT(r.body.size(), prefix.size() + 1);
  EXPECT_EQ(r.body.back(), '\n');
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(ServePathTest, HeadHasTheLengthButNoBody) {
  t.put("page.html", "<html>12345</html>");
  up.route("/wps/new.html", upstreamReply(200, "<p>new</p>"));
  TestServer server(t.shim);
  Client c(server.port());
  // A body after either reply would show up as garbage before the last reply.
  c.send(
      "HEAD /page.html HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /new.html HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /page.html HTTP/1.1\r\nHost: x\r\n\r\n");
  // Two HEAD replies, a hit and a miss, followed by a GET on the same connection. read(true) reads
  // a reply without a body, yet Content-Length still gives all 18 bytes of the cached file.
  const Reply cached = c.read(true);
  EXPECT_EQ(cached.status, 200u);
  EXPECT_EQ(cached.header("Content-Length"), "18");
  EXPECT_EQ(cached.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(cached.header("X-Quorbell-Cache"), "hit");
  const Reply fetched = c.read(true);
  EXPECT_EQ(fetched.status, 200u);
  // The miss reports the 10 bytes of "<p>new</p>" though no body follows.
  EXPECT_EQ(fetched.header("Content-Length"), "10");
  EXPECT_EQ(fetched.header("X-Quorbell-Cache"), "miss");
  const Reply get = c.read();
  EXPECT_EQ(get.body, "<html>12345</html>");
  // The HEAD fetched the whole file with a GET and stored it.
  EXPECT_EQ(stored("new.html"), "<p>new</p>");
  // There is one upstream request in all, from the HEAD's miss; both page.html replies came from
  // the cache.
  ASSERT_EQ(up.requests().size(), 1u);
}

TEST_F(ServePathTest, ContentTypesFromSidecarTableAndUpstream) {
  t.put("blank.css", "b{}");
  // A sidecar of only blanks counts as no type, so the table's type for ".css" is used.
  t.put("blank.css.meta", " \t\r\n");
  t.put("spaced.js", "1");
  t.put("spaced.js.meta", "  text/plain  ");
  t.put("js/app.js", "2");
  t.put("js/app.js.meta", "text/javascript; charset=utf-8");
  // The upstream type is a single space; writeBody trims it to empty and uses octet-stream
  // instead.
  up.route("/wps/untyped.css", upstreamReply(200, "u{}", " "));
  TestServer server(t.shim);
  const struct {
    std::string_view target, body, type, tag;
  } cases[] = {
      {"/blank.css", "b{}", "text/css; charset=utf-8", "hit"},
      {"/spaced.js", "1", "text/plain", "hit"},
      // The sidecar's own name is an entry like any other, with no sidecar.
      {"/js/app.js.meta", "text/javascript; charset=utf-8", "application/octet-stream", "hit"},
      // A blank upstream type: octet-stream now, the table's type once stored.
      {"/untyped.css", "u{}", "application/octet-stream", "miss"},
      {"/untyped.css", "u{}", "text/css; charset=utf-8", "hit"},
  };
  for (const auto& c : cases) {
    const Reply r = request(server.port(), "GET", c.target);
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(r.header("X-Quorbell-Cache"), c.tag) << c.target;
  }
}

TEST_F(ServePathTest, DirectoryEntryGoesUpstream) {
  t.put("dir/inside.txt", "x");
  t.put("js/app.js", "y");
  up.route("/wps/dir", upstreamReply(404, "no such file"));
  up.route("/wps/js/", upstreamReply(403, "listing refused"));
  // cacheHas refuses directories: "/dir" holds entries, and "/js/" names the js directory itself.
  EXPECT_FALSE(cacheHas(t.shim, "/dir"));
  EXPECT_FALSE(cacheHas(t.shim, "/js/"));
  EXPECT_TRUE(cacheHas(t.shim, "/js/app.js"));
  TestServer server(t.shim);
  // Both directory requests therefore miss and relay the upstream body with the "upstream" tag.
  const Reply dir = request(server.port(), "GET", "/dir");
  EXPECT_EQ(dir.body, "no such file");
  EXPECT_EQ(dir.header("X-Quorbell-Cache"), "upstream");
  const Reply slash = request(server.port(), "GET", "/js/");
  EXPECT_EQ(slash.body, "listing refused");
  EXPECT_EQ(slash.header("X-Quorbell-Cache"), "upstream");
}

TEST_F(ServePathTest, EntryOutsideTheActiveDirectoryIsABadPath) {
  // put with "../" writes next to the live directory, not inside it.
  t.put("../secret.txt", "secret");
  // runHandler calls servePath directly, bypassing the router's redirect and the file request
  // checks, so servePath's own containment test is the only test applied.
  const Response res = runHandler(servePath(t.shim, "/../secret.txt"));
  EXPECT_EQ(res.status, 400u);
  EXPECT_EQ(res.body, "bad path\n");
  EXPECT_TRUE(up.requests().empty());
}

TEST_F(ServePathTest, HostilePathsNeverReadOutsideTheActiveDirectory) {
  t.put("../secret.txt", "secret");
  t.put("../live2/x", "secret");
  TestServer server(t.shim);
  // The targets mix literal and encoded dots, slashes and backslashes, a zero byte and an absolute
  // form. The status is not fixed; each reply must hold a complete header block and no body that
  // starts with the secret.
  for (std::string_view target :
       {"/../secret.txt", "/%2E%2E/secret.txt", "/..%2Fsecret.txt", "/x/..%2F..%2Fsecret.txt",
        "/%2e%2e%5Csecret.txt", "/..%5Csecret.txt", "/..", "/%2E%2E", "/.%2E/live2/x",
        "http://x/../secret.txt", "/secret.txt%00", "/%2Fsecret.txt", "/../live2/x"}) {
    Client c(server.port());
    c.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string all = c.readToEnd();
    EXPECT_NE(all.find("\r\n\r\n"), std::string::npos) << target;
    // "secret" right after the blank line would mean the body was read from outside the active
    // directory.
    EXPECT_EQ(all.find("\r\n\r\nsecret"), std::string::npos) << target << ": " << all;
  }
}

}  // namespace
}  // namespace qpd
