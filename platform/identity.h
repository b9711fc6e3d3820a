// Who this program is: the application identifier and the build version,
// shown in the version line, the start-up log line, the health reply, the
// single-instance probe and the upstream User-Agent.
#pragma once

#include <string_view>

namespace qpd {

inline constexpr std::string_view appId = "quorbell-plugdock";
inline constexpr std::string_view buildVersion = QPD_BUILD_VERSION;

}  // namespace qpd
