// The request target as the router reads it: the decoded path, the query as
// received, the canonical form of a path and the escaped form of a path for
// a Location header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qpd {

struct Target {
  std::string path;           // percent-decoded, without the query
  std::string_view rawQuery;  // after the first "?", as received
};

// Splits an origin-form ("/a/b?q") or absolute-form ("http://host/a/b?q")
// target; for CONNECT an authority-form target ("host:443") has the empty
// path. Nothing for a bad percent escape or a form the server does not take.
std::optional<Target> parseTarget(std::string_view target, bool isConnect);

// The canonical form of a path: "" becomes "/", a "/" is put in front when
// missing, runs of "/" collapse, "." segments go, ".." removes the segment
// before it (and goes at the root); a trailing "/" stays.
std::string canonicalPath(std::string_view path);

// The path percent-encoded where a URL path needs it: letters, digits and
// "-._~$&+,/:;=@" stay, every other byte becomes "%XX" (upper-case hex).
std::string escapePath(std::string_view path);

}  // namespace qpd
