// The handler behind every path but the health endpoint: method, reserved
// prefixes and the request-path rule first, then a bounded wait for the first
// version check when the file is not cached yet, then the file itself.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "cache/shim.h"
#include "service/request.h"
#include "service/response.h"

namespace qpd {

// How long a request for an uncached file waits for the first version check.
inline constexpr std::chrono::steady_clock::duration readinessLimit = std::chrono::seconds(2);

// Returns when the first version check has ended or the limit has passed,
// whichever comes first; the waiting coroutine holds no thread.
boost::asio::awaitable<void> waitReady(Shim& s,
                                       std::chrono::steady_clock::duration limit = readinessLimit);

boost::asio::awaitable<Response> handleFile(
    Shim& s, const Request& req, std::chrono::steady_clock::duration limit = readinessLimit);

}  // namespace qpd
