// One read-only GET of a path below the upstream base, the whole body read
// into memory under a size cap. No status is a failure here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cache/shim.h"
#include "platform/error.h"
#include "upstream/deadline.h"

namespace qpd {

inline constexpr size_t maxBodyBytes = 33554432;  // 32 MiB

struct fetchResult {
  int stat = 0;       // final response status, 0 without a response
  std::string data;   // the body; empty whenever err is set
  std::string ctype;  // the first Content-Type as received; empty when err is set
  Error err;
};

// Blocks until the result is known; call it from a transfer thread, never
// from a server I/O thread.
fetchResult fetch(const Shim& s, const Deadline& deadline, std::string_view path);

}  // namespace qpd
