// The serve command: options, log sink, single-instance probe, cache state,
// background version check, loopback listeners and the HTTP server.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace qpd {

inline constexpr const char* defaultUpstream = "https://addin.quorbell.cn/wps";

// Returns only when start-up fails or serving ends; success only when another
// copy already serves on the port.
Error cmdServe(const std::vector<std::string>& args);

}  // namespace qpd
