#include "upstream/fetch.h"

#include <vector>

#include "platform/identity.h"
#include "upstream/http_client.h"
#include "upstream/request_url.h"

namespace qpd {

fetchResult fetch(const Shim& s, const Deadline& deadline, std::string_view path) {
  fetchResult r;
  if (path.starts_with('/')) path.remove_prefix(1);  // exactly one; "//x" keeps the other
  auto url = requestUrl(s.upstream + "/" + std::string(path));
  if (!url.ok()) {
    r.err = url.err;
    return r;
  }

  // Made for each request: a function-level static would be destroyed at
  // exit while the version check may still be fetching on its own thread.
  const std::vector<std::string> headers = {
      "User-Agent: " + std::string(appId) + "/" + std::string(buildVersion),
      // Asking for the identity encoding keeps the body exactly as the upstream has it.
      "Accept-Encoding: identity",
  };
  HttpGetResult got = s.client->get(url.value, headers, deadline, maxBodyBytes);
  r.stat = got.status;
  if (got.bodyOverLimit) {
    r.err = Error("上游响应过大");
  } else if (got.err) {
    r.err = got.err;
  } else {
    r.data = std::move(got.body);
    r.ctype = std::move(got.contentType);
  }
  return r;
}

}  // namespace qpd
