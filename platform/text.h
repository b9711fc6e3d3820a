// Small text rules used across the program.
#pragma once

#include <string>
#include <string_view>

namespace qpd::text {

// Removes Unicode white space (space, tab, line breaks, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view trimSpace(std::string_view s);

// A double-quoted text with backslash escapes, as Go's %q prints it:
// printable characters as they are, \a \b \f \n \r \t \v \\ \", other
// control characters as \xNN or \uNNNN, invalid UTF-8 bytes as \xNN.
std::string quote(std::string_view s);

std::string toLowerAscii(std::string_view s);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space:
// the characters that quote() leaves as they are.
bool isPrint(char32_t r);

}  // namespace qpd::text
