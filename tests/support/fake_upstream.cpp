/*
 * Runs a loopback HTTP/1.1 server on one io_context, driven by its own thread. acceptLoop counts
 * each connection and spawns a serve coroutine for it. serve reads body-less requests, records
 * them, picks the reply by exact target and writes it, holding or resetting where the reply asks.
 * Routes, recorded requests and the connection count sit under the mutex because test threads use
 * them. Holds, open sockets and the two flags are reached only by tasks posted to the server
 * thread.
 */
#include "tests/support/fake_upstream.h"

#include <gtest/gtest.h>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace qpd {

struct FakeUpstream::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable arrived;
  std::map<std::string, std::shared_ptr<const FakeReply>> routes;
  std::vector<SeenRequest> seen;
  size_t connections = 0;

  // Only touched on the server thread.
  bool released = false;
  bool stopping = false;
  // Parked replies; no timers, so the context never starts a timer thread.
  std::vector<asio::any_completion_handler<void()>> holds;
  std::list<tcp::socket*> open;
};

namespace {

auto ecToken(error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// Parks the connection until release() (or until the server stops).
asio::awaitable<void> waitRelease(FakeUpstream::State& st) {
  // released never goes back to false, so after release() no reply parks again; stopping likewise
  // turns every later hold into a no-op.
  if (st.released || st.stopping) co_return;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&st](asio::any_completion_handler<void()> handler) {
        // The coroutine stays suspended until releaseHolds calls this stored handler.
        st.holds.push_back(std::move(handler));
      },
      asio::use_awaitable);
}

// Resumes every parked reply.
void releaseHolds(FakeUpstream::State& st) {
  // The list is swapped out before posting, and each handler is posted rather than called, so
  // resumed coroutines run later on the server thread and may park new holds in a fresh list.
  for (auto& handler : std::exchange(st.holds, {})) {
    asio::post(st.io, [h = std::move(handler)]() mutable { std::move(h)(); });
  }
}

// Linger zero turns the close into a reset.
void reset(tcp::socket& sock) {
  error_code ec;
  // Errors are ignored because serve returns right after, whatever the close reports.
  sock.set_option(asio::socket_base::linger(true, 0), ec);
  sock.close(ec);
}

std::string head(const FakeReply& r) {
  // For example, status 404 gives the line HTTP/1.1 404 Not Found.
  std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " +
                  std::string(http::obsolete_reason(static_cast<http::status>(r.status))) + "\r\n";
  for (const auto& [name, value] : r.headers) h += name + ": " + value + "\r\n";
  h += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
  return h;
}

std::shared_ptr<const FakeReply> record(FakeUpstream::State& st,
                                        const http::request<http::empty_body>& req) {
  SeenRequest seen{std::string(req.target()), {}};
  for (const auto& field : req) seen.headers.emplace_back(field.name_string(), field.value());
  std::lock_guard lock(st.mu);
  st.seen.push_back(std::move(seen));
  st.arrived.notify_all();
  // The shared pointer handed back keeps this reply alive even if route() replaces it while the
  // connection is still answering.
  if (auto it = st.routes.find(std::string(req.target())); it != st.routes.end()) {
    return it->second;
  }
  // One static fallback serves every instance and every unrouted target.
  static const auto noRoute = std::make_shared<const FakeReply>(FakeReply{404, "no route", {}});
  return noRoute;
}

// Keeps a connection in the list the server closes when it stops.
struct OpenSocket {
  OpenSocket(FakeUpstream::State& st, tcp::socket& sock)
      : st(st), it(st.open.insert(st.open.end(), &sock)) {}
  ~OpenSocket() { st.open.erase(it); }
  OpenSocket(const OpenSocket&) = delete;
  OpenSocket& operator=(const OpenSocket&) = delete;
  FakeUpstream::State& st;
  std::list<tcp::socket*>::iterator it;
};

asio::awaitable<void> serve(FakeUpstream::State& st, tcp::socket sock) {
  // A connection accepted just before the stop task ran is dropped here unregistered, and its
  // socket closes with the frame.
  if (st.stopping) co_return;
  const OpenSocket registered(st, sock);
  boost::beast::flat_buffer buffer;
  for (;;) {
    // A parser takes one message, so each request gets a fresh one, while the buffer keeps bytes
    // read past one request for the next.
    http::request_parser<http::empty_body> parser;
    error_code ec;
    co_await http::async_read(sock, buffer, parser, ecToken(ec));
    if (ec) co_return;
    const auto reply = record(st, parser.get());

    if (reply->hold == FakeReply::Hold::beforeHeaders) co_await waitRelease(st);
    // The stop task also releases holds, and a reply resumed that way is not sent.
    if (st.stopping) co_return;
    if (reply->reset == FakeReply::Reset::beforeHeaders) co_return reset(sock);
    const std::string h = head(*reply);
    const std::string_view body = reply->body;
    const bool split =
        reply->hold == FakeReply::Hold::midBody || reply->reset == FakeReply::Reset::midBody;
    // Example: a 7-byte body with a midBody hold or reset sends the head and 3 bytes first, and
    // the other 4 later or never.
    const size_t first = split ? body.size() / 2 : body.size();
    co_await asio::async_write(
        sock, std::array{asio::buffer(h), asio::buffer(body.substr(0, first))}, ecToken(ec));
    if (ec) co_return;
    if (reply->reset == FakeReply::Reset::midBody) co_return reset(sock);
    if (reply->hold == FakeReply::Hold::midBody) co_await waitRelease(st);
    co_await asio::async_write(sock, asio::buffer(body.substr(first)), ecToken(ec));
    // The next request is read only when this one allows keep-alive, which Beast derives from the
    // HTTP version and the Connection header.
    if (ec || !parser.get().keep_alive()) co_return;
  }
}

asio::awaitable<void> acceptLoop(FakeUpstream::State& st) {
  for (;;) {
    error_code ec;
    tcp::socket sock = co_await st.acceptor.async_accept(ecToken(ec));
    // Closing the acceptor in the stop task ends this loop with an error.
    if (ec) co_return;
    {
      std::lock_guard lock(st.mu);
      ++st.connections;
    }
    asio::co_spawn(st.io, serve(st, std::move(sock)), asio::detached);
  }
}

}  // namespace

// Binding port 0 lets the system pick a free port; a failure becomes a non-fatal test failure and
// leaves port_ at 0.
FakeUpstream::FakeUpstream() : state_(std::make_shared<State>()) {
  State& st = *state_;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  error_code ec;
  st.acceptor.open(ep.protocol(), ec);
  if (!ec) st.acceptor.bind(ep, ec);
  if (!ec) st.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) port_ = st.acceptor.local_endpoint(ec).port();
  if (ec) ADD_FAILURE() << "fake upstream cannot listen: " << ec.message();
  asio::co_spawn(st.io, acceptLoop(st), asio::detached);
  // The accept loop is spawned before the thread starts, so run() has work at once; the lambda
  // refers into the State that state_ keeps alive past the join.
  st.thread = std::thread([&st] { st.io.run(); });
}

FakeUpstream::~FakeUpstream() {
  // Every operation is cancelled and allowed to finish before the server
  // goes: with completion ports, an I/O operation still pending when its
  // context is destroyed may later write into freed memory.
  asio::post(state_->io, [st = state_.get()] {
    st->stopping = true;
    error_code ignored;
    st->acceptor.close(ignored);
    releaseHolds(*st);
    // Closing the sockets makes their pending reads and writes finish with errors, so each serve
    // coroutine ends.
    for (auto* sock : st->open) sock->close(ignored);
  });
  state_->thread.join();  // run() returns once nothing is pending
}

std::string FakeUpstream::base() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

void FakeUpstream::route(const std::string& target, FakeReply reply) {
  std::lock_guard lock(state_->mu);
  // A later route for the same target replaces the earlier one for the requests that follow.
  state_->routes[target] = std::make_shared<const FakeReply>(std::move(reply));
}

void FakeUpstream::release() {
  // A plain pointer: the task runs on the server thread before the state
  // goes, or is dropped unrun with it.
  asio::post(state_->io, [st = state_.get()] {
    st->released = true;
    releaseHolds(*st);
  });
}

std::vector<SeenRequest> FakeUpstream::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

size_t FakeUpstream::requestCount(const std::string& target) const {
  std::lock_guard lock(state_->mu);
  size_t n = 0;
  // Targets are compared as exact strings, and each match adds one.
  for (const auto& r : state_->seen) n += r.target == target;
  return n;
}

size_t FakeUpstream::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

bool FakeUpstream::waitForRequests(size_t n) const {
  std::unique_lock lock(state_->mu);
  // The predicate guards against spurious wake-ups and decides the result when the minute runs
  // out.
  return state_->arrived.wait_for(lock, std::chrono::minutes(1),
                                  [&] { return state_->seen.size() >= n; });
}

std::string unusedBase() {
  asio::io_context io;
  tcp::acceptor probe(io);
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  error_code ec;
  probe.open(ep.protocol(), ec);
  // The probe is bound without listening, only to learn a port the system hands out for port 0.
  if (!ec) probe.bind(ep, ec);
  if (ec) ADD_FAILURE() << "no free port: " << ec.message();
  const auto port = probe.local_endpoint(ec).port();
  return "http://127.0.0.1:" + std::to_string(port);  // the port is free again once probe closes
}

}  // namespace qpd
