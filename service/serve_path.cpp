#include "service/serve_path.h"

#include "cache/entry.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "upstream/miss_fetch.h"

namespace qpd {

bool cacheHas(const Shim& s, std::string_view requestPath) {
  // No containment test here: the file request checks have already refused
  // every path with two dots in a row.
  auto info = fs::stat(entryPath(s.activeDirectory(), requestPath));
  return info.ok() && !info.value.isDir;
}

void writeBody(Response& res, std::string body, std::string contentType, std::string_view tag) {
  if (text::trimSpace(contentType).empty()) contentType = "application/octet-stream";
  res.set("Content-Type", std::move(contentType));
  res.set("Cache-Control", "no-store");
  res.set("X-QuorBell-Cache", std::string(tag));
  res.status = 200;
  res.body = std::move(body);
}

void errorReply(Response& res, unsigned status, std::string_view message) {
  // Content-Length always follows the body, so no length set earlier can be
  // carried over.
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.status = status;
  res.body.assign(message);
  res.body += '\n';
}

boost::asio::awaitable<Response> servePath(Shim& s, std::string requestPath) {
  Response res;
  // One copy of the active directory serves every step below, so a version
  // switch in between is either seen wholly or not at all. The switch
  // removes the superseded directory at once, maybe between the two reads of
  // an entry: a read that misses the entry or its sidecar in a directory that
  // is no longer active starts over from the new one (at most twice:
  // switches are rare).
  std::string dir;
  std::string entry;
  CachedEntry cached;
  for (int attempt = 0; attempt < 3; attempt++) {
    dir = s.activeDirectory();
    entry = entryPath(dir, requestPath);
    if (!within(dir, entry)) {
      errorReply(res, 400, "bad path");
      co_return res;
    }
    cached = readCached(entry);
    if (cached.found && cached.sidecarRead) break;
    if (s.activeDirectory() == dir) break;
  }
  if (cached.found) {
    writeBody(res, std::move(cached.content), std::move(cached.type), "hit");
    co_return res;
  }

  const auto fetched = co_await fetchAndStore(s, std::move(requestPath), std::move(dir));
  if (fetched->err) {
    errorReply(res, 502, "上游不可达，且本地无缓存：" + fetched->err.message());
  } else if (fetched->stat == 200) {
    writeBody(res, fetched->data, fetched->ctype, "miss");
  } else if (!fetched->data.empty()) {
    // Relayed with status 200 but never stored.
    writeBody(res, fetched->data, fetched->ctype, "upstream");
  } else {
    errorReply(res, 502, "上游返回 " + std::to_string(fetched->stat) + "，且本地无缓存");
  }
  co_return res;
}

}  // namespace qpd
