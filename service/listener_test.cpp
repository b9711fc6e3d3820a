/*
 * Checks that a port held by one listener refuses a second listener of the same family with a bind
 * error. It also checks that an IPv4 and an IPv6 listener can share a port, and how endpoints are
 * written.
 */
#include "service/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/v6_only.hpp>

namespace asio = boost::asio;

namespace qpd {
namespace {

TEST(Listener, SecondListenerOnTheSamePortFails) {
  asio::io_context io;
  // Port 0 lets the system choose; the second listener then asks for that exact port.
  auto first = openListener(io, asio::ip::address_v4::loopback(), 0);
  ASSERT_FALSE(first.err) << first.err.message();
  const uint16_t port = first.value->local_endpoint().port();
  ASSERT_NE(port, 0);

  auto second = openListener(io, asio::ip::address_v4::loopback(), port);
  ASSERT_TRUE(second.err);
  const std::string prefix = "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: ";
  EXPECT_EQ(second.err.message().substr(0, prefix.size()), prefix) << second.err.message();
  // Something must follow the prefix: the system's reason.
  EXPECT_GT(second.err.message().size(), prefix.size());
}

TEST(Listener, EachFamilyHasItsOwnListener) {
  asio::io_context io;
  auto v4 = openListener(io, asio::ip::address_v4::loopback(), 0);
  ASSERT_FALSE(v4.err) << v4.err.message();
  const uint16_t port = v4.value->local_endpoint().port();
  auto v6 = openListener(io, asio::ip::address_v6::loopback(), port);
  // Only a failure at the socket step, where the host has no IPv6, skips the test; any other error
  // fails it below.
  if (v6.err && v6.err.message().find(": socket: ") != std::string::npos) {
    GTEST_SKIP() << "no IPv6 here: " << v6.err.message();
  }
  // The IPv6 listener takes IPv6 alone, so both bind the same port.
  ASSERT_FALSE(v6.err) << v6.err.message();
  // The option is read back from the socket to show that it was set.
  asio::ip::v6_only only;
  v6.value->get_option(only);
  EXPECT_TRUE(only.value());
  EXPECT_EQ(v6.value->local_endpoint().address(), asio::ip::address_v6::loopback());

  // A second IPv6 listener on the same port is still refused.
  auto again = openListener(io, asio::ip::address_v6::loopback(), port);
  ASSERT_TRUE(again.err);
  const std::string prefix = "listen tcp [::1]:" + std::to_string(port) + ": bind: ";
  EXPECT_EQ(again.err.message().substr(0, prefix.size()), prefix) << again.err.message();
}

TEST(Listener, EndpointTextBracketsIPv6) {
  using asio::ip::tcp;
  EXPECT_EQ(endpointText(tcp::endpoint(asio::ip::address_v4::loopback(), 58770)),
            "127.0.0.1:58770");
  EXPECT_EQ(endpointText(tcp::endpoint(asio::ip::address_v6::loopback(), 58770)), "[::1]:58770");
}

}  // namespace
}  // namespace qpd
