/*
 * Builds the format by walking neighbouring pairs of indexes: the characters between two become
 * literal text, and an index inside the list becomes a placeholder.
 */
#include "formats/containers/richtext/ListLevelFormat.h"

namespace {

void AppendLiteral(std::u16string& out, std::u16string_view text, int from, int to) {
  for (int i = from + 1; i < to && i < int(text.size()); ++i) {
    if (i < 0) continue;
    out.push_back(text[size_t(i)]);
    if (text[size_t(i)] == u'%') out.push_back(u'%');
  }
}

}  // namespace

std::u16string BuildListLevelDisplayFormat(const std::vector<int>& placeholderIndexes, std::u16string_view numberText) {
  std::vector<int> indexes;
  for (size_t i = 0; i < placeholderIndexes.size(); ++i) {
    const int index = placeholderIndexes[i];
    const bool last = i + 1 == placeholderIndexes.size();
    // Inner indexes subscript the text later, so they must be in range; the outer two only bound
    // literal text, which AppendLiteral clamps.
    if (i == 0 || last || (index > 0 && index < int(numberText.size()))) indexes.push_back(index);
  }
  std::u16string out;
  if (indexes.size() < 2) return out;
  AppendLiteral(out, numberText, indexes[0], indexes[1]);
  // Indexes 0, 1, 3 over the characters 3, 0, '.' give "%0:s.".
  for (size_t k = 1; k + 1 < indexes.size(); ++k) {
    out.push_back(u'%');
    for (char c : std::to_string(int(numberText[size_t(indexes[k])]))) out.push_back(char16_t(c));
    out += u":s";
    AppendLiteral(out, numberText, indexes[k], indexes[k + 1]);
  }
  return out;
}
