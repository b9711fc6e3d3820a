#include "platform/one_shot.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace qpd {

struct OneShot::Waiter : std::enable_shared_from_this<OneShot::Waiter> {
  explicit Waiter(asio::any_io_executor ex) : executor(ex), timer(ex) {}

  // Completes the parked handler once; whoever comes second finds it gone.
  void complete(bool signaled) {
    std::optional<asio::any_completion_handler<void(bool)>> taken;
    {
      std::lock_guard lock(mu);
      taken.swap(handler);
    }
    if (!taken) return;
    // Resumed on the waiting coroutine's own executor, never on the signalling
    // thread. A pending limit timer is cancelled there first, so that nothing
    // of this wait is left queued once the coroutine goes on.
    asio::post(executor, [h = std::move(*taken), signaled, self = shared_from_this()]() mutable {
      self->timer.cancel();
      std::move(h)(signaled);
    });
  }

  std::mutex mu;
  asio::any_io_executor executor;
  asio::steady_timer timer;
  std::optional<asio::any_completion_handler<void(bool)>> handler;
};

void OneShot::signal() {
  std::list<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mu_);
    if (signaled_) return;
    signaled_ = true;
    waiters.swap(waiters_);
  }
  cv_.notify_all();
  for (auto& w : waiters) w->complete(true);
}

bool OneShot::signaled() const {
  std::lock_guard lock(mu_);
  return signaled_;
}

void OneShot::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return signaled_; });
}

void OneShot::park(const std::shared_ptr<Waiter>& waiter,
                   std::optional<std::chrono::steady_clock::duration> limit,
                   asio::any_completion_handler<void(bool)> handler) {
  {
    std::lock_guard lock(waiter->mu);
    waiter->handler.emplace(std::move(handler));
  }
  {
    std::lock_guard lock(mu_);
    if (!signaled_) {
      waiters_.push_back(waiter);
      if (limit) {
        waiter->timer.expires_after(*limit);
        waiter->timer.async_wait([this, waiter](const boost::system::error_code&) {
          {
            std::lock_guard relock(mu_);
            waiters_.remove(waiter);
          }
          waiter->complete(signaled());
        });
      }
      return;
    }
  }
  waiter->complete(true);
}

asio::awaitable<bool> OneShot::asyncWait(std::optional<std::chrono::steady_clock::duration> limit) {
  if (signaled()) co_return true;
  const auto executor = co_await asio::this_coro::executor;
  const auto waiter = std::make_shared<Waiter>(executor);
  // The initiation holds only a plain pointer: g++ 12 destroys owning
  // captures of temporaries inside a co_await expression twice.
  Waiter* const parked = waiter.get();
  const bool wasSignaled = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this, parked, limit](asio::any_completion_handler<void(bool)> handler) {
        park(parked->shared_from_this(), limit, std::move(handler));
      },
      asio::use_awaitable);
  co_return wasSignaled;
}

}  // namespace qpd
