#include "upstream/miss_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <mutex>

#include "cache/entry.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/fake_upstream.h"
#include "tests/support/temp_dir.h"
#include "upstream/test_shim.h"

namespace asio = boost::asio;

namespace qpd {
namespace {

struct Call {
  std::string path, dir;
};

struct Outcome {
  std::shared_ptr<const fetchResult> result;
  bool onDiskOnReturn = false;
};

bool onDisk(const Call& c) {
  return fs::stat(entryPath(c.dir, c.path)).ok();
}

// Runs the calls as coroutines on this thread until every one has returned.
// whileWaiting runs after each call has looked its key up (they start in
// order, before it), so it is the moment to let the upstream answer.
std::vector<Outcome> runCalls(
    asio::io_context& io, Shim& s, const std::vector<Call>& calls,
    const std::function<void()>& whileWaiting = [] {}) {
  io.restart();
  // Parked waiters hold no work of their own; the guard keeps run() going.
  auto guard = asio::make_work_guard(io);
  std::vector<Outcome> out(calls.size());
  size_t left = calls.size();
  for (size_t i = 0; i < calls.size(); i++) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          out[i].result = co_await fetchAndStore(s, calls[i].path, calls[i].dir);
          out[i].onDiskOnReturn = onDisk(calls[i]);
          if (--left == 0) guard.reset();
        },
        asio::detached);
  }
  asio::post(io, whileWaiting);
  io.run();
  return out;
}

size_t flightsInTable(Shim& s) {
  std::lock_guard lock(s.flightMu);
  return s.flights.size();
}

class LineSink : public LogSink {
 public:
  void writeLine(std::string_view line) override {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class MissFetch : public ::testing::Test {
 protected:
  ~MissFetch() override { up.release(); }

  // The callers' contexts outlive the Shim, whose transfer threads may still
  // be letting go of the callers' parked waits when the calls have returned.
  asio::io_context io;
  asio::io_context abandoned;
  FakeUpstream up;
  TempDir root;
  std::string dir = path::join(root.path(), "live");
  std::shared_ptr<LineSink> log = std::make_shared<LineSink>();
  std::unique_ptr<Shim> shim = testShim(up.base() + "/wps", std::chrono::seconds(20), Logger(log));
};

TEST_F(MissFetch, HundredCallersShareOneRequest) {
  up.route("/wps/app/main.js", {200,
                                "console.log(1)",
                                {{"Content-Type", "text/javascript"}},
                                FakeReply::Hold::beforeHeaders});
  const std::vector<Call> calls(100, Call{"/app/main.js", dir});
  const auto out = runCalls(io, *shim, calls, [&] { up.release(); });

  EXPECT_EQ(up.requestCount("/wps/app/main.js"), 1u);
  for (const auto& o : out) {
    ASSERT_TRUE(o.result);
    EXPECT_TRUE(o.result == out[0].result);  // the very same result, shared
    EXPECT_TRUE(o.onDiskOnReturn);
  }
  EXPECT_EQ(out[0].result->stat, 200);
  EXPECT_EQ(out[0].result->data, "console.log(1)");
  EXPECT_EQ(out[0].result->ctype, "text/javascript");
  EXPECT_FALSE(out[0].result->err);
  EXPECT_EQ(flightsInTable(*shim), 0u);

  // Stored once: the entry, its sidecar and no leftover of a replacement.
  auto listed = fs::listDir(path::join(dir, "app"));
  ASSERT_TRUE(listed.ok()) << listed.err.message();
  std::vector<std::string> names;
  for (const auto& e : listed.value) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"main.js", "main.js.meta"}));
  const auto cached = readCached(entryPath(dir, "/app/main.js"));
  EXPECT_EQ(cached.content, "console.log(1)");
  EXPECT_EQ(cached.type, "text/javascript");
}

TEST_F(MissFetch, EveryOutcomeLeavesTheTableAndIsFetchedAgain) {
  struct Case {
    std::string name;
    FakeReply reply;
    int stat;
    bool stored, failed;
  };
  const Case cases[] = {
      {"ok", {200, "body", {{"Content-Type", "text/plain"}}}, 200, true, false},
      {"missing", {404, "<h1>404</h1>", {{"Content-Type", "text/html"}}}, 404, false, false},
      {"broken",
       {200, std::string(100000, 'b'), {}, {}, FakeReply::Reset::midBody},
       200,
       false,
       true},
      {"oversize", {200, std::string(maxBodyBytes + 1, 'o'), {}}, 200, false, true},
  };
  for (const auto& c : cases) {
    const std::string target = "/wps/" + c.name + ".bin";
    up.route(target, c.reply);
    const Call call{"/" + c.name + ".bin", dir};
    for (int round = 1; round <= 2; round++) {
      const auto out = runCalls(io, *shim, {call});
      EXPECT_EQ(flightsInTable(*shim), 0u) << c.name;
      EXPECT_EQ(up.requestCount(target), static_cast<size_t>(round)) << c.name;
      EXPECT_EQ(out[0].result->stat, c.stat) << c.name;
      EXPECT_EQ(static_cast<bool>(out[0].result->err), c.failed) << c.name;
      EXPECT_EQ(onDisk(call), c.stored) << c.name;
    }
  }
  EXPECT_TRUE(log->lines.empty());
}

TEST_F(MissFetch, NoAnswerGivesEveryCallerTheSameError) {
  up.route("/wps/a.js",
           {200, "", {}, FakeReply::Hold::beforeHeaders, FakeReply::Reset::beforeHeaders});
  const auto out =
      runCalls(io, *shim, std::vector<Call>(10, Call{"/a.js", dir}), [&] { up.release(); });
  EXPECT_EQ(up.requestCount("/wps/a.js"), 1u);
  for (const auto& o : out) EXPECT_TRUE(o.result == out[0].result);
  EXPECT_EQ(out[0].result->stat, 0);
  EXPECT_TRUE(out[0].result->err);
  EXPECT_FALSE(onDisk(Call{"/a.js", dir}));
  EXPECT_EQ(flightsInTable(*shim), 0u);

  // Released, a new caller starts a new fetch.
  runCalls(io, *shim, {Call{"/a.js", dir}});
  EXPECT_EQ(up.requestCount("/wps/a.js"), 2u);
}

TEST_F(MissFetch, TwoDirectoriesDoNotShareAFlight) {
  up.route("/wps/a.js", {200, "a", {}, FakeReply::Hold::beforeHeaders});
  const Call first{"/a.js", path::join(root.path(), "one")};
  const Call second{"/a.js", path::join(root.path(), "two")};
  const auto out = runCalls(io, *shim, {first, second}, [&] { up.release(); });
  EXPECT_EQ(up.requestCount("/wps/a.js"), 2u);
  EXPECT_TRUE(out[0].result != out[1].result);
  EXPECT_TRUE(out[0].onDiskOnReturn);
  EXPECT_TRUE(out[1].onDiskOnReturn);
}

TEST_F(MissFetch, StoreFailureIsLoggedAndTheResultStillServed) {
  up.route("/wps/x.css", {200, "body{}", {{"Content-Type", "text/css"}}});
  // A file where the directory should be makes every store fail.
  const std::string blocked = path::join(root.path(), "blocked");
  auto file = fs::File::createExclusive(blocked, 0644);
  ASSERT_TRUE(file.ok());
  ASSERT_FALSE(file.value.close());
  const std::string badDir = path::join(blocked, "live");

  const auto out = runCalls(io, *shim, {Call{"/x.css", badDir}});
  EXPECT_EQ(out[0].result->stat, 200);
  EXPECT_EQ(out[0].result->data, "body{}");
  EXPECT_FALSE(out[0].result->err);
  const Error storeErr = storeTo(badDir, "/x.css", "body{}", "text/css");
  ASSERT_TRUE(storeErr);
  ASSERT_EQ(log->lines.size(), 1u);
  // The line is "<date> <time> " and the message.
  EXPECT_TRUE(log->lines[0].ends_with(" 写缓存失败 /x.css：" + storeErr.message() + "\n"))
      << log->lines[0];
}

TEST_F(MissFetch, LeaderFinishesEvenWhenItsCallerIsGone) {
  up.route("/wps/page.html",
           {200, "<p>", {{"Content-Type", "text/html"}}, FakeReply::Hold::beforeHeaders});
  const Call call{"/page.html", dir};
  // The leader's request task starts and is then never run again, as when
  // its client has gone away.
  asio::co_spawn(
      abandoned,
      [&]() -> asio::awaitable<void> { co_await fetchAndStore(*shim, call.path, call.dir); },
      asio::detached);
  abandoned.poll();
  ASSERT_EQ(flightsInTable(*shim), 1u);

  // A later caller joins that flight and still gets the stored file.
  const auto out = runCalls(io, *shim, {call}, [&] { up.release(); });
  EXPECT_EQ(up.requestCount("/wps/page.html"), 1u);
  EXPECT_EQ(out[0].result->data, "<p>");
  EXPECT_TRUE(out[0].onDiskOnReturn);
  EXPECT_EQ(flightsInTable(*shim), 0u);
}

}  // namespace
}  // namespace qpd
