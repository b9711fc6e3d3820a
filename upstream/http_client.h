// The shared upstream HTTP client: libcurl with a connection cache shared by
// every transfer, an overall limit per request, redirects (at most 10),
// proxies from the environment, certificate checks against the system roots.
#pragma once

#include <chrono>
#include <memory>

namespace qpd {

class HttpClient;

// A client whose every request is bounded by the given overall limit.
std::shared_ptr<HttpClient> newHttpClient(std::chrono::milliseconds overallLimit);

}  // namespace qpd
