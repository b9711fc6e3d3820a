#include "upstream/json_decode.h"

#include <boost/json/basic_parser_impl.hpp>
#include <optional>

namespace qpd {
namespace {

namespace json = boost::json;
using boost::system::error_code;

// Member names compare like Go's encoding/json does: ASCII letters in either
// case, and the two non-ASCII letters that fold to ASCII ones (U+017F long s
// and U+212A Kelvin sign).
std::string foldName(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (s.compare(i, 2, "\xc5\xbf") == 0) {
      out.push_back('s');
      i += 1;
    } else if (s.compare(i, 3, "\xe2\x84\xaa") == 0) {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
    }
  }
  return out;
}

enum class Shape { object, list };

// Receives the parser's events and keeps only what the wanted shape needs:
// the named member of the top-level object, or the strings of the top-level
// array. The first value of a wrong type is remembered as the error, as the
// decoding goes on to the end like Go's does.
class Handler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Handler(Shape shape, std::string name) : shape_(shape), name_(foldName(name)) {}

  std::string text;
  std::vector<std::string> list;
  std::optional<std::string> typeError;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    value("object");
    depth_++;
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    depth_--;
    return true;
  }
  bool on_array_begin(error_code&) {
    value("array");
    depth_++;
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    depth_--;
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, error_code&) {
    if (depth_ == 1) part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, error_code&) {
    if (depth_ == 1) {
      part_.append(s.data(), s.size());
      keyMatches_ = foldName(part_) == name_;
      part_.clear();
    }
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, error_code&) {
    if (wanted()) part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, error_code&) {
    if (wanted()) {
      part_.append(s.data(), s.size());
      if (shape_ == Shape::object) {
        text = std::move(part_);
      } else {
        list.push_back(std::move(part_));
      }
      part_.clear();
    } else {
      value("string");
    }
    return true;
  }
  bool on_number_part(json::string_view, error_code&) { return true; }
  bool on_int64(int64_t, json::string_view, error_code&) { return value("number"); }
  bool on_uint64(uint64_t, json::string_view, error_code&) { return value("number"); }
  bool on_double(double, json::string_view, error_code&) { return value("number"); }
  bool on_bool(bool, error_code&) { return value("bool"); }
  bool on_null(error_code&) {
    if (shape_ == Shape::list && depth_ == 1) list.emplace_back();
    return true;  // null leaves the value as it was
  }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

 private:
  // A string at this point is one the caller asked for.
  bool wanted() const {
    return depth_ == 1 && (shape_ == Shape::list || keyMatches_) && topMatched_;
  }

  // Notes a value that is not a string (or a string where none belongs).
  bool value(const char* kind) {
    if (depth_ == 0) {
      const bool fits = (shape_ == Shape::object && std::string_view(kind) == "object") ||
                        (shape_ == Shape::list && std::string_view(kind) == "array");
      topMatched_ = fits;
      if (!fits) fail(kind, shape_ == Shape::object ? "object" : "array of strings");
    } else if (depth_ == 1 && topMatched_ && (shape_ == Shape::list || keyMatches_)) {
      fail(kind, "string");
    }
    if (depth_ == 1 && shape_ == Shape::object) keyMatches_ = false;
    return true;
  }

  void fail(const char* kind, const char* want) {
    if (!typeError)
      typeError = std::string("json: cannot unmarshal ") + kind + " into value of type " + want;
  }

  Shape shape_;
  std::string name_;
  int depth_ = 0;
  bool topMatched_ = false;
  bool keyMatches_ = false;
  std::string part_;
};

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Decoded {
  Handler handler;
  Error err;
  bool needMore = false;
};

Decoded decode(std::string_view body, Shape shape, std::string_view name, bool firstValueOnly) {
  json::parse_options opts;
  opts.max_depth = 10000;  // the parser keeps its own stack: deep input costs no recursion
  json::basic_parser<Handler> parser(opts, shape, std::string(name));
  error_code ec;
  const size_t used = parser.write_some(firstValueOnly, body.data(), body.size(), ec);
  Decoded out{std::move(parser.handler()), {}, false};
  if (ec) {
    if (firstValueOnly && ec == json::error::incomplete) out.needMore = true;
    out.err = Error(ec == json::error::incomplete || body.empty() ? "unexpected end of JSON input"
                                                                  : "json: " + ec.message());
    return out;
  }
  if (!parser.done()) {
    out.needMore = firstValueOnly;
    out.err = Error("unexpected end of JSON input");
    return out;
  }
  if (!firstValueOnly) {
    for (size_t i = used; i < body.size(); i++) {
      if (!isJsonSpace(body[i])) {
        out.err = Error("json: invalid character after top-level value");
        return out;
      }
    }
  }
  if (out.handler.typeError) out.err = Error(*out.handler.typeError);
  return out;
}

}  // namespace

Result<std::string> decodeTextMember(std::string_view body, std::string_view name) {
  Decoded d = decode(body, Shape::object, name, false);
  if (d.err) return d.err;
  return std::move(d.handler.text);
}

Result<std::string> decodeFirstTextMember(std::string_view body, std::string_view name,
                                          bool* needMore) {
  Decoded d = decode(body, Shape::object, name, true);
  if (needMore) *needMore = d.needMore;
  if (d.err) return d.err;
  return std::move(d.handler.text);
}

Result<std::vector<std::string>> decodeTextList(std::string_view body) {
  Decoded d = decode(body, Shape::list, "", false);
  if (d.err) return d.err;
  return std::move(d.handler.list);
}

}  // namespace qpd
