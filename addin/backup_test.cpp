/*
 * Tests backupPath's naming against fixed local times, and writeBackup's effect on a temporary
 * directory. Times are built from local calendar fields, so the expected stamps do not depend on
 * the machine's time zone. The write tests inspect the directory listing to check both a backup
 * that succeeds and one that fails and leaves nothing behind.
 */
#include "addin/backup.h"

#include <gtest/gtest.h>

#include <ctime>

#include "cache/atomic_file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

namespace qpd {
namespace {

// Builds a time point from local calendar fields through mktime, the reverse of the local-clock
// formatting in backupPath, so for ordinary times the stamp shows exactly these fields.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int min,
                                                int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // -1 lets mktime work out whether daylight saving applies on that date instead of assuming one
  // way.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(BackupPath, AppendsLocalTimeStampWithLeadingZeros) {
  EXPECT_EQ(backupPath("C:\\wps\\publish.xml", localTime(2024, 3, 5, 7, 8, 9)),
            "C:\\wps\\publish.xml.bak-20240305-070809");
  EXPECT_EQ(backupPath("a/authaddin.json", localTime(1999, 12, 31, 23, 59, 58)),
            "a/authaddin.json.bak-19991231-235958");
}

TEST(BackupPath, KeepsThePathExactlyAsGiven) {
  EXPECT_EQ(backupPath("./x//文件.xml", localTime(2030, 1, 2, 0, 0, 0)),
            "./x//文件.xml.bak-20300102-000000");
}

TEST(WriteBackup, WritesTheBytesBesideTheFile) {
  TempDir dir;
  const std::string file = path::join(dir.path(), "publish.xml");
  // The embedded NUL byte shows that the bytes are written as given and are not cut at the first
  // zero like a C string.
  writeBackup(file, std::string("a\0b", 3));
  auto entries = fs::listDir(dir.path());
  ASSERT_TRUE(entries.ok()) << entries.err.message();
  ASSERT_EQ(entries.value.size(), 1u);
  const std::string& name = entries.value[0].name;
  // The stamp comes from the current clock, so only its length and the prefix are checked; the
  // placeholder pattern has the same length as any real stamp.
  ASSERT_EQ(name.size(), std::string("publish.xml.bak-YYYYMMDD-hhmmss").size());
  EXPECT_EQ(name.rfind("publish.xml.bak-", 0), 0u);
  auto bytes = fs::readFile(path::join(dir.path(), name));
  ASSERT_TRUE(bytes.ok()) << bytes.err.message();
  EXPECT_EQ(bytes.value, std::string("a\0b", 3));
}

TEST(WriteBackup, IgnoresAFailedWrite) {
  TempDir dir;
  // The backup's parent directory is a file, so the write cannot succeed;
  // the call still returns normally and leaves nothing behind.
  const std::string blocker = path::join(dir.path(), "file");
  ASSERT_FALSE(writeFileAtomic(blocker, "x", 0644));
  writeBackup(path::join(blocker, "publish.xml"), "bytes");
  auto entries = fs::listDir(dir.path());
  ASSERT_TRUE(entries.ok()) << entries.err.message();
  ASSERT_EQ(entries.value.size(), 1u);
  EXPECT_EQ(entries.value[0].name, "file");
}

}  // namespace
}  // namespace qpd
