// The request head as the server keeps it: the method, target and version
// and the few fields it acts on. Other fields are looked at once and never
// stored (a field of any size up to the header limit costs nothing), and the
// body is counted and dropped as it arrives.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>

namespace qpd {

class RequestReader : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::beast::error_code;

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  unsigned version() const { return version_; }  // 10 or 11
  size_t hostFields() const { return hostFields_; }
  bool expectsContinue() const { return expectsContinue_; }
  uint64_t bodyBytesSeen() const { return bodyBytes_; }

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version, error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override {
    ec = {};
  }
  size_t on_body_impl(boost::beast::string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code& ec) override {
    ec = {};
  }
  size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override { ec = {}; }

  std::string method_;
  std::string target_;
  unsigned version_ = 11;
  size_t hostFields_ = 0;
  bool expectsContinue_ = false;
  uint64_t bodyBytes_ = 0;
};

}  // namespace qpd
