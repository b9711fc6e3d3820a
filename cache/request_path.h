// The rule a request path must meet before it may name a cached file. Both
// the file service and the version prefetch (for the upstream's file list)
// apply it.
#pragma once

#include <string_view>

namespace qpd {

// True when the path starts with "/", holds no backslash, no zero byte and
// no two consecutive dots, and equals its cleaned slash form or that form
// followed by one "/".
bool safePath(std::string_view requestPath);

}  // namespace qpd
