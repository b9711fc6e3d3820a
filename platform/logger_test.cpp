/*
 * Checks the line format against a fixed time, and checks that a Logger passes formatted lines to
 * its sink or drops them when it has none.
 */
#include "platform/logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace qpd {
namespace {

TEST(LogLine, DateTimePrefixAndOneNewline) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(formatLogLine(t, "缓存已切换到版本 1.0（2 个文件）"),
            "2026/01/05 07:03:09 缓存已切换到版本 1.0（2 个文件）\n");
  // A message that already ends in a newline gets no second one.
  EXPECT_EQ(formatLogLine(t, "ends\n"), "2026/01/05 07:03:09 ends\n");
  EXPECT_EQ(formatLogLine(t, ""), "2026/01/05 07:03:09 \n");
}

struct RecordingSink : LogSink {
  std::mutex mu;
  std::vector<std::string> lines;
  void writeLine(std::string_view line) override {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  }
};

TEST(Logger, DefaultDiscardsAndSinkReceivesFormattedLines) {
  Logger().print("nobody hears this");
  auto sink = std::make_shared<RecordingSink>();
  Logger(sink).print("hello");
  ASSERT_EQ(sink->lines.size(), 1u);
  // The clock is not fixed here, so the test compares only the length and the text after the
  // 19-character date and time.
  EXPECT_EQ(sink->lines[0].size(), std::string("2026/01/05 07:03:09 hello\n").size());
  EXPECT_EQ(sink->lines[0].substr(19), " hello\n");
}

}  // namespace
}  // namespace qpd
