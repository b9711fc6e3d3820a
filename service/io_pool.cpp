#include "service/io_pool.h"

#include <algorithm>
#include <thread>

namespace asio = boost::asio;

namespace qpd {

IoPool::IoPool(unsigned threads) {
  const unsigned n = std::max(1u, threads);
  for (unsigned i = 0; i < n; i++) {
    // The hint tells the context that one thread runs it.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    keepRunning_.push_back(asio::make_work_guard(*contexts_.back()));
  }
}

void IoPool::start() {
  for (auto& context : contexts_) {
    std::thread([c = context.get()] { c->run(); }).detach();
  }
}

asio::any_io_executor IoPool::next() {
  const unsigned i = turn_.fetch_add(1, std::memory_order_relaxed) % size();
  return contexts_[i]->get_executor();
}

}  // namespace qpd
