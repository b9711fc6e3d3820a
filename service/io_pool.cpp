/*
 * Builds one single-threaded context per thread, each held open by a work guard, then runs a
 * thread per context and hands out executors round robin.
 */
#include "service/io_pool.h"

#include <algorithm>

namespace asio = boost::asio;

namespace qpd {

IoPool::IoPool(unsigned threads) {
  // Asking for zero threads still gives one context.
  const unsigned n = std::max(1u, threads);
  for (unsigned i = 0; i < n; i++) {
    // The hint tells the context that one thread runs it.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    keepRunning_.push_back(asio::make_work_guard(*contexts_.back()));
  }
}

IoPool::~IoPool() {
  // stop() makes run() return despite the work guards, so the joins end.
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads_) thread.join();
}

void IoPool::start() {
  for (auto& context : contexts_) {
    threads_.emplace_back([c = context.get()] { c->run(); });
  }
}

asio::any_io_executor IoPool::next() {
  const unsigned i = turn_.fetch_add(1, std::memory_order_relaxed) % size();
  return contexts_[i]->get_executor();
}

}  // namespace qpd
