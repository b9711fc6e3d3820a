// Asks the port's own health endpoint whether a copy of this program
// already serves there.
#pragma once

#include "platform/error.h"

namespace qpd {

struct ProbeResult {
  bool running = false;
  Error err;  // "端口 %d 已被其他程序占用" when something else answers
};

// GET http://127.0.0.1:<port>/__health with a 1 s overall limit, never
// through a proxy. No answer at all means nobody runs there.
ProbeResult alreadyRunning(int port);

}  // namespace qpd
