// How plain text is cut into lines: CR, LF, CR LF and LF CR each end a line
// (a pair counts once), and a final break adds no empty line.
#pragma once

#include <string_view>

namespace richedit {

// Calls line(view) for every line and paragraph() after every line but the
// last.  An empty text is one empty line.
template <class Line, class Break>
void ForEachLine(std::u16string_view text, Line&& line, Break&& paragraph) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n') continue;
    line(text.substr(start, i - start));
    if (i + 1 < text.size() && (text[i + 1] == u'\r' || text[i + 1] == u'\n') && text[i + 1] != c) ++i;
    if (i + 1 < text.size()) paragraph();
    start = i + 1;
  }
  if (start < text.size() || text.empty() || (text.back() != u'\r' && text.back() != u'\n'))
    line(text.substr(start));
}

}  // namespace richedit
