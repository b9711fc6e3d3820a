// An HTTPS server on 127.0.0.1 whose certificate no system trusts, made
// fresh with the openssl command: self-signed, or issued by an authority of
// its own that is not sent along. Every client that verifies certificates
// against the system roots must refuse it. It runs as a Python process of
// the Linux host (also when the tests run under Wine), answering 200 "ok" to
// anyone who completes the handshake.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace qpd {

class SelfSignedHttps {
 public:
  enum class Signer { self, unknownAuthority };

  explicit SelfSignedHttps(Signer signer);
  ~SelfSignedHttps();  // tells the server to stop
  SelfSignedHttps(const SelfSignedHttps&) = delete;
  SelfSignedHttps& operator=(const SelfSignedHttps&) = delete;

  // Why the server could not be started; empty once it listens.
  const Error& startError() const { return startError_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  uint16_t port_ = 0;
  Error startError_;
};

}  // namespace qpd
