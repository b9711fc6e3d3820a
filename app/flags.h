// The command-line parser shared by all commands: single or double dashes,
// values joined by "=" or given as the next argument, the last value wins,
// integers in Go-style notation (0x, 0o, 0b, leading 0, underscores), parsing
// stops at the first non-option or after "--". Errors and the help request
// write their message and the usage text to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qpd {

class FlagSet {
 public:
  using Writer = std::function<void(std::string_view)>;

  // name: the command word shown in "Usage of %s:". errOut receives the
  // message line and usage text (standard error when not given).
  explicit FlagSet(std::string name, Writer errOut = {});

  void addString(const std::string& name, std::string* target, std::string defaultValue,
                 std::string usage);
  void addInt(const std::string& name, int64_t* target, int64_t defaultValue, std::string usage);

  // Sets every target to its default, then reads the arguments. Returns the
  // message of the first error ("flag: help requested" for -h / -help).
  Error parse(const std::vector<std::string>& args);

  // The usage text: "Usage of <name>:" and two lines per option in byte order.
  std::string usage() const;

 private:
  struct Option {
    bool isInt = false;
    std::string* text = nullptr;
    int64_t* number = nullptr;
    std::string defaultText;
    int64_t defaultNumber = 0;
    std::string usage;
  };
  Error fail(std::string message);

  std::string name_;
  Writer errOut_;
  std::map<std::string, Option> options_;  // ordered by name, as the usage lists them
};

}  // namespace qpd
