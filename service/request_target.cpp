/*
 * Turns a raw HTTP request target into a decoded path and a raw query, and rewrites paths for
 * redirects. parseTarget drops any scheme and authority, splits at the first "?" and
 * percent-decodes only the path. canonicalPath normalises that decoded path, and escapePath
 * encodes it again for a Location header.
 */
#include "service/request_target.h"

#include "platform/path.h"

namespace qpd {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two more characters are needed. "/a%2" (size 4, "%" at 2) gives 2+2 = 4 >= 4 and is refused,
    // while "/a%20" (size 5) passes.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%5C" gives 5*16+12 = 92, a backslash. "%2F" yields "/" and "%00" a zero byte, decoded like
    // any other byte.
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Length of a leading URL scheme ("http" in "http://..."), 0 when there is none.
size_t schemeLength(std::string_view s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !letter(s[0])) return 0;
  for (size_t i = 1; i < s.size(); i++) {
    const char c = s[i];
    if (c == ':') return i;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

std::optional<Target> parseTarget(std::string_view target, bool isConnect) {
  // An authority-form CONNECT target such as "host:443" yields an empty path and an empty query.
  if (isConnect && !target.starts_with('/')) return Target{};
  std::string_view rest = target;
  if (!rest.starts_with('/')) {
    const size_t scheme = schemeLength(rest);
    if (scheme == 0 || rest.substr(scheme, 3) != "://") return std::nullopt;
    rest.remove_prefix(scheme + 3);
    // The path starts at the first "/" after the authority; a query may
    // follow the authority directly.
    const size_t end = rest.find_first_of("/?");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  std::string_view rawPath = rest, rawQuery;
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    rawPath = rest.substr(0, q);
    // rawQuery views the caller's target, so the Target must not outlive it.
    rawQuery = rest.substr(q + 1);
  }
  auto decoded = percentDecode(rawPath);
  if (!decoded) return std::nullopt;
  return Target{std::move(*decoded), rawQuery};
}

std::string canonicalPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p.starts_with('/') ? std::string(p) : "/" + std::string(p);
  std::string clean = path::clean(path::Flavor::posix, rooted);
  // The trailing "/" is put back after path::clean: "/a/./" cleans to "/a" and returns "/a/",
  // while "/a/." does not end in "/" and stays "/a".
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

std::string escapePath(std::string_view p) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(p.size());
  for (unsigned char c : p) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~$&+,/:;=@").find(char(c)) != std::string_view::npos;
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      // High nibble, then low nibble: byte 0xE4 gives "E" then "4".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace qpd
