// The DOC side of a run's character formatting: the values as the sprms set
// them, with toggle bytes (0 off, 1 on, 0x80 as the style, 0x81 the opposite
// of the style) that MergeInto resolves against the base formatting.
#pragma once

#include "components/richedit/model/Properties.h"

#include <cstdint>
#include <string>

class TdxDocCharacterFormattingInfo {
 public:
  static constexpr uint8_t kToggleStyle = 0x80;
  static constexpr uint8_t kToggleInverted = 0x81;

  std::u16string FFontName;
  int32_t FDoubleFontSize = 0;
  uint8_t FFontBold = 0, FFontItalic = 0, FStrike = 0, FDoubleStrike = 0;
  richedit::UnderlineType FFontUnderlineType = richedit::UnderlineType::None;
  uint8_t FAllCaps = 0;
  bool FUnderlineWordsOnly = false, FStrikeoutWordsOnly = false;
  richedit::CharacterScript FScript = richedit::CharacterScript::Normal;
  richedit::Color FForeColor = 0;
  richedit::Color FBackColor = 0x00FFFFFF;
  richedit::Color FUnderlineColor = 0, FStrikeoutColor = 0;
  uint8_t FHidden = 0;
  int32_t FStyleIndex = 10;

  static TdxDocCharacterFormattingInfo CreateDefault();
  // Values of 0 and below raise EInvalidArgument "DoubleFontSize".
  void SetDoubleFontSize(int32_t value);
  bool Equals(const TdxDocCharacterFormattingInfo& other) const;
  TdxDocCharacterFormattingInfo Clone() const { return *this; }
  void CopyFrom(const TdxDocCharacterFormattingInfo& source) { *this = source; }
  bool ContainsInvertedProperties() const;

  // The base with the toggles resolved against it and the other values taken
  // as the record holds them.  The base's use flags are kept.
  richedit::CharacterProperties MergeInto(const richedit::CharacterProperties& base) const;
  static bool ApplyToggle(uint8_t toggle, bool base);
  static richedit::StrikeoutType CalcStrikeoutType(uint8_t strike, uint8_t doubleStrike, richedit::StrikeoutType base);
};
