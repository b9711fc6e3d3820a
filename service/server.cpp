#include "service/server.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>

#include "service/listener.h"
#include "service/request_reader.h"
#include "service/response.h"
#include "service/router.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace qpd {
namespace {

constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);

// An unread request body is read and dropped after the handler so that the
// connection can carry the next request, but only up to this many bytes;
// beyond it the connection closes instead.
constexpr uint64_t unreadBodyLimit = 256 * 1024;

// After the last reply on a connection, how long what the client still
// sends is read and dropped, so that closing does not reset the connection
// before the client has read the reply.
constexpr auto lingerLimit = std::chrono::seconds(1);

// True when the rest of the body was read within the limit.
asio::awaitable<bool> discardBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  RequestReader& parser) {
  if (auto left = parser.content_length_remaining(); left && *left >= unreadBodyLimit) {
    co_return false;
  }
  while (!parser.is_done()) {
    if (parser.bodyBytesSeen() >= unreadBodyLimit) co_return false;
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, awaitTuple);
    if (ec) co_return false;
  }
  co_return true;
}

// Header and body in one gathered write; HEAD gets the header alone.
asio::awaitable<bool> send(beast::tcp_stream& stream, std::string& head, const Response& res,
                           unsigned version, bool isHead, bool keepAlive) {
  head.clear();
  appendHead(head, res, version, keepAlive);
  const std::array<asio::const_buffer, 2> buffers{
      asio::buffer(head), isHead ? asio::const_buffer() : asio::buffer(res.body)};
  auto [ec, n] = co_await asio::async_write(stream, buffers, awaitTuple);
  co_return !ec;
}

asio::awaitable<void> closeGracefully(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(lingerLimit);
  for (;;) {
    buffer.clear();
    auto [rec, n] = co_await stream.async_read_some(buffer.prepare(4096), awaitTuple);
    if (rec) co_return;
  }
}

// The server's reply to a header it could not read; none (status 0) for a
// timeout, a reset or a client that went away, which are simply closed.
Response refusal(const beast::error_code& ec) {
  Response none;
  none.status = 0;
  if (ec.category() != make_error_code(http::error::bad_method).category()) return none;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return none;
  if (ec == http::error::header_limit) return protocolError(431);
  // The parser takes HTTP/1.0 and HTTP/1.1 only.
  if (ec == http::error::bad_version) return protocolError(505, "unsupported protocol version");
  return protocolError(400);
}

// The reply to a well-formed request header: the Host checks the router
// does not make, then the route table.
asio::awaitable<Response> answer(Shim& s, const RequestReader& req) {
  if (req.hostFields() > 1) co_return protocolError(400, "too many Host headers");
  if (req.hostFields() == 0 && req.version() >= 11 && req.method() != "CONNECT") {
    co_return protocolError(400, "missing required Host header");
  }
  co_return co_await route(s, req.method(), req.target(), req.version());
}

asio::awaitable<void> serveConnection(tcp::socket socket, Shim& s, ServerSettings settings,
                                      std::chrono::steady_clock::time_point accepted) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);  // replies go out whole, never held back
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  std::string head;  // reused for every reply on the connection
  auto headerDeadline = accepted + settings.headerTimeout;
  for (;;) {
    RequestReader parser;
    parser.header_limit(static_cast<uint32_t>(std::min<size_t>(settings.headerLimit, UINT32_MAX)));
    parser.body_limit(boost::none);
    stream.expires_at(headerDeadline);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, awaitTuple);
    stream.expires_never();
    // The parser holds the request line and the fields each to the limit on
    // their own; the limit is for the whole header, counted here as the bytes
    // the parser took up to and including the blank line.
    if (!ec && n > settings.headerLimit) ec = http::error::header_limit;
    if (ec) {
      if (const Response res = refusal(ec); res.status != 0) {
        if (co_await send(stream, head, res, 11, false, false)) {
          co_await closeGracefully(stream, buffer);
        }
      }
      co_return;
    }

    const unsigned version = parser.version();
    const bool isHead = parser.method() == "HEAD";
    const Response res = co_await answer(s, parser);
    bool keepAlive = parser.keep_alive() && !res.close;
    // A client waiting for "100 Continue" never gets it, so its body may or
    // may not come: the connection cannot be reused.
    if (keepAlive && !parser.is_done()) {
      keepAlive = !parser.expectsContinue() && co_await discardBody(stream, buffer, parser);
    }
    if (!co_await send(stream, head, res, version, isHead, keepAlive)) co_return;
    if (!keepAlive) {
      co_await closeGracefully(stream, buffer);
      co_return;
    }

    // The next request's header time starts with its first byte.
    if (buffer.size() == 0) {
      auto [rec, got] = co_await stream.async_read_some(
          buffer.prepare(beast::read_size(buffer, 65536)), awaitTuple);
      if (rec) co_return;
      buffer.commit(got);
    }
    headerDeadline = std::chrono::steady_clock::now() + settings.headerTimeout;
  }
}

// Accept failures that say nothing about the listener itself.
bool passingAcceptError(const boost::system::error_code& ec) {
  namespace error = asio::error;
  return ec == error::connection_aborted || ec == error::connection_reset ||
         ec == error::no_descriptors || ec == error::no_buffer_space || ec == error::no_memory ||
         ec == error::interrupted || ec == error::try_again || ec == error::would_block ||
         ec == error::timed_out || ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

asio::awaitable<Error> serveListener(tcp::acceptor& acceptor, Shim& s, ServerSettings settings,
                                     ConnectionExecutor place) {
  if (!place) place = [&acceptor] { return asio::make_strand(acceptor.get_executor()); };
  asio::steady_timer pause(acceptor.get_executor());
  std::chrono::milliseconds backoff{0};
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(place(), awaitTuple);
    if (ec) {
      if (!passingAcceptError(ec)) {
        boost::system::error_code ignored;
        co_return Error("accept tcp " + endpointText(acceptor.local_endpoint(ignored)) + ": " +
                        ec.message());
      }
      backoff =
          std::clamp(backoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      pause.expires_after(backoff);
      co_await pause.async_wait(awaitTuple);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    const auto accepted = std::chrono::steady_clock::now();
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serveConnection(std::move(socket), s, settings, accepted),
                   [](std::exception_ptr failure) {
                     if (failure) std::rethrow_exception(failure);  // a bug: let it end the process
                   });
  }
}

}  // namespace qpd
