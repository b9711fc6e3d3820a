// The log sink of serve: standard error alone, or standard error and an
// append-only log file that is rotated to "<path>.1" at start when it has
// grown beyond 5 MiB.
#pragma once

#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/logger.h"

namespace qpd {

inline constexpr uint64_t logRotateBytes = 5242880;

struct LogSinkHandle {
  Logger logger;
  std::function<void()> close;  // closes the file; lines then go to standard error only
};

// An empty path gives the standard-error-only form and never fails.
Result<LogSinkHandle> newLogger(const std::string& logPath);

}  // namespace qpd
