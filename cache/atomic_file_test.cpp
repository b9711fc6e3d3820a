/*
 * Tests writeFileAtomic in a fresh TempDir per test: missing parent directories, whole-content
 * replacement including empty and binary bodies, the applied mode, failures at mkdir and at
 * rename, and concurrent writers racing readers. After most cases, leftovers confirms that no
 * ".tmp-" file stayed behind. writable confirms the resulting permission. The concurrency test
 * builds self-describing versions, so a torn or mixed read is caught by comparing what was read
 * with the version its own header names.
 */
#include "cache/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf8.h"
#else
#include <sys/stat.h>
#endif

namespace qpd {
namespace {

// Names of replacement files left in dir.
std::vector<std::string> leftovers(const std::string& dir) {
  // Matches by prefix only (rfind at position 0), so any ".tmp-" name counts, whatever follows. A
  // listing failure is reported as a test failure but still yields an empty list.
  std::vector<std::string> names;
  auto entries = fs::listDir(dir);
  EXPECT_TRUE(entries.ok()) << entries.err.message();
  for (const auto& e : entries.value) {
    if (e.name.rfind(".tmp-", 0) == 0) names.push_back(e.name);
  }
  return names;
}

// On POSIX this is true only for permission bits of exactly 0644, so it also confirms that the
// requested mode was applied. On Windows it only means the file exists and lacks the read-only
// attribute.
bool writable(const std::string& p) {
#ifdef _WIN32
  const DWORD attrs = GetFileAttributesW(utf8::toWide(p).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_READONLY);
#else
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0777) == 0644;
#endif
}

class AtomicFile : public ::testing::Test {
 protected:
  std::string at(std::string_view rel) const { return path::join(tmp.path(), rel); }
  TempDir tmp;
};

TEST_F(AtomicFile, CreatesMissingDirectories) {
  const std::string target = at("a/b/c/file.txt");
  ASSERT_FALSE(writeFileAtomic(target, "new", 0644));
  EXPECT_EQ(fs::readFile(target).value, "new");
  EXPECT_TRUE(fs::stat(at("a/b")).value.isDir);
  EXPECT_TRUE(writable(target));
  EXPECT_TRUE(leftovers(at("a/b/c")).empty());
}

TEST_F(AtomicFile, ReplacesWholeContent) {
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {"old content that is longer", "new"},
      {"short", std::string(100000, 'x')},
      {"something", ""},
      {"", std::string("bin\0ary", 7)},
  };
  for (const auto& c : cases) {
    const std::string target = at("f.bin");
    ASSERT_FALSE(writeFileAtomic(target, c.before, 0644));
    ASSERT_FALSE(writeFileAtomic(target, c.after, 0644));
    auto got = fs::readFile(target);
    ASSERT_TRUE(got.ok()) << got.err.message();
    EXPECT_EQ(got.value, c.after);
  }
  EXPECT_TRUE(leftovers(tmp.path()).empty());
}

TEST_F(AtomicFile, EmptyContentMakesAnEmptyFile) {
  ASSERT_FALSE(writeFileAtomic(at("empty"), "", 0644));
  auto info = fs::stat(at("empty"));
  ASSERT_TRUE(info.ok()) << info.err.message();
  EXPECT_FALSE(info.value.isDir);
  EXPECT_EQ(info.value.size, 0u);
}

TEST_F(AtomicFile, ModeWithoutOwnerWriteMakesTheFileReadOnly) {
  ASSERT_FALSE(writeFileAtomic(at("ro"), "x", 0444));
  EXPECT_FALSE(writable(at("ro")));
}

// Storing "keep" first makes the target a non-empty directory, so mkdir and the temporary write
// succeed and the failure can only come from rename.
TEST_F(AtomicFile, DirectoryTargetFailsAtTheRenameAndStaysUntouched) {
  const std::string target = at("dir");
  ASSERT_FALSE(writeFileAtomic(path::join(target, "keep"), "kept", 0644));
  Error err = writeFileAtomic(target, "x", 0644);
  ASSERT_TRUE(err);
  // "rename <dir>/.tmp-<digits> <target>: <reason>": the temporary file lay beside the target.
  const std::string prefix = "rename " + path::join(tmp.path(), ".tmp-");
  const std::string& msg = err.message();
  ASSERT_EQ(msg.rfind(prefix, 0), 0u) << msg;
  // Skips the random digits after ".tmp-". At least one digit must be present, and the text right
  // after them must be a space, the target and ": ".
  size_t i = prefix.size();
  while (i < msg.size() && msg[i] >= '0' && msg[i] <= '9') i++;
  EXPECT_GT(i, prefix.size()) << msg;
  EXPECT_EQ(msg.substr(i, target.size() + 3), " " + target + ": ") << msg;
  EXPECT_TRUE(fs::stat(target).value.isDir);
  EXPECT_EQ(fs::readFile(path::join(target, "keep")).value, "kept");
  EXPECT_TRUE(leftovers(tmp.path()).empty());
}

// at("file") is a regular file, so creating its subdirectories fails and writeFileAtomic returns
// before createTemp, leaving the file's content intact.
TEST_F(AtomicFile, ParentThatIsAFileFailsBeforeAnyTemporaryFile) {
  ASSERT_FALSE(writeFileAtomic(at("file"), "content", 0644));
  Error err = writeFileAtomic(at("file/sub/x.txt"), "x", 0644);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "mkdir " + at("file") + ": not a directory");
  EXPECT_EQ(fs::readFile(at("file")).value, "content");
  EXPECT_TRUE(leftovers(tmp.path()).empty());
}

// A version is a header naming it and a body whose length and filler depend
// on it, so a torn or mixed read cannot pass for a complete one.
std::string version(int writer, int round) {
  const std::string id = std::to_string(writer) + "-" + std::to_string(round);
  // The body is 1000 + ((writer*7 + round) % 13) * 4096 bytes, because % and * bind left to right.
  // For writer 2, round 3: (14+3) % 13 = 4, giving 1000 + 16384 = 17384 copies of 'c' after
  // "2-3:".
  return id + ":" +
         std::string(1000 + (writer * 7 + round) % 13 * 4096, static_cast<char>('a' + writer));
}

// Recovers writer and round from the header and rebuilds that version, so a read passes only when
// it matches byte for byte. A missing colon or dash, or a dash after the colon, means the read is
// not a version.
bool isCompleteVersion(const std::string& content) {
  const size_t colon = content.find(':');
  const size_t dash = content.find('-');
  if (colon == std::string::npos || dash == std::string::npos || dash > colon) return false;
  const int writer = std::stoi(content.substr(0, dash));
  const int round = std::stoi(content.substr(dash + 1, colon - dash - 1));
  return content == version(writer, round);
}

TEST_F(AtomicFile, ReadersSeeOnlyCompleteVersionsWhileWritersReplace) {
  constexpr int writers = 4;
  constexpr int readers = 4;
  constexpr int rounds = 40;
  const std::string target = at("shared/target.js");
  ASSERT_FALSE(writeFileAtomic(target, version(0, 0), 0644));

  // writersLeft drops as each writer finishes, and readers keep reading until it reaches zero, so
  // the reads overlap the whole run of replacements.
  std::atomic<int> writersLeft{writers};
  std::atomic<int> torn{0}, reads{0}, unreadable{0}, failedWrites{0};
  std::vector<std::string> writeErrors(writers);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; w++) {
    threads.emplace_back([&, w] {
      for (int r = 1; r <= rounds; r++) {
        // Failures are counted, and the latest message of each writer is kept for the
        // platform-specific checks below.
        if (Error err = writeFileAtomic(target, version(w, r), 0644)) {
          failedWrites++;
          writeErrors[w] = err.message();
        }
      }
      writersLeft--;
    });
  }
  for (int i = 0; i < readers; i++) {
    threads.emplace_back([&] {
      while (writersLeft > 0) {
        auto got = fs::readFile(target);
        // The test requires the target to stay readable throughout the replacements, so any failed
        // read is counted against it.
        if (!got.ok()) {
          unreadable++;
          continue;
        }
        reads++;
        if (!isCompleteVersion(got.value)) torn++;
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(unreadable, 0);
#ifdef _WIN32
  // A replacing rename is refused while a reader holds the target open; such
  // a write fails as a whole and leaves the previous version in place.
  for (const auto& e : writeErrors) {
    if (!e.empty()) {
      EXPECT_EQ(e.rfind("rename ", 0), 0u) << e;
    }
  }
#else
  // On POSIX every replacing write must succeed even while readers hold the file open.
  // writeErrors[0] is printed only as a sample.
  EXPECT_EQ(failedWrites, 0) << writeErrors[0];
#endif
  EXPECT_TRUE(isCompleteVersion(fs::readFile(target).value));
  // With the readers gone, a replacement goes through on every platform.
  ASSERT_FALSE(writeFileAtomic(target, version(1, 0), 0644));
  EXPECT_EQ(fs::readFile(target).value, version(1, 0));
  // Temporary files from both failed and successful writes must be gone from the target's
  // directory.
  EXPECT_TRUE(leftovers(at("shared")).empty());
}

}  // namespace
}  // namespace qpd
