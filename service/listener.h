// TCP listeners bound to one address family each: 127.0.0.1 takes IPv4
// only, ::1 IPv6 only. A second copy of the program can never bind the same
// port: Windows gets SO_EXCLUSIVEADDRUSE and never SO_REUSEADDR (which there
// would let two sockets share the port); elsewhere SO_REUSEADDR only allows
// a restart while old connections linger, never two listeners.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"

namespace qpd {

// Opens, sets the options, binds and listens, step by step. Errors read
// "listen tcp 127.0.0.1:58770: bind: <reason>" ("[::1]:58770" for IPv6).
Result<std::unique_ptr<boost::asio::ip::tcp::acceptor>> openListener(
    boost::asio::io_context& io, const boost::asio::ip::address& address, uint16_t port);

// "127.0.0.1:58770" or "[::1]:58770".
std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace qpd
