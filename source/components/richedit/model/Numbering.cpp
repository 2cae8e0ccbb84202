/*
 * Computes the number text of list paragraphs. NumberingListCounters finds the calculator of the
 * paragraph's abstract list and advances it; the counters it returns go to FormatListText, which
 * fills the level's display format by way of FormatNumber. An advance changes the counters that
 * later paragraphs build on, so paragraphs have to be passed once each and in document order.
 * Apart from that, AssignUniqueListIds settles the ids of both kinds of list.
 */
#include "components/richedit/model/Numbering.h"

#include "formats/common/AsciiCase.h"

namespace richedit {

namespace {

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string Roman(int32_t value, bool upper) {
  // The digit table covers 1 to 3999; other values fall back to decimal.
  if (value <= 0 || value >= 4000) return Ascii(std::to_string(value));
  static const int values[] = {1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1};
  static const char* const digits[] = {"m", "cm", "d", "cd", "c", "xc", "l", "xl", "x", "ix", "v", "iv", "i"};
  std::string out;
  // Takes the largest value that still fits; with pairs such as cm in the table, 1994 becomes m,
  // cm, xc, iv.
  for (int i = 0; i < 13; ++i)
    while (value >= values[i]) {
      out += digits[i];
      value -= values[i];
    }
  if (upper)
    out = AsciiUpperCase(std::move(out));
  return Ascii(out);
}

// a..z, then aa..zz, aaa..: the letter repeats (value - 1) / 26 + 1 times.
std::u16string Letters(int32_t value, bool upper) {
  if (value <= 0) return Ascii(std::to_string(value));
  // 28 gives 27 % 26 = 1, the letter b, repeated 27 / 26 + 1 = 2 times: bb.
  const char16_t letter = char16_t((upper ? u'A' : u'a') + (value - 1) % 26);
  return std::u16string(size_t((value - 1) / 26 + 1) % 1000, letter);
}

std::u16string Ordinal(int32_t value) {
  const int32_t tens = value % 100;
  const char* suffix = "th";
  // 11 to 13 keep "th" after hundreds too: 112th, but 122nd.
  if (tens < 11 || tens > 13) {
    if (value % 10 == 1) suffix = "st";
    else if (value % 10 == 2) suffix = "nd";
    else if (value % 10 == 3) suffix = "rd";
  }
  return Ascii(std::to_string(value) + suffix);
}

}  // namespace

std::u16string FormatNumber(int32_t value, NumberingFormat format) {
  switch (format) {
    case NumberingFormat::DecimalZero: return std::u16string(value >= 0 && value < 10 ? u"0" : u"") + Ascii(std::to_string(value));
    case NumberingFormat::UpperRoman: return Roman(value, true);
    case NumberingFormat::LowerRoman: return Roman(value, false);
    case NumberingFormat::UpperLetter: return Letters(value, true);
    case NumberingFormat::LowerLetter: return Letters(value, false);
    case NumberingFormat::Ordinal: return Ordinal(value);
    case NumberingFormat::None:
    case NumberingFormat::Bullet: return u"";
    default: return Ascii(std::to_string(value));
  }
}

std::u16string SectionFootNote::FormatCounterValue(int32_t value) const { return FormatNumber(value, Format); }

NumberingListCountersCalculator::NumberingListCountersCalculator(const DocumentModel& model, int32_t)
    : model_(model) {}

std::vector<int32_t> NumberingListCountersCalculator::CalculateNextCounters(int32_t listIndex, int32_t level) {
  // The first list met needs no restart, since no level has started yet.
  if (listsSeen_.insert(listIndex).second && listsSeen_.size() > 1) {
    // A list instance met for the first time restarts the levels it overrides.
    const NumberingList& list = model_.NumberingLists[size_t(listIndex)];
    for (int l = 0; l < kListLevelCount; ++l)
      if (list.Levels[size_t(l)].OverrideStart) started_[size_t(l)] = false;
  }
  if (started_[size_t(level)])
    ++counters_[size_t(level)];
  else {
    counters_[size_t(level)] = model_.GetListLevelStart(listIndex, level);
    started_[size_t(level)] = true;
  }
  // A number on this level makes the deeper ones start over: after 1, 1.1, 1.2 and 2 comes 2.1,
  // not 2.3.
  for (int l = level + 1; l < kListLevelCount; ++l)
    if (!model_.GetListLevel(listIndex, l).ListLevelProperties.SuppressRestart) started_[size_t(l)] = false;
  std::vector<int32_t> result(size_t(level) + 1);
  for (int l = 0; l <= level; ++l) {
    // A skipped outer level counts as used: if the first paragraph is on level 1 and levels start
    // at 1, level 0 reads 1 and its own next paragraph gets 2.
    if (!started_[size_t(l)]) {
      counters_[size_t(l)] = model_.GetListLevelStart(listIndex, l);
      started_[size_t(l)] = true;
    }
    result[size_t(l)] = counters_[size_t(l)];
  }
  return result;
}

std::vector<int32_t> NumberingListCounters::CalculateNextCounters(const Paragraph& paragraph) {
  const int32_t list = paragraph.NumberingListIndex;
  if (list < 0 || list >= int32_t(model_.NumberingLists.size())) return {};
  const int32_t abstract = model_.NumberingLists[size_t(list)].AbstractNumberingListIndex;
  if (abstract < 0 || abstract >= int32_t(model_.AbstractNumberingLists.size())) return {};
  // Keyed by abstract list, so list instances sharing one continue the same count; try_emplace
  // keeps a calculator that already exists.
  auto it = calculators_.try_emplace(abstract, model_, abstract).first;
  return it->second.CalculateNextCounters(list, paragraph.ListLevelIndex);
}

std::u16string FormatListText(const DocumentModel& model, const Paragraph& paragraph,
                              const std::vector<int32_t>& counters) {
  if (!paragraph.IsInList() || counters.empty()) return u"";
  const ListLevelProperties& props =
      model.GetListLevel(paragraph.NumberingListIndex, paragraph.ListLevelIndex).ListLevelProperties;
  std::u16string out;
  // Decimal counters 2 and 3 turn "%0:s.%1:s)" into "2.3)"; a placeholder deeper than the
  // paragraph's level adds nothing.
  ForEachDisplayFormatPart(
      props.DisplayFormatString, [&](char16_t c) { out += c; },
      [&](int32_t level) {
        // "%N:s": the counter of level N.
        if (level >= int32_t(counters.size())) return;
        NumberingFormat f = model.GetListLevel(paragraph.NumberingListIndex, level).ListLevelProperties.Format;
        // An outer II then reads 2, while the paragraph's own level keeps its format.
        if (props.ConvertPreviousLevelNumberingToDecimal && level < paragraph.ListLevelIndex) f = NumberingFormat::Decimal;
        out += FormatNumber(counters[size_t(level)], f);
      });
  return out;
}

namespace {

template <class List>
void AssignUniqueIds(std::vector<List>& lists) {
  std::set<int32_t> used;
  std::vector<List*> missing;
  // The first holder of a positive id keeps it: ids 3, 0, 3, 1 become 3, 2, 4, 1.
  for (List& list : lists)
    if (list.Id == 0 || (list.Id > 0 && !used.insert(list.Id).second)) missing.push_back(&list);
  int32_t next = 1;
  for (List* list : missing) {
    while (used.count(next)) ++next;
    list->Id = next;
    used.insert(next);
  }
}

}  // namespace

void AssignUniqueListIds(DocumentModel& model) {
  AssignUniqueIds(model.AbstractNumberingLists);
  AssignUniqueIds(model.NumberingLists);
}

}  // namespace richedit
