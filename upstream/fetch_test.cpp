/*
 * Tests fetch against a local FakeUpstream whose base path is "/wps", through a fixture that
 * builds a test Shim pointing at it. Each test routes canned replies on the fake, calls fetch,
 * then checks the returned status, body, content type and error, and often the targets and headers
 * the fake received. The cases cover path joining and escaping, the request headers, non-2xx
 * answers, the 32 MiB body cap, connection resets, deadline expiry and cancellation, redirect
 * limits, URL parse errors and an unreachable upstream.
 */
#include "upstream/fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/identity.h"
#include "tests/support/fake_upstream.h"
#include "upstream/test_shim.h"

namespace qpd {
namespace {

using namespace std::chrono_literals;

// Exactly maxBodyBytes long, so one case lands right on the cap and another goes one byte over it;
// it is built once and shared by both cases.
const std::string bigBody(maxBodyBytes, 'x');

class Fetch : public ::testing::Test {
 protected:
  ~Fetch() override { up.release(); }  // lets held replies end before the server stops

  // The 20 s default leaves the deadline out of the way; tests that probe deadlines pass their
  // own.
  fetchResult get(std::string_view path, Deadline deadline = Deadline::after(20s)) {
    return fetch(*shim, deadline, path);
  }

  FakeUpstream up;
  // Declared after up, so up.base() is already valid when this initialiser runs; members are
  // destroyed in reverse order, so the shim goes before the server.
  std::unique_ptr<Shim> shim = testShim(up.base() + "/wps");
};

TEST_F(Fetch, RequestsOnePathBelowTheBase) {
  struct Case {
    std::string path, target;
  };
  // Unrouted paths answer 404, so that status proves the request arrived. One leading slash is
  // dropped before "/" is joined, so "//x" becomes base + "//x"; the fragment is never sent;
  // spaces and UTF-8 bytes go out percent-encoded, while an existing %20 stays as it is.
  const Case cases[] = {
      {"/version.json", "/wps/version.json"},
      {"version.json", "/wps/version.json"},
      {"", "/wps/"},
      {"/", "/wps/"},
      {"//x", "/wps//x"},
      {"/a/b.js?v=1&w=2", "/wps/a/b.js?v=1&w=2"},
      {"/a.js#top", "/wps/a.js"},
      {"/my file/\xe5\x9b\xbe.png", "/wps/my%20file/%E5%9B%BE.png"},
      {"/a%20b", "/wps/a%20b"},
  };
  for (const auto& c : cases) {
    const auto r = get(c.path);
    EXPECT_EQ(r.stat, 404) << c.path << ": " << r.err.message();
    // Stops the loop rather than calling back() on an empty list.
    ASSERT_FALSE(up.requests().empty());
    EXPECT_EQ(up.requests().back().target, c.target) << c.path;
  }
}

TEST_F(Fetch, SendsOnlyHostUserAgentAndAcceptEncoding) {
  get("/version.json");
  const auto seen = up.requests();
  ASSERT_EQ(seen.size(), 1u);
  auto headers = seen[0].headers;
  // Sorting makes the check independent of send order; the pairs sort by name, so want is listed
  // alphabetically.
  std::sort(headers.begin(), headers.end());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Accept-Encoding", "identity"},
      {"Host", "127.0.0.1:" + std::to_string(up.port())},
      {"User-Agent", "quorbell-plugdock/" QPD_BUILD_VERSION},
  };
  EXPECT_EQ(headers, want);
}

TEST_F(Fetch, HandsBackWhatTheUpstreamAnswered) {
  struct Case {
    std::string name;
    FakeReply reply;
    int stat;
    // "*" accepts any error; any other non-empty value must match the message exactly.
    std::string data, ctype, err;  // err empty for none
  };
  const std::string html = "<html><body>missing</body></html>";
  // A non-2xx status is not a failure. The first Content-Type wins, whatever its case. One byte
  // over the cap keeps status 200 but clears the data and type. A reset before the headers leaves
  // status 0, while a reset mid-body keeps 200 with an error.
  const Case cases[] = {
      {"404-with-a-body",
       {404, html, {{"Content-Type", "text/html; charset=utf-8"}}},
       404,
       html,
       "text/html; charset=utf-8",
       ""},
      {"500-with-a-body",
       {500, "oops", {{"Content-Type", "text/plain"}}},
       500,
       "oops",
       "text/plain",
       ""},
      {"200-empty",
       {200, "", {{"Content-Type", "application/json"}}},
       200,
       "",
       "application/json",
       ""},
      {"no-content-type", {200, "abc", {}}, 200, "abc", "", ""},
      {"first-of-two-types",
       {200, "x", {{"content-type", "a/b"}, {"Content-Type", "c/d"}}},
       200,
       "x",
       "a/b",
       ""},
      {"exactly-the-cap",
       {200, bigBody, {{"Content-Type", "application/zip"}}},
       200,
       bigBody,
       "application/zip",
       ""},
      {"one-byte-over-the-cap",
       {200, bigBody + "x", {{"Content-Type", "application/zip"}}},
       200,
       "",
       "",
       "上游响应过大"},
      {"reset-before-headers",
       {200, "never sent", {}, {}, FakeReply::Reset::beforeHeaders},
       0,
       "",
       "",
       "*"},
      {"reset-mid-body",
       {200, std::string(100000, 'y'), {{"Content-Type", "a/b"}}, {}, FakeReply::Reset::midBody},
       200,
       "",
       "",
       "*"},
  };
  for (const auto& c : cases) {
    // Each case routes its own name, so replies from different cases never collide.
    up.route("/wps/" + c.name, c.reply);
    const auto r = get("/" + c.name);
    EXPECT_EQ(r.stat, c.stat) << c.name;
    // Compared without printing: some bodies are 32 MiB.
    EXPECT_TRUE(r.data == c.data) << c.name << ": " << r.data.size() << " bytes";
    EXPECT_EQ(r.ctype, c.ctype) << c.name;
    if (c.err.empty()) {
      EXPECT_FALSE(r.err) << c.name << ": " << r.err.message();
    } else if (c.err == "*") {
      EXPECT_TRUE(r.err) << c.name;
    } else {
      EXPECT_EQ(r.err.message(), c.err) << c.name;
    }
  }
}

TEST_F(Fetch, DeadlineEndingDuringTheBodyKeepsTheStatusOnly) {
  up.route("/wps/slow",
           {200, std::string(1 << 20, 'z'), {{"Content-Type", "a/b"}}, FakeReply::Hold::midBody});
  // The fake sends part of the body and then holds, so the 1500 ms deadline ends the read after
  // the status is known: the status survives while the body and type are dropped.
  const auto r = get("/slow", Deadline::after(1500ms));
  EXPECT_EQ(r.stat, 200);
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.data, "");
  EXPECT_EQ(r.ctype, "");
}

TEST_F(Fetch, CancellingTheDeadlineEndsTheWaitForHeaders) {
  up.route("/wps/held", {200, "late", {}, FakeReply::Hold::beforeHeaders});
  Deadline deadline = Deadline::after(60s);
  // Cancelling only after the fake has the request tests the wait for headers, not the up-front
  // check; the client notices it within its cancel-polling interval.
  std::thread canceller([&] {
    up.waitForRequests(1);
    deadline.cancel();
  });
  const auto r = get("/held", deadline);
  canceller.join();
  EXPECT_EQ(r.stat, 0);
  EXPECT_EQ(r.err.message(), "request cancelled");
}

TEST_F(Fetch, EndedDeadlineSendsNothing) {
  Deadline cancelled = Deadline::after(20s);
  cancelled.cancel();
  struct Case {
    Deadline deadline;
    std::string err;
  };
  // after(0s) has already expired when it is made, and copying cancelled into a Case shares its
  // state, so it stays cancelled. Both are rejected before anything is sent.
  const Case cases[] = {
      {Deadline::after(0s), "request deadline exceeded"},
      {cancelled, "request cancelled"},
  };
  for (const auto& c : cases) {
    const auto r = get("/x", c.deadline);
    EXPECT_EQ(r.stat, 0);
    EXPECT_EQ(r.err.message(), c.err);
  }
  EXPECT_TRUE(up.requests().empty());
}

TEST_F(Fetch, FollowsTenRedirectsButNotEleven) {
  struct Case {
    int hops;
    int stat;
    std::string data;
  };
  // Hops 0..n-1 each answer 302 to the next, and hop n answers 200. Ten redirects are followed;
  // the eleventh fails the whole request with status 0 and no body.
  for (const Case& c : {Case{10, 200, "arrived"}, Case{11, 0, ""}}) {
    const std::string chain = "/wps/chain" + std::to_string(c.hops) + "-";
    for (int i = 0; i < c.hops; i++) {
      up.route(chain + std::to_string(i), {302, "", {{"Location", chain + std::to_string(i + 1)}}});
    }
    up.route(chain + std::to_string(c.hops), {200, "arrived", {}});
    const auto r = get("/chain" + std::to_string(c.hops) + "-0");
    EXPECT_EQ(r.stat, c.stat) << c.hops;
    EXPECT_EQ(r.data, c.data) << c.hops;
    EXPECT_EQ(static_cast<bool>(r.err), c.stat == 0) << c.hops << ": " << r.err.message();
  }
}

TEST_F(Fetch, OnlyRedirectStatusesWithATargetAreFollowed) {
  up.route("/wps/target", {200, "arrived", {}});
  struct Case {
    int status;
    std::string location;
    bool followed;
  };
  // Only 301, 302, 303, 307 and 308 with a non-empty Location are followed. Every other case
  // returns its own status and body without an error.
  const Case cases[] = {
      {301, "/wps/target", true},  {302, "/wps/target", true},
      {303, "/wps/target", true},  {307, "/wps/target", true},
      {308, "/wps/target", true},  {300, "/wps/target", false},
      {304, "/wps/target", false}, {305, "/wps/target", false},
      {399, "/wps/target", false}, {302, "", false},
  };
  for (const Case& c : cases) {
    // The "-empty" suffix keeps the two 302 cases on separate routes.
    const std::string name = "s" + std::to_string(c.status) + (c.location.empty() ? "-empty" : "");
    // A 304 has no body by definition; the others carry one of their own.
    const std::string body = c.status == 304 ? "" : "moved";
    up.route("/wps/" + name, {c.status, body, {{"Location", c.location}}});
    const auto r = get("/" + name);
    EXPECT_FALSE(r.err) << name << ": " << r.err.message();
    EXPECT_EQ(r.stat, c.followed ? 200 : c.status) << name;
    EXPECT_EQ(r.data, c.followed ? "arrived" : body) << name;
  }
}

TEST_F(Fetch, InvalidEscapeIsAParseError) {
  const auto r = get("/a%zz.js");
  EXPECT_EQ(r.stat, 0);
  // The message quotes the whole joined URL, and the failed parse means nothing reaches the fake.
  EXPECT_EQ(r.err.message(), "parse \"" + up.base() + "/wps/a%zz.js\": invalid URL escape \"%zz\"");
  EXPECT_TRUE(up.requests().empty());
}

TEST(FetchDown, UpstreamDownGivesStatusZeroAndAnError) {
  // No server is expected to answer at this base, so the connection fails: status 0, an error and
  // no data.
  auto shim = testShim(unusedBase() + "/wps");
  const auto r = fetch(*shim, Deadline::after(20s), "/version.json");
  EXPECT_EQ(r.stat, 0);
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.data, "");
}

}  // namespace
}  // namespace qpd
