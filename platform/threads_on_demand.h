// Runs each job on a thread of its own kind: an idle one when there is one,
// else a new one. Upstream transfers block their thread for as long as the
// upstream takes, so a fixed number of threads would let a few hanging
// fetches hold up every other one. Threads that stay idle for the idle limit
// end; a burst leaves nothing behind for long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace qpd {

class ThreadsOnDemand {
 public:
  explicit ThreadsOnDemand(std::chrono::milliseconds idleLimit = std::chrono::seconds(10));
  // Waits for every job posted so far to end.
  ~ThreadsOnDemand();
  ThreadsOnDemand(const ThreadsOnDemand&) = delete;
  ThreadsOnDemand& operator=(const ThreadsOnDemand&) = delete;

  // Starts the job at once, never behind another job; safe from any thread.
  void post(std::function<void()> job);

  // Threads alive, working or idle.
  size_t threads() const;

 private:
  struct Worker {
    std::thread thread;
    bool ended = false;
  };
  void work(std::list<Worker>::iterator self);

  const std::chrono::milliseconds idleLimit_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<Worker> workers_;  // ended ones are joined by the next post
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace qpd
