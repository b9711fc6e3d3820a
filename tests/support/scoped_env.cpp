#include "tests/support/scoped_env.h"

#include <cstdlib>

#include "platform/process.h"

#ifdef _WIN32
#include "platform/utf8.h"
#endif

namespace qpd {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), saved_(process::getEnv(name_)) {
  set(name_, value);
}

ScopedEnv::~ScopedEnv() {
  set(name_, saved_);
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The C runtime's wide copy is what getEnv reads; an empty value removes the variable.
  _wputenv_s(utf8::toWide(name).c_str(), utf8::toWide(value.value_or("")).c_str());
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace qpd
