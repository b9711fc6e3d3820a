#include "service/file_handler.h"

#include "cache/request_path.h"
#include "service/serve_path.h"

namespace qpd {

boost::asio::awaitable<void> waitReady(Shim& s, std::chrono::steady_clock::duration limit) {
  co_await s.ready.asyncWait(limit);
}

boost::asio::awaitable<Response> handleFile(Shim& s, const Request& req,
                                            std::chrono::steady_clock::duration limit) {
  Response res;
  if (req.method != "GET" && req.method != "HEAD") {
    res.set("Allow", "GET, HEAD");
    errorReply(res, 405, "method not allowed");
    co_return res;
  }
  std::string path = req.path.empty() || req.path == "/" ? std::string("/index.html") : req.path;
  if (path.starts_with("/api/") || path.starts_with("/__")) {
    errorReply(res, 404, "404 page not found");
    co_return res;
  }
  if (!safePath(path)) {
    errorReply(res, 400, "bad path");
    co_return res;
  }
  // A cached file is served at once; only a missing one waits, so that it
  // can come from the version the first check is about to make active.
  // Once the first check has ended there is nothing to wait for, and the
  // look-up would only cost every hit one more file system call.
  if (!s.ready.signaled() && !cacheHas(s, path)) co_await waitReady(s, limit);
  co_return co_await servePath(s, std::move(path));
}

}  // namespace qpd
