// What the handlers see of one request: the method as received (letter case
// kept), the decoded path without the query, and the protocol version.
#pragma once

#include <string>
#include <string_view>

namespace qpd {

struct Request {
  std::string_view method;
  std::string path;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1

  bool isHead() const { return method == "HEAD"; }
};

}  // namespace qpd
