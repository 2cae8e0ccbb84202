/*
 * Converts text between Windows-1252 bytes, UTF-8 and UTF-16, and trims blanks. UTF-16 is the
 * middle step: the two Windows-1252 functions work unit by unit against one table for the codes
 * 0x80 to 0x9F and leave the UTF-8 side to the two Qt-based functions.
 */
#include "formats/image/metadata/TextCodecs.h"

#include <QString>

namespace {

// Windows-1252 0x80..0x9F; 0 where the code page has no character.
const char16_t kHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                            0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

}  // namespace

std::string Windows1252ToUtf8(const std::string& bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) {
    char16_t u = c;
    // A byte without a table entry keeps its value: 0x80 becomes U+20AC, while 0x81 stays U+0081.
    if (c >= 0x80 && c < 0xA0) u = kHigh[c - 0x80] ? kHigh[c - 0x80] : u;
    text.push_back(u);
  }
  return Utf16ToUtf8(text);
}

std::string Utf8ToWindows1252(const std::string& utf8) {
  std::u16string text = Utf8ToUtf16(utf8);
  std::string out;
  out.reserve(text.size());
  // A character beyond U+FFFF is two units here and so gives two '?'.
  for (char16_t u : text) {
    if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
      out.push_back(char(u));
      continue;
    }
    char c = '?';
    for (int i = 0; i < 32; ++i)
      if (kHigh[i] == u) c = char(0x80 + i);
    out.push_back(c);
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toStdU16String();
}

std::string Utf16ToUtf8(const std::u16string& text) { return QString::fromStdU16String(text).toUtf8().toStdString(); }

std::string TrimText(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}
