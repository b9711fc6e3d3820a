// WPS's publish.xml: a document element "jsplugins" whose children are the
// add-in entries. The merge keeps every entry it finds, drops the
// "jspluginonline" entries of the add-in's current and former names and, when
// installing, appends a fresh entry for the add-in. A file that cannot be read
// as such a document is backed up and replaced by a fresh one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qpd {

// An element name: its namespace (empty when none) and its local name.
struct xmlName {
  std::string Space;
  std::string Local;
};

// An attribute as written in the file: its prefix (empty when none), local
// name and decoded value. The prefix is kept so that the attribute is
// written back under the name it was read with.
struct xmlAttr {
  std::string Prefix;
  std::string Local;
  std::string Value;
};

// One child of the document element, held so that it can be written back.
struct xmlElement {
  xmlName XMLName;
  std::vector<xmlAttr> Attrs;
  std::string InnerXML;  // the bytes between start and end tag, as in the file
};

struct xmlRoot {
  xmlName XMLName{"", "jsplugins"};
  std::vector<xmlElement> Elements;
};

// Reads the document (the bytes after any byte-order mark). Nothing when the
// bytes are not well-formed UTF-8 XML 1.0, use an entity other than the five
// predefined ones, or the document element's local name is not "jsplugins".
std::optional<xmlRoot> readPublish(std::string_view bytes);

// The file's text in the fixed layout: declaration line, one child per line
// indented by four spaces, attribute values escaped, no empty-element tags.
std::string writePublish(const xmlRoot& doc);

// The value of the first attribute with the given local name (its prefix is
// not looked at); empty when there is none.
std::string attr(const xmlElement& element, std::string_view local);

// Rewrites the publish.xml at path as described above. A missing file is
// success without a write when removing, and an empty start when installing.
// url, version and enable are not used when removing.
Error mergePublish(const std::string& path, const std::string& name, const std::string& url,
                   const std::string& version, bool remove, const std::string& enable,
                   const std::vector<std::string>& legacy);

}  // namespace qpd
