// A small real HTTP/1.1 server on 127.0.0.1 for the C++ tests, running on a
// thread of its own. Replies are set per request target; every request is
// recorded with its headers as they arrived. Pointed at by HTTP_PROXY it
// also serves as a plain forward proxy: such requests carry the absolute URL
// as their target.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qpd {

struct FakeReply {
  enum class Hold {
    none,
    beforeHeaders,  // send nothing until release()
    midBody,        // send the headers and half the body, the rest after release()
  };

  enum class Reset {
    never,
    beforeHeaders,  // reset the connection instead of answering
    midBody,        // send the headers and half the body, then reset the connection
  };

  int status = 200;
  std::string body;
  // Sent as given, in order; Content-Length is always added.
  std::vector<std::pair<std::string, std::string>> headers;
  Hold hold = Hold::none;
  Reset reset = Reset::never;
};

struct SeenRequest {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
};

class FakeUpstream {
 public:
  FakeUpstream();
  ~FakeUpstream();
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  uint16_t port() const { return port_; }
  std::string base() const;  // "http://127.0.0.1:<port>"

  // A target without a route gets 404 "no route".
  void route(const std::string& target, FakeReply reply);
  // Lets every held reply, current and future, go on.
  void release();

  std::vector<SeenRequest> requests() const;
  size_t requestCount(const std::string& target) const;
  size_t connections() const;
  // Waits until at least n requests have arrived; false if that takes over a minute.
  bool waitForRequests(size_t n) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  uint16_t port_ = 0;  // read once, before the server thread starts
};

// A base URL on 127.0.0.1 where nothing listens.
std::string unusedBase();

}  // namespace qpd
