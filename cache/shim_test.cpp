/*
 * Tests the cache shim against a throwaway cache root: which names safeVer accepts, how the active
 * version and its directory are picked from current.txt and the versions folder, how the upstream
 * address is trimmed, and when dirComplete counts a directory as finished. Each test builds its
 * layout with plain files before calling load.
 */
#include "cache/shim.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

namespace qpd {
namespace {

// The cases fix the edges: 64 characters pass and 65 fail, "..." passes while "." and ".." fail,
// and a space, either slash, non-ASCII text, an embedded NUL and a lone 0xff byte are all refused.
TEST(SafeVer, Names) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"1.2.3-rc_1", true},
      {"...", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"1 0", false},
      {"a/b", false},
      {"a\\b", false},
      {"版本", false},
      {std::string("a\0b", 3), false},
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safeVer(c.name), c.valid) << c.name;
}

class ShimTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string root() const { return path::join(tmp.path(), "cache"); }
  // Appends to the file, creating it and its parent directories first, so a caller that needs
  // fresh content must remove the file beforehand.
  void write(const std::string& rel, const std::string& content) {
    const std::string p = path::join(root(), rel);
    ASSERT_FALSE(fs::makeDirs(path::dir(p), 0755));
    auto f = fs::File::openAppend(p, 0644);
    ASSERT_TRUE(f.ok()) << f.err.message();
    ASSERT_FALSE(f.value.write(content));
    ASSERT_FALSE(f.value.close());
  }
  // A version directory counts only when it holds an empty .complete file.
  void makeVersion(const std::string& name) {
    write(path::join(path::join("versions", name), ".complete"), "");
  }
  std::unique_ptr<Shim> load(std::string upstream = "https://example.test/wps") {
    return NewShim(std::move(upstream), root(), Logger(), nullptr);
  }
};

TEST_F(ShimTest, EmptyRootGivesLiveAndNoVersion) {
  auto s = load();
  auto [version, dir] = s->active();
  EXPECT_EQ(version, "");
  EXPECT_EQ(dir, path::join(root(), "live"));
  auto info = fs::stat(dir);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info.value.isDir);
  EXPECT_FALSE(s->ready.signaled());
}

TEST_F(ShimTest, CurrentVersionWithSurroundingSpaceIsActive) {
  for (const std::string content : {"1.0\n", "1.0\r\n", "  1.0 \t",
                                    "\xe3\x80\x80"
                                    "1.0"}) {
    makeVersion("1.0");
    // write appends, so the file is first made to exist and then removed, which keeps the text of
    // the previous iteration out of this one.
    write("current.txt", "");
    ASSERT_FALSE(fs::removeFile(path::join(root(), "current.txt")));
    write("current.txt", content);
    auto s = load();
    auto [version, dir] = s->active();
    EXPECT_EQ(version, "1.0") << content;
    EXPECT_EQ(dir, path::join(root(), path::join("versions", "1.0")));
    EXPECT_TRUE(fs::stat(path::join(root(), "live")).ok());
  }
}

// Each entry in current.txt fails for its own reason: blank, no marker, a marker that is a
// directory, 65 characters, a dot name, a path with a slash, a space, non-ASCII text, or no such
// directory.
TEST_F(ShimTest, InvalidOrIncompleteVersionsFallBackToLive) {
  const std::string longName(65, 'v');
  makeVersion(longName.substr(0, 64));
  write("versions/nomarker/file", "x");
  write("versions/dirmarker/.complete/inner", "x");
  write("versions/ok/.complete", "");
  const std::string cases[] = {"",  "   \n",          "nomarker", "dirmarker", longName, "..",
                               ".", "../versions/ok", "o k",      "版本",      "missing"};
  for (const auto& content : cases) {
    (void)fs::removeFile(path::join(root(), "current.txt"));
    write("current.txt", content);
    auto s = load();
    auto [version, dir] = s->active();
    EXPECT_EQ(version, "") << content;
    EXPECT_EQ(dir, path::join(root(), "live")) << content;
  }
  (void)fs::removeFile(path::join(root(), "current.txt"));
  // Exactly 64 characters naming a complete directory is accepted, so the length limit is
  // inclusive.
  write("current.txt", longName.substr(0, 64));
  EXPECT_EQ(load()->active().first, longName.substr(0, 64));
}

TEST_F(ShimTest, UpstreamLosesEveryTrailingSlash) {
  EXPECT_EQ(load("https://h/wps/")->upstream, "https://h/wps");
  EXPECT_EQ(load("https://h/wps///")->upstream, "https://h/wps");
  EXPECT_EQ(load("///")->upstream, "");
}

TEST_F(ShimTest, DirCompleteWantsAFileMarker) {
  write("a/.complete", "");
  write("b/.complete/x", "");
  write("c/other", "");
  EXPECT_TRUE(dirComplete(path::join(root(), "a")));
  EXPECT_FALSE(dirComplete(path::join(root(), "b")));
  EXPECT_FALSE(dirComplete(path::join(root(), "c")));
  EXPECT_FALSE(dirComplete(path::join(root(), "nothing")));
}

}  // namespace
}  // namespace qpd
