#include "app/locations.h"

#include "platform/path.h"
#include "platform/process.h"

namespace qpd {
namespace {

// Computed afresh on every call: the environment is read when serve builds
// its options, not when the program starts.
std::string appDir() {
  std::string base;
  if (auto local = process::getEnv("LOCALAPPDATA"); local && !local->empty()) {
    base = *local;
  } else {
    base = process::userCacheDir();  // empty: the defaults become relative
  }
  return path::join(base, "MorvaneWPS");
}

}  // namespace

std::string defaultCacheDir() {
  return path::join(appDir(), "cache");
}
std::string defaultLogPath() {
  return path::join(appDir(), "shim.log");
}

}  // namespace qpd
