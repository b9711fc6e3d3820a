/*
 * Builds a Shim and chooses the directory that files are served from: live under the cache root,
 * unless current.txt names a version whose directory under versions holds a .complete marker file.
 * safeVer limits that name to a short character set before it becomes part of a path, and
 * dirComplete checks for the marker.
 */
#include "cache/shim.h"

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"

namespace qpd {

bool safeVer(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  // Among the dot-only names, only "." and ".." would move between directories, so just those two
  // are refused.
  if (name == "." || name == "..") return false;
  for (char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

bool dirComplete(const std::string& dir) {
  auto info = fs::stat(path::join(dir, ".complete"));
  return info.ok() && !info.value.isDir;
}

void loadActive(Shim& s) {
  std::unique_lock lock(s.mu);
  const std::string live = path::join(s.cacheRoot, "live");
  (void)fs::makeDirs(live, 0755);  // a failure only means later reads miss
  // Reset first, so every early return below leaves live as the active directory with no version.
  s.activeVersion.clear();
  s.activeDir = live;

  auto current = fs::readFile(path::join(s.cacheRoot, "current.txt"));
  if (!current.ok()) return;
  const std::string_view candidate = text::trimSpace(current.value);
  // Checked before any path is formed, so no name can reach outside versions.
  if (!safeVer(candidate)) return;
  const std::string dir = path::join(path::join(s.cacheRoot, "versions"), candidate);
  if (!dirComplete(dir)) return;
  s.activeVersion = std::string(candidate);
  s.activeDir = dir;
}

std::unique_ptr<Shim> NewShim(std::string upstream, std::string cacheRoot, Logger log,
                              std::shared_ptr<HttpClient> client) {
  auto s = std::make_unique<Shim>();
  while (!upstream.empty() && upstream.back() == '/') upstream.pop_back();
  s->upstream = std::move(upstream);
  s->cacheRoot = std::move(cacheRoot);
  s->client = std::move(client);
  s->log = std::move(log);
  loadActive(*s);
  return s;
}

}  // namespace qpd
