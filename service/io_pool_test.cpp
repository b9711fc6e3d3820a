/*
 * Checks three things about IoPool. It hands contexts out in turn, and each context runs on a
 * thread of its own, apart from the test's. A server whose accepted connections the pool deals out
 * answers requests and stops once its acceptor is closed.
 */
#include "service/io_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "service/http_harness_test.h"
#include "service/listener.h"
#include "service/server.h"
#include "tests/support/fake_upstream.h"

namespace asio = boost::asio;

namespace qpd {
namespace {

const void* contextOf(const asio::any_io_executor& ex) {
  // The context an executor belongs to, compared by address.
  return &asio::query(ex, asio::execution::context);
}

TEST(IoPool, DealsContextsOutInTurn) {
  IoPool pool(3);
  ASSERT_EQ(pool.size(), 3u);
  std::vector<const void*> seen;
  for (int i = 0; i < 7; i++) seen.push_back(contextOf(pool.next()));
  // Seven calls on three contexts wrap around twice: turns 0, 3 and 6 all get context 0.
  for (unsigned i = 0; i < 7; i++) EXPECT_EQ(seen[i], &pool.context(i % 3)) << "turn " << i;
}

TEST(IoPool, EachContextRunsOnOneThreadOfItsOwn) {
  IoPool pool(2);
  pool.start();
  std::vector<std::set<std::thread::id>> threads(pool.size());
  for (unsigned job = 0; job < 40; job++) {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    asio::post(pool.next(), [&ran] { ran.set_value(std::this_thread::get_id()); });
    // Each job is awaited before the next is posted, so the job number and the pool's turn stay in
    // step.
    ASSERT_EQ(id.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    threads[job % pool.size()].insert(id.get());  // the turn of the job
  }
  for (const auto& ids : threads) EXPECT_EQ(ids.size(), 1u);
  EXPECT_NE(*threads[0].begin(), *threads[1].begin());
  // Neither pool thread is the test's own thread.
  EXPECT_EQ(threads[0].count(std::this_thread::get_id()), 0u);
}

TEST(IoPool, ServesTheConnectionsItIsDealt) {
  TestShim t{unusedBase() + "/wps"};  // outlives the pool, whose handlers use it
  IoPool pool(2);
  pool.start();
  auto listener = openListener(pool.context(0), asio::ip::address_v4::loopback(), 0);
  ASSERT_FALSE(listener.err) << listener.err.message();
  auto& acceptor = *listener.value;
  std::atomic<int> dealt{0};
  // The dealer runs once per accept, counting calls and giving each accepted connection the next
  // context.
  auto served = asio::co_spawn(pool.context(0),
                               serveListener(acceptor, t.shim, {},
                                             [&] {
                                               dealt++;
                                               return pool.next();
                                             }),
                               asio::use_future);
  const uint16_t port = acceptor.local_endpoint().port();
  // Each request opens its own connection, so four connections are dealt out.
  for (int i = 0; i < 4; i++) {
    const Reply r = request(port, "GET", "/__health");
    ASSERT_TRUE(r.ok) << i;
    EXPECT_EQ(r.status, 200u) << i;
  }
  // Closed where it accepts, then serving ends.
  asio::post(pool.context(0), [&acceptor] { acceptor.close(); });
  ASSERT_EQ(served.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(dealt.load(), 5);  // one for each connection and one for the accept the close ended
}

}  // namespace
}  // namespace qpd
