#include "service/health.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <boost/json/serialize.hpp>

#include "platform/identity.h"
#include "upstream/url_userinfo.h"

namespace qpd {
namespace {

// The code point at the start of s and its length in bytes; length 1 with
// U+FFFD for a byte that does not begin a valid UTF-8 sequence (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or a
// sequence cut short).
std::pair<char32_t, size_t> decodeRune(std::string_view s) {
  // s must not be empty. appendString calls this only when the first byte is 0x80 or above.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t cp;
  // Narrowing the range of the second byte rejects overlong forms, surrogates and values past
  // U+10FFFF before any bits are joined. For example, lead 0xE0 needs a second byte of at least
  // 0xA0, so 0xE0 0x80 0x80 fails at that byte.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {U'\uFFFD', 1};
  }
  if (s.size() < n) return {U'\uFFFD', 1};
  for (size_t i = 1; i < n; i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {U'\uFFFD', 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n};
}

void appendString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      s.remove_prefix(1);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // Control characters, and the three that an HTML page could misread.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += char(c);
          }
      }
      continue;
    }
    // Only a non-ASCII byte reaches this point. A failure consumes one byte, so the next byte is
    // tried on its own.
    const auto [cp, n] = decodeRune(s);
    // A literal U+FFFD in the input decodes with length 3 and is copied as it is; only a bad byte
    // becomes the escape.
    if (cp == U'\uFFFD' && n == 1) {
      out += "\\ufffd";
    } else if (cp == U'\u2028' || cp == U'\u2029') {
      // Valid JSON, but line ends for JavaScript.
      out += cp == U'\u2028' ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  out += '"';
}

void appendValue(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      appendString(out, v.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ',';
        first = false;
        appendValue(out, item);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      boost::container::small_vector<const boost::json::key_value_pair*, 8> members;
      for (const auto& m : v.get_object()) members.push_back(&m);
      // Sorted by key so the object is written in the same member order whatever its insertion
      // order.
      std::sort(members.begin(), members.end(),
                [](auto* a, auto* b) { return a->key() < b->key(); });
      out += '{';
      bool first = true;
      for (const auto* m : members) {
        if (!first) out += ',';
        first = false;
        appendString(out, m->key());
        out += ':';
        appendValue(out, m->value());
      }
      out += '}';
      break;
    }
    default:  // numbers, true, false, null: nothing to escape
      out += boost::json::serialize(v);
  }
}

}  // namespace

void writeJSON(Response& res, unsigned status, const boost::json::value& value) {
  res.set("Content-Type", "application/json; charset=utf-8");
  res.status = status;
  // Cleared first, so any earlier content of the body is replaced rather than added to.
  res.body.clear();
  appendValue(res.body, value);
  res.body += '\n';
}

Response handleHealth(const Shim& s) {
  auto [version, dir] = s.active();
  Response res;
  writeJSON(res, 200,
            boost::json::object{{"app", appId},
                                {"build", buildVersion},
                                {"version", version},
                                {"cache_dir", dir},
                                {"upstream", withRedactedPassword(s.upstream)}});
  return res;
}

}  // namespace qpd
