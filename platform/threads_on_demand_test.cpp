/*
 * Tests of ThreadsOnDemand that post jobs and watch them through promises, futures and atomics.
 * They check that a blocked job never delays a later one, that idle threads end after the idle
 * limit, and that destruction waits for every posted job.
 */
#include "platform/threads_on_demand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace qpd {
namespace {

using namespace std::chrono_literals;

TEST(ThreadsOnDemand, ABlockedJobHoldsUpNoOther) {
  ThreadsOnDemand threads;
  // More jobs than any fixed pool here would have, each blocked until the
  // last one runs.
  constexpr int blocked = 40;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < blocked; i++) {
    threads.post([released, &done] {
      released.wait();
      done++;
    });
  }
  // Only a new thread can run this job, because each of the 40 jobs before it waits on the future
  // it completes. With a fixed pool smaller than that, the wait below would time out.
  threads.post([&release] { release.set_value(); });
  ASSERT_EQ(released.wait_for(30s), std::future_status::ready) << "the last job never ran";
  EXPECT_GE(threads.threads(), size_t{1});
}

TEST(ThreadsOnDemand, IdleThreadsEnd) {
  ThreadsOnDemand threads(20ms);
  std::promise<void> ran;
  threads.post([&ran] { ran.set_value(); });
  ran.get_future().wait();
  // Polls up to 3000 times at 10ms, because a thread ends only after its 20ms wait times out with
  // no job.
  for (int i = 0; i < 3000 && threads.threads() > 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads.threads(), size_t{0});
  // And a job posted afterwards still runs.
  std::promise<void> again;
  threads.post([&again] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(30s), std::future_status::ready);
}

TEST(ThreadsOnDemand, DestructionWaitsForEveryPostedJob) {
  auto count = std::make_shared<std::atomic<int>>(0);
  {
    ThreadsOnDemand threads;
    for (int i = 0; i < 200; i++) {
      threads.post([count] {
        std::this_thread::sleep_for(1ms);
        (*count)++;
      });
    }
  }
  EXPECT_EQ(*count, 200);
}

}  // namespace
}  // namespace qpd
