/*
 * Re-lays out raw JSON values and writes decoded strings in the fixed layout of rewritten WPS
 * files. appendValue walks the raw text token by token and tracks nesting in a level counter
 * instead of recursing. copyString and appendString share htmlEscape, so HTML-unsafe characters
 * are escaped both in copied strings and in newly written ones. objectText combines the two for a
 * list of members.
 */
#include "addin/json_layout.h"

#include "addin/json_raw.h"

namespace qpd::json {
namespace {

// Level 2 gives a line feed followed by 8 spaces.
void newLine(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 4, ' ');
}

// A character that is never written literally into a string of the file:
// its escape and the number of bytes it takes in UTF-8.
struct HtmlEscape {
  std::string_view escape;  // empty when the character may stand as it is
  std::size_t length = 1;
};

// U+2028 and U+2029 are matched by their three UTF-8 bytes, and the returned length lets the
// caller skip the whole sequence.
HtmlEscape htmlEscape(std::string_view text, std::size_t pos) {
  switch (text[pos]) {
    case '<':
      return {"\\u003c"};
    case '>':
      return {"\\u003e"};
    case '&':
      return {"\\u0026"};
  }
  if (text.substr(pos, 3) == "\xE2\x80\xA8") return {"\\u2028", 3};
  if (text.substr(pos, 3) == "\xE2\x80\xA9") return {"\\u2029", 3};
  return {};
}

// Copies the string token [pos, end) with its escape sequences unchanged.
void copyString(std::string& out, std::string_view raw, std::size_t pos, std::size_t end) {
  while (pos < end) {
    if (raw[pos] == '\\') {
      out.append(raw, pos, 2);
      pos += 2;
      continue;
    }
    HtmlEscape html = htmlEscape(raw, pos);
    if (html.escape.empty()) {
      out += raw[pos++];
    } else {
      out += html.escape;
      pos += html.length;
    }
  }
}

}  // namespace

void appendValue(std::string& out, std::string_view raw, int level) {
  std::size_t pos = 0;
  while (pos < raw.size()) {
    char c = raw[pos];
    // White space outside strings is dropped; the only white space in the output comes from
    // newLine.
    if (isSpace(c)) {
      ++pos;
    } else if (c == '"') {
      std::size_t end = stringEnd(raw, pos);
      copyString(out, raw, pos, end);
      pos = end;
    } else if (c == '{' || c == '[') {
      // The input is valid JSON, so a non-space byte follows the opening bracket and this scan
      // stays in range; "[\n]" ends as "[]".
      std::size_t next = pos + 1;
      while (isSpace(raw[next])) ++next;
      out += c;
      if (raw[next] == '}' || raw[next] == ']') {
        out += raw[next];
        pos = next + 1;
      } else {
        newLine(out, ++level);
        pos = next;
      }
    } else if (c == '}' || c == ']') {
      // A closing bracket goes on its own line one level out: "[1]" at level 0 gives "[\n
      // 1\n]".
      newLine(out, --level);
      out += c;
      ++pos;
    } else if (c == ',') {
      out += ',';
      newLine(out, level);
      ++pos;
    } else if (c == ':') {
      out += ": ";
      ++pos;
    } else {
      // Numbers and literals are copied byte by byte, so "-1.50E+02" keeps its spelling.
      out += c;
      ++pos;
    }
  }
}

void appendString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    HtmlEscape html = htmlEscape(text, pos);
    if (!html.escape.empty()) {
      out += html.escape;
      // Subtracting one because the loop's ++pos adds the last byte.
      pos += html.length - 1;
      continue;
    }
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
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string objectText(const std::vector<std::pair<std::string_view, std::string_view>>& members,
                       int level) {
  // An empty object is written as "{}" with no line break, whatever the level.
  if (members.empty()) return "{}";
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    newLine(out, level + 1);
    appendString(out, members[i].first);
    out += ": ";
    // Each value is laid out one level in, so its closing bracket lines up with its key.
    appendValue(out, members[i].second, level + 1);
    if (i + 1 < members.size()) out += ',';
  }
  newLine(out, level);
  out += '}';
  return out;
}

}  // namespace qpd::json
