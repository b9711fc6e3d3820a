#include "app/probe.h"

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/identity.h"
#include "upstream/json_decode.h"

namespace qpd {
namespace {

// Collects the body only until its first JSON value is complete, then ends
// the transfer: what follows is never looked at.
struct BodyReader {
  std::string body;
  bool decided = false;
  Result<std::string> app = Error("unexpected end of JSON input");

  static size_t onData(char* data, size_t size, size_t count, void* self) {
    auto* reader = static_cast<BodyReader*>(self);
    reader->body.append(data, size * count);
    bool needMore = false;
    reader->app = decodeFirstTextMember(reader->body, "app", &needMore);
    if (needMore) return size * count;
    reader->decided = true;
    return 0;  // stop reading: the answer is known
  }
};

// Tells whether the header of the last response arrived whole: only a
// complete header is an answer worth judging; one cut off after its status
// line is no valid reply at all.
struct HeaderWatch {
  bool ended = false;

  static size_t onLine(char* data, size_t size, size_t count, void* self) {
    const std::string_view line(data, size * count);
    auto* watch = static_cast<HeaderWatch*>(self);
    if (line.starts_with("HTTP/")) watch->ended = false;  // a response after a redirect
    if (line == "\r\n" || line == "\n") watch->ended = true;
    return size * count;
  }
};

}  // namespace

ProbeResult alreadyRunning(int port) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return {};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/__health";
  BodyReader reader;
  HeaderWatch header;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 1000L);  // redirects included
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderWatch::onLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &header);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &BodyReader::onData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reader);
  const CURLcode rc = curl_easy_perform(h);
  // Nobody answers: no reply, no whole header (libcurl takes a connection
  // closed inside the header as a complete reply), or redirects without end.
  const bool answered = reader.decided || (header.ended && rc != CURLE_TOO_MANY_REDIRECTS);
  if (!answered) return {};

  if (reader.app.ok() && reader.app.value == appId) return {true, {}};
  return {false, Error("端口 " + std::to_string(port) + " 已被其他程序占用")};
}

}  // namespace qpd
