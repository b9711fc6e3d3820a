// The version check and the whole-version prefetch: ask the upstream which
// version is current and, when it is not the active complete one, download
// every listed file into a staging directory, then switch over at once.
#pragma once

#include <string>

#include "cache/shim.h"
#include "platform/error.h"
#include "upstream/deadline.h"

namespace qpd {

// Blocking; run it on a thread of its own. Signals s.ready when the first
// Sync returns, whatever the outcome.
Error Sync(Shim& s, const Deadline& deadline);

// Downloads the version with 4 workers and makes it active. Serialised by
// prefetchMu; the previous version stays active on any failure.
Error prefetch(Shim& s, const Deadline& deadline, const std::string& version);

// Removes every directory in versions except the kept one and staging
// directories (names ending in ".tmp").
void cleanupVersions(Shim& s, const std::string& keep);

}  // namespace qpd
