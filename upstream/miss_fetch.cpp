#include "upstream/miss_fetch.h"

#include <chrono>

#include "cache/entry.h"
#include "upstream/deadline.h"

namespace qpd {
namespace {

constexpr auto missFetchLimit = std::chrono::seconds(20);

// The leader's whole job: fetch, store a 200, publish the result, leave the
// table, release the waiters. It runs on the transfer pool and owns its
// flight, so nothing the calling request does (including giving up) can
// stop it half-way.
void lead(Shim& s, const std::string& key, const std::string& path, const std::string& dir,
          const std::shared_ptr<flight>& f) {
  {
    const Deadline deadline = Deadline::after(missFetchLimit);
    auto result = std::make_shared<fetchResult>(fetch(s, deadline, path));
    if (!result->err && result->stat == 200) {
      // Stored before the waiters are released, so each of them finds it on disk.
      if (Error err = storeTo(dir, path, result->data, result->ctype)) {
        s.log.print("写缓存失败 " + path + "：" + err.message());
      }
    }
    f->result = std::move(result);
  }  // the deadline is released before the flight is
  {
    std::lock_guard lock(s.flightMu);
    if (auto it = s.flights.find(key); it != s.flights.end() && it->second == f) {
      s.flights.erase(it);
    }
  }
  f->done.signal();
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<const fetchResult>> fetchAndStore(Shim& s, std::string path,
                                                                         std::string dir) {
  std::string key = dir + "|" + path;
  std::shared_ptr<flight> f;
  bool leader = false;
  {
    std::lock_guard lock(s.flightMu);
    auto [it, inserted] = s.flights.try_emplace(key);
    if (inserted) it->second = std::make_shared<flight>();
    f = it->second;
    leader = inserted;
  }
  if (leader) {
    s.transfers.post([&s, key = std::move(key), path = std::move(path), dir = std::move(dir), f] {
      lead(s, key, path, dir, f);
    });
  }
  // Leader and waiters alike wait without holding a thread.
  co_await f->done.asyncWait();
  co_return f->result;
}

}  // namespace qpd
