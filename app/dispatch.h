// Picks the command from the first argument and turns its error into the
// "错误: " line and exit status 1.
#pragma once

#include <string>
#include <vector>

namespace qpd {

// args: the command line after the program path. Returns the exit status.
int runProgram(const std::vector<std::string>& args);

}  // namespace qpd
