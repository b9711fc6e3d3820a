/*
 * Turns a message into a log line stamped with local time and passes it to the sink; print reads
 * the clock on every call.
 */
#include "platform/logger.h"

#include <chrono>
#include <cstdio>

namespace qpd {

std::string formatLogLine(const std::tm& t, std::string_view message) {
  char prefix[96];  // room for any int the fields could hold
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = prefix;
  line += message;
  // The prefix keeps line non-empty, so back() is valid even for an empty message.
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void Logger::print(std::string_view message) const {
  if (!sink_) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  sink_->writeLine(formatLogLine(local, message));
}

}  // namespace qpd
