// The text of an upstream request URL, read the way a URL parser reads it
// before anything is sent.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace qpd {

// Checks that every "%" starts an escape of two hex digits, drops the
// fragment, and percent-encodes (as UTF-8 bytes) whatever may not stand in
// the path or query as it is: spaces, controls, non-ASCII and the like.
// Existing escapes are kept as written. Scheme and authority are judged by
// the client's URL parser. Errors read `parse "<url>": <reason>`.
Result<std::string> requestUrl(std::string_view text);

}  // namespace qpd
