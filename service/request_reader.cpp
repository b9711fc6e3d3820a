/*
 * Fills RequestReader from Beast's parser callbacks: the start line is copied, Host fields are
 * counted and an Expect of 100-continue is noted. Body bytes are counted but not kept.
 */
#include "service/request_reader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace http = boost::beast::http;

namespace qpd {

void RequestReader::on_request_impl(http::verb, boost::beast::string_view method,
                                    boost::beast::string_view target, int version, error_code& ec) {
  // The views point into the buffer being parsed, so they are copied to outlive this callback.
  method_.assign(method.data(), method.size());
  target_.assign(target.data(), target.size());
  version_ = static_cast<unsigned>(version);
  ec = {};
}

void RequestReader::on_response_impl(int, boost::beast::string_view, int, error_code& ec) {
  ec = http::error::bad_version;  // a request parser never sees a status line
}

void RequestReader::on_field_impl(http::field name, boost::beast::string_view,
                                  boost::beast::string_view value, error_code& ec) {
  // Every Host field counts, so a duplicate gives 2.
  if (name == http::field::host) hostFields_++;
  if (name == http::field::expect && boost::beast::iequals(value, "100-continue")) {
    expectsContinue_ = true;
  }
  ec = {};
}

size_t RequestReader::on_body_impl(boost::beast::string_view body, error_code& ec) {
  bodyBytes_ += body.size();
  ec = {};
  // Returning the full size marks the bytes as consumed; they are dropped, not stored.
  return body.size();
}

size_t RequestReader::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                         error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace qpd
