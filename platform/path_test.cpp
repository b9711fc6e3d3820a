/*
 * Table tests for clean, join, dir and volumeNameLength. Each case names its flavour, so both rule
 * sets are checked on any platform, and the input is printed with a failure to identify the case.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace qpd::path {
namespace {

// One flavour, input and expected output; the dir cases reuse this shape.
struct Case {
  Flavor flavor;
  std::string in;
  std::string want;
};

TEST(PathClean, BothFlavours) {
  // On POSIX a backslash is an ordinary character. A ".." at the root is dropped, while a relative
  // ".." that goes past the start is kept.
  const Case cases[] = {
      {Flavor::posix, "", "."},
      {Flavor::posix, "/", "/"},
      {Flavor::posix, "a//b/./c/", "a/b/c"},
      {Flavor::posix, "/../a", "/a"},
      {Flavor::posix, "a/../../b", "../b"},
      {Flavor::posix, "/cache/live/js/../app.js", "/cache/live/app.js"},
      {Flavor::posix, "a\\b", "a\\b"},
      {Flavor::windows, "", "."},
      {Flavor::windows, "D:\\cache\\live\\", "D:\\cache\\live"},
      {Flavor::windows, "D:/cache//live/./js", "D:\\cache\\live\\js"},
      {Flavor::windows, "D:\\cache\\live\\..\\..\\..", "D:\\"},
      {Flavor::windows, "D:", "D:."},
      {Flavor::windows, "D:a\\..\\..", "D:.."},
      {Flavor::windows, "\\\\host\\share\\x\\..\\..", "\\\\host\\share\\"},
      {Flavor::windows, "\\\\host\\share", "\\\\host\\share"},
      {Flavor::windows, "a/b\\c", "a\\b\\c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean(c.flavor, c.in), c.want) << c.in;
  }
}

TEST(PathJoin, BothFlavours) {
  struct JoinCase {
    Flavor flavor;
    std::string a, b, want;
  };
  // The "D:" cases show that no separator is added after a drive colon, and "\" + "\host" shows
  // that a join never produces a UNC name.
  const JoinCase cases[] = {
      {Flavor::posix, "/cache", "live", "/cache/live"},
      {Flavor::posix, "", "", ""},
      {Flavor::posix, "", "x/", "x"},
      {Flavor::posix, "/cache/live", "", "/cache/live"},
      {Flavor::posix, "rel", "../../x", "../x"},
      {Flavor::windows, "D:\\cache", "live", "D:\\cache\\live"},
      {Flavor::windows, "D:\\cache\\live", "js\\app.js", "D:\\cache\\live\\js\\app.js"},
      {Flavor::windows, "D:", "f", "D:f"},
      {Flavor::windows, "D:", "\\f", "D:\\f"},
      {Flavor::windows, "\\", "\\host", "\\host"},
      {Flavor::windows, "C:\\Users\\张三\\AppData\\Local", "MorvaneWPS",
       "C:\\Users\\张三\\AppData\\Local\\MorvaneWPS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.flavor, c.a, c.b), c.want) << c.a << " + " << c.b;
  }
}

TEST(PathDir, BothFlavours) {
  // A Windows directory that is only a drive or share root keeps its trailing backslash, while a
  // drive-relative name gives "D:.".
  const Case cases[] = {
      {Flavor::posix, "file", "."},
      {Flavor::posix, "/a/b/file", "/a/b"},
      {Flavor::posix, "/file", "/"},
      {Flavor::posix, "a//b//", "a/b"},
      {Flavor::windows, "D:\\x\\publish.xml", "D:\\x"},
      {Flavor::windows, "D:publish.xml", "D:."},
      {Flavor::windows, "D:\\publish.xml", "D:\\"},
      {Flavor::windows, "\\\\host\\share\\f", "\\\\host\\share\\"},
      {Flavor::windows, "a/b", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dir(c.flavor, c.in), c.want) << c.in;
  }
}

// "\\srv\share" is 11 characters long. A "\\." device prefix and a digit before the colon are not
// volume names, and POSIX has no volume names at all.
TEST(PathVolume, WindowsNamesOnly) {
  EXPECT_EQ(volumeNameLength(Flavor::windows, "C:\\x"), 2u);
  EXPECT_EQ(volumeNameLength(Flavor::windows, "\\\\srv\\share\\x"), 11u);
  EXPECT_EQ(volumeNameLength(Flavor::windows, "\\\\.\\pipe"), 0u);
  EXPECT_EQ(volumeNameLength(Flavor::windows, "1:\\x"), 0u);
  EXPECT_EQ(volumeNameLength(Flavor::posix, "C:\\x"), 0u);
}

}  // namespace
}  // namespace qpd::path
