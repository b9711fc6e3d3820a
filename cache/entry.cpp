/*
 * Maps request paths to entry files in a cache directory, checks that a path stays inside that
 * directory, picks a media type by extension, and stores or reads an entry together with its
 * ".meta" sidecar. storeTo uses entryPath and within to confine the write to dir, then writes the
 * entry and the sidecar, each with writeFileAtomic. readCached reads them back and falls back to
 * contentType when the sidecar is missing or blank.
 */
#include "cache/entry.h"

#include <algorithm>
#include <array>
#include <utility>

#include "cache/atomic_file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace qpd {

std::string entryPath(path::Flavor f, std::string_view dir, std::string_view requestPath) {
  // Only one leading slash is dropped; the tests show "//x" still landing at dir/x once joined and
  // cleaned.
  if (!requestPath.empty() && requestPath.front() == '/') requestPath.remove_prefix(1);
  std::string rel(requestPath);
  std::replace(rel.begin(), rel.end(), '/', path::separator(f));
  return path::join(f, dir, rel);
}

bool within(path::Flavor f, std::string_view base, std::string_view candidate) {
  const std::string b = path::clean(f, base);
  const std::string c = path::clean(f, candidate);
  if (c == b) return true;
  // The separator check after the shared prefix stops a sibling such as live2 from passing as
  // inside live.
  return c.size() > b.size() && c.compare(0, b.size(), b) == 0 && c[b.size()] == path::separator(f);
}

std::string contentType(std::string_view anyPath) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
  }};
  constexpr std::string_view fallback = "application/octet-stream";
  // The extension starts at the last dot of the last element, either slash kind.
  for (size_t i = anyPath.size(); i > 0; i--) {
    const char c = anyPath[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      // Lower-casing lets "LOGO.PNG" match ".png". The extension keeps its dot, so "name." yields
      // "." and falls back.
      const std::string ext = text::toLowerAscii(anyPath.substr(i - 1));
      for (const auto& [e, type] : types) {
        if (e == ext) return std::string(type);
      }
      break;
    }
  }
  return std::string(fallback);
}

Error storeTo(const std::string& dir, std::string_view requestPath, std::string_view content,
              std::string_view upstreamType) {
  const std::string entry = entryPath(dir, requestPath);
  // Cleaning in entryPath resolves "..", so "/../x.js" ends above dir and is refused before any
  // directory is created.
  if (!within(dir, entry)) return Error("非法路径");
  if (Error err = writeFileAtomic(entry, content, 0644)) return err;
  // A type the upstream sent is kept as received, surrounding blanks included.
  const std::string type =
      text::trimSpace(upstreamType).empty() ? contentType(requestPath) : std::string(upstreamType);
  // The sidecar comes after the entry, so when the sidecar write fails the new content stays
  // beside the old sidecar or none.
  return writeFileAtomic(entry + ".meta", type, 0644);
}

CachedEntry readCached(const std::string& entry) {
  auto content = fs::readFile(entry);
  // Any read failure, a directory in the entry's place included, returns a default record: found
  // false, empty content and type.
  if (!content.ok()) return {};
  CachedEntry out;
  out.content = std::move(content.value);
  out.found = true;
  if (auto meta = fs::readFile(entry + ".meta"); meta.ok()) {
    out.type = std::string(text::trimSpace(meta.value));
    out.sidecarRead = true;
  }
  // A sidecar that was read but is blank still leaves sidecarRead true, while the type comes from
  // the table.
  if (out.type.empty()) out.type = contentType(entry);
  return out;
}

}  // namespace qpd
