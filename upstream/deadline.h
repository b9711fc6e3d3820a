// A cancellation handle with an end time, given to every upstream request.
// Reaching the end or cancelling aborts the request at whatever stage it is.
// Copies share one state, so cancelling any copy cancels them all.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace qpd {

class Deadline {
 public:
  using clock = std::chrono::steady_clock;

  static Deadline after(clock::duration d) { return Deadline(clock::now() + d); }
  explicit Deadline(clock::time_point end) : state_(std::make_shared<State>(end)) {}

  void cancel() const { state_->cancelled.store(true); }
  bool cancelled() const { return state_->cancelled.load(); }
  bool expired() const { return cancelled() || clock::now() >= state_->end; }
  clock::time_point end() const { return state_->end; }
  // Time left, zero once expired or cancelled.
  clock::duration remaining() const {
    if (cancelled()) return clock::duration::zero();
    auto left = state_->end - clock::now();
    return left > clock::duration::zero() ? left : clock::duration::zero();
  }

 private:
  struct State {
    explicit State(clock::time_point e) : end(e) {}
    clock::time_point end;
    std::atomic<bool> cancelled{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace qpd
