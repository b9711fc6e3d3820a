#include "upstream/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "upstream/cert_check.h"
#include "upstream/url_userinfo.h"

namespace qpd {
namespace {

using std::chrono::milliseconds;

// How often a transfer that is waiting on the network looks at its deadline's
// cancel flag. The deadline's end time is enforced by libcurl's own timeout;
// only cancellation needs looking at, and the deadline offers no wake-up call.
constexpr int cancelCheckMs = 100;

// Redirects followed in a row; one more fails the request.
constexpr int maxRedirects = 10;

CURLcode initCurlOnce() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc;
}

// The first non-empty value of the variable, upper-case name first.
std::string envAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto value = process::getEnv(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

// The proxy for a URL, from HTTPS_PROXY or HTTP_PROXY by its scheme; empty
// for a direct connection. Chosen here rather than by libcurl because libcurl
// ignores an upper-case HTTP_PROXY and prefers lower case, and reading the
// variables ourselves (as UTF-8 through the wide API on Windows) makes both
// targets behave alike. The choice made for the first URL also serves its
// redirects.
std::string proxyFor(std::string_view url) {
  const std::string scheme(url.substr(0, url.find(':')));
  if (curl_strequal(scheme.c_str(), "https")) return envAny("HTTPS_PROXY", "https_proxy");
  if (curl_strequal(scheme.c_str(), "http")) return envAny("HTTP_PROXY", "http_proxy");
  return {};
}

// NO_PROXY, plus the loopback names and addresses, which are never sent to
// a proxy: no proxy can reach this machine's loopback on its behalf.
// libcurl applies the list to every connection, redirects included.
std::string noProxyList() {
  std::string list = envAny("NO_PROXY", "no_proxy");
  if (list == "*") return list;  // "*" only counts when it stands alone
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

std::string_view trimHeaderValue(std::string_view v) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
}

bool headerNamed(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && curl_strnequal(name.data(), wanted.data(), name.size());
}

Error deadlineError(const Deadline& deadline) {
  return Error(deadline.cancelled() ? "request cancelled" : "request deadline exceeded");
}

// One transfer in progress: the result being filled in and what the header
// lines have told so far.
struct Transfer {
  CURL* easy = nullptr;
  const Deadline* deadline = nullptr;
  size_t bodyLimit = 0;
  HttpGetResult result;
  bool stoppedByDeadline = false;
  Error certificateError;

  // The header block being read. Blocks of interim (1xx) responses are not
  // final.
  bool inBlock = false;
  bool blockHasType = false;
  std::string blockType;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.inBlock = true;
    t.blockHasType = false;
    t.blockType.clear();
    t.result.status = 0;  // a new response: nothing final until its headers end
    return n;
  }
  if (!t.inBlock) return n;  // trailers after a chunked body
  if (trimHeaderValue(line).empty()) {
    t.inBlock = false;
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t.result.status = static_cast<int>(code);
      t.result.contentType = t.blockType;
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  if (headerNamed(name, "Content-Type") && !t.blockHasType) {
    t.blockHasType = true;
    t.blockType = trimHeaderValue(line.substr(colon + 1));
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string& body = t.result.body;
  if (n > t.bodyLimit - body.size()) {
    // Stop reading: the client holds no more than the limit at any time.
    t.result.bodyOverLimit = true;
    return 0;
  }
  if (body.empty()) {
    curl_off_t announced = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0) {
      body.reserve(static_cast<size_t>(
          std::min<curl_off_t>(announced, static_cast<curl_off_t>(t.bodyLimit))));
    }
  }
  body.append(data, n);
  return n;
}

// Called once the connection for a request is ready, before the request is sent.
int onConnected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.certificateError = checkServerCertificate(t.easy);
  return t.certificateError ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Called by libcurl while data flows and at least once a second otherwise.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.deadline->expired()) {
    t.stoppedByDeadline = true;
    return 1;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

struct HttpClient::Shared {
  Shared() {
    if (const CURLcode rc = initCurlOnce(); rc != CURLE_OK) {
      broken = Error(std::string("curl_global_init: ") + curl_easy_strerror(rc));
      return;
    }
    share = curl_share_init();
    if (!share) {
      broken = Error("curl_share_init failed");
      return;
    }
    CURLSHcode rc = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    if (rc != CURLSHE_OK) broken = Error(std::string("curl_share: ") + curl_share_strerror(rc));
  }
  ~Shared() {
    for (CURLM* multi : idle) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }

  // A multi handle not in use, the most recently returned first: it holds
  // the freshest idle connections. Null when none can be made.
  CURLM* borrow() {
    {
      std::lock_guard lock(idleMu);
      if (!idle.empty()) {
        CURLM* multi = idle.back();
        idle.pop_back();
        return multi;
      }
    }
    return curl_multi_init();
  }
  void giveBack(CURLM* multi) {
    {
      std::lock_guard lock(idleMu);
      if (idle.size() < maxIdle) {
        idle.push_back(multi);
        return;
      }
    }
    curl_multi_cleanup(multi);  // with its connections: a burst leaves no descriptors behind
  }

  // A multi handle borrowed for one transfer; given back unless it failed.
  class Lease {
   public:
    explicit Lease(Shared& shared) : shared_(shared), multi_(shared.borrow()) {}
    ~Lease() {
      if (!multi_) return;
      if (failed_) {
        curl_multi_cleanup(multi_);
      } else {
        shared_.giveBack(multi_);
      }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURLM* get() const { return multi_; }
    void markFailed() { failed_ = true; }

   private:
    Shared& shared_;
    CURLM* multi_;
    bool failed_ = false;
  };

  CURLSH* share = nullptr;  // the DNS cache, which libcurl lets threads share
  Error broken;             // set when the shared state could not be made
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Idle connections live in the multi handle that ran their last transfer:
  // libcurl keeps a connection cache safe only within one multi handle used
  // by one thread at a time, so each transfer borrows a whole multi handle.
  // As many as the prefetch has workers, whose connections matter most.
  static constexpr size_t maxIdle = 4;
  std::mutex idleMu;
  std::vector<CURLM*> idle;
};

HttpClient::HttpClient(milliseconds overallLimit)
    : shared_(std::make_unique<Shared>()), overallLimit_(overallLimit) {}

HttpClient::~HttpClient() = default;

HttpGetResult HttpClient::get(const std::string& url, const std::vector<std::string>& headers,
                              const Deadline& deadline, size_t bodyLimit) const {
  Transfer t;
  if (shared_->broken) {
    t.result.err = shared_->broken;
    return std::move(t.result);
  }
  if (deadline.expired()) {
    t.result.err = deadlineError(deadline);
    return std::move(t.result);
  }
  // Given back after the transfer's handle is gone, so no other thread can
  // use it while this one still touches it.
  Shared::Lease multi(*shared_);
  if (!multi.get()) {
    t.result.err = Error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    return std::move(t.result);
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  // libcurl's own Accept and, towards a plain proxy, Proxy-Connection are
  // removed: only the caller's headers and Host go out.
  for (const std::string& line : headers) {
    headerList.reset(curl_slist_append(headerList.release(), line.c_str()));
  }
  for (const char* removed : {"Accept:", "Proxy-Connection:"}) {
    headerList.reset(curl_slist_append(headerList.release(), removed));
  }
  if (!easy || !headerList) {
    t.result.err = Error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    return std::move(t.result);
  }
  t.easy = easy.get();
  t.deadline = &deadline;
  t.bodyLimit = bodyLimit;
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string noProxy = noProxyList();

  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(t.easy, option, value);
  };
  set(CURLOPT_SHARE, shared_->share);
  set(CURLOPT_ERRORBUFFER, errorText);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");  // also for the targets of redirects
  // The Windows build has no HTTP/2, so neither target uses it.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PATH_AS_IS, 1L);  // the path goes out as the caller wrote it
  set(CURLOPT_NOPROXY, noProxy.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT reply is no response
  // Schannel checks revocation too; when the revocation servers cannot be
  // reached the certificate chain is still verified against the roots.
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  set(CURLOPT_HTTPHEADER, headerList.get());
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_PREREQFUNCTION, &onConnected);
  set(CURLOPT_PREREQDATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &onProgress);
  set(CURLOPT_XFERINFODATA, &t);
  if (rc != CURLE_OK) {
    t.result.err = Error(curl_easy_strerror(rc));
    return std::move(t.result);
  }

  // One request and its response. Driven here instead of by
  // curl_easy_perform, which waits up to a second between looks at the
  // progress callback: polling in short slices notices a cancelled deadline
  // promptly even while no byte arrives. False when no response came, with
  // the error in the result.
  const auto transfer = [&] {
    CURLMcode mc = curl_multi_add_handle(multi.get(), t.easy);
    std::optional<CURLcode> finished;
    while (mc == CURLM_OK && !finished) {
      int running = 0;
      mc = curl_multi_perform(multi.get(), &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE) finished = msg->data.result;
      }
      if (finished || mc != CURLM_OK) break;
      if (deadline.cancelled()) {
        t.stoppedByDeadline = true;
        finished = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      mc = curl_multi_poll(multi.get(), nullptr, 0, cancelCheckMs, nullptr);
    }
    curl_multi_remove_handle(multi.get(), t.easy);  // its connection stays with the multi handle

    if (mc != CURLM_OK) {
      multi.markFailed();
      t.result.status = 0;
      t.result.err = Error(curl_multi_strerror(mc));
    } else if (*finished != CURLE_OK) {
      if (t.stoppedByDeadline) {
        t.result.err = deadlineError(deadline);
      } else if (t.certificateError) {
        t.result.err = t.certificateError;
      } else {
        t.result.err = Error(errorText[0] ? errorText : curl_easy_strerror(*finished));
      }
    } else if (t.result.status == 0) {
      // libcurl takes a connection closed in the middle of the header block
      // as the end of the response; without the blank line that ends the
      // block no header is known to be whole.
      t.result.err = Error("unexpected EOF: the response header ended early");
    }
    return !t.result.err;
  };

  // Redirects are followed here rather than by libcurl, which would follow
  // a Location on any 3xx status (a 304 or 300 too) and take an empty one
  // for no response at all. Each hop picks the proxy for its own URL; the
  // overall limit counts every hop.
  const auto started = std::chrono::steady_clock::now();
  std::string target = withoutUserInfo(url);  // no credentials are ever sent
  for (int redirects = 0;; redirects++) {
    const auto spent =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    const auto left = std::chrono::duration_cast<milliseconds>(deadline.remaining());
    // CURLOPT_TIMEOUT_MS 0 would mean no limit, so at least one millisecond.
    const milliseconds timeout = std::max(std::min(overallLimit_ - spent, left), milliseconds(1));
    const std::string proxy = proxyFor(target);
    set(CURLOPT_URL, target.c_str());
    set(CURLOPT_PROXY, proxy.c_str());  // "" means direct, whatever libcurl would read itself
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (rc != CURLE_OK) {
      t.result.err = Error(curl_easy_strerror(rc));
      return std::move(t.result);
    }
    t.result = {};  // the header state starts over with each response's status line
    errorText[0] = '\0';
    if (!transfer()) return std::move(t.result);

    const int status = t.result.status;
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* next = nullptr;
    if (!redirect || curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next ||
        !*next) {
      return std::move(t.result);  // the answer, also a redirect that names no target
    }
    if (redirects == maxRedirects) {
      t.result = {};
      t.result.err = Error("Maximum (" + std::to_string(maxRedirects) + ") redirects followed");
      return std::move(t.result);
    }
    target = withoutUserInfo(next);
  }
}

std::shared_ptr<HttpClient> newHttpClient(milliseconds overallLimit) {
  return std::make_shared<HttpClient>(overallLimit);
}

}  // namespace qpd
