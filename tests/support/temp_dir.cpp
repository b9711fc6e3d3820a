/*
 * Creates a directory named from a random number and a process-wide counter, under QPD_TEST_TMP or
 * the system temp folder when that is unset or empty, and removes it with its contents on
 * destruction.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <random>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

namespace qpd {

TempDir::TempDir() {
  std::string base;
  if (auto env = process::getEnv("QPD_TEST_TMP"); env && !env->empty()) {
    base = *env;
  } else {
    const auto tmp = std::filesystem::temp_directory_path().u8string();
    base.assign(tmp.begin(), tmp.end());
  }
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  path_ = path::join(base, "qpd-" + std::to_string(rd()) + "-" + std::to_string(counter++));
  (void)fs::makeDirs(path_, 0755);
}

TempDir::~TempDir() {
  (void)fs::removeAll(path_);
}

}  // namespace qpd
