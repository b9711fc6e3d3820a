/*
 * Runs host-independent table tests for contentType, entryPath and within in both path flavours.
 * Then runs file-system tests in a fresh TempDir for storeTo and readCached: sidecar contents, the
 * fallback to the extension table, empty and missing entries, refused climbing paths, and what
 * remains after a failed entry or sidecar write.
 */
#include "cache/entry.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace qpd {
namespace {

using path::Flavor;

TEST(ContentType, Table) {
  struct Case {
    std::string path, want;
  };
  // Covers every table extension, mixed letter case, a name that is only an extension, backslash
  // paths, a last extension absent from the table (".gz"), a trailing dot, a dot in a directory
  // element, and empty input.
  const Case cases[] = {
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/mod.mjs", "text/javascript; charset=utf-8"},
      {"/site.css", "text/css; charset=utf-8"},
      {"/old.htm", "text/html; charset=utf-8"},
      {"/index.html", "text/html; charset=utf-8"},
      {"/filelist.json", "application/json; charset=utf-8"},
      {"/manifest.xml", "text/xml; charset=utf-8"},
      {"/notes.txt", "text/plain; charset=utf-8"},
      {"/README.md", "text/plain; charset=utf-8"},
      {"/icon.svg", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/a.jpg", "image/jpeg"},
      {"/b.jpeg", "image/jpeg"},
      {"/IMG/LOGO.PNG", "image/png"},
      {"/photo.JPEG", "image/jpeg"},
      {"/.js", "text/javascript; charset=utf-8"},
      {"D:\\cache\\live\\js\\App.Js", "text/javascript; charset=utf-8"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/name.", "application/octet-stream"},
      {"/img.old/logo", "application/octet-stream"},
      {"D:\\cache\\img.old\\logo", "application/octet-stream"},
      {"/font.woff2", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"plain.json", "application/json; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentType(c.path), c.want) << c.path;
}

TEST(EntryPath, BothFlavours) {
  struct Case {
    Flavor flavor;
    std::string dir, request, want;
  };
  // Cleaning turns forward slashes in a Windows dir into backslashes, drops a trailing separator
  // and resolves ".." even past dir. entryPath itself confines nothing; that is left to within.
  const Case cases[] = {
      {Flavor::windows, "D:\\cache\\live", "/js/app.js", "D:\\cache\\live\\js\\app.js"},
      {Flavor::windows, "D:\\cache\\live", "js/app.js", "D:\\cache\\live\\js\\app.js"},
      {Flavor::windows, "D:\\cache\\live\\", "/index.html", "D:\\cache\\live\\index.html"},
      {Flavor::windows, "D:\\cache\\live", "/", "D:\\cache\\live"},
      {Flavor::windows, "D:\\cache\\live", "", "D:\\cache\\live"},
      {Flavor::windows, "D:\\cache\\live", "//x", "D:\\cache\\live\\x"},
      {Flavor::windows, "D:\\cache\\live", "/js/", "D:\\cache\\live\\js"},
      {Flavor::windows, "D:\\cache\\live", "/a/../../x", "D:\\cache\\x"},
      {Flavor::windows, "D:/cache/live", "/张三.js", "D:\\cache\\live\\张三.js"},
      {Flavor::posix, "/cache/live", "/js/app.js", "/cache/live/js/app.js"},
      {Flavor::posix, "/cache/live", "js/app.js", "/cache/live/js/app.js"},
      {Flavor::posix, "/cache/live/", "/", "/cache/live"},
      {Flavor::posix, "/cache/live", "//x", "/cache/live/x"},
      {Flavor::posix, "/cache/live", "/../x", "/cache/x"},
      {Flavor::posix, "rel/live", "/js/./app.js", "rel/live/js/app.js"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entryPath(c.flavor, c.dir, c.request), c.want) << c.dir << " + " << c.request;
  }
}

TEST(Within, BothFlavours) {
  struct Case {
    Flavor flavor;
    std::string base, candidate;
    bool want;
  };
  // Candidates are cleaned first, so live\..\x becomes D:\cache\x and is outside. Comparison is
  // byte-exact, so a difference only in drive-letter or directory case fails.
  const Case cases[] = {
      {Flavor::windows, "D:\\cache\\live", "D:\\cache\\live", true},
      {Flavor::windows, "D:\\cache\\live", "D:\\cache\\live\\js\\app.js", true},
      {Flavor::windows, "D:\\cache\\live\\", "D:/cache/live/js", true},
      {Flavor::windows, "D:\\cache\\live", "D:\\cache\\live2\\x", false},
      {Flavor::windows, "D:\\cache\\live", "D:\\cache\\live\\..\\x", false},
      {Flavor::windows, "D:\\cache\\live", "D:\\cache\\live\\js\\..\\..\\..\\x", false},
      {Flavor::windows, "D:\\cache\\live", "d:\\cache\\live\\x", false},  // letter case counts
      {Flavor::windows, "D:\\cache\\live", "D:\\cache", false},
      {Flavor::posix, "/cache/live", "/cache/live", true},
      {Flavor::posix, "/cache/live", "/cache/live/js/app.js", true},
      {Flavor::posix, "/cache/live", "/cache/live2/x", false},
      {Flavor::posix, "/cache/live", "/cache/live/../x", false},
      {Flavor::posix, "/cache/Live", "/cache/live/x", false},
      {Flavor::posix, "cache", "cache/x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(within(c.flavor, c.base, c.candidate), c.want) << c.base << " vs " << c.candidate;
  }
}

class Entry : public ::testing::Test {
 protected:
  std::string at(std::string_view rel) const { return path::join(tmp.path(), rel); }
  std::string read(std::string_view rel) const { return fs::readFile(at(rel)).value; }
  TempDir tmp;
};

TEST_F(Entry, StoreWritesEntryAndSidecarThenReadsThemBack) {
  struct Case {
    std::string request, upstreamType, wantSidecar, wantType;
  };
  // The sidecar keeps a non-blank upstream type exactly, padding included, and readCached returns
  // it trimmed. Blank types, including tab, CR, LF and U+3000, fall back to the table.
  const Case cases[] = {
      {"/js/app.js", "", "text/javascript; charset=utf-8", "text/javascript; charset=utf-8"},
      {"/a.css", "   ", "text/css; charset=utf-8", "text/css; charset=utf-8"},
      {"/a.png", "\t\r\n\u3000", "image/png", "image/png"},
      {"/noext", "", "application/octet-stream", "application/octet-stream"},
      {"/b.bin", "  text/css  ", "  text/css  ", "text/css"},
      {"/x.js", "application/x-custom", "application/x-custom", "application/x-custom"},
      {"/dir/张三.html", "text/html", "text/html", "text/html"},
  };
  const std::string dir = at("live");
  for (const auto& c : cases) {
    const std::string content = "body of " + c.request;
    ASSERT_FALSE(storeTo(dir, c.request, content, c.upstreamType)) << c.request;
    const std::string entry = entryPath(dir, c.request);
    EXPECT_EQ(fs::readFile(entry).value, content) << c.request;
    EXPECT_EQ(fs::readFile(entry + ".meta").value, c.wantSidecar) << c.request;
    const CachedEntry got = readCached(entry);
    EXPECT_TRUE(got.found) << c.request;
    EXPECT_EQ(got.content, content) << c.request;
    EXPECT_EQ(got.type, c.wantType) << c.request;
  }
}

// Both storeTo and entryPath drop one leading slash, so "js/app.js" and "/js/app.js" name the same
// file.
TEST_F(Entry, RequestPathsWithAndWithoutLeadingSlashShareTheEntry) {
  ASSERT_FALSE(storeTo(at("live"), "js/app.js", "one", ""));
  const CachedEntry got = readCached(entryPath(at("live"), "/js/app.js"));
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.content, "one");
}

TEST_F(Entry, ReadCachedFallsBackToTheTable) {
  struct Case {
    std::string name;
    std::optional<std::string> sidecar;  // nothing: no sidecar file
    std::string wantType;
  };
  // Files are written directly rather than through storeTo, so a sidecar can be blank, empty or
  // padded. sidecarRead is true whenever a sidecar file exists, even when its trimmed content is
  // empty and the table supplies the type.
  const Case cases[] = {
      {"blank.css", " \t\r\n", "text/css; charset=utf-8"},
      {"none.json", std::nullopt, "application/json; charset=utf-8"},
      {"unknown.woff", "", "application/octet-stream"},
      {"trimmed.js", "\r\n text/plain \r\n", "text/plain"},
  };
  for (const auto& c : cases) {
    auto f = fs::File::createExclusive(at(c.name), 0644);
    ASSERT_TRUE(f.ok()) << f.err.message();
    ASSERT_FALSE(f.value.write("x"));
    ASSERT_FALSE(f.value.close());
    if (c.sidecar) {
      auto m = fs::File::createExclusive(at(c.name + ".meta"), 0644);
      ASSERT_TRUE(m.ok()) << m.err.message();
      ASSERT_FALSE(m.value.write(*c.sidecar));
      ASSERT_FALSE(m.value.close());
    }
    const CachedEntry got = readCached(at(c.name));
    EXPECT_TRUE(got.found) << c.name;
    EXPECT_EQ(got.type, c.wantType) << c.name;
    EXPECT_EQ(got.sidecarRead, c.sidecar.has_value()) << c.name;
  }
}

// An empty file is still found, and with no upstream type its sidecar holds the ".txt" table type.
TEST_F(Entry, EmptyEntryIsFound) {
  ASSERT_FALSE(storeTo(tmp.path(), "/empty.txt", "", ""));
  const CachedEntry got = readCached(at("empty.txt"));
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.content, "");
  EXPECT_EQ(got.type, "text/plain; charset=utf-8");
}

// A directory in the entry's place counts as not found, like a missing file or a missing parent,
// and leaves every field at its default.
TEST_F(Entry, MissingOrDirectoryEntriesAreNotFound) {
  ASSERT_FALSE(fs::makeDirs(at("js"), 0755));
  for (const std::string& entry : {at("js"), at("missing.js"), at("no/such/dir.js")}) {
    const CachedEntry got = readCached(entry);
    EXPECT_FALSE(got.found) << entry;
    EXPECT_EQ(got.content, "") << entry;
    EXPECT_EQ(got.type, "") << entry;
  }
}

TEST_F(Entry, ClimbingRequestPathIsRefusedAndWritesNothing) {
  const std::string dir = at("cache/live");
  // Each path climbs above cache/live once cleaned. The check runs before writeFileAtomic could
  // create directories, so the temporary root stays empty and not even cache is made.
  for (const char* request : {"/../x.js", "/a/../../x.js", "../../../x.js"}) {
    Error err = storeTo(dir, request, "evil", "");
    ASSERT_TRUE(err) << request;
    EXPECT_EQ(err.message(), "非法路径");
  }
  auto entries = fs::listDir(tmp.path());
  ASSERT_TRUE(entries.ok()) << entries.err.message();
  EXPECT_TRUE(entries.value.empty());
}

// Entry "a" is a regular file, so storing /a/b.js fails while creating directory a. The sidecar
// step never runs, and exactly a and a.meta remain.
TEST_F(Entry, FailedEntryWriteLeavesNoSidecar) {
  ASSERT_FALSE(storeTo(tmp.path(), "/a", "file", ""));
  Error err = storeTo(tmp.path(), "/a/b.js", "x", "");
  ASSERT_TRUE(err);
  EXPECT_EQ(read("a"), "file");
  EXPECT_TRUE(fs::stat(at("a.meta")).ok()) << "the earlier sidecar stays";
  EXPECT_EQ(fs::listDir(tmp.path()).value.size(), 2u);
}

// A directory in place of x.js.meta makes only the sidecar's rename fail. The entry already holds
// the new content, and with no readable sidecar readCached takes the ".js" table type instead of
// text/plain.
TEST_F(Entry, FailedSidecarWriteKeepsTheNewEntry) {
  ASSERT_FALSE(storeTo(tmp.path(), "/x.js", "old", "text/plain"));
  ASSERT_FALSE(fs::removeFile(at("x.js.meta")));
  ASSERT_FALSE(fs::makeDirs(at("x.js.meta"), 0755));  // a directory in the sidecar's place
  Error err = storeTo(tmp.path(), "/x.js", "new", "text/plain");
  ASSERT_TRUE(err);
  const CachedEntry got = readCached(at("x.js"));
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.content, "new");
  EXPECT_EQ(got.type, "text/javascript; charset=utf-8");
}

}  // namespace
}  // namespace qpd
