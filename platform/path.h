// Path rules of both platforms as pure functions. The program uses the
// native flavour; the tests check both flavours on every platform, so the
// Windows rules are exercised on Linux too.
#pragma once

#include <string>
#include <string_view>

namespace qpd::path {

enum class Flavor { posix, windows };

#ifdef _WIN32
inline constexpr Flavor native = Flavor::windows;
#else
inline constexpr Flavor native = Flavor::posix;
#endif

char separator(Flavor f);
bool isSeparator(Flavor f, char c);

// Length of the leading volume name: "C:" or "\\host\share" on Windows, 0 on POSIX.
size_t volumeNameLength(Flavor f, std::string_view p);

// The shortest equivalent path by lexical processing: repeated separators
// collapse, "." elements go, ".." removes the element before it (and is
// dropped at the root), no trailing separator; "" becomes ".". Windows
// output uses backslashes.
std::string clean(Flavor f, std::string_view p);

// a and b with one separator between them, then cleaned; an empty element is
// left out, and two empty elements give "".
std::string join(Flavor f, std::string_view a, std::string_view b);

// Everything before the final separator, cleaned; "." when there is none.
std::string dir(Flavor f, std::string_view p);

inline std::string clean(std::string_view p) {
  return clean(native, p);
}
inline std::string join(std::string_view a, std::string_view b) {
  return join(native, a, b);
}
inline std::string dir(std::string_view p) {
  return dir(native, p);
}

}  // namespace qpd::path
