#include "cache/atomic_file.h"

#include <random>

#include "platform/fs.h"
#include "platform/path.h"

namespace qpd {

namespace {

uint32_t randomU32() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

// A fresh ".tmp-<n>" file in dir, created exclusively; a taken name draws a
// new number. The bound only stops an endless loop on a file system that
// reports every name as taken.
Result<fs::File> createTemp(const std::string& dir) {
  constexpr int attempts = 10000;
  Error last;
  for (int i = 0; i < attempts; i++) {
    auto f =
        fs::File::createExclusive(path::join(dir, ".tmp-" + std::to_string(randomU32())), 0600);
    if (f.ok() || !f.err.is(ErrorKind::exists)) return f;
    last = f.err;
  }
  return last;
}

}  // namespace

Error writeFileAtomic(const std::string& target, std::string_view content, unsigned mode) {
  const std::string dir = path::dir(target);
  if (Error err = fs::makeDirs(dir, 0755)) return err;
  auto tmp = createTemp(dir);
  if (!tmp.ok()) return tmp.err;
  fs::File& f = tmp.value;
  const std::string tmpPath = f.path();

  Error err = f.write(content);
  if (!err) err = f.chmod(mode);
  if (err) {
    (void)f.close();  // the write or mode error is the one that counts
  } else {
    err = f.close();
  }
  if (!err) err = fs::rename(tmpPath, target);
  // After a successful rename the name is gone; removing it then could only
  // hit another writer's temporary file that happened to draw the same number.
  if (err) (void)fs::removeFile(tmpPath);
  return err;
}

}  // namespace qpd
