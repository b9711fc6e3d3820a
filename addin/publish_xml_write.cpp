// Writing publish.xml in its fixed layout.

#include "addin/publish_xml.h"
#include "platform/utf8.h"

namespace qpd {
namespace {

bool inCharacterRange(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// An attribute value or namespace for use between double quotes. Characters
// XML cannot hold, and bytes that are not valid UTF-8, become U+FFFD.
std::string escape(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const utf8::Decoded d = utf8::decode(s);
    const std::string_view bytes = s.substr(0, d.size);
    s.remove_prefix(d.size);
    switch (d.rune) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        // A one-byte U+FFFD is an invalid byte; a real U+FFFD takes three.
        if (!inCharacterRange(d.rune) || (d.rune == utf8::replacement && d.size == 1)) {
          utf8::append(out, utf8::replacement);
        } else {
          out += bytes;
        }
    }
  }
  return out;
}

// "<local", the namespace as a default declaration, then the attributes
// under the names they were read with. An unprefixed "xmlns" attribute is
// left out when the namespace is written, so that it is not declared twice.
std::string startTag(const xmlElement& e) {
  std::string out = "<" + e.XMLName.Local;
  if (!e.XMLName.Space.empty()) out += " xmlns=\"" + escape(e.XMLName.Space) + "\"";
  for (const xmlAttr& a : e.Attrs) {
    if (a.Local.empty()) continue;
    if (a.Prefix.empty() && a.Local == "xmlns" && !e.XMLName.Space.empty()) continue;
    out += " ";
    if (!a.Prefix.empty()) out += a.Prefix + ":";
    out += a.Local + "=\"" + escape(a.Value) + "\"";
  }
  return out + ">";
}

}  // namespace

std::string writePublish(const xmlRoot& doc) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<jsplugins>";
  for (const xmlElement& e : doc.Elements) {
    out += "\n    " + startTag(e) + e.InnerXML + "</" + e.XMLName.Local + ">";
  }
  if (!doc.Elements.empty()) out += "\n";
  return out + "</jsplugins>\n";
}

}  // namespace qpd
