// Default places of the cache root and the log file, below LOCALAPPDATA or,
// when that is empty, the platform's per-user cache directory.
#pragma once

#include <string>

namespace qpd {

std::string defaultCacheDir();
std::string defaultLogPath();

}  // namespace qpd
