// Sets or (for nothing) unsets an environment variable for the length of a
// test and puts the previous value back afterwards.
#pragma once

#include <optional>
#include <string>

namespace qpd {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  static void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace qpd
