// Reading JSON text without turning it into values: a strict check of the
// whole text, then the members of an object as decoded keys with the raw text
// of their values, so that values can be written back as they were spelled.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qpd::json {

// The deepest nesting of arrays and objects that isJson accepts. The checking
// parser recurses once per level, so this bound keeps deep input from
// exhausting the stack; the scanners below iterate and have no such limit.
inline constexpr std::size_t maxDepth = 1000;

// True when the text is exactly one JSON value with nothing but white space
// around it: standard JSON only, valid UTF-8 (no byte-order mark, no unpaired
// surrogate escapes), nested at most maxDepth levels.
bool isJson(std::string_view text);

struct Member {
  std::string key;         // escape sequences decoded
  std::string_view value;  // the value's raw text, without surrounding white space
};

// The functions below take text that passed isJson, or a value taken from such
// text; they do not check it again.

// The members of an object in the order of the text; null gives no members and
// any other kind of value gives nothing.
std::optional<std::vector<Member>> members(std::string_view value);

// The decoded text of a string value; nothing for any other kind of value.
std::optional<std::string> stringValue(std::string_view value);

// JSON's white space: blank, tab, line feed and carriage return.
inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The position just past the string token whose opening quote is at pos.
std::size_t stringEnd(std::string_view text, std::size_t pos);

}  // namespace qpd::json
