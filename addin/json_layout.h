// Writing JSON in the layout of rewritten WPS files: every member and element
// on its own line, four spaces per nesting level, ": " after a key, "{}" and
// "[]" for empty containers, no line break at the end. Copied values keep their
// spelling (numbers, literals, escape sequences); only their white space is
// replaced, and "<", ">", "&", U+2028 and U+2029 in their strings are escaped
// so the file is safe to embed in HTML and script.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qpd::json {

// Appends the raw text of a valid JSON value, re-laid out as a value standing
// at the given nesting level (0 for the top level).
void appendValue(std::string& out, std::string_view raw, int level);

// Appends a decoded text as a JSON string: \" \\ \b \t \n \f \r, other
// control characters and "<", ">", "&", U+2028, U+2029 as \u with lower-case
// hex digits, everything else as itself.
void appendString(std::string& out, std::string_view text);

// The text of an object whose members are given in writing order as decoded
// keys and raw JSON values, laid out as a value at the given level.
std::string objectText(const std::vector<std::pair<std::string_view, std::string_view>>& members,
                       int level);

}  // namespace qpd::json
