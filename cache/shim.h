// The state record of serve: where the cache lives, which version is active
// and from which directory files are served, the upstream and its client,
// the logger, the readiness signal, and the locks that make it safe to share.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "platform/logger.h"
#include "platform/one_shot.h"
#include "platform/threads_on_demand.h"

namespace qpd {

class HttpClient;  // the upstream client (upstream/http_client.h)
struct flight;     // one miss fetch in progress (upstream/miss_fetch.h)

struct Shim {
  std::string upstream;   // base URL without trailing "/"
  std::string cacheRoot;  // as given, neither cleaned nor made absolute
  std::shared_ptr<HttpClient> client;
  Logger log;

  mutable std::shared_mutex mu;  // guards activeVersion and activeDir
  std::string activeVersion;
  std::string activeDir;

  OneShot ready;  // signalled once, when the first version check ends
  std::once_flag once;

  std::mutex prefetchMu;  // serialises whole-version downloads; taken before mu
  std::mutex flightMu;    // guards flights; never held with another lock
  std::map<std::string, std::shared_ptr<flight>> flights;

  // Blocking upstream transfers run here, never on a server I/O thread, and
  // never queue behind one another.
  ThreadsOnDemand transfers;

  // Copies of the two fields, taken under the read lock.
  std::pair<std::string, std::string> active() const {
    std::shared_lock lock(mu);
    return {activeVersion, activeDir};
  }
  std::string activeDirectory() const {
    std::shared_lock lock(mu);
    return activeDir;
  }
};

// Builds the record and loads the active version from the cache root. The
// client is made by the caller (newHttpClient) so that tests can point it at
// a fake upstream; never fails.
std::unique_ptr<Shim> NewShim(std::string upstream, std::string cacheRoot, Logger log,
                              std::shared_ptr<HttpClient> client);

// Creates live, then takes the version named by current.txt when its
// directory below versions is complete. Holds the write lock throughout.
void loadActive(Shim& s);

// 1 to 64 bytes of ASCII letters, digits, ".", "-", "_", and not "." or "..".
bool safeVer(std::string_view name);

// True when dir/.complete exists and is not a directory.
bool dirComplete(const std::string& dir);

}  // namespace qpd
