// Test harness: the server on an ephemeral 127.0.0.1 port run on two
// threads, a Shim with its own cache directory, and a client that sends raw
// bytes and reads replies, every wait bounded so that a fault fails a test
// instead of hanging it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/fields.hpp>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "cache/shim.h"
#include "service/response.h"
#include "service/server.h"
#include "tests/support/fake_upstream.h"
#include "tests/support/temp_dir.h"

namespace qpd {

// A Shim whose live directory (the active one) lies in a fresh temp dir,
// with ready unsignalled and the upstream at the given base.
// Like the program's, the Shim lives until the process ends: destroying one
// under Wine was seen to leave a thread of its transfer pool running on the
// freed pool.
// A new Shim that lives as long as the process: handlers of a test server
// may still run after their test has ended, as the program's may at exit.
Shim& shimForProcess();

struct TestShim {
  explicit TestShim(const std::string& upstreamBase);
  TempDir root;
  Shim& shim = shimForProcess();
  std::string live() const { return shim.activeDirectory(); }
  // Writes an entry file (and its sidecar when given) below the active directory.
  void put(const std::string& relative, std::string_view content) const;
};

// The tests' io_context: like the program's it runs on two threads and is
// never destroyed, so a completion that arrives after its test has ended
// still finds it.
boost::asio::io_context& testIo();

// The server on testIo(); the destructor closes the listener and waits until
// serving has returned.
class TestServer {
 public:
  explicit TestServer(Shim& s, ServerSettings settings = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  uint16_t port() const { return port_; }

 private:
  // Serving and the closing of the listener take turns on this strand.
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  uint16_t port_ = 0;
  std::future<Error> served_;
};

struct Reply {
  bool ok = false;  // a whole reply arrived
  unsigned status = 0;
  unsigned version = 0;
  boost::beast::http::fields fields;
  std::string body;
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

class Client {
 public:
  explicit Client(uint16_t port);
  void send(std::string_view bytes);
  // Reads one reply; for a reply to HEAD pass true, as it carries no body.
  Reply read(bool toHead = false);
  // Everything until the server closes the connection.
  std::string readToEnd();
  // True when the server closes the connection without sending anything more.
  bool closesSilently();

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// A fake upstream reply with the given status, body and Content-Type (none when empty).
FakeReply upstreamReply(int status, std::string body, std::string contentType = "");

// Runs a handler on testIo() until it returns; a reply with status 0 when it
// does not within a minute.
Response runHandler(boost::asio::awaitable<Response> handler);

// One request on a fresh connection: "<method> <target> HTTP/1.1", a Host
// header and Connection: close.
Reply request(uint16_t port, std::string_view method, std::string_view target);

// The raw bytes of a whole exchange, with the Date line taken out.
std::string rawExchange(uint16_t port, std::string_view requestBytes);

}  // namespace qpd
