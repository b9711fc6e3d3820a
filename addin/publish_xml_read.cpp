// Reading publish.xml with expat. expat checks well-formedness and UTF-8;
// this file adds what expat does not do by itself: it refuses references to
// entities other than the five predefined ones, stops at the end of the
// document element, cuts each child's inner XML out of the input bytes, and
// decodes attribute values from the start tag as written (expat would turn
// literal tabs and line breaks in them into spaces).

#include <expat.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <memory>

#include "addin/publish_xml.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace qpd {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The character named by the body of "&#...;" ("#65" or "#x41"). expat has
// already refused references to characters that XML cannot hold.
std::optional<uint32_t> charRef(std::string_view ref) {
  ref.remove_prefix(1);
  unsigned base = 10;
  if (!ref.empty() && ref[0] == 'x') {
    base = 16;
    ref.remove_prefix(1);
  }
  if (ref.empty()) return std::nullopt;
  uint32_t r = 0;
  for (const char c : ref) {
    unsigned d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    r = r * base + d;
    if (r > 0x10FFFF) return std::nullopt;
  }
  return r;
}

// An attribute value as written between its quotes: references resolved, a
// CR LF pair or a lone CR read as LF, everything else kept as it is.
std::optional<std::string> decodeValue(std::string_view raw) {
  static const std::map<std::string_view, char> predefined = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c != '&') {
      out += c;
    } else {
      const size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      const std::string_view ref = raw.substr(i + 1, semi - i - 1);
      i = semi;
      if (const auto p = predefined.find(ref); p != predefined.end()) {
        out += p->second;
      } else if (!ref.empty() && ref[0] == '#') {
        const std::optional<uint32_t> r = charRef(ref);
        if (!r) return std::nullopt;
        utf8::append(out, static_cast<char32_t>(*r));
      } else {
        return std::nullopt;  // only the predefined entities are known
      }
    }
  }
  return out;
}

// True when the name part, which expat has found to consist of name
// characters, may also stand alone as a name: it does not begin with a
// character that XML allows only after the first place.
bool startsName(std::string_view part) {
  const char32_t r = utf8::decode(part).rune;
  return !(r == '-' || r == '.' || (r >= '0' && r <= '9') || r == 0xB7 ||
           (r >= 0x300 && r <= 0x36F) || r == 0x203F || r == 0x2040);
}

// "p:local" as prefix and local name. A name without exactly one inner colon,
// or whose local part could not stand as a name of its own, is all local name.
std::pair<std::string, std::string> splitName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size() ||
      name.find(':', colon + 1) != std::string_view::npos || !startsName(name.substr(colon + 1))) {
    return {"", std::string(name)};
  }
  return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

// The attributes of a start tag exactly as it stands in the input, which
// expat has already found well-formed: "<name a='v' b="w">" or ".../>".
std::optional<std::vector<xmlAttr>> startTagAttrs(std::string_view tag) {
  std::vector<xmlAttr> attrs;
  size_t i = 1;
  while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
  while (true) {
    while (i < tag.size() && isSpace(tag[i])) ++i;
    if (i >= tag.size()) return std::nullopt;
    if (tag[i] == '>' || tag[i] == '/') return attrs;
    const size_t nameStart = i;
    while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '=') ++i;
    const std::string_view name = tag.substr(nameStart, i - nameStart);
    while (i < tag.size() && isSpace(tag[i])) ++i;
    if (i + 1 >= tag.size() || tag[i] != '=') return std::nullopt;
    ++i;
    while (i < tag.size() && isSpace(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
    const size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::optional<std::string> value = decodeValue(tag.substr(i + 1, close - i - 1));
    if (!value) return std::nullopt;
    auto [prefix, local] = splitName(name);
    attrs.push_back({std::move(prefix), std::move(local), std::move(*value)});
    i = close + 1;
  }
}

// Namespace declarations in scope: prefix -> namespace, "" for the default.
using Namespaces = std::map<std::string, std::string>;

void declare(Namespaces& ns, const std::vector<xmlAttr>& attrs) {
  for (const xmlAttr& a : attrs) {
    if (a.Prefix == "xmlns") {
      ns[a.Local] = a.Value;
    } else if (a.Prefix.empty() && a.Local == "xmlns") {
      ns[""] = a.Value;
    }
  }
}

// The element's namespace: the one its prefix (or, without a prefix, the
// default declaration) is bound to; a prefix bound nowhere stands for itself.
xmlName resolve(std::string_view qname, const Namespaces& ns) {
  auto [prefix, local] = splitName(qname);
  if (prefix == "xml") return {std::string(kXmlNamespace), std::move(local)};
  if (prefix == "xmlns") return {std::move(prefix), std::move(local)};
  const auto it = ns.find(prefix);
  if (it != ns.end()) return {it->second, std::move(local)};
  return {std::move(prefix), std::move(local)};
}

struct Reader {
  XML_Parser parser = nullptr;
  std::string_view input;
  xmlRoot doc;
  Namespaces rootNamespaces;
  int depth = 0;
  size_t innerStart = 0;  // where the open child's content begins
  bool failed = false;
  bool rootClosed = false;

  void fail() {
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }

  // Where the event expat is reporting stands in the input, as offset and
  // length; nothing if expat's count falls outside it.
  std::optional<std::pair<size_t, size_t>> event() const {
    const XML_Index index = XML_GetCurrentByteIndex(parser);
    const int count = XML_GetCurrentByteCount(parser);
    if (index < 0 || count < 0 || static_cast<size_t>(index) > input.size() ||
        static_cast<size_t>(count) > input.size() - static_cast<size_t>(index)) {
      return std::nullopt;
    }
    return std::make_pair(static_cast<size_t>(index), static_cast<size_t>(count));
  }

  void start(const char* name) {
    if (failed) return;
    const int level = depth++;
    if (level > 1) return;  // deeper elements live on in their parent's inner XML
    const auto at = event();
    if (!at) return fail();
    std::optional<std::vector<xmlAttr>> attrs = startTagAttrs(input.substr(at->first, at->second));
    if (!attrs) return fail();
    if (level == 0) {
      if (splitName(name).second != "jsplugins") return fail();
      declare(rootNamespaces, *attrs);
      return;
    }
    Namespaces ns = rootNamespaces;
    declare(ns, *attrs);
    doc.Elements.push_back({resolve(name, ns), std::move(*attrs), {}});
    innerStart = at->first + at->second;
  }

  // expat still reports the end of an empty-element tag whose start failed.
  void end() {
    if (failed) return;
    const int level = --depth;
    if (level == 1) {
      // For an empty-element tag expat reports the end at the tag's end, so
      // the inner XML comes out empty.
      const auto at = event();
      if (!at || at->first < innerStart) return fail();
      doc.Elements.back().InnerXML = std::string(input.substr(innerStart, at->first - innerStart));
    } else if (level == 0) {
      rootClosed = true;  // whatever follows the document element is not read
      XML_StopParser(parser, XML_FALSE);
    }
  }
};

Reader& self(void* data) {
  return *static_cast<Reader*>(data);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
  self(data).start(name);
}
void XMLCALL onEnd(void* data, const XML_Char*) {
  self(data).end();
}

void XMLCALL onXmlDecl(void* data, const XML_Char* version, const XML_Char* encoding, int) {
  const bool versionOk = version == nullptr || std::strcmp(version, "1.0") == 0;
  const bool encodingOk = encoding == nullptr || text::toLowerAscii(encoding) == "utf-8";
  if (!versionOk || !encodingOk) self(data).fail();
}

// Called instead of expanding a reference to an entity that a document type
// declaration defined, or that nothing defined: both are errors here.
void XMLCALL onSkippedEntity(void* data, const XML_Char*, int isParameterEntity) {
  if (!isParameterEntity) self(data).fail();
}

int XMLCALL onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                             const XML_Char*) {
  return XML_STATUS_ERROR;
}

// Setting a default handler keeps expat from expanding internal entities in
// content; everything it receives is skipped.
void XMLCALL onDefault(void*, const XML_Char*, int) {}

// The target of a processing instruction that starts `rest`, or "" when
// the name is cut off.
std::string_view instructionTarget(std::string_view rest) {
  size_t n = 2;
  while (n < rest.size() && !isSpace(rest[n]) && rest[n] != '?') ++n;
  return n < rest.size() ? rest.substr(2, n - 2) : std::string_view{};
}

bool isReservedXmlName(std::string_view name) {
  return name.size() == 3 && std::tolower(static_cast<unsigned char>(name[0])) == 'x' &&
         std::tolower(static_cast<unsigned char>(name[1])) == 'm' &&
         std::tolower(static_cast<unsigned char>(name[2])) == 'l';
}

// What comes before the document element is skipped by this format, text
// included, which an XML parser would refuse. So the parser is given the
// XML declaration, when there is one, followed directly by the document
// element and what follows it. The skipped markup must still be well formed
// where it decides how the file reads: one declaration at most, and comments
// without "--". Nothing is returned when no element starts or the skipped
// part is malformed.
std::optional<std::string> withoutProlog(std::string_view bytes) {
  std::string_view declaration;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = bytes.substr(i);
    size_t end = std::string_view::npos;
    if (rest.starts_with("<?")) {
      end = rest.find("?>");
      if (end != std::string_view::npos) {
        end += 2;
        const std::string_view target = instructionTarget(rest);
        if (isReservedXmlName(target)) {
          // A second declaration, or one spelled in capitals, is malformed;
          // it must not slip past the check of the version and encoding.
          if (target != "xml" || !declaration.empty()) return std::nullopt;
          declaration = rest.substr(0, end);
        }
      }
    } else if (rest.starts_with("<!--")) {
      end = rest.find("--", 4);
      if (end == std::string_view::npos || !rest.substr(end).starts_with("-->")) {
        return std::nullopt;
      }
      end += 3;
    } else if (rest.starts_with("<!DOCTYPE")) {
      // The internal subset in brackets may hold ">" of its own.
      int depth = 0;
      char quote = 0;
      for (size_t j = 9; j < rest.size(); ++j) {
        const char c = rest[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          end = j + 1;
          break;
        }
      }
    } else {
      const unsigned char next = rest.size() > 1 ? static_cast<unsigned char>(rest[1]) : 0;
      const bool startsName = std::isalpha(next) || next == '_' || next == ':' || next >= 0x80;
      // Skipped text is still text of a UTF-8 document.
      if (!startsName || !utf8::valid(bytes.substr(0, i))) return std::nullopt;
      return std::string(declaration) + std::string(rest);
    }
    if (end == std::string_view::npos) return std::nullopt;
    i += end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<xmlRoot> readPublish(std::string_view bytes) {
  // expat counts in int; no real publish.xml comes near that size.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const std::optional<std::string> document = withoutProlog(bytes);
  if (!document) return std::nullopt;
  // Naming UTF-8 here makes expat ignore the declared encoding, which is
  // checked separately.
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!parser) return std::nullopt;
  Reader reader;
  reader.parser = parser.get();
  reader.input = *document;
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetXmlDeclHandler(parser.get(), onXmlDecl);
  XML_SetDefaultHandler(parser.get(), onDefault);
  XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
  XML_SetExternalEntityRefHandler(parser.get(), onExternalEntity);
  // Stopping at the end of the document element makes expat report an abort,
  // so the outcome is told by the reader's own state.
  (void)XML_Parse(parser.get(), document->data(), static_cast<int>(document->size()), XML_TRUE);
  if (reader.failed || !reader.rootClosed) return std::nullopt;
  return std::move(reader.doc);
}

}  // namespace qpd
