// Coalesced miss fetch: one upstream request per directory and path at a
// time; the leader fetches and stores, waiters get exactly its result.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "cache/shim.h"
#include "platform/one_shot.h"
#include "upstream/fetch.h"

namespace qpd {

struct flight {
  OneShot done;  // signalled by the leader once result is filled in
  std::shared_ptr<const fetchResult> result;
};

// Fetches path for dir ("dir|path" is the flight key), storing a 200 result
// with storeTo before any waiter is released. The transfer runs on the
// Shim's transfer pool; the calling coroutine only waits.
boost::asio::awaitable<std::shared_ptr<const fetchResult>> fetchAndStore(Shim& s, std::string path,
                                                                         std::string dir);

}  // namespace qpd
