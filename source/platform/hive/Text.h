// Text helpers of the COM layer: UTF-8 and UTF-16 conversions, the case
// folding of key and value names, and whitespace as the hive files use it.
// The 8-bit side of the "A" calls is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ktv::hive {

// Strict: false on any invalid UTF-8 (overlong forms, surrogates, values
// above U+10FFFF, cut sequences).  One leading U+FEFF is dropped.
bool DecodeUtf8Strict(std::string_view bytes, std::u16string* out);

// Lenient: each invalid byte becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view bytes);

// A surrogate that is not part of a pair becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Simple case folding of one character, so that names match in any case.
uint32_t FoldCodePoint(uint32_t c);

// Unicode separators, tab to carriage return and U+0085.
bool IsSpace(char16_t c);
std::u16string_view Trimmed(std::u16string_view text);

// The longest prefix of at most maxChars characters (code points), or of at
// most maxBytes bytes, that ends on a whole UTF-8 character.
std::string_view CutToChars(std::string_view text, size_t maxChars);
std::string_view CutToBytes(std::string_view text, size_t maxBytes);

}  // namespace ktv::hive
