// The shared upstream HTTP client: libcurl with idle connections kept for
// reuse and a DNS cache shared by every transfer, an overall limit per
// request, redirects (at most 10), proxies from the environment, certificate
// checks against the system roots.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "upstream/deadline.h"

namespace qpd {

// What one GET brought back.
struct HttpGetResult {
  int status = 0;              // the final response's status; 0 when none arrived
  std::string body;            // at most the body limit; partial when err is set
  std::string contentType;     // the final response's first Content-Type, trimmed
  bool bodyOverLimit = false;  // more than the body limit arrived; reading stopped there
  Error err;                   // why the transfer did not complete
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds overallLimit);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET of an absolute URL. Each header line ("Name: value") replaces the
  // client's own header of that name; nothing else is added but Host. The
  // transfer ends at the client's limit or the deadline, whichever is first,
  // and as soon as the deadline is cancelled. Blocks; safe from many threads.
  HttpGetResult get(const std::string& url, const std::vector<std::string>& headers,
                    const Deadline& deadline, size_t bodyLimit) const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  std::chrono::milliseconds overallLimit_;
};

// A client whose every request is bounded by the given overall limit.
std::shared_ptr<HttpClient> newHttpClient(std::chrono::milliseconds overallLimit);

}  // namespace qpd
