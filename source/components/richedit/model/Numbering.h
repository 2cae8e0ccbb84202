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

// The number text of a paragraph of a list level for the given counters.
std::u16string FormatListText(const DocumentModel& model, const Paragraph& paragraph,
                              const std::vector<int32_t>& counters);

}  // namespace richedit
