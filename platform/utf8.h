// UTF-8 <-> UTF-16 conversion for the Windows APIs, as pure functions so that
// both directions are tested on every platform. Invalid input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qpd::utf8 {

std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

#ifdef _WIN32
std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);
#endif

// True when every byte sequence in the text is valid UTF-8.
bool valid(std::string_view text);

}  // namespace qpd::utf8
