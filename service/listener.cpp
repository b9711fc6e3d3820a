/*
 * Opens a TCP acceptor step by step and names the failed step and the endpoint in any error. An
 * IPv6 address gets v6_only before the bind. The address option (exclusive use on Windows, address
 * reuse elsewhere) is also set before binding, since it governs the bind that follows.
 */
#include "service/listener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace qpd {
namespace {

#ifdef _WIN32
using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#endif

// Keeps the port to this socket alone while it listens.
void setAddressOption(tcp::acceptor& a, boost::system::error_code& ec) {
#ifdef _WIN32
  a.set_option(ExclusiveAddressUse(true), ec);
#else
  a.set_option(asio::socket_base::reuse_address(true), ec);
#endif
}

}  // namespace

std::string endpointText(const tcp::endpoint& endpoint) {
  const std::string host = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  // IPv6 hosts are bracketed so that the port's colon stays apart from the address's colons.
  return endpoint.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

Result<std::unique_ptr<tcp::acceptor>> openListener(asio::io_context& io,
                                                    const asio::ip::address& address,
                                                    uint16_t port) {
  const tcp::endpoint endpoint(address, port);
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  boost::system::error_code ec;
  // The lambda reads ec when called, so each error carries the reason of the step that just
  // failed.
  auto fail = [&](const char* step) {
    return Error("listen tcp " + endpointText(endpoint) + ": " + step + ": " + ec.message());
  };
  acceptor->open(endpoint.protocol(), ec);
  if (ec) return fail("socket");
  if (address.is_v6()) {
    acceptor->set_option(asio::ip::v6_only(true), ec);
    if (ec) return fail("setsockopt");
  }
  setAddressOption(*acceptor, ec);
  if (ec) return fail("setsockopt");
  acceptor->bind(endpoint, ec);
  if (ec) return fail("bind");
  // The backlog is the system's maximum.
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  return acceptor;
}

}  // namespace qpd
