// The list tables of the table stream: list definitions (PlfLst: one LSTF
// per list with one or nine LVL levels) and list overrides (PlfLfo: one LFO
// per list instance with its LFOLVL level overrides), and the conversion
// between a level's number text and the model's display format.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class TdxDocListLevelProperties {
 public:
  static constexpr size_t kSize = 28;
  int32_t FStart = 0;
  richedit::NumberingFormat FNumberingFormat = richedit::NumberingFormat::Decimal;
  bool FBulletedList = false;
  richedit::ListNumberAlignment FAlignment = richedit::ListNumberAlignment::Left;
  bool FConvertPreviousLevelNumberingToDecimal = false, FRestartAfterLevelLimit = false, FLegacy = false;
  uint8_t FFormatFlags = 0;  // bits 2-7 of the alignment byte
  std::array<uint8_t, 9> FPlaceholderIndices{};
  char16_t FSeparator = u'\t';
  int32_t FLegacySpace = 0, FLegacyIndent = 0;
  uint8_t FCharacterUPXSize = 0, FParagraphUPXSize = 0, FRestartLevelLimit = 0, FHtmlCompatibility = 0;

  static TdxDocListLevelProperties FromStream(ByteReader& reader);
  void Write(ByteWriter& writer) const;
  static char16_t CalcSeparator(uint8_t code);
  static uint8_t CalcSeparatorCode(char16_t separator);
};

class TdxDocListLevel {
 public:
  TdxDocListLevelProperties FListLevelProperties;
  std::vector<uint8_t> FParagraphUPX, FCharacterUPX;
  // The number text with one space in front, so that position k of the
  // file's text is index k here; placeholders are the codes 0-8.
  std::u16string FDisplayTextPlaceHolder;

  static std::unique_ptr<TdxDocListLevel> FromStream(ByteReader& reader);
  void Write(ByteWriter& writer) const;
  // "%0:s." and the like; placeholder indexes beyond the text are skipped.
  std::u16string GetDisplayFormatString() const;
  void SetDisplayFormatString(std::u16string_view format);
  std::vector<int> GetPlaceHolderIndices() const;

 private:
  void AddLevelNumber(std::u16string_view digits);
  int FLevelCounter = 0;
};

class TdxDocListFormatting {
 public:
  static constexpr size_t kSize = 28;
  int32_t FListIdentifier = 0;
  int32_t FTemplateCode = 0;
  std::array<int16_t, 9> FLevelStyleIdentifiers{};
  bool FSimpleList = false, FAutonumbered = false, FHybrid = false;
  uint8_t FHtmlCompatibility = 0;

  static TdxDocListFormatting FromStream(ByteReader& reader);
  void Write(ByteWriter& writer) const;
};

class TdxDocListData {
 public:
  TdxDocListFormatting FListFormatting;
  std::vector<std::unique_ptr<TdxDocListLevel>> FLevelsFormatting;
};

class TdxDocListFormatInformation {
 public:
  std::vector<std::unique_ptr<TdxDocListData>> FListData;
  // The LVLs follow the LSTFs beyond the table's own size.
  static std::unique_ptr<TdxDocListFormatInformation> FromStream(ByteReader& reader, int64_t offset, int64_t size);
  void Write(ByteWriter& writer) const;
};

class TdxDocListOverrideLevelFormat {
 public:
  int32_t FStartAt = 0;
  uint8_t FOverriddenLevel = 0;
  bool FOverrideStart = false, FOverrideFormatting = false;
  std::unique_ptr<TdxDocListLevel> FOverrideLevelFormatting;

  static std::unique_ptr<TdxDocListOverrideLevelFormat> FromStream(ByteReader& reader);
  void BeforeWrite();
  void Write(ByteWriter& writer) const;
};

class TdxDocListOverrideLevelInformation {
 public:
  uint32_t FCharacterPosition = 0;
  std::vector<std::unique_ptr<TdxDocListOverrideLevelFormat>> FLevelFormatOverrideData;

  static std::unique_ptr<TdxDocListOverrideLevelInformation> FromStream(ByteReader& reader, uint8_t levelsCount);
  void Write(ByteWriter& writer, uint8_t levelsCount) const;
};

class TdxDocListOverrideFormat {
 public:
  static constexpr size_t kSize = 16;
  int32_t FListIdentifier = 0;
  uint8_t FLevelsCount = 0;
  uint8_t FAutoNumberFieldType = 0, FHtmlCompatibility = 0;

  static TdxDocListOverrideFormat FromStream(ByteReader& reader);
  void Write(ByteWriter& writer) const;
};

class TdxDocListOverrideFormatInformation {
 public:
  std::vector<TdxDocListOverrideFormat> FFormatOverride;
  std::vector<std::unique_ptr<TdxDocListOverrideLevelInformation>> FFormatOverrideData;

  static std::unique_ptr<TdxDocListOverrideFormatInformation> FromStream(ByteReader& reader, int64_t offset,
                                                                          int64_t size);
  void BeforeWrite(bool allowNonLinkedListDefinitions);
  void Write(ByteWriter& writer, bool allowNonLinkedListDefinitions);
};
