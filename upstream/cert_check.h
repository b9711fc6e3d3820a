// The server certificate check that completes libcurl's own where its TLS
// library leaves it to the system: with Schannel, certificate validation is
// delegated to the Windows chain engine and is not performed everywhere
// (Wine's Schannel accepts any certificate), so on Windows the chain and the
// host name are checked again here against the system's trusted roots.
#pragma once

#include <curl/curl.h>

#include "platform/error.h"

namespace qpd {

// Checks the TLS connection the transfer is about to send its request on;
// nothing to check for plain HTTP or where libcurl has verified it already.
Error checkServerCertificate(CURL* easy);

}  // namespace qpd
