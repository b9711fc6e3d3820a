// The request-path rules on request targets as a client sends them, and on
// the same bytes taken as an already decoded path (as the upstream's file
// list gives them). Properties: nothing crashes; the canonical form is rooted,
// free of empty, "." and ".." segments and its own canonical form; its
// escaped form (the redirect's Location) decodes back to it, so a redirect
// never leads to another; a path safePath accepts is already canonical
// (but "//"); and nothing safePath accepts ever leaves the cache directory,
// in either path flavour.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cache/entry.h"
#include "cache/request_path.h"
#include "platform/path.h"
#include "service/request_target.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using qpd::path::Flavor;

struct CacheDir {
  Flavor flavor;
  std::string_view dir;
};

// Directories of the shapes activeDir takes: live and version directories,
// absolute or relative, a drive, a UNC share, either slash kind on Windows.
constexpr std::array<CacheDir, 6> kDirs{{
    {Flavor::posix, "/home/user/.cache/MorvaneWPS/live"},
    {Flavor::posix, "cache/versions/1.2.4"},
    {Flavor::windows, "C:\\Users\\张三\\AppData\\Local\\MorvaneWPS\\live"},
    {Flavor::windows, "\\\\fileserver\\profiles\\MorvaneWPS\\versions\\1.2.4"},
    {Flavor::windows, "D:/cache/live"},
    {Flavor::windows, "cache\\live"},
}};

void checkCanonical(const std::string& p) {
  const std::string c = qpd::canonicalPath(p);
  FUZZ_REQUIRE(c.starts_with('/'));
  FUZZ_REQUIRE(qpd::canonicalPath(c) == c);
  // Segments between slashes (a trailing slash closes the last one): none
  // empty, none "." or "..".
  std::string_view rest = std::string_view(c).substr(1);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    FUZZ_REQUIRE(!segment.empty() && segment != "." && segment != "..");
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
  const std::string location = qpd::escapePath(c);
  const auto back = qpd::parseTarget(location, false);
  FUZZ_REQUIRE(back && back->path == c && back->rawQuery.empty());
}

void checkSafe(const std::string& p) {
  if (!qpd::safePath(p)) return;
  // The rule lets one slash follow the cleaned form, so "//" (the root and
  // one slash) passes too, though its canonical form is "/".
  FUZZ_REQUIRE(qpd::canonicalPath(p) == p || p == "//");
  for (const CacheDir& d : kDirs) {
    const std::string entry = qpd::entryPath(d.flavor, d.dir, p);
    FUZZ_REQUIRE(qpd::within(d.flavor, d.dir, entry));
  }
}

void check(const std::string& p) {
  checkCanonical(p);
  checkSafe(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const bool isConnect : {false, true}) {
    if (const auto target = qpd::parseTarget(input, isConnect)) check(target->path);
  }
  check(input);
  return 0;
}
