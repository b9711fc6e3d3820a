// What the handlers see of one request: the method as received (letter case
// kept) and the decoded path without the query.
#pragma once

#include <string>
#include <string_view>

namespace qpd {

struct Request {
  std::string_view method;
  std::string path;
};

}  // namespace qpd
