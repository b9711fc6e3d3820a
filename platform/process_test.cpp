/*
 * Tests the process helpers by changing the real environment, standard error and resource limits,
 * with RAII guards that restore them after each test. Each platform runs its own cases, and the
 * Windows cases go through the wide-character APIs. The glibc test checks what keepFreedHeap sets
 * by looking at the count of mapped blocks and at the arena size.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf8.h"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#endif
#if defined(__GLIBC__)
#include <malloc.h>

#include <vector>
#endif

namespace qpd::process {
namespace {

// Sets or (for nothing) unsets a variable for the length of a test, and puts
// the previous value back afterwards.
class ScopedEnv {
 public:
  // The old value is read before the new one is set, so the destructor can restore it, or unset
  // the variable if it was unset.
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), saved_(getEnv(name_)) {
    set(value);
  }
  ~ScopedEnv() { set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable on Windows.
    _wputenv_s(utf8::toWide(name_).c_str(), utf8::toWide(value.value_or("")).c_str());
#else
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }
  std::string name_;
  std::optional<std::string> saved_;
};

TEST(Process, GetEnvReadsUnicodeValues) {
  {
    ScopedEnv env("QPD_PROCESS_TEST", "C:\\Users\\张三");
    EXPECT_EQ(getEnv("QPD_PROCESS_TEST"), "C:\\Users\\张三");
  }
  EXPECT_EQ(getEnv("QPD_PROCESS_TEST"), std::nullopt);
}

TEST(Process, UserCacheDir) {
  struct Case {
    std::optional<std::string> first, second;
    std::string want;
  };
#ifdef _WIN32
  const char* firstName = "LocalAppData";
  const char* secondName = "QPD_PROCESS_TEST_UNUSED";
  // Windows has no fallback variable, so the second guard touches a name that nothing reads.
  const Case cases[] = {
      {"C:\\Users\\张三\\AppData\\Local", std::nullopt, "C:\\Users\\张三\\AppData\\Local"},
      {std::nullopt, std::nullopt, ""},
  };
#else
  const char* firstName = "XDG_CACHE_HOME";
  const char* secondName = "HOME";
  // An empty XDG_CACHE_HOME counts as unset and falls back to HOME plus "/.cache"; with neither
  // variable set the result is empty.
  const Case cases[] = {
      {"/x/cache", "/home/u", "/x/cache"},
      {std::nullopt, "/home/u", "/home/u/.cache"},
      {"", "/home/u", "/home/u/.cache"},
      {std::nullopt, std::nullopt, ""},
  };
#endif
  for (const auto& c : cases) {
    ScopedEnv first(firstName, c.first);
    ScopedEnv second(secondName, c.second);
    EXPECT_EQ(userCacheDir(), c.want);
  }
}

TEST(Process, ArgumentsLeaveOutTheProgram) {
#ifdef _WIN32
  // The arguments come from the process's own command line, not from argv.
  EXPECT_EQ(arguments(0, nullptr).size(), static_cast<size_t>(__argc - 1));
#else
  // arguments skips argv[0] and copies the UTF-8 bytes as they are.
  char prog[] = "prog", a[] = "serve", b[] = "-cache=/tmp/张三";
  char* argv[] = {prog, a, b, nullptr};
  EXPECT_EQ(arguments(3, argv), (std::vector<std::string>{"serve", "-cache=/tmp/张三"}));
#endif
}

// Points standard error at a file for the length of a test.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
#ifdef _WIN32
    saved_ = GetStdHandle(STD_ERROR_HANDLE);
    file_ = CreateFileW(utf8::toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, file_);
#else
    // The saved duplicate of descriptor 2 lets the destructor put the original stream back after
    // dup2 has replaced it.
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
#endif
  }
  ~StderrToFile() {
#ifdef _WIN32
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    CloseHandle(file_);
#else
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
#endif
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
#ifdef _WIN32
  HANDLE saved_, file_;
#else
  int saved_;
#endif
};

TEST(Process, WriteStderrWritesTheBytesUnchanged) {
  TempDir tmp;
  const std::string file = path::join(tmp.path(), "stderr.txt");
  // The CRLF and the non-ASCII bytes must reach the file byte for byte.
  const std::string line = "错误: bad\r\n";
  {
    StderrToFile redirect(file);
    EXPECT_TRUE(writeStderr(line));
    EXPECT_TRUE(writeStderr(""));
  }
  EXPECT_EQ(fs::readFile(file).value, line);
}

#ifndef _WIN32
TEST(Process, WriteToAPipeNobodyReadsFailsAndTheProcessGoesOn) {
  // Without SIGPIPE ignored, writing to a pipe whose read end is closed would end the test
  // process. With it ignored, the write fails and writeStderr returns false.
  ignoreBrokenPipes();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  const bool written = writeStderr("x");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_FALSE(written);
}
#endif

#ifdef _WIN32
TEST(Process, WriteWithoutAStreamFails) {
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  // A null handle means there is no standard error, so writeStderr must fail.
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
  const bool written = writeStderr("x");
  SetStdHandle(STD_ERROR_HANDLE, saved);
  EXPECT_FALSE(written);
}
#endif

}  // namespace
}  // namespace qpd::process

#ifndef _WIN32
TEST(Process, OpenFileLimitRisesToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // Lowering the soft limit to at most 256 gives raiseOpenFileLimit something to raise. When the
  // hard limit is lower still, soft already equals hard and the call leaves it there.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  qpd::process::raiseOpenFileLimit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
}
#endif

#if defined(__GLIBC__)
TEST(Process, FreedHeapStaysAndMidSizeBlocksComeFromTheHeap) {
  qpd::process::keepFreedHeap();
  const size_t mappedBefore = mallinfo2().hblks;
  // 512 KiB is under the 1 MiB mapping threshold, so it must come from the heap and the count of
  // mapped blocks stays the same.
  void* mid = std::malloc(512 * 1024);
  ASSERT_NE(mid, nullptr);
  static_cast<volatile char*>(mid)[0] = 1;     // used, so the allocation stays
  EXPECT_EQ(mallinfo2().hblks, mappedBefore);  // no mapping of its own
  std::free(mid);

  // 1.5 MiB freed at once: the heap keeps its size.
  std::vector<void*> blocks;
  for (int i = 0; i < 24; i++) {
    blocks.push_back(std::malloc(64 * 1024));
    static_cast<volatile char*>(blocks.back())[0] = 1;
  }
  const size_t heap = mallinfo2().arena;
  // Freeing from the last block backwards leaves 1.5 MiB free at the top of the heap, which is
  // under the 16 MiB trim threshold, so the arena must not shrink.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
  EXPECT_EQ(mallinfo2().arena, heap);
}
#endif
