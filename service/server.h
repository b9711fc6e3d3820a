// The HTTP/1.1 (and 1.0) server of the loopback service: one coroutine per
// connection, keep-alive, a time limit for reading each request's header
// and a size limit for it; request bodies are read and thrown away.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>

#include "cache/shim.h"
#include "platform/error.h"

namespace qpd {

struct ServerSettings {
  // Counted from the accept for a connection's first request, and from the
  // first byte of each later one; an idle kept-alive connection has no limit.
  // When it runs out the connection is closed without a reply.
  std::chrono::steady_clock::duration headerTimeout = std::chrono::seconds(10);
  // Request line and header fields together; beyond it the reply is 431.
  size_t headerLimit = 1048576;
};

// Gives the executor a new connection runs on. The connection's handlers
// must run one at a time there: a strand, or an io_context run by one thread.
using ConnectionExecutor = std::function<boost::asio::any_io_executor()>;

// Accepts until accepting fails for good and returns that error; passing
// failures (a connection aborted before it was taken, no descriptors left)
// are retried after a growing pause. Each connection runs on the executor
// that place gives; without one, on a strand of the acceptor's execution
// context, so that context may run on several threads.
boost::asio::awaitable<Error> serveListener(boost::asio::ip::tcp::acceptor& acceptor, Shim& s,
                                            ServerSettings settings = {},
                                            ConnectionExecutor place = {});

}  // namespace qpd
