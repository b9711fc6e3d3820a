/*
 * Runs one command per invocation: version prints the identity line itself, the three named
 * commands get the arguments after their word, and anything else goes to serve with every
 * argument.
 */
#include "app/dispatch.h"

#include "addin/addin_commands.h"
#include "app/serve.h"
#include "platform/identity.h"
#include "platform/process.h"

namespace qpd {
namespace {

int fatal(const Error& e) {
  (void)process::writeStderr("错误: " + e.message() + "\n");
  return 1;
}

}  // namespace

int runProgram(const std::vector<std::string>& args) {
  process::ignoreBrokenPipes();  // output is best effort: nobody reading it changes nothing
  const std::string command = args.empty() ? "" : args.front();
  // With no arguments both bounds are end(), which keeps begin() + 1 from stepping past the end.
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  Error e;
  if (command == "version" || command == "-version" || command == "--version") {
    (void)process::writeStdout(std::string(appId) + " " + std::string(buildVersion) + "\n");
    return 0;
  } else if (command == "install-addon") {
    e = cmdInstallAddon(rest);
  } else if (command == "remove-addon") {
    e = cmdRemoveAddon(rest);
  } else if (command == "serve") {
    e = cmdServe(rest);
  } else {
    e = cmdServe(args);  // no command word: everything belongs to serve
  }
  return e ? fatal(e) : 0;
}

}  // namespace qpd
