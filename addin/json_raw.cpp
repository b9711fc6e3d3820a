/*
 * Checks JSON text with Boost.JSON's basic_parser, then scans text that passed the check without
 * building values. isJson runs the parser with a handler that accepts every event, so only the
 * parser's rules and the depth limit decide. members, stringValue, valueEnd and stringEnd move
 * through the text by position and trust that it is valid. decode turns the escapes of a key or
 * string into UTF-8.
 */
#include "addin/json_raw.h"

#include <boost/json/basic_parser_impl.hpp>

namespace qpd::json {
namespace {

// Accepts every event: the parser alone decides whether the text is JSON.
struct NullHandler {
  // The size limits are set to the maximum so the handler never reports an overflow; only
  // max_depth in the parse options bounds the input.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  using sv = boost::json::string_view;
  using ec = boost::json::error_code;

  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t, ec&) { return true; }
  bool on_string_part(sv, std::size_t, ec&) { return true; }
  bool on_string(sv, std::size_t, ec&) { return true; }
  bool on_key_part(sv, std::size_t, ec&) { return true; }
  bool on_key(sv, std::size_t, ec&) { return true; }
  bool on_number_part(sv, ec&) { return true; }
  bool on_int64(std::int64_t, sv, ec&) { return true; }
  bool on_uint64(std::uint64_t, sv, ec&) { return true; }
  bool on_double(double, sv, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(sv, ec&) { return true; }
  bool on_comment(sv, ec&) { return true; }
};

std::size_t skipSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  return pos;
}

// The position just past the value starting at pos. Containers are skipped by
// counting brackets, so nesting depth costs no stack.
std::size_t valueEnd(std::string_view text, std::size_t pos) {
  // A string ends after its closing quote, a scalar at the first white space, comma or closing
  // bracket, and a container when the bracket depth returns to zero.
  if (text[pos] == '"') return stringEnd(text, pos);
  if (text[pos] != '{' && text[pos] != '[') {
    while (pos < text.size() && !isSpace(text[pos]) && text[pos] != ',' && text[pos] != '}' &&
           text[pos] != ']')
      ++pos;
    return pos;
  }
  std::size_t depth = 0;
  do {
    char c = text[pos];
    // Strings are skipped whole so brackets inside them are not counted; in {"x": "}"} only the
    // outer braces count.
    if (c == '"') {
      pos = stringEnd(text, pos);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++pos;
  } while (depth > 0);
  return pos;
}

// The checked text guarantees four hex digits, so any byte that is not a digit or lower-case
// letter is taken as an upper-case letter.
unsigned hexValue(std::string_view four) {
  unsigned v = 0;
  for (char c : four) {
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<unsigned>(c - 'a' + 10);
    else
      v |= static_cast<unsigned>(c - 'A' + 10);
  }
  return v;
}

// Chooses 1 to 4 bytes by code point range; 0xE9 gives C3 A9.
void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the string token [pos, end); the checked text guarantees that every
// escape is complete and that surrogate escapes come in pairs.
std::string decode(std::string_view text, std::size_t pos, std::size_t end) {
  std::string out;
  // Starts after the opening quote and stops before the closing one, because end points one past
  // it.
  for (std::size_t i = pos + 1; i + 1 < end; ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    char e = text[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned cp = hexValue(text.substr(i + 1, 4));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low = hexValue(text.substr(i + 3, 4));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        appendUtf8(out, cp);
        break;
      }
      default:
        out += e;  // '"', '\\' and '/' stand for themselves
    }
  }
  return out;
}

}  // namespace

bool isJson(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  boost::json::basic_parser<NullHandler> parser(options);
  boost::json::error_code ec;
  // With more set to false the text is treated as complete, so a truncated value sets ec, and used
  // short of the size means content followed the value.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && parser.done() && used == text.size();
}

std::size_t stringEnd(std::string_view text, std::size_t pos) {
  // The byte after a backslash is skipped so that an escaped quote does not end the string; the
  // checked text guarantees a closing quote exists.
  for (++pos; text[pos] != '"'; ++pos)
    if (text[pos] == '\\') ++pos;
  return pos + 1;
}

std::optional<std::vector<Member>> members(std::string_view value) {
  std::size_t pos = skipSpace(value, 0);
  // Because the text is valid, a value starting with "null" is the null literal, which gives an
  // empty member list.
  if (value.substr(pos, 4) == "null") return std::vector<Member>{};
  if (value.substr(pos, 1) != "{") return std::nullopt;
  std::vector<Member> out;
  pos = skipSpace(value, pos + 1);
  // Each pass takes a key, the colon, a value and an optional comma, so pos stands at the closing
  // brace after the last member.
  while (value[pos] != '}') {
    std::size_t keyEnd = stringEnd(value, pos);
    std::string key = decode(value, pos, keyEnd);
    // The inner skip reaches the colon, the +1 steps over it, and the outer skip reaches the
    // value.
    std::size_t start = skipSpace(value, skipSpace(value, keyEnd) + 1);  // past the ':'
    std::size_t end = valueEnd(value, start);
    out.push_back({std::move(key), value.substr(start, end - start)});
    pos = skipSpace(value, end);
    if (value[pos] == ',') pos = skipSpace(value, pos + 1);
  }
  return out;
}

std::optional<std::string> stringValue(std::string_view value) {
  std::size_t pos = skipSpace(value, 0);
  if (value.substr(pos, 1) != "\"") return std::nullopt;
  // Any value that does not start with a quote gives nothing; a string value is decoded between
  // its quotes.
  return decode(value, pos, stringEnd(value, pos));
}

}  // namespace qpd::json
