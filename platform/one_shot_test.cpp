/*
 * Tests OneShot's asynchronous waits with many coroutines and with time limits, and tests its
 * blocking wait across two threads.
 */
#include "platform/one_shot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace asio = boost::asio;

namespace qpd {
namespace {

using std::chrono::milliseconds;

TEST(OneShot, SignalReleasesEveryAsyncWaiterOnOneThreadPool) {
  OneShot sig;
  asio::io_context io;
  std::atomic<int> released{0};
  std::atomic<int> signaledSeen{0};
  constexpr int waiters = 1000;
  for (int i = 0; i < waiters; i++) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // A limit far beyond the test: only the signal can end these waits.
          bool ok = co_await sig.asyncWait(std::chrono::hours(1));
          released++;
          if (ok) signaledSeen++;
        },
        asio::detached);
  }
  std::thread runner([&] { io.run(); });
  while (io.stopped()) std::this_thread::yield();
  // Gives the runner time to park every waiter, so a zero here shows that no wait ended before the
  // signal.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(released.load(), 0);
  sig.signal();
  sig.signal();   // a second signal changes nothing
  // run() can return because each released waiter first cancels its hour-long timer on its own
  // executor, which leaves no pending work.
  runner.join();  // returns only when every waiter has finished
  EXPECT_EQ(released.load(), waiters);
  EXPECT_EQ(signaledSeen.load(), waiters);
}

TEST(OneShot, LimitEndsTheWaitUnsignalledAndLaterWaitsReturnAtOnce) {
  OneShot sig;
  asio::io_context io;
  std::vector<bool> results;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The limit passes with no signal, so the first result is false.
        results.push_back(co_await sig.asyncWait(milliseconds(20)));
        sig.signal();
        // The signal is already set, so asyncWait returns true without parking or starting a
        // timer.
        results.push_back(co_await sig.asyncWait(milliseconds(20)));
        results.push_back(co_await sig.asyncWait());
      },
      asio::detached);
  io.run();
  EXPECT_EQ(results, (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(sig.signaled());
  sig.wait();  // already signalled: returns at once
}

TEST(OneShot, BlockingWaitEndsWhenAnotherThreadSignals) {
  OneShot sig;
  std::thread signaller([&] { sig.signal(); });
  // wait returns whether the signaller thread runs before this call or after it.
  sig.wait();
  signaller.join();
  EXPECT_TRUE(sig.signaled());
}

}  // namespace
}  // namespace qpd
