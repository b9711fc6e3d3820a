// The route table: exactly "/__health" goes to the health endpoint, every
// other path to the file handler. Before that the router answers "*" with
// 400 and sends a path that is not in canonical form to its canonical form
// with a 301.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "cache/shim.h"
#include "service/response.h"

namespace qpd {

// method and target as received; version 10 or 11.
boost::asio::awaitable<Response> route(Shim& s, std::string_view method, std::string_view target,
                                       unsigned version);

}  // namespace qpd
