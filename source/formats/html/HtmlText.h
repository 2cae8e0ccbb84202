// Character classes and string helpers shared by the HTML tokenizer and the
// CSS parsers: letters and white space as the tokenizer defines them, simple
// Unicode upper- and lower-casing, trimming and splitting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/common/AsciiCase.h"

namespace html {

// ASCII A-Z, a-z, or a character of category Lu, Ll, Lt, Lm or Lo.
bool IsLetter(char16_t c);
// TAB, LF, VT, FF, CR, space, U+0085, U+00A0, or category Zs, Zl or Zp.
bool IsWhiteSpace(char16_t c);
// NUL, TAB, LF and CR: the characters that white-space collapsing treats as line breaks.
inline bool IsLineBreakLike(char16_t c) { return c == 0 || c == u'\t' || c == u'\n' || c == u'\r'; }

char16_t UpperCharSlow(char16_t c);
char16_t LowerCharSlow(char16_t c);
inline char16_t UpperChar(char16_t c) {
  if (c < 0x80) return AsciiUpper(c);
  return UpperCharSlow(c);
}
inline char16_t LowerChar(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
  return LowerCharSlow(c);
}
std::u16string UpperCase(std::u16string_view text);
std::u16string LowerCase(std::u16string_view text);
// ASCII-only case folding for comparisons with ASCII keywords.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix);

// Removes the characters up to U+0020 at both ends.
std::u16string_view Trim(std::u16string_view text);
// Removes the characters of the set at both ends.
std::u16string_view TrimChars(std::u16string_view text, std::u16string_view set);
// Every occurrence of what replaced by with, in one pass from the left.
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view what, std::u16string_view with);

// Collapses runs of white space (see the tokenizer); returns the text
// unchanged when it has no line-break-like character and no two spaces in a row.
std::u16string CollapseWhiteSpace(std::u16string_view text);
bool NeedsCollapse(std::u16string_view text);
// Every run of space and line-break-like characters as one space.
std::u16string CollapseRuns(std::u16string_view text);

std::u16string FromAscii(std::string_view text);
std::string ToUtf8(std::u16string_view text);

}  // namespace html
