/*
 * Exercises the fs layer on real files in a temporary directory on both platforms: stat, makeDirs,
 * readFile, removal, rename, listDir and the File handle. Files are made through createExclusive,
 * so a test fails early if a name is already taken, and readOnly checks results from outside the
 * code under test through the raw platform calls.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include "platform/path.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf8.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#endif

namespace qpd::fs {
namespace {

void put(const std::string& p, std::string_view content, unsigned mode = 0644) {
  auto f = File::createExclusive(p, mode);
  ASSERT_TRUE(f.ok()) << f.err.message();
  ASSERT_FALSE(f.value.write(content));
  ASSERT_FALSE(f.value.close());
}

// POSIX counts a file as read-only when the owner write bit 0200 is clear, Windows when it carries
// the read-only attribute; a path that cannot be queried reads as not read-only.
bool readOnly(const std::string& p) {
#ifdef _WIN32
  const DWORD attrs = GetFileAttributesW(utf8::toWide(p).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
#else
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0200) == 0;
#endif
}

class Fs : public ::testing::Test {
 protected:
  std::string at(std::string_view rel) const { return path::join(tmp.path(), rel); }
  TempDir tmp;
};

TEST_F(Fs, StatTellsFilesFromDirectories) {
  put(at("f.txt"), "12345");
  auto file = stat(at("f.txt"));
  ASSERT_TRUE(file.ok()) << file.err.message();
  EXPECT_FALSE(file.value.isDir);
  EXPECT_EQ(file.value.size, 5u);
  auto dir = stat(tmp.path());
  ASSERT_TRUE(dir.ok()) << dir.err.message();
  EXPECT_TRUE(dir.value.isDir);
}

// On POSIX "file/below" fails with ENOTDIR, which kindOf also maps to notFound, so all three paths
// report the same kind for every operation.
TEST_F(Fs, MissingPathsAreNotFound) {
  put(at("file"), "x");
  // A missing file, a missing directory on the way, and a file used as a directory.
  for (const std::string& p : {at("missing"), at("no/such/file"), at("file/below")}) {
    auto st = stat(p);
    EXPECT_TRUE(st.err.is(ErrorKind::notFound)) << st.err.message();
    auto rd = readFile(p);
    EXPECT_TRUE(rd.err.is(ErrorKind::notFound)) << rd.err.message();
    EXPECT_EQ(rd.err.message().rfind("open " + p + ": ", 0), 0u) << rd.err.message();
    EXPECT_TRUE(removeFile(p).is(ErrorKind::notFound)) << p;
    EXPECT_TRUE(listDir(p).err.is(ErrorKind::notFound)) << p;
  }
}

TEST_F(Fs, MakeDirsCreatesAncestorsAndAcceptsExistingDirectories) {
  const std::string deep = at("a/b/c");
  ASSERT_FALSE(makeDirs(deep, 0755));
  EXPECT_TRUE(stat(deep).value.isDir);
  EXPECT_FALSE(makeDirs(deep, 0755));
  // A trailing separator is skipped before the parent is found, so "a/b/" resolves like "a/b".
  EXPECT_FALSE(makeDirs(at("a/b/"), 0755));
}

TEST_F(Fs, MakeDirsRefusesAFileInTheWay) {
  put(at("file"), "x");
  for (const std::string& p : {at("file"), at("file/sub/dir")}) {
    Error err = makeDirs(p, 0755);
    ASSERT_TRUE(err) << p;
    EXPECT_FALSE(err.is(ErrorKind::notFound)) << err.message();
    // For file/sub/dir the recursion climbs to its ancestor "file" first, so the error names that
    // file rather than the requested path.
    EXPECT_EQ(err.message(), "mkdir " + at("file") + ": not a directory");
  }
  EXPECT_FALSE(stat(at("file")).value.isDir);
}

// The content holds a NUL, a CR LF pair and a 0xFF byte, so any text-mode or string-terminating
// read would change it.
TEST_F(Fs, ReadFileReturnsEveryByte) {
  const std::string content("bin\0ary\r\n\xFF", 11);
  put(at("b.bin"), content);
  auto got = readFile(at("b.bin"));
  ASSERT_TRUE(got.ok()) << got.err.message();
  EXPECT_EQ(got.value, content);
  put(at("empty"), "");
  EXPECT_EQ(readFile(at("empty")).value, "");
  EXPECT_TRUE(readFile(tmp.path()).err) << "a directory is no file";
  // Larger than any one piece a reader might use.
  std::string big(300001, 'x');
  // At 300001 bytes the file is larger than 64 KiB, and the letters placed every 4096 bytes make a
  // chunk stored at the wrong offset show up as a mismatch.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i % 26);
  put(at("big"), big);
  EXPECT_EQ(readFile(at("big")).value, big);
}

#ifndef _WIN32
TEST_F(Fs, ReadFileReadsAPipeUntilItsWriterCloses) {
  // A pipe comes back in short pieces long before its end.
  const std::string fifo = at("fifo");
  // Opening the FIFO for reading blocks until the writer thread opens it, and the reader sees no
  // regular size, so it must keep reading until the writer closes.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string sent;
  for (int i = 0; sent.size() < 200000; i++) sent += "line " + std::to_string(i) + "\n";
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    for (size_t at = 0; fd >= 0 && at < sent.size(); at += 1000) {
      if (::write(fd, sent.data() + at, std::min<size_t>(1000, sent.size() - at)) < 0) break;
    }
    if (fd >= 0) ::close(fd);
  });
  auto got = readFile(fifo);
  writer.join();
  ASSERT_TRUE(got.ok()) << got.err.message();
  EXPECT_EQ(got.value, sent);
}
#else
// Reserved names open a device rather than a disk file, which readFile turns away with an error.
TEST_F(Fs, ReadFileRefusesTheDevicesOfReservedNames) {
  for (const char* name : {"NUL", "nul.txt", "CON"}) {
    const auto got = readFile(at(name));
    EXPECT_FALSE(got.ok()) << name;
  }
}
#endif

TEST_F(Fs, UnicodeNamesRoundTrip) {
  const std::string name = "张三-缓存.js";
  put(at(name), "内容");
  EXPECT_EQ(readFile(at(name)).value, "内容");
  auto entries = listDir(tmp.path());
  ASSERT_TRUE(entries.ok()) << entries.err.message();
  ASSERT_EQ(entries.value.size(), 1u);
  EXPECT_EQ(entries.value[0].name, name);
}

// The taken name reports ErrorKind::exists and its content stays "old", so the failed call did not
// truncate it.
TEST_F(Fs, CreateExclusiveRefusesATakenName) {
  put(at("taken"), "old");
  auto again = File::createExclusive(at("taken"), 0600);
  EXPECT_FALSE(again.ok());
  EXPECT_TRUE(again.err.is(ErrorKind::exists)) << again.err.message();
  EXPECT_EQ(readFile(at("taken")).value, "old");
}

TEST_F(Fs, ChmodOwnerWriteBitDecidesReadOnly) {
  struct Case {
    unsigned mode;
    bool readOnly;
  };
  const Case cases[] = {{0644, false}, {0444, true}, {0600, false}, {0400, true}};
  for (const auto& c : cases) {
    const std::string p = at("mode-" + std::to_string(c.mode));
    // The file is created writable with 0600 so the byte can be written before chmod sets the mode
    // under test.
    auto f = File::createExclusive(p, 0600);
    ASSERT_TRUE(f.ok()) << f.err.message();
    ASSERT_FALSE(f.value.write("x"));
    ASSERT_FALSE(f.value.chmod(c.mode)) << c.mode;
    ASSERT_FALSE(f.value.close());
    EXPECT_EQ(readOnly(p), c.readOnly) << c.mode;
    // On Windows removeFile clears the read-only attribute and retries, so the 0444 and 0400 files
    // are removed as well.
    EXPECT_FALSE(removeFile(p)) << "read-only files are removed too";
    EXPECT_TRUE(stat(p).err.is(ErrorKind::notFound));
  }
}

TEST_F(Fs, CloseReportsASecondClose) {
  auto f = File::createExclusive(at("c"), 0600);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f.value.isOpen());
  EXPECT_FALSE(f.value.close());
  EXPECT_FALSE(f.value.isOpen());
  // The second close finds no open descriptor or handle and returns an error instead of closing
  // anything.
  EXPECT_TRUE(f.value.close());
}

// Each round opens, appends and closes, so the second part must land after the first and not over
// it.
TEST_F(Fs, OpenAppendCreatesThenAppends) {
  for (std::string_view part : {"first\n", "second\n"}) {
    auto f = File::openAppend(at("log.txt"), 0644);
    ASSERT_TRUE(f.ok()) << f.err.message();
    ASSERT_FALSE(f.value.write(part));
    ASSERT_FALSE(f.value.close());
  }
  EXPECT_EQ(readFile(at("log.txt")).value, "first\nsecond\n");
}

TEST_F(Fs, RenameReplacesAFile) {
  put(at("new"), "new");
  put(at("old"), "old");
  ASSERT_FALSE(rename(at("new"), at("old")));
  EXPECT_EQ(readFile(at("old")).value, "new");
  EXPECT_TRUE(stat(at("new")).err.is(ErrorKind::notFound));
}

TEST_F(Fs, RenameMovesADirectory) {
  ASSERT_FALSE(makeDirs(at("staging/js"), 0755));
  put(at("staging/js/app.js"), "app");
  ASSERT_FALSE(makeDirs(at("versions"), 0755));
  ASSERT_FALSE(rename(at("staging"), at("versions/1.0.0")));
  EXPECT_EQ(readFile(at("versions/1.0.0/js/app.js")).value, "app");
  EXPECT_TRUE(stat(at("staging")).err.is(ErrorKind::notFound));
}

TEST_F(Fs, RenameErrorNamesBothPaths) {
  Error err = rename(at("missing"), at("target"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(ErrorKind::notFound));
  EXPECT_EQ(err.message().rfind("rename " + at("missing") + " " + at("target") + ": ", 0), 0u)
      << err.message();
}

TEST_F(Fs, RemoveFileTakesFilesAndEmptyDirectoriesOnly) {
  put(at("f"), "x");
  EXPECT_FALSE(removeFile(at("f")));
  ASSERT_FALSE(makeDirs(at("d/sub"), 0755));
  // A directory that still holds an entry is refused with a message in the "remove <path>: " form;
  // once it is emptied, both removals pass.
  Error err = removeFile(at("d"));
  EXPECT_TRUE(err);
  EXPECT_EQ(err.message().rfind("remove " + at("d") + ": ", 0), 0u) << err.message();
  EXPECT_FALSE(removeFile(at("d/sub")));
  EXPECT_FALSE(removeFile(at("d")));
}

// Entries come back in byte order regardless of creation order, and only b-dir is marked a
// directory.
TEST_F(Fs, ListDirIsSortedAndMarksDirectories) {
  ASSERT_FALSE(makeDirs(at("b-dir"), 0755));
  put(at("c.txt"), "");
  put(at("a.txt"), "");
  auto entries = listDir(tmp.path());
  ASSERT_TRUE(entries.ok()) << entries.err.message();
  ASSERT_EQ(entries.value.size(), 3u);
  EXPECT_EQ(entries.value[0].name, "a.txt");
  EXPECT_FALSE(entries.value[0].isDir);
  EXPECT_EQ(entries.value[1].name, "b-dir");
  EXPECT_TRUE(entries.value[1].isDir);
  EXPECT_EQ(entries.value[2].name, "c.txt");
}

TEST_F(Fs, RemoveAllTakesAWholeTreeWithReadOnlyFiles) {
  ASSERT_FALSE(makeDirs(at("tree/a/b"), 0755));
  put(at("tree/top.txt"), "x");
  // The read-only file deep in the tree checks that removeAll takes it too, which on Windows needs
  // the attribute cleared.
  put(at("tree/a/b/locked.txt"), "x", 0444);
  ASSERT_TRUE(readOnly(at("tree/a/b/locked.txt")));
  EXPECT_FALSE(removeAll(at("tree")));
  EXPECT_TRUE(stat(at("tree")).err.is(ErrorKind::notFound));
  EXPECT_FALSE(removeAll(at("tree"))) << "a missing path is no error";
  put(at("single"), "x");
  EXPECT_FALSE(removeAll(at("single")));
  EXPECT_TRUE(stat(at("single")).err.is(ErrorKind::notFound));
}

}  // namespace
}  // namespace qpd::fs
