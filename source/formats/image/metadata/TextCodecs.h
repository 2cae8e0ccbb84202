// Conversions between the 8-bit texts of image metadata (Windows-1252, the
// system code page) and UTF-8 / UTF-16.
#pragma once

#include <string>

std::string Windows1252ToUtf8(const std::string& bytes);
std::string Utf8ToWindows1252(const std::string& utf8);  // '?' for what 1252 lacks
std::u16string Utf8ToUtf16(const std::string& utf8);
std::string Utf16ToUtf8(const std::u16string& text);
// Removes leading and trailing blanks (space, tab, CR, LF).
std::string TrimText(const std::string& text);
