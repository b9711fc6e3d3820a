// A Shim for the upstream tests, holding only what fetch and fetchAndStore use.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cache/shim.h"
#include "upstream/http_client.h"

namespace qpd {

inline std::unique_ptr<Shim> testShim(std::string upstream,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20),
                                      Logger log = {}) {
  auto s = std::make_unique<Shim>();
  s->upstream = std::move(upstream);
  s->client = newHttpClient(limit);
  s->log = std::move(log);
  return s;
}

}  // namespace qpd
