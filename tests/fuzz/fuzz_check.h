// Property checks of the fuzz targets. A failed one names itself on standard
// error and aborts, so libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qpd::fuzz {

[[noreturn]] inline void violated(const char* property, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, property);
  std::abort();
}

}  // namespace qpd::fuzz

#define FUZZ_REQUIRE(cond) ((cond) ? (void)0 : ::qpd::fuzz::violated(#cond, __FILE__, __LINE__))
