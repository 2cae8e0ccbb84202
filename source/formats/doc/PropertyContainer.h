// What a grpprl turns into: one container with an info per kind of property
// that its commands touch, each info starting from the model's defaults.
#pragma once

#include "formats/doc/CharacterFormattingInfo.h"
#include "formats/doc/Operands.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

// The numeric value of each kind is its bit position in TdxChangeActionTypes. The eight kinds fill
// that class's uint8_t exactly; a ninth would be cut off by the cast in Include.
enum class TdxChangeActionType : uint8_t { None, Character, Paragraph, Section, TableCell, TableRow, Table, Frame };

// A set of kinds packed into one byte, one bit per kind. {Character, Section} sets bits 1 and 3,
// so Bits() returns 2 + 8 = 10; including a kind twice changes nothing.
class TdxChangeActionTypes {
 public:
  TdxChangeActionTypes() = default;
  TdxChangeActionTypes(std::initializer_list<TdxChangeActionType> kinds) {
    for (auto kind : kinds) Include(kind);
  }
  void Include(TdxChangeActionType kind) { bits_ |= uint8_t(1u << unsigned(kind)); }
  // The shift binds tighter than &, so the kind's bit is first moved to position 0 and then tested
  // there.
  bool Contains(TdxChangeActionType kind) const { return bits_ >> unsigned(kind) & 1u; }
  // Empty, or only None.
  bool IsEmptyOrNone() const { return (bits_ & ~1u) == 0; }
  uint8_t Bits() const { return bits_; }

 private:
  uint8_t bits_ = 0;
};

struct TdxDocPictureBulletInformation {
  bool FPictureBullet = false, FSuppressBulletResize = false, FDefaultPicture = false;
  int16_t FPictureCharacterPosition = 0;
};

class TdxCharacterInfo {
 public:
  TdxDocCharacterFormattingInfo FFormattingInfo;
  // Use flags, bits of richedit::CharacterProperties.
  uint64_t FFormattingOptions = 0;
  TdxDocPictureBulletInformation FPictureBulletInformation;
  bool FSpecial = false, FBinaryData = false, FEmbeddedObject = false, FOle2Object = false;
  char16_t FSymbol = 0;
  int16_t FSpecialCharactersFontFamilyNameIndex = 0;

  static std::unique_ptr<TdxCharacterInfo> CreateDefault(const richedit::DocumentModel& model);
  // The argument is a bit position, not a mask, and must lie in 0 to 63. The 1 is widened to 64
  // bits before the shift, because shifting a plain int cannot reach the upper positions.
  // MarkUsed(3) sets the bit worth 8, and MarkUnused(3) clears that bit alone.
  void MarkUsed(int bit) { FFormattingOptions |= uint64_t(1) << bit; }
  void MarkUnused(int bit) { FFormattingOptions &= ~(uint64_t(1) << bit); }
  bool Uses(int bit) const { return FFormattingOptions >> bit & 1u; }
};

class TdxParagraphInfo {
 public:
  // The use flags travel in the record.
  richedit::ParagraphProperties FFormattingInfo;
  richedit::TabFormattingInfo FTabInfo;
  int32_t FParagraphStyleIndex = 0;
  uint8_t FListLevel = 0;
  int32_t FListInfoIndex = -1;
  bool FInTable = false, FInnerTableCell = false, FNestedTableTrailer = false, FTableTrailer = false;
  int32_t FTableDepth = 0;

  static std::unique_ptr<TdxParagraphInfo> CreateDefault(const richedit::DocumentModel& model);
  // A paragraph flagged as in a table counts as at least one level deep: FInTable with depth 0
  // gives 1, with depth 3 gives 3. Read the depth through this method, since FTableDepth itself is
  // not corrected.
  int32_t GetTableDepth() const { return FInTable && FTableDepth < 1 ? 1 : FTableDepth; }
};

class TdxFrameInfo {
 public:
  richedit::FrameProperties FFormattingInfo;
  static std::unique_ptr<TdxFrameInfo> CreateDefault(const richedit::DocumentModel& model);
};

class TdxSectionInfo {
 public:
  richedit::ColumnsInfo FColumns;
  richedit::MarginsInfo FMargins;
  richedit::PageInfo FPage;
  richedit::GeneralSectionInfo FGeneralSettings;
  richedit::PageNumberingInfo FPageNumbering;
  richedit::LineNumberingInfo FLineNumbering;
  richedit::SectionFootNote FFootNote;
  richedit::SectionFootNote FEndNote;
  static std::unique_ptr<TdxSectionInfo> CreateDefault(const richedit::DocumentModel& model);
};

class TdxDocTableInfo {
 public:
  int32_t FTableStyleIndex = -1;
  TdxTableDefinitionOperand FTableDefinition;
  richedit::TableProperties FTableProperties;
  static std::unique_ptr<TdxDocTableInfo> CreateDefault(const richedit::DocumentModel& model);
  void SetTableDefinition(const TdxTableDefinitionOperand& operand) { FTableDefinition = operand.Clone(); }
};

class TdxTableRowInfo {
 public:
  richedit::TableRowProperties FTableRowProperties;
  bool FWidthBeforeAssign = false;
  int32_t FRowLeft = 0, FRowLeftOffset = 0;
  // Both numbers above start at 0, which can also be a real value, so flags of their own are kept
  // beside them.
  bool FRowLeftAssigned = false, FRowLeftOffsetAssigned = false;
  // Operands are collected in lists, so one row can carry several of the same kind in the order
  // they were added.
  std::vector<TdxHorizontalMergeInfo> FHorizontalMerging;
  std::vector<TdxVerticalMergeInfo> FVerticalMerging;
  std::vector<TdxTableCellWidthOperand> FPreferredCellWidths;
  std::vector<TdxColumnWidthOperand> FColumnWidthActions;
  std::vector<TdxInsertOperand> FInsertActions;
  std::vector<TdxCellSpacingOperand> FCellMarginActions;
  std::vector<TdxTableBordersOverrideOperand> FOverrideCellBordersActions;
  std::vector<TdxCellRangeVerticalAlignmentOperand> FCellRangeVerticalAlignmentActions;
  std::vector<TdxCellHideMarkOperand> FCellHideMarkActions;
  std::vector<TdxDocTableBorderColorReference> FTopBorders, FLeftBorders, FRightBorders, FBottomBorders;
  std::vector<richedit::Color> FCellShading1, FCellShading2, FCellShading3, FDefaultCellsShading;
  // Empty until a specifier is set, which keeps "none given" apart from one whose contents are all
  // zero.
  std::optional<TLP> FTableAutoformatLookSpecifier;

  static std::unique_ptr<TdxTableRowInfo> CreateDefault(const richedit::DocumentModel& model);
  void SetTableAutoformatLookSpecifier(const TLP& tlp) { FTableAutoformatLookSpecifier = tlp; }
};

class TdxTableCellInfo {
 public:
  static constexpr size_t kCellColorCount = 64;
  richedit::TableCellProperties FTableCellProperties;
  // The braces value-initialise the entries, so none is left indeterminate. An index must stay
  // below kCellColorCount.
  std::array<richedit::Color, kCellColorCount> FCellColors{};
  static std::unique_ptr<TdxTableCellInfo> CreateDefault(const richedit::DocumentModel& model);
};

// A declaration is enough here, because the container holds just a pointer to the factory.
class TdxDocCommandFactoryBase;

class TdxDocPropertyContainer {
 public:
  // Neither argument is owned: the factory is a raw pointer and the converter is kept by address.
  // Both must outlive the container and its clones, which share them.
  TdxDocPropertyContainer(TdxDocCommandFactoryBase* factory, const richedit::UnitConverter& unitConverter)
      : FFactory(factory), FUnitConverter(&unitConverter) {}

  TdxDocCommandFactoryBase* FFactory;
  const richedit::UnitConverter* FUnitConverter;
  bool FIsDeleted = false;
  int16_t FFontFamilyNameIndex = 0;
  uint32_t FDataStreamOffset = 0;
  // An info pointer is null until Update is given its kind, so code that writes to an info must
  // make sure that Update ran first. UpdateCurrentSectionProperties, for instance, does so before
  // it applies any commands.
  std::unique_ptr<TdxCharacterInfo> FCharacterInfo;
  std::unique_ptr<TdxParagraphInfo> FParagraphInfo;
  std::unique_ptr<TdxFrameInfo> FFrameInfo;
  std::unique_ptr<TdxSectionInfo> FSectionInfo;
  std::unique_ptr<TdxDocTableInfo> FTableInfo;
  std::unique_ptr<TdxTableRowInfo> FTableRowInfo;
  std::unique_ptr<TdxTableCellInfo> FTableCellInfo;
  uint8_t FFieldProperties = 0;
  // Set while a grpprl taken from "Data" is applied: indirect sprms inside it
  // are ignored, so no file can make the reader recurse.
  bool FInIndirectGrpprl = false;

  // Adds the infos the kinds need; infos are never removed.
  void Update(TdxChangeActionTypes kinds);
  // A copy with copies of every info.
  std::unique_ptr<TdxDocPropertyContainer> Clone() const;
  // Looks at the infos alone: a container where just FIsDeleted, FFieldProperties or another plain
  // value was set still answers false.
  bool HasInfos() const {
    return FCharacterInfo || FParagraphInfo || FFrameInfo || FSectionInfo || FTableInfo || FTableRowInfo ||
           FTableCellInfo;
  }
};

// The clone shares the factory and the converter but gets infos of its own, so later changes to
// one container do not reach the other's infos. A new field must be copied here by hand, or the
// clone silently keeps its initial value.
inline std::unique_ptr<TdxDocPropertyContainer> TdxDocPropertyContainer::Clone() const {
  auto copy = std::make_unique<TdxDocPropertyContainer>(FFactory, *FUnitConverter);
  copy->FIsDeleted = FIsDeleted;
  copy->FFontFamilyNameIndex = FFontFamilyNameIndex;
  copy->FDataStreamOffset = FDataStreamOffset;
  copy->FFieldProperties = FFieldProperties;
  // Copies through the info's own copy constructor and keeps null as null, so the clone has the
  // same set of infos as the source.
  auto dup = [](const auto& info) {
    using Info = typename std::decay_t<decltype(info)>::element_type;
    return info ? std::make_unique<Info>(*info) : nullptr;
  };
  copy->FCharacterInfo = dup(FCharacterInfo);
  copy->FParagraphInfo = dup(FParagraphInfo);
  copy->FFrameInfo = dup(FFrameInfo);
  copy->FSectionInfo = dup(FSectionInfo);
  copy->FTableInfo = dup(FTableInfo);
  copy->FTableRowInfo = dup(FTableRowInfo);
  copy->FTableCellInfo = dup(FTableCellInfo);
  return copy;
}
