// A one-shot signal: starts unsignalled, is signalled once and stays so.
// Waiting after the signal returns at once. Asynchronous waits hold no
// thread: the waiting coroutine's completion handler is parked here and
// resumed on its own executor by the signal or by its timer.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace qpd {

class OneShot {
 public:
  OneShot() = default;
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  // Signals the waiters; later calls do nothing.
  void signal();
  bool signaled() const;

  // Blocks the calling thread until signalled.
  void wait() const;

  // Suspends the calling coroutine until signalled or, when a limit is
  // given, until the limit has passed. True when signalled.
  boost::asio::awaitable<bool> asyncWait(
      std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

  struct Waiter;  // one parked coroutine

 private:
  void park(const std::shared_ptr<Waiter>& waiter,
            std::optional<std::chrono::steady_clock::duration> limit,
            boost::asio::any_completion_handler<void(bool)> handler);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool signaled_ = false;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace qpd
