// The logger shared by every task of serve. Each line gets the local date and
// time in front ("YYYY/MM/DD hh:mm:ss message") and a newline unless the
// message ends in one; a sink writes whole lines, never interleaved.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace qpd {

// Formats one log line for the given local time.
std::string formatLogLine(const std::tm& localTime, std::string_view message);

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Writes one finished line; failures are the sink's own business.
  virtual void writeLine(std::string_view line) = 0;
};

// A cheap-to-copy handle; a default-constructed Logger discards every line.
class Logger {
 public:
  Logger() = default;
  explicit Logger(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

  // Formats the message with the current local time and hands it to the sink.
  void print(std::string_view message) const;

 private:
  std::shared_ptr<LogSink> sink_;
};

}  // namespace qpd
