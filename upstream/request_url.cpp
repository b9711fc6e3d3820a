#include "upstream/request_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/text.h"
#include "upstream/url_userinfo.h"

namespace qpd {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved characters, sub-delimiters, ":", "@" and "/" stand in a path as
// they are; a query also allows "?". "%" has been checked to start an escape.
bool standsAsIs(unsigned char c, bool inQuery) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '?') return inQuery;
  return std::string_view("-._~!$&'()*+,;=:@/%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

void appendEncoded(std::string& out, std::string_view part, bool inQuery) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : part) {
    if (standsAsIs(c, inQuery)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0f]);
    }
  }
}

Error parseError(std::string_view text, std::string_view reason) {
  return Error("parse " + text::quote(withRedactedPassword(text)) + ": " + std::string(reason));
}

}  // namespace

Result<std::string> requestUrl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
      return parseError(text, "invalid URL escape " + text::quote(text.substr(i, 3)));
    }
  }

  std::string_view rest = text.substr(0, text.find('#'));  // the fragment is never sent
  // Scheme and authority end where the path or query begins.
  size_t pathStart = 0;
  if (const size_t authority = rest.find("://"); authority != std::string_view::npos) {
    pathStart = rest.find_first_of("/?", authority + 3);
    if (pathStart == std::string_view::npos) pathStart = rest.size();
  }
  const size_t queryStart = std::min(rest.find('?', pathStart), rest.size());

  std::string url(rest.substr(0, pathStart));
  appendEncoded(url, rest.substr(pathStart, queryStart - pathStart), false);
  if (queryStart < rest.size()) {
    url.push_back('?');
    appendEncoded(url, rest.substr(queryStart + 1), true);
  }

  // The client's own parser judges scheme, host and port, exactly as it will
  // when sending; any scheme is accepted here and refused by the client.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return parseError(text, curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                    CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return parseError(text, curl_url_strerror(rc));
  return url;
}

}  // namespace qpd
