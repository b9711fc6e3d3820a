#include "app/log_sink.h"

#include <memory>
#include <mutex>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

namespace qpd {
namespace {

class StderrSink : public LogSink {
 public:
  void writeLine(std::string_view line) override {
    std::lock_guard lock(mu_);
    (void)process::writeStderr(line);
  }

 protected:
  std::mutex mu_;  // one line at a time, so lines never interleave
};

// Each line goes to standard error first, then to the file. A GUI-subsystem
// process usually has no standard error at all; a failed write there must
// not keep the line from the file, which is then the only record.
class FileSink : public StderrSink {
 public:
  explicit FileSink(fs::File file) : file_(std::move(file)) {}

  void writeLine(std::string_view line) override {
    std::lock_guard lock(mu_);
    (void)process::writeStderr(line);
    if (file_.isOpen()) (void)file_.write(line);
  }

  void close() {
    std::lock_guard lock(mu_);
    if (file_.isOpen()) (void)file_.close();
  }

 private:
  fs::File file_;
};

void rotateIfLarge(const std::string& logPath) {
  auto info = fs::stat(logPath);
  if (!info.ok() || info.value.isDir || info.value.size <= logRotateBytes) return;
  const std::string older = logPath + ".1";
  (void)fs::removeFile(older);
  (void)fs::rename(logPath, older);  // when this fails, appending goes on to the large file
}

}  // namespace

Result<LogSinkHandle> newLogger(const std::string& logPath) {
  if (logPath.empty()) {
    return LogSinkHandle{Logger(std::make_shared<StderrSink>()), [] {}};
  }
  if (Error e = fs::makeDirs(path::dir(logPath), 0755)) return e;
  rotateIfLarge(logPath);
  auto file = fs::File::openAppend(logPath, 0644);
  if (!file.ok()) return file.err;
  auto sink = std::make_shared<FileSink>(std::move(file.value));
  return LogSinkHandle{Logger(sink), [sink] { sink->close(); }};
}

}  // namespace qpd
