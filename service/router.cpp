/*
 * Routes one request. It answers "*" and unparsable targets with 400 and redirects non-canonical
 * paths, then sends "/__health" to the health handler and every other path to the file handler.
 */
#include "service/router.h"

#include "service/file_handler.h"
#include "service/health.h"
#include "service/request_target.h"

namespace qpd {
namespace {

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Response redirect(std::string_view method, std::string location) {
  Response res;
  res.status = 301;
  // A short page for people whose client does not follow redirects.
  if (method == "GET" || method == "HEAD") {
    res.set("Content-Type", "text/html; charset=utf-8");
    // The location is HTML-escaped inside the attribute; the Location header gets it unescaped.
    res.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n";
  }
  res.set("Location", std::move(location));
  return res;
}

}  // namespace

boost::asio::awaitable<Response> route(Shim& s, std::string_view method, std::string_view target,
                                       unsigned version) {
  if (target == "*") {
    Response res;
    res.status = 400;
    // The body stays empty; close is set only for HTTP/1.1 requests.
    res.close = version >= 11;
    co_return res;
  }
  const bool isConnect = method == "CONNECT";
  auto parsed = parseTarget(target, isConnect);
  if (!parsed) co_return protocolError(400);
  Request req{method, std::move(parsed->path)};
  if (!isConnect) {
    // The check runs on the decoded path. "/%2e%2E/x" decodes to "/../x", becomes "/x" and is
    // redirected there, while "/a%20b" decodes to the canonical "/a b" and is served.
    std::string canonical = canonicalPath(req.path);
    if (canonical != req.path) {
      std::string location = escapePath(canonical);
      if (!parsed->rawQuery.empty()) {
        location += '?';
        // The query goes back exactly as received.
        location += parsed->rawQuery;
      }
      co_return redirect(method, std::move(location));
    }
  }
  // Only the exact path matches; "/__health/" is canonical as it is and reaches the file handler.
  if (req.path == "/__health") co_return handleHealth(s);
  co_return co_await handleFile(s, req);
}

}  // namespace qpd
