/*
 * Decodes one UTF-8 sequence at a time and encodes code points back, and builds the UTF-16
 * conversions and the validity check on those two steps. Every conversion walks its input with
 * decode, so all of them treat bad input the same way: an invalid sequence yields U+FFFD and
 * consumes one byte, and the next call starts at the following byte.
 */
#include "platform/utf8.h"

namespace qpd::utf8 {

namespace {

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

bool isSurrogate(char32_t r) {
  return r >= 0xD800 && r <= 0xDFFF;
}

}  // namespace

Decoded decode(std::string_view s) {
  if (s.empty()) return {replacement, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t size;
  char32_t r;
  char32_t min;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above only
  // values past U+10FFFF, so they fall to the else branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {replacement, 1};
  }
  if (s.size() < size) return {replacement, 1};
  for (size_t i = 1; i < size; i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return {replacement, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // These range checks run after all the continuation bytes are read. For example, 0xE0 0x80 0x80
  // builds to 0, below the 0x800 minimum, and is rejected with size 1.
  if (r < min || r > 0x10FFFF || isSurrogate(r)) return {replacement, 1};
  return {r, size};
}

void append(std::string& out, char32_t r) {
  if (r > 0x10FFFF || isSurrogate(r)) r = replacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Decoded d = decode(utf8);
    utf8.remove_prefix(d.size);
    if (d.rune < 0x10000) {
      out.push_back(static_cast<char16_t>(d.rune));
    } else {
      // Splits the 20 bits left after subtracting 0x10000. For U+1F600, v is 0xF600, which gives
      // 0xD83D and then 0xDE00.
      const char32_t v = d.rune - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string fromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); i++) {
    char32_t r = utf16[i];
    // A high surrogate is combined only with a low one right after it; any other unit goes to
    // append on its own.
    if (r >= 0xD800 && r <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      r = 0x10000 + ((r - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      i++;
    }
    append(out, r);  // a lone surrogate becomes U+FFFD here
  }
  return out;
}

#ifdef _WIN32
// wchar_t is 16 bits wide on Windows, so the UTF-16 units carry over one to one.
std::wstring toWide(std::string_view utf8) {
  const std::u16string u = toUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string fromWide(std::wstring_view wide) {
  const std::u16string u(wide.begin(), wide.end());
  return fromUtf16(u);
}
#endif

bool valid(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode(text);
    // A literal U+FFFD decodes with size 3 and still counts as valid; only size 1 marks a bad
    // byte.
    if (d.rune == replacement && d.size == 1) return false;
    text.remove_prefix(d.size);
  }
  return true;
}

}  // namespace qpd::utf8
