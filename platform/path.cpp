/*
 * Lexical path rules for POSIX and Windows that never touch the file system. volumeNameLength
 * splits off a drive or UNC prefix, clean rebuilds the rest element by element and puts the prefix
 * back in front. join and dir build their results by passing a combined or shortened string
 * through clean.
 */
#include "platform/path.h"

namespace qpd::path {

char separator(Flavor f) {
  return f == Flavor::windows ? '\\' : '/';
}

bool isSeparator(Flavor f, char c) {
  return c == '/' || (f == Flavor::windows && c == '\\');
}

size_t volumeNameLength(Flavor f, std::string_view p) {
  if (f != Flavor::windows) return 0;
  if (p.size() >= 2 && p[1] == ':') {
    char c = p[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
  }
  // UNC: \\host\share, either slash kind.
  if (p.size() >= 5 && isSeparator(f, p[0]) && isSeparator(f, p[1]) && !isSeparator(f, p[2]) &&
      p[2] != '.') {
    // Needs a host name, one separator and then a share name: "\\srv\share\x" gives 11, the length
    // up to the separator after share.
    size_t n = 3;
    while (n < p.size() - 1 && !isSeparator(f, p[n])) n++;
    if (n < p.size() - 1 && isSeparator(f, p[n])) {
      n++;
      if (isSeparator(f, p[n])) return 0;  // "\\host\\share" is no volume
      while (n < p.size() && !isSeparator(f, p[n])) n++;
      return n;
    }
  }
  return 0;
}

namespace {

std::string fromSlash(Flavor f, std::string s) {
  if (f == Flavor::windows) {
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
  }
  return s;
}

}  // namespace

std::string clean(Flavor f, std::string_view original) {
  const size_t volLen = volumeNameLength(f, original);
  const std::string_view vol = original.substr(0, volLen);
  const std::string_view p = original.substr(volLen);
  if (p.empty()) {
    // A bare UNC volume is kept as it is, while "D:" alone becomes "D:." and "" becomes ".".
    if (volLen > 1 && isSeparator(f, original[0]) && isSeparator(f, original[1])) {
      return fromSlash(f, std::string(original));  // a bare UNC volume
    }
    return std::string(original) + ".";
  }
  const char sep = separator(f);
  const bool rooted = isSeparator(f, p[0]);
  const size_t n = p.size();
  std::string out;
  out.reserve(n + 1);
  size_t r = 0;
  size_t dotdot = 0;  // out.size() below which ".." cannot backtrack
  if (rooted) {
    out.push_back(sep);
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (isSeparator(f, p[r])) {
      r++;
    } else if (p[r] == '.' && (r + 1 == n || isSeparator(f, p[r + 1]))) {
      r++;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || isSeparator(f, p[r + 2]))) {
      r += 2;
      // Backtracking cuts out back to the previous separator and drops that separator too. For
      // "a/../../b" the first ".." empties out, and the second is kept with dotdot moved past it,
      // giving "../b".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !isSeparator(f, out[w])) w--;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A rooted path that holds only its root, or an empty relative path, takes the element
      // without a separator in front.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      size_t e = r;
      while (e < n && !isSeparator(f, p[e])) e++;
      out.append(p, r, e - r);
      r = e;
    }
  }
  if (out.empty()) out = ".";
  if (vol.empty()) return fromSlash(f, std::move(out));
  return fromSlash(f, std::string(vol) + out);
}

std::string join(Flavor f, std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return clean(f, b);
  if (b.empty()) return clean(f, a);
  std::string joined(a);
  const char last = a.back();
  // For "\" + "\host" the stripping gives "\host" rather than "\\host".
  if (f == Flavor::windows && isSeparator(f, last)) {
    // Never let the join itself turn "\" + "\x" into a UNC name.
    while (!b.empty() && isSeparator(f, b.front())) b.remove_prefix(1);
  } else if (f == Flavor::windows && last == ':') {
    // "C:" + "f" stays relative to the drive's current directory: "C:f".
  } else {
    joined.push_back(separator(f));
  }
  joined += b;
  return clean(f, joined);
}

std::string dir(Flavor f, std::string_view p) {
  const size_t volLen = volumeNameLength(f, p);
  size_t i = p.size();
  while (i > volLen && !isSeparator(f, p[i - 1])) i--;
  std::string d = clean(f, p.substr(volLen, i - volLen));
  // For "\\host\share" nothing follows the volume, so the volume alone is returned; "D:file" still
  // gives "D:.".
  if (d == "." && volLen > 2) return std::string(p.substr(0, volLen));  // UNC root
  return std::string(p.substr(0, volLen)) + d;
}

}  // namespace qpd::path
