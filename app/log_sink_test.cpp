/*
 * Tests newLogger. Eight threads writing long lines must each appear whole and exactly once in the
 * file. An empty path must work without a file and survive closing twice, and a log path under a
 * regular file must fail.
 */
#include "app/log_sink.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

namespace qpd {
namespace {

TEST(LogSink, ConcurrentWritersNeverMixLines) {
  TempDir tmp;
  const std::string logPath = path::join(path::join(tmp.path(), "logs"), "shim.log");
  auto sink = newLogger(logPath);
  ASSERT_TRUE(sink.ok()) << sink.err.message();
  constexpr int threads = 8;
  constexpr int linesPerThread = 200;
  const std::string padding(300, 'x');  // long lines make a torn write visible
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; t++) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < linesPerThread; i++) {
        sink.value.logger.print("writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                padding);
      }
    });
  }
  for (auto& w : writers) w.join();
  // Closing first ends writing to the file before its content is read.
  sink.value.close();

  auto content = fs::readFile(logPath);
  ASSERT_TRUE(content.ok()) << content.err.message();
  // Each line must be the logger's date and time prefix, then exactly one writer's text with all
  // 300 padding bytes.
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} writer (\d+) line (\d+) x{300})");
  std::set<std::string> seen;
  std::istringstream in(content.value);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
    EXPECT_TRUE(seen.insert(m[1].str() + "/" + m[2].str()).second) << "line written twice";
  }
  // Every one of the 1600 lines must be present, with none duplicated.
  EXPECT_EQ(seen.size(), size_t{threads * linesPerThread});
}

TEST(LogSink, EmptyPathCreatesNothingAndClosingTwiceIsHarmless) {
  auto sink = newLogger("");
  ASSERT_TRUE(sink.ok());
  sink.value.close();
  sink.value.close();
}

// The parent of the log path is a regular file, so newLogger must fail instead of returning a
// sink.
TEST(LogSink, ParentThatIsAFileIsAnError) {
  TempDir tmp;
  const std::string file = path::join(tmp.path(), "file");
  auto f = fs::File::openAppend(file, 0644);
  ASSERT_TRUE(f.ok());
  ASSERT_FALSE(f.value.close());
  auto sink = newLogger(path::join(file, "shim.log"));
  EXPECT_FALSE(sink.ok());
}

}  // namespace
}  // namespace qpd
