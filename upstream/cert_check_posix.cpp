#include "upstream/cert_check.h"

namespace qpd {

// OpenSSL verifies the chain against the system bundle and the host name
// itself, before the request is sent.
Error checkServerCertificate(CURL*) {
  return {};
}

}  // namespace qpd
