/*
 * Classifies, case-maps, trims and collapses UTF-16 text one code unit at a time, so the two
 * halves of a surrogate pair are handled separately. The classifiers settle ASCII with plain
 * comparisons and ask ICU about other characters. CollapseWhiteSpace scans with NeedsCollapse
 * first and rebuilds the text through CollapseRuns only when there is something to fold. Trim and
 * TrimChars return views into the caller's text, which must outlive them.
 */
#include "formats/html/HtmlText.h"

#include "formats/common/Utf8.h"

#include <unicode/uchar.h>

namespace html {

bool IsLetter(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  // Half of a surrogate pair has category Cs, so a letter beyond U+FFFF does not count as a
  // letter.
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool IsWhiteSpace(char16_t c) {
  if (c < 0x80) return c == u' ' || (c >= u'\t' && c <= u'\r');
  // U+0085 is a control character by category, so the switch below would miss it.
  if (c == 0x85 || c == 0xA0) return true;
  switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

char16_t UpperCharSlow(char16_t c) {
  const UChar32 u = u_toupper(c);
  // A result that needs two code units leaves c as it is, which keeps the text length fixed for
  // UpperCase.
  return u > 0xFFFF ? c : char16_t(u);
}

char16_t LowerCharSlow(char16_t c) {
  const UChar32 u = u_tolower(c);
  return u > 0xFFFF ? c : char16_t(u);
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpperChar(c);
  return out;
}

std::u16string LowerCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = LowerChar(c);
  return out;
}

namespace {
// Leaves non-ASCII characters alone, so the Kelvin sign U+212A does not equal "k".
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
}  // namespace

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::u16string_view Trim(std::u16string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  return text.substr(begin, end - begin);
}

std::u16string_view TrimChars(std::u16string_view text, std::u16string_view set) {
  size_t begin = 0, end = text.size();
  while (begin < end && set.find(text[begin]) != std::u16string_view::npos) ++begin;
  while (end > begin && set.find(text[end - 1]) != std::u16string_view::npos) --end;
  return text.substr(begin, end - begin);
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view what, std::u16string_view with) {
  std::u16string out;
  out.reserve(text.size());
  size_t start = 0;
  for (;;) {
    // An empty search text would match at the same place forever, so it counts as not found and
    // the text comes back unchanged.
    const size_t at = what.empty() ? std::u16string_view::npos : text.find(what, start);
    if (at == std::u16string_view::npos) {
      out.append(text.substr(start));
      return out;
    }
    out.append(text.substr(start, at - start));
    out.append(with);
    // Inserted text is not searched again: replacing "aa" by "b" in "aaa" gives "ba".
    start = at + what.size();
  }
}

namespace {
bool IsCollapsible(char16_t c) { return c == u' ' || IsLineBreakLike(c); }
}  // namespace

bool NeedsCollapse(std::u16string_view text) {
  bool space = false;
  for (char16_t c : text) {
    // Even a single tab or line break needs work, because it has to become a space.
    if (IsLineBreakLike(c)) return true;
    if (c == u' ') {
      if (space) return true;
      space = true;
    } else {
      space = false;
    }
  }
  return false;
}

std::u16string CollapseWhiteSpace(std::u16string_view text) {
  if (!NeedsCollapse(text)) return std::u16string(text);
  return CollapseRuns(text);
}

std::u16string CollapseRuns(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (IsCollapsible(text[i])) {
      out.push_back(u' ');
      while (i < text.size() && IsCollapsible(text[i])) ++i;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::u16string FromAscii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string ToUtf8(std::u16string_view text) { return dxUtf16ToUtf8(text); }

}  // namespace html
