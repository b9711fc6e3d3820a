// One reply as the handlers build it; the connection turns it into bytes.
// The body is always the whole body a GET would get: for HEAD the connection
// sends the same header, Content-Length included, and leaves the body out.
#pragma once

#include <boost/container/small_vector.hpp>
#include <string>
#include <string_view>

namespace qpd {

class Response {
 public:
  struct Field {
    std::string_view name;  // a static text, written in canonical form
    std::string value;      // written with line breaks and outer blanks cleaned
  };

  unsigned status = 200;
  std::string body;
  bool close = false;  // the connection ends after this reply

  // Sets the header to exactly this value, replacing an earlier one of the
  // same name (names compare without regard to letter case). The name must
  // outlive the response: pass literals or other static texts. The length
  // header is never set here; it always comes from the body.
  void set(std::string_view name, std::string value);
  // The value of a header, or nullptr when it was not set.
  const std::string* get(std::string_view name) const;
  const auto& fields() const { return fields_; }

 private:
  boost::container::small_vector<Field, 6> fields_;
};

// The server's own reply to a request it cannot take: "<status> <reason>"
// (and ": " and the detail when given) as plain text, closing the connection.
Response protocolError(unsigned status, std::string_view detail = {});

// Appends the status line and the whole header block of the reply to out:
// the reply's own fields, Date, Content-Length (the body's length, for HEAD
// too) and, where the protocol needs it, Connection, then the empty line.
// Names go out in canonical form (first letter and each letter after a
// hyphen upper case, the rest lower case); in values line breaks become
// spaces and spaces and tabs at both ends are removed.
// version is the request's (10 or 11); keepAlive says whether the
// connection stays open after this reply.
void appendHead(std::string& out, const Response& res, unsigned version, bool keepAlive);

}  // namespace qpd
