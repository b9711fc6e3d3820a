// UTF-8 <-> UTF-16 conversion for the Windows APIs, as pure functions so that
// both directions are tested on every platform. Invalid input becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qpd::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

// The first character of s and the number of bytes it takes. An invalid or
// truncated sequence, an encoded surrogate or an overlong form yields
// U+FFFD with size 1; empty input yields U+FFFD with size 0.
struct Decoded {
  char32_t rune;
  size_t size;
};
Decoded decode(std::string_view s);

// Appends the UTF-8 form of r; surrogates and values past U+10FFFF become U+FFFD.
void append(std::string& out, char32_t r);

std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

#ifdef _WIN32
std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);
#endif

// True when every byte sequence in the text is valid UTF-8.
bool valid(std::string_view text);

}  // namespace qpd::utf8
