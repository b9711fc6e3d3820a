#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdlib>

#include "platform/process.h"
#include "platform/utf8.h"

namespace qpd::process {

// The narrow argv of the C runtime is in the ANSI code page and loses
// characters outside it, so the arguments are read again as UTF-16.
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; i++) args.push_back(utf8::fromWide(wide[i]));
    LocalFree(wide);
    return args;
  }
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> getEnv(const std::string& name) {
  const wchar_t* value = _wgetenv(utf8::toWide(name).c_str());
  if (!value) return std::nullopt;
  return utf8::fromWide(value);
}

std::string userCacheDir() {
  if (auto dir = getEnv("LocalAppData"); dir && !dir->empty()) return *dir;
  return "";
}

namespace {

bool writeAll(DWORD which, std::string_view bytes) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool writeStdout(std::string_view bytes) {
  return writeAll(STD_OUTPUT_HANDLE, bytes);
}
bool writeStderr(std::string_view bytes) {
  return writeAll(STD_ERROR_HANDLE, bytes);
}

void ignoreBrokenPipes() {}  // a write to a closed pipe only fails here

void raiseOpenFileLimit() {}  // sockets are not limited by a per-process file count

void keepFreedHeap() {}  // the Windows heap keeps freed blocks for reuse by itself

}  // namespace qpd::process
