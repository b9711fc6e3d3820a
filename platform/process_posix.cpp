#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/process.h"

namespace qpd::process {

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string userCacheDir() {
  if (auto xdg = getEnv("XDG_CACHE_HOME"); xdg && !xdg->empty()) return *xdg;
  if (auto home = getEnv("HOME"); home && !home->empty()) return *home + "/.cache";
  return "";
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void ignoreBrokenPipes() {
  (void)std::signal(SIGPIPE, SIG_IGN);
}

bool writeStdout(std::string_view bytes) {
  return writeAll(STDOUT_FILENO, bytes);
}
bool writeStderr(std::string_view bytes) {
  return writeAll(STDERR_FILENO, bytes);
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);  // the old limit stays when this fails
}

void keepFreedHeap() {
#if defined(__GLIBC__)
  // Fixed limits; glibc would otherwise move the mapping limit up on its
  // own, but only after the first large blocks have been mapped and unmapped.
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

}  // namespace qpd::process
