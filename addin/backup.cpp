/*
 * Builds a backup path by appending ".bak-" and a local-time stamp in the form YYYYMMDD-hhmmss to
 * the file's path. It then writes the given bytes there atomically, ignoring any failure.
 */
#include "addin/backup.h"

#include <cstdio>
#include <ctime>

#include "cache/atomic_file.h"

namespace qpd {

std::string backupPath(const std::string& path, std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return path + ".bak-" + stamp;
}

void writeBackup(const std::string& path, std::string_view bytes) {
  (void)writeFileAtomic(backupPath(path), bytes, 0644);
}

}  // namespace qpd
