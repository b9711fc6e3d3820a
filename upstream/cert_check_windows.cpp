#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after winsock2.h; the security headers need both first.
#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/utf8.h"
#include "upstream/cert_check.h"

namespace qpd {
namespace {

Error failed(const char* step, DWORD code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return Error(std::string("certificate verify failed: ") + step + " " + hex);
}

// The host the request goes to; curl has already connected to it.
std::string currentHost(CURL* easy) {
  char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return {};
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return {};
  }
  std::string h = host;
  curl_free(host);
  // An IPv6 literal is named without its brackets in a certificate.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

// The address bytes of an IP literal; empty for a host name.
std::string addressBytes(const std::string& host) {
  unsigned char bytes[16];
  if (InetPtonA(AF_INET, host.c_str(), bytes) == 1) return std::string(bytes, bytes + 4);
  if (InetPtonA(AF_INET6, host.c_str(), bytes) == 1) return std::string(bytes, bytes + 16);
  return {};
}

// True when one of the certificate's subject alternative names is that
// address. Checked here because the SSL policy of some chain engines (Wine's)
// matches names only.
bool namesAddress(PCCERT_CONTEXT cert, const std::string& address) {
  const CERT_INFO* info = cert->pCertInfo;
  const CERT_EXTENSION* ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                           ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry; i++) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    found = found || (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                      e.IPAddress.cbData == address.size() &&
                      std::memcmp(e.IPAddress.pbData, address.data(), address.size()) == 0);
  }
  LocalFree(names);
  return found;
}

}  // namespace

Error checkServerCertificate(CURL* easy) {
  const curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
      tls->backend != CURLSSLBACKEND_SCHANNEL || !tls->internals) {
    return {};  // not a TLS connection
  }
  auto* context = static_cast<CtxtHandle*>(tls->internals);
  PCCERT_CONTEXT cert = nullptr;
  if (const SECURITY_STATUS st =
          QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
      st != SEC_E_OK || !cert) {
    return failed("QueryContextAttributes", static_cast<DWORD>(st));
  }
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> certGuard(
      cert, &CertFreeCertificateContext);

  LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The default chain engine: the system's trusted roots, as Schannel uses.
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr,
                               &chain)) {
    return failed("CertGetCertificateChain", GetLastError());
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> chainGuard(
      chain, &CertFreeCertificateChain);

  // Checked before the policy, which not every chain engine applies to an
  // incomplete chain (Wine's passes a certificate whose issuer is unknown).
  // Revocation is not asked for, so its status bits carry no verdict.
  constexpr DWORD noVerdict = CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                              CERT_TRUST_IS_OFFLINE_REVOCATION;
  if (const DWORD trust = chain->TrustStatus.dwErrorStatus & ~noVerdict; trust != 0) {
    return failed("chain trust status", trust);
  }

  const std::string host = currentHost(easy);
  const std::string address = addressBytes(host);
  if (!address.empty() && !namesAddress(cert, address)) {
    return failed("address not named", static_cast<DWORD>(CERT_E_CN_NO_MATCH));
  }
  std::wstring name = utf8::toWide(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = address.empty() ? name.data() : nullptr;  // an address is matched above
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return failed("CertVerifyCertificateChainPolicy", GetLastError());
  }
  if (status.dwError != 0) return failed("CertVerifyCertificateChainPolicy", status.dwError);
  return {};
}

}  // namespace qpd
