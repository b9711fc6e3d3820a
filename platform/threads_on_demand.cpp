#include "platform/threads_on_demand.h"

#include <algorithm>
#include <utility>

namespace qpd {

ThreadsOnDemand::ThreadsOnDemand(std::chrono::milliseconds idleLimit) : idleLimit_(idleLimit) {}

ThreadsOnDemand::~ThreadsOnDemand() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    all.swap(workers_);
  }
  wake_.notify_all();
  for (auto& w : all) w.thread.join();
}

void ThreadsOnDemand::post(std::function<void()> job) {
  std::list<Worker> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->ended) ended.splice(ended.end(), workers_, it);
      it = next;
    }
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_) {
      // Every idle thread already has a job waiting for it.
      auto self = workers_.emplace(workers_.end());
      self->thread = std::thread([this, self] { work(self); });
    }
  }
  wake_.notify_one();
  for (auto& w : ended) w.thread.join();  // they have returned or are about to
}

size_t ThreadsOnDemand::threads() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.ended; }));
}

void ThreadsOnDemand::work(std::list<Worker>::iterator self) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      idle_++;
      const bool woken =
          wake_.wait_for(lock, idleLimit_, [this] { return !jobs_.empty() || stopping_; });
      idle_--;
      if (!woken || jobs_.empty()) break;  // idle too long, or stopping with nothing left
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // whatever the job holds goes before the thread may be joined
    lock.lock();
  }
  self->ended = true;
}

}  // namespace qpd
