/*
 * testIo() is one io_context for the whole process, run by two detached threads. TestServer serves
 * a listener on a strand of it and shuts down by closing the acceptor on that strand, then waiting
 * for serving's future. Each Client owns a private io_context that runs on the calling thread only
 * while one operation is pending, through finish(), which bounds every wait by clientLimit.
 * request() and rawExchange() are one-shot exchanges built on a Client.
 */
#include "service/http_harness_test.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "service/listener.h"
#include "upstream/http_client.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace qpd {
namespace {

// Long enough for a slow machine under Wine, short enough to end a hung test.
constexpr auto clientLimit = std::chrono::seconds(60);

}  // namespace

Shim& shimForProcess() {
  static std::mutex mu;
  // The vector and its Shims are never freed, and each Shim sits behind a unique_ptr, so the
  // returned reference stays valid when the vector grows; the mutex serialises pushes from
  // concurrent tests.
  static auto* const kept = new std::vector<std::unique_ptr<Shim>>;
  std::lock_guard lock(mu);
  kept->push_back(std::make_unique<Shim>());
  return *kept->back();
}

// Members are initialised in declaration order, so root exists and shim is already bound to a
// fresh Shim when this body runs.
TestShim::TestShim(const std::string& upstreamBase) {
  shim.upstream = upstreamBase;
  shim.cacheRoot = root.path();
  shim.client = newHttpClient(std::chrono::milliseconds(20000));
  shim.activeDir = path::join(root.path(), "live");
  EXPECT_FALSE(fs::makeDirs(shim.activeDir, 0755));
}

void TestShim::put(const std::string& relative, std::string_view content) const {
  const std::string target = path::join(live(), relative);
  ASSERT_FALSE(fs::makeDirs(path::dir(target), 0755));
  // Exclusive creation makes a second put of the same file fail the test rather than overwrite it;
  // each ASSERT returns only from put.
  auto file = fs::File::createExclusive(target, 0644);
  ASSERT_FALSE(file.err) << file.err.message();
  ASSERT_FALSE(file.value.write(content));
  ASSERT_FALSE(file.value.close());
}

asio::io_context& testIo() {
  static asio::io_context* const io = [] {
    auto* context = new asio::io_context;
    // Each thread holds a work guard, so run() keeps waiting when the queue is empty instead of
    // returning.
    for (int i = 0; i < 2; i++) {
      std::thread([context] {
        auto work = asio::make_work_guard(*context);
        context->run();
      }).detach();
    }
    return context;
  }();
  return *io;
}

TestServer::TestServer(Shim& s, ServerSettings settings) : strand_(asio::make_strand(testIo())) {
  auto listener = openListener(testIo(), asio::ip::address_v4::loopback(), 0);
  EXPECT_FALSE(listener.err) << listener.err.message();
  acceptor_ = std::move(listener.value);
  port_ = acceptor_->local_endpoint().port();
  served_ = asio::co_spawn(strand_, serveListener(*acceptor_, s, settings), asio::use_future);
}

TestServer::~TestServer() {
  // The close is posted to the strand that serving runs on, so it never overlaps serving's use of
  // the acceptor; the bounded wait turns a stuck server into a failure.
  asio::post(strand_, [this] { acceptor_->close(); });
  EXPECT_EQ(served_.wait_for(clientLimit), std::future_status::ready);
}

std::string Reply::header(std::string_view name) const {
  // A missing field yields an empty string; has() tells it apart from an empty value.
  return std::string(fields[name]);
}
bool Reply::has(std::string_view name) const {
  return fields.count(name) > 0;
}

Client::Client(uint16_t port) : socket_(io_) {
  boost::system::error_code ec;
  socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  EXPECT_FALSE(ec) << ec.message();
}

namespace {

// Runs the client's pending operation to its end, closing the socket when it
// takes longer than the limit so that the operation ends with an error.
void finish(asio::io_context& io, tcp::socket& socket, const bool& done) {
  // restart() is needed because the context stopped when the previous run ran out of work.
  io.restart();
  io.run_for(clientLimit);
  if (!done) {
    ADD_FAILURE() << "no answer within the client's limit";
    boost::system::error_code ignored;
    // Closing cancels the pending operation, and run() then lets its handler finish, so the
    // handler never runs after the caller's locals it captures by reference are gone.
    socket.close(ignored);
    io.restart();
    io.run();
  }
}

}  // namespace

void Client::send(std::string_view bytes) {
  bool done = false;
  asio::async_write(socket_, asio::buffer(bytes), [&](boost::system::error_code ec, size_t) {
    EXPECT_FALSE(ec) << ec.message();
    done = true;
  });
  finish(io_, socket_, done);
}

Reply Client::read(bool toHead) {
  http::response_parser<http::string_body> parser;
  // With no body limit, large replies parse whole; skip tells the parser that a HEAD reply has no
  // body despite its Content-Length.
  parser.body_limit(boost::none);
  parser.skip(toHead);
  bool done = false;
  beast::error_code ec;
  http::async_read(socket_, buffer_, parser, [&](beast::error_code e, size_t) {
    ec = e;
    done = true;
  });
  finish(io_, socket_, done);
  Reply reply;
  if (ec) return reply;
  auto message = parser.release();
  reply.ok = true;
  reply.status = message.result_int();
  reply.version = message.version();
  reply.body = std::move(message.body());
  // The message derives from fields, so this cast moves only its header fields.
  reply.fields = std::move(static_cast<http::fields&>(message));
  return reply;
}

std::string Client::readToEnd() {
  // Bytes the parser buffered beyond an earlier reply come first, so nothing already read is lost.
  std::string all(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.clear();
  bool done = false;
  // Reads until the peer closes; the resulting eof error is how the read ends, so it is not
  // checked.
  asio::async_read(socket_, asio::dynamic_buffer(all),
                   [&](boost::system::error_code, size_t) { done = true; });
  finish(io_, socket_, done);
  return all;
}

bool Client::closesSilently() {
  if (buffer_.size() != 0) return false;
  char byte;
  bool done = false;
  boost::system::error_code ec;
  size_t got = 0;
  socket_.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code e, size_t n) {
    ec = e;
    got = n;
    done = true;
  });
  finish(io_, socket_, done);
  return got == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

FakeReply upstreamReply(int status, std::string body, std::string contentType) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  if (!contentType.empty()) reply.headers.emplace_back("Content-Type", std::move(contentType));
  return reply;
}

Response runHandler(asio::awaitable<Response> handler) {
  auto result = asio::co_spawn(testIo(), std::move(handler), asio::use_future);
  // With use_future, get() returns the handler's Response or rethrows what the handler threw.
  if (result.wait_for(clientLimit) != std::future_status::ready) {
    ADD_FAILURE() << "the handler did not return within the limit";
    Response none;
    none.status = 0;
    return none;
  }
  return result.get();
}

Reply request(uint16_t port, std::string_view method, std::string_view target) {
  Client client(port);
  client.send(std::string(method) + " " + std::string(target) +
              " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  return client.read(method == "HEAD");
}

std::string rawExchange(uint16_t port, std::string_view requestBytes) {
  Client client(port);
  client.send(requestBytes);
  std::string all = client.readToEnd();
  if (const size_t date = all.find("\r\nDate: "); date != std::string::npos) {
    // Erases from the CRLF before Date up to the next CRLF, so the line before joins the one
    // after: "A\r\nDate: d\r\nB" becomes "A\r\nB".
    all.erase(date, all.find("\r\n", date + 2) - date);
  }
  return all;
}

}  // namespace qpd
