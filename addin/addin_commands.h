// The install-addon and remove-addon commands: register the add-in in WPS's
// publish.xml or take it out again, dropping the entries of its former names,
// and on request scrub those names from WPS's authaddin.json.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qpd {

// Where a command writes its lines; an empty writer means the process's
// standard output or standard error. Write failures are ignored.
struct CommandOutput {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// args: the arguments after the command word. Parse errors (and the help
// request) come back as they are, after the parser wrote its message and
// usage to the error writer.
Error cmdInstallAddon(const std::vector<std::string>& args, const CommandOutput& out = {});
Error cmdRemoveAddon(const std::vector<std::string>& args, const CommandOutput& out = {});

}  // namespace qpd
