// Text helpers of the DOCX writer: decimal and hexadecimal numbers, "%g"
// numbers with a full stop whatever the locale, and text cut down to the
// characters XML allows.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

inline std::u16string IntText(int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::u16string(buffer, end);
}

// Upper-case hexadecimal, zero-padded to digits.
inline std::u16string HexDigits(uint32_t value, int digits) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out(size_t(digits), u'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[size_t(i)] = kHex[value & 0xF];
  return out;
}

// The general format with at most 15 significant digits ("72.5", "1e+20").
inline std::u16string GeneralText(double value) {
  char buffer[40];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15).ptr;
  return std::u16string(buffer, end);
}

// The text without control characters, U+FFFE, U+FFFF and unpaired
// surrogates; the text itself when it holds none (kept stays empty).
inline std::u16string_view WithoutInvalidXmlChars(std::u16string_view text, std::u16string& kept) {
  auto valid = [&](size_t i, size_t& width) {
    const char16_t c = text[i];
    width = 1;
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        width = 2;
        return true;
      }
      return false;
    }
    return !(c >= 0xDC00 && c <= 0xDFFF);
  };
  size_t i = 0, width = 1;
  while (i < text.size() && valid(i, width)) i += width;
  if (i == text.size()) return text;
  kept.assign(text.substr(0, i));
  for (; i < text.size(); i += width)
    if (valid(i, width)) kept.append(text.substr(i, width));
  return kept;
}
