// List numbers: counters per abstract list within one piece table, and the
// number text of a paragraph from its level's display format ("%0:s.").
#pragma once

#include "components/richedit/model/DocumentModel.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace richedit {

// One number in a numbering format (Decimal, DecimalZero, Roman, Letter,
// Ordinal, Bullet, None; other formats give decimal digits).
std::u16string FormatNumber(int32_t value, NumberingFormat format);

// Counters of one abstract list, outermost level first.
class NumberingListCountersCalculator {
 public:
  NumberingListCountersCalculator(const DocumentModel& model, int32_t abstractListIndex);
  std::vector<int32_t> CalculateNextCounters(int32_t numberingListIndex, int32_t levelIndex);

 private:
  const DocumentModel& model_;
  std::array<int32_t, kListLevelCount> counters_{};
  std::array<bool, kListLevelCount> started_{};
  std::set<int32_t> listsSeen_;
};

// The counters of every list met in one piece table.
class NumberingListCounters {
 public:
  explicit NumberingListCounters(const DocumentModel& model) : model_(model) {}
  // Empty when the paragraph belongs to no list.
  std::vector<int32_t> CalculateNextCounters(const Paragraph& paragraph);

 private:
  const DocumentModel& model_;
  std::map<int32_t, NumberingListCountersCalculator> calculators_;
};

// Walks a level's display format ("%0:s.%1:s)"): literal text goes to text
// (a doubled percent sign as one), each placeholder "%N:s" to level(N).
template <class Text, class Level>
void ForEachDisplayFormatPart(std::u16string_view format, Text&& text, Level&& level) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      text(format[i]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      text(u'%');
      ++i;
      continue;
    }
    size_t j = i + 1;
    int32_t n = 0;
    while (j < format.size() && format[j] >= u'0' && format[j] <= u'9' && n < 100) n = n * 10 + (format[j++] - u'0');
    if (j + 1 < format.size() && format[j] == u':' && format[j + 1] == u's' && j > i + 1) {
      level(n);
      i = j + 1;
    } else {
      text(u'%');
    }
  }
}

// The number text of a paragraph of a list level for the given counters.
std::u16string FormatListText(const DocumentModel& model, const Paragraph& paragraph,
                              const std::vector<int32_t>& counters);

// Gives every abstract list and every list instance an id of its own: one
// read without an id (0) or with the id of an earlier list gets the lowest
// positive id no list of its kind holds, so writers that key lists by id
// keep them apart.  Negative ids (lists not to be written) stay.
void AssignUniqueListIds(DocumentModel& model);

}  // namespace richedit
