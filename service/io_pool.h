// The threads that run the loopback service: one io_context per thread, each
// run by its thread alone, and connections dealt out among them in turn. A
// connection then lives on one thread for good: its completions never hop
// between threads or queue behind a lock the other threads share, and its
// handlers are serialised without a strand.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace qpd {

class IoPool {
 public:
  // Makes the contexts; none runs before start().
  explicit IoPool(unsigned threads);
  // Stops every context and waits for its thread; handlers not yet run are
  // dropped with their contexts.
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  // Starts one thread per context. Each keeps running, with or without
  // work, until the pool is destroyed.
  void start();

  unsigned size() const { return static_cast<unsigned>(contexts_.size()); }
  boost::asio::io_context& context(unsigned i) { return *contexts_[i]; }

  // The context for the next connection, the next in turn each call; safe
  // from any thread.
  boost::asio::any_io_executor next();

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      keepRunning_;
  std::vector<std::thread> threads_;
  std::atomic<unsigned> turn_{0};
};

}  // namespace qpd
