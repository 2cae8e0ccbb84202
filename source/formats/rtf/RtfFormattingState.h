// The formatting state the RTF reader keeps while it walks a stream: the
// code-page and Unicode-skip state of a group, the pending paragraph and
// section formatting, the input position of one piece table with its group
// snapshot, and the document-wide font, colour and user tables.
#pragma once

#include "formats/containers/richtext/ImportHelpers.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TdxRtfImporter;
class TdxCodePageCharacterDecoder;

// Code page, decoder and Unicode skip count of one group; shared between a
// position and the snapshots that refer to it.
class TdxRtfFormattingInfo {
 public:
  explicit TdxRtfFormattingInfo(uint32_t codePage);
  TdxRtfFormattingInfo(const TdxRtfFormattingInfo& source);
  TdxRtfFormattingInfo& operator=(const TdxRtfFormattingInfo&) = delete;
  virtual ~TdxRtfFormattingInfo();

  uint32_t CodePage() const { return FCodePage; }
  // A new decoder for the code page; an unknown code page raises
  // EInvalidArgument "CodePage" and changes nothing.
  void SetCodePage(uint32_t codePage);
  const std::shared_ptr<TdxCodePageCharacterDecoder>& Decoder() const { return FDecoder; }
  void SetDecoder(std::shared_ptr<TdxCodePageCharacterDecoder> decoder) { FDecoder = std::move(decoder); }
  int32_t UnicodeCharacterByteCount() const { return FUnicodeCharacterByteCount; }
  // A negative count raises "Invalid RTF file".
  void SetUnicodeCharacterByteCount(int32_t count);

  void CopyFrom(const TdxRtfFormattingInfo& source);
  std::shared_ptr<TdxRtfFormattingInfo> Clone() const;

  bool Deleted = false;
  int32_t ParentStyleIndex = -1;

 protected:
  virtual std::shared_ptr<TdxCodePageCharacterDecoder> CreateDecoder() const;

 private:
  uint32_t FCodePage = 0;
  std::shared_ptr<TdxCodePageCharacterDecoder> FDecoder;
  int32_t FUnicodeCharacterByteCount = 1;
};

// The paragraph formatting that keywords build up until a paragraph ends.
class TdxRtfParagraphFormattingInfo {
 public:
  TdxRtfParagraphFormattingInfo();
  TdxRtfParagraphFormattingInfo(const TdxRtfParagraphFormattingInfo& source) { CopyFrom(source); }
  TdxRtfParagraphFormattingInfo& operator=(const TdxRtfParagraphFormattingInfo& source);
  void CopyFrom(const TdxRtfParagraphFormattingInfo& source);

  // The model's line spacing from the raw "sl" and "slmult" values.
  richedit::LineSpacingType CalcLineSpacingType() const;
  float CalcLineSpacing(const richedit::UnitConverter& converter) const;

  // The paragraph properties proper: every value counts, all flags set.
  richedit::ParagraphProperties Properties;
  int32_t StyleIndex = 0, ParentStyleIndex = 0, NextStyle = -1, StyleLink = -1;
  int32_t NumberingListIndex = -1, ListLevelIndex = 0;
  int32_t RtfLineSpacingType = 0, RtfLineSpacingMultiplier = 1;
  bool UseLineSpacingMultiplier = false;
  bool InTableParagraph = false;
  int32_t NestingLevel = 0;
  int32_t RtfTableStyleIndexForRowOrCell = 0;
  richedit::TabAlignment TabAlignment = richedit::TabAlignment::Left;
  richedit::TabLeader TabLeader = richedit::TabLeader::None;
  richedit::TabFormattingInfo Tabs;
  // The border that border keywords change; one of the four of Properties
  // or a border held elsewhere (tables).
  richedit::BorderInfo* ProcessedBorder = nullptr;
};

// Page, margins, numbering, columns and note settings of the section being read.
class TdxRtfSectionFormattingInfo {
 public:
  void InitializeDefault(const richedit::DocumentModel& model);
  // Everything but the current column and the restart flag.
  void Assign(const TdxRtfSectionFormattingInfo& source);
  void SetCurrentColumnWidth(int32_t value);
  void SetCurrentColumnSpace(int32_t value);

  richedit::PageInfo Page;
  richedit::MarginsInfo Margins;
  richedit::PageNumberingInfo PageNumbering;
  richedit::GeneralSectionInfo GeneralSectionInfo;
  richedit::LineNumberingInfo LineNumbering;
  richedit::ColumnsInfo Columns;
  richedit::SectionFootNote FootNote, EndNote;
  int32_t CurrentColumnIndex = 0;
  bool RestartPageNumbering = false;

 private:
  void EnsureCurrentColumnExists();
};

enum class TdxRtfFontType { Undefined = 0, DoubleByteCharactersFont, LowAnsiCharactersFont, HighAnsiCharactersFont };

class TdxRtfInputPositionState;

// Where one piece table is being filled, and with what.
class TdxRtfInputPosition : public TdxImportInputPosition {
 public:
  TdxRtfInputPosition(richedit::PieceTable& pieceTable, uint32_t codePage);

  TdxRtfParagraphFormattingInfo& ParagraphFormattingInfo() { return FParagraphFormattingInfo; }
  void SetParagraphFormattingInfo(const TdxRtfParagraphFormattingInfo& info) { FParagraphFormattingInfo.CopyFrom(info); }
  std::optional<richedit::FrameProperties>& ParagraphFrameFormattingInfo() { return FParagraphFrameFormattingInfo; }
  TdxRtfFormattingInfo& RtfFormattingInfo() const { return *FRtfFormattingInfo; }
  const std::shared_ptr<TdxRtfFormattingInfo>& SharedRtfFormattingInfo() const { return FRtfFormattingInfo; }
  void SetRtfFormattingInfo(std::shared_ptr<TdxRtfFormattingInfo> info) { FRtfFormattingInfo = std::move(info); }
  TdxRtfSectionFormattingInfo& SectionFormattingInfo() { return FSectionFormattingInfo; }

  std::unique_ptr<TdxRtfInputPositionState> GetState() const;
  void SetState(const TdxRtfInputPositionState& state);

  void ResetUseAssociatedProperties();
  void UpdateUseAssociatedProperties();
  // The main font name, or the associated name that FontType selects.
  void SetFontName(const std::u16string& name);

  int32_t TableStyleIndex = 0;
  TdxRtfFontType FontType = TdxRtfFontType::Undefined;
  std::u16string DoubleByteCharactersFontName, LowAnsiCharactersFontName, HighAnsiCharactersFontName;
  bool UseDoubleByteCharactersFontName = false, UseLowAnsiCharactersFontName = false,
       UseHighAnsiCharactersFontName = false;
  int32_t CurrentOldMultiLevelListIndex = -1, CurrentOldSimpleListIndex = -1;
  bool CurrentOldSimpleList = false;
  int32_t CurrentOldListLevelNumber = 0;
  bool CurrentOldListSkipNumbering = false;

 private:
  TdxRtfParagraphFormattingInfo FParagraphFormattingInfo;
  std::optional<richedit::FrameProperties> FParagraphFrameFormattingInfo;
  std::shared_ptr<TdxRtfFormattingInfo> FRtfFormattingInfo;
  TdxRtfSectionFormattingInfo FSectionFormattingInfo;
};

// What a group saves of the position when it opens and restores when it closes.
class TdxRtfInputPositionState {
 public:
  explicit TdxRtfInputPositionState(const TdxRtfInputPosition& position);

 private:
  friend class TdxRtfInputPosition;
  richedit::CharacterProperties FCharacterFormatting;
  int32_t FCharacterStyleIndex;
  TdxRtfParagraphFormattingInfo FParagraphFormattingInfo;
  std::shared_ptr<TdxRtfFormattingInfo> FRtfFormattingInfo;
  std::optional<richedit::FrameProperties> FParagraphFrameFormattingInfo;
  int32_t FCurrentOldMultiLevelListIndex, FCurrentOldSimpleListIndex;
  bool FCurrentOldSimpleList;
  int32_t FCurrentOldListLevelNumber;
  bool FCurrentOldListSkipNumbering;
  int32_t FTableStyleIndex;
  TdxRtfFontType FFontType;
  std::u16string FDoubleByteCharactersFontName, FLowAnsiCharactersFontName, FHighAnsiCharactersFontName;
};

struct TdxRtfFontInfo {
  int32_t Charset = -1;
  int32_t ID = 0;
  std::u16string Name;
};

// The font table; a number it does not hold gives the default record.
class TdxRtfFontInfoCollection {
 public:
  TdxRtfFontInfoCollection();
  void Add(std::unique_ptr<TdxRtfFontInfo> info);
  // The last record with the number wins.
  const TdxRtfFontInfo& GetRtfFontInfoById(int32_t id) const;
  const TdxRtfFontInfo& DefaultRtfFontInfo() const { return FDefaultRtfFontInfo; }
  const TdxRtfFontInfo& GetItem(int32_t index) const { return *FItems.at(size_t(index)); }
  int32_t Count() const { return int32_t(FItems.size()); }

 private:
  TdxRtfFontInfo FDefaultRtfFontInfo;
  std::vector<std::unique_ptr<TdxRtfFontInfo>> FItems;
  std::map<int32_t, size_t> FLastIndexById;
};

class TdxRtfColorCollection {
 public:
  void Add(richedit::Color color) { FItems.push_back(color); }
  // The empty colour (0) outside the table.
  richedit::Color GetRtfColorById(int32_t index) const;
  int32_t Count() const { return int32_t(FItems.size()); }

 private:
  std::vector<richedit::Color> FItems;
};

// The predefined colour of an entry of the colour table that names no components.
richedit::Color dxRtfPredefinedColor(int32_t number);
inline constexpr int32_t kRtfPredefinedColorCount = 18;

struct TdxRtfDocumentProperties {
  explicit TdxRtfDocumentProperties(const richedit::DocumentModel& model);
  TdxRtfColorCollection Colors;
  uint32_t DefaultCodePage;
  int32_t DefaultFontNumber = 0;
  TdxRtfSectionFormattingInfo DefaultSectionProperties;
  TdxRtfFontInfoCollection Fonts;
  std::vector<std::u16string> UserNames;
};

// An RTF list-override number and a level, as a paragraph style refers to them.
struct TdxRtfNumberingListInfo {
  int32_t RtfNumberingListIndex = 0;
  int32_t ListLevelIndex = 0;
};

// The default ANSI code page of the reader: the system's, or 1252 where
// that is a Unicode encoding.
uint32_t dxRtfDefaultAnsiCodePage();
