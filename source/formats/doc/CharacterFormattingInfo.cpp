/*
 * Keeps the character formatting that the sprms build up for a run and turns it into model
 * properties. Toggles stay as raw bytes while commands are applied, because their meaning depends
 * on the style. MergeInto resolves them once the base is known, through ApplyToggle for plain
 * flags and CalcStrikeoutType for the strike pair, and copies the remaining values over the base.
 */
#include "formats/doc/CharacterFormattingInfo.h"

#include "formats/common/Errors.h"

#include <algorithm>

namespace {
// Folds A to Z only, so other letters must match exactly. The size test has to come first, since
// std::equal takes its length from a alone.
bool SameTextIgnoringCase(const std::u16string& a, const std::u16string& b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}
}  // namespace

TdxDocCharacterFormattingInfo TdxDocCharacterFormattingInfo::CreateDefault() {
  TdxDocCharacterFormattingInfo info;
  info.FFontName = u"Times New Roman";
  // The field holds twice the size, so 24 is 12 points.
  info.FDoubleFontSize = 24;
  info.FScript = richedit::CharacterScript::Normal;
  return info;
}

void TdxDocCharacterFormattingInfo::SetDoubleFontSize(int32_t value) {
  if (value <= 0) throw EInvalidArgument("DoubleFontSize");
  FDoubleFontSize = value;
}

bool TdxDocCharacterFormattingInfo::Equals(const TdxDocCharacterFormattingInfo& o) const {
  return SameTextIgnoringCase(FFontName, o.FFontName) && FDoubleFontSize == o.FDoubleFontSize &&
         FFontBold == o.FFontBold && FFontItalic == o.FFontItalic && FStrike == o.FStrike &&
         FDoubleStrike == o.FDoubleStrike && FFontUnderlineType == o.FFontUnderlineType && FAllCaps == o.FAllCaps &&
         FUnderlineWordsOnly == o.FUnderlineWordsOnly && FStrikeoutWordsOnly == o.FStrikeoutWordsOnly &&
         FScript == o.FScript && FForeColor == o.FForeColor && FBackColor == o.FBackColor &&
         FUnderlineColor == o.FUnderlineColor && FStrikeoutColor == o.FStrikeoutColor && FHidden == o.FHidden &&
         FStyleIndex == o.FStyleIndex;
}

bool TdxDocCharacterFormattingInfo::ContainsInvertedProperties() const {
  for (uint8_t toggle : {FAllCaps, FFontBold, FFontItalic, FHidden, FStrike, FDoubleStrike})
    if (toggle == kToggleInverted) return true;
  return false;
}

bool TdxDocCharacterFormattingInfo::ApplyToggle(uint8_t toggle, bool base) {
  switch (toggle) {
    case 1: return true;
    case kToggleStyle: return base;
    case kToggleInverted: return !base;
    // 0 and unknown bytes both count as off.
    default: return false;
  }
}

richedit::StrikeoutType TdxDocCharacterFormattingInfo::CalcStrikeoutType(uint8_t s, uint8_t d,
                                                                         richedit::StrikeoutType base) {
  using richedit::StrikeoutType;
  // Explicit values win over style-dependent ones, and double over single: s = 1 with d = 1 gives
  // Double. An inverted byte sets its strikeout only over a base without one; s = 0x81 over a
  // Single base falls through to None.
  if (d == 1) return StrikeoutType::Double;
  if (s == 1) return StrikeoutType::Single;
  if (s == kToggleStyle || d == kToggleStyle) return base;
  if (d == kToggleInverted && base == StrikeoutType::None) return StrikeoutType::Double;
  if (s == kToggleInverted && base == StrikeoutType::None) return StrikeoutType::Single;
  return StrikeoutType::None;
}

richedit::CharacterProperties TdxDocCharacterFormattingInfo::MergeInto(const richedit::CharacterProperties& base) const {
  // Starting from a copy keeps whatever this record has no value for. FStyleIndex is not carried
  // over.
  richedit::CharacterProperties result = base;
  result.AllCaps = ApplyToggle(FAllCaps, base.AllCaps);
  result.FontBold = ApplyToggle(FFontBold, base.FontBold);
  result.FontItalic = ApplyToggle(FFontItalic, base.FontItalic);
  result.Hidden = ApplyToggle(FHidden, base.Hidden);
  result.FontStrikeoutType = CalcStrikeoutType(FStrike, FDoubleStrike, base.FontStrikeoutType);
  result.FontName = FFontName;
  result.DoubleFontSize = FDoubleFontSize;
  result.FontUnderlineType = FFontUnderlineType;
  result.BackColor = FBackColor;
  result.ForeColor = FForeColor;
  result.UnderlineColor = FUnderlineColor;
  result.StrikeoutColor = FStrikeoutColor;
  result.Script = FScript;
  result.StrikeoutWordsOnly = FStrikeoutWordsOnly;
  result.UnderlineWordsOnly = FUnderlineWordsOnly;
  return result;
}
