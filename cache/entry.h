// One add-in file in a cache directory: the entry file with the upstream's
// bytes and a ".meta" sidecar beside it holding the content type.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/path.h"

namespace qpd {

// The file that holds a request path in a cache directory: one leading "/"
// removed, "/" turned into the platform separator, joined and cleaned.
std::string entryPath(path::Flavor f, std::string_view dir, std::string_view requestPath);
inline std::string entryPath(std::string_view dir, std::string_view requestPath) {
  return entryPath(path::native, dir, requestPath);
}

// True when the cleaned candidate is the cleaned base or lies below it
// (exact byte comparison, letter case counts).
bool within(path::Flavor f, std::string_view base, std::string_view candidate);
inline bool within(std::string_view base, std::string_view candidate) {
  return within(path::native, base, candidate);
}

// The media type for a path's extension, never empty.
std::string contentType(std::string_view anyPath);

// Writes the entry, then its sidecar (the upstream type as received when it
// is not blank, else the table's type). "非法路径" for an entry outside dir.
Error storeTo(const std::string& dir, std::string_view requestPath, std::string_view content,
              std::string_view upstreamType);

struct CachedEntry {
  std::string content;
  std::string type;
  bool found = false;
  bool sidecarRead = false;  // the type came from the sidecar
};

// Reads an entry and its type (the trimmed sidecar, else the table's type).
// Anything that cannot be read counts as not found.
CachedEntry readCached(const std::string& entry);

}  // namespace qpd
