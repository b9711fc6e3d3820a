// Answering an accepted request path: from the active cache directory when
// the entry is there, else through the coalesced upstream fetch, which also
// stores a 200 result for the next request.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "cache/shim.h"
#include "service/response.h"

namespace qpd {

// True when the active directory holds the path's entry as a regular file.
bool cacheHas(const Shim& s, std::string_view requestPath);

// The whole response for a path that passed the file request checks.
boost::asio::awaitable<Response> servePath(Shim& s, std::string requestPath);

// A status-200 reply with the body, its type ("application/octet-stream"
// when blank), "Cache-Control: no-store" and the cache tag ("hit", "miss" or
// "upstream").
void writeBody(Response& res, std::string body, std::string contentType, std::string_view tag);

// The plain-text error reply: the message and a line feed, typed
// "text/plain; charset=utf-8" with "X-Content-Type-Options: nosniff".
// Headers set before (such as Allow) stay.
void errorReply(Response& res, unsigned status, std::string_view message);

}  // namespace qpd
