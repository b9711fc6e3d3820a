#include "cache/request_path.h"

#include <string>

#include "platform/path.h"

namespace qpd {

bool safePath(std::string_view requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return false;
  if (requestPath.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
    return false;
  // Two dots are refused anywhere, inside names too, so no element can climb.
  if (requestPath.find("..") != std::string_view::npos) return false;
  // Slash rules on every platform: request paths are URL paths, not file paths.
  const std::string cleaned = path::clean(path::Flavor::posix, requestPath);
  return requestPath == cleaned || requestPath == cleaned + "/";
}

}  // namespace qpd
