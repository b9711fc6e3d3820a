/*
 * Tests HttpClient through fetch against local FakeUpstream servers. The tests check that
 * sequential requests reuse one connection, that the client's overall limit ends a request whose
 * deadline is still far off, and how the proxy is chosen from the HTTP_PROXY, HTTPS_PROXY and
 * NO_PROXY variables in both spellings.
 */
#include "upstream/http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "tests/support/fake_upstream.h"
#include "tests/support/scoped_env.h"
#include "upstream/fetch.h"
#include "upstream/test_shim.h"

namespace qpd {
namespace {

using namespace std::chrono_literals;

TEST(HttpClient, ReusesItsConnection) {
  FakeUpstream up;
  up.route("/wps/a", {200, "a", {}});
  auto shim = testShim(up.base() + "/wps");
  // Each request gives its multi handle back, and the next borrows it again, so all three requests
  // share the idle connection it keeps.
  for (int i = 0; i < 3; i++) EXPECT_EQ(fetch(*shim, Deadline::after(20s), "/a").data, "a");
  EXPECT_EQ(up.requestCount("/wps/a"), 3u);
  EXPECT_EQ(up.connections(), 1u);
}

TEST(HttpClient, OverallLimitEndsAWaitingRequest) {
  FakeUpstream up;
  up.route("/wps/held", {200, "late", {}, FakeReply::Hold::beforeHeaders});
  // The 1 s overall limit is shorter than the 60 s deadline, so it is the limit that ends the held
  // request; release then lets the held reply finish.
  auto shim = testShim(up.base() + "/wps", 1s);
  const auto r = fetch(*shim, Deadline::after(60s), "/held");
  up.release();
  EXPECT_EQ(r.stat, 0);
  EXPECT_TRUE(r.err);
}

TEST(HttpClient, TakesTheProxyFromTheEnvironment) {
  const char* names[] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                         "https_proxy", "NO_PROXY",   "no_proxy"};
  FakeUpstream proxy;
  // Loopback never goes through a proxy, so the upstream has a name only
  // the proxy "knows"; a direct request for it cannot succeed.
  proxy.route("http://upstream.invalid/wps/x", {200, "via proxy", {}});
  FakeUpstream direct;
  direct.route("/wps/x", {200, "direct", {}});

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string upstream;
    bool viaProxy;
  };
  const std::string invalid = "http://upstream.invalid/wps";
  // HTTPS_PROXY is not used for an http URL, and NO_PROXY matches by host or by a suffix such as
  // ".invalid". Loopback is always added to the no-proxy list, so the last case goes direct
  // despite HTTP_PROXY.
  const Case cases[] = {
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy.base()}}, invalid, true},
      {"http_proxy", {{"http_proxy", proxy.base()}}, invalid, true},
#ifndef _WIN32  // Windows has one variable for both spellings
      {"upper case first",
       {{"HTTP_PROXY", proxy.base()}, {"http_proxy", unusedBase()}},
       invalid,
       true},
#endif
      {"HTTPS_PROXY is for https", {{"HTTPS_PROXY", proxy.base()}}, invalid, false},
      {"NO_PROXY",
       {{"HTTP_PROXY", proxy.base()}, {"NO_PROXY", "upstream.invalid"}},
       invalid,
       false},
      {"no_proxy", {{"HTTP_PROXY", proxy.base()}, {"no_proxy", ".invalid"}}, invalid, false},
      {"loopback", {{"HTTP_PROXY", proxy.base()}}, direct.base() + "/wps", false},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> env;
    // All six variables are cleared first, so only the case's own settings are in effect.
    for (const char* name : names) env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    // The proxy server is shared by all cases, so only the requests made during this case are
    // counted.
    const size_t before = proxy.requests().size();
    auto shim = testShim(c.upstream);
    // A direct request for the invalid name fails at name resolution.
    const auto r = fetch(*shim, Deadline::after(5s), "/x");
    EXPECT_EQ(proxy.requests().size() - before, c.viaProxy ? 1u : 0u) << c.name;
    if (c.viaProxy) {
      EXPECT_EQ(r.data, "via proxy") << c.name << ": " << r.err.message();
      EXPECT_EQ(proxy.requests().back().target, "http://upstream.invalid/wps/x") << c.name;
    } else if (c.upstream == invalid) {
      EXPECT_EQ(r.stat, 0) << c.name;
    } else {
      EXPECT_EQ(r.data, "direct") << c.name << ": " << r.err.message();
    }
  }
}

}  // namespace
}  // namespace qpd
