// The health endpoint: which program answers on the port, which build it
// is, which add-in version is active and where it is served from.
#pragma once

#include <boost/json/value.hpp>

#include "cache/shim.h"
#include "service/response.h"

namespace qpd {

// The same reply for every method; for HEAD the connection leaves the body out.
Response handleHealth(const Shim& s);

// Sets Content-Type to "application/json; charset=utf-8", the status, and the
// body: the value in compact form with object members in ascending byte
// order of their names, then one newline. In texts "<", ">", "&", U+2028 and
// U+2029 are escaped as \uXXXX and a byte sequence that is not valid UTF-8
// becomes U+FFFD.
void writeJSON(Response& res, unsigned status, const boost::json::value& value);

}  // namespace qpd
