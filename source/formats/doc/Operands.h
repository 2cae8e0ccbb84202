// The operand records that table, tab and width sprms decode, keep in the
// property infos and encode again.  Every FromByteArray takes the operand it
// was given and answers nothing when the operand is shorter than the record.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/doc/Descriptors.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

using TdxOperandBytes = std::span<const uint8_t>;

class TdxWidthUnitOperand {
 public:
  static constexpr size_t kSize = 3;
  richedit::WidthUnitType FType = richedit::WidthUnitType::Nil;
  int16_t FValue = 0;
  static std::optional<TdxWidthUnitOperand> FromByteArray(TdxOperandBytes bytes, size_t start = 0);
  static TdxWidthUnitOperand ConvertFromWidthUnitInfo(const richedit::WidthUnit& width);
  void GetBytes(ByteWriter& writer) const;
  // The model width; ModelUnits values are twips converted.
  richedit::WidthUnit ToWidthUnit() const;
};

class TdxTableCellWidthOperand {
 public:
  static constexpr size_t kSize = 5;
  uint8_t FStartIndex = 0, FEndIndex = 0;
  TdxWidthUnitOperand FWidthUnit;
  static std::optional<TdxTableCellWidthOperand> FromByteArray(TdxOperandBytes bytes);
  void GetBytes(ByteWriter& writer) const;
};

class TdxColumnWidthOperand {
 public:
  static constexpr size_t kSize = 4;
  uint8_t FStartIndex = 0, FEndIndex = 0;
  int16_t FWidthInTwips = 0;
  static std::optional<TdxColumnWidthOperand> FromByteArray(TdxOperandBytes bytes);
  void GetBytes(ByteWriter& writer) const;
};

class TdxInsertOperand {
 public:
  static constexpr size_t kSize = 4;
  uint8_t FStartIndex = 0, FCount = 0;
  int16_t FWidthInTwips = 0;
  static std::optional<TdxInsertOperand> FromByteArray(TdxOperandBytes bytes);
  void GetBytes(ByteWriter& writer) const;
};

class TdxTableBordersOperand80 {
 public:
  static constexpr size_t kSize = 24;
  // Top, left, bottom, right, inside horizontal, inside vertical.
  std::array<TdxBorderDescriptor97, 6> FBorders;
  static std::optional<TdxTableBordersOperand80> FromByteArray(TdxOperandBytes bytes);
  void Write(ByteWriter& writer) const;
  void ApplyProperties(richedit::TableProperties& properties) const;
};

class TdxTableBordersOperand {
 public:
  static constexpr size_t kSize = 48;
  std::array<TdxBorderDescriptor, 6> FBorders;
  static std::optional<TdxTableBordersOperand> FromByteArray(TdxOperandBytes bytes);
  void Write(ByteWriter& writer) const;
  void ApplyProperties(richedit::TableProperties& properties) const;
};

// Side bits of the cell operands.
enum : uint8_t { kCellSideTop = 1, kCellSideLeft = 2, kCellSideBottom = 4, kCellSideRight = 8 };

class TdxTableBordersOverrideOperand {
 public:
  static constexpr size_t kSize = 11;
  uint8_t FStartIndex = 0, FEndIndex = 0, FCellBorders = 0;
  TdxBorderDescriptor FBorder;
  static std::optional<TdxTableBordersOverrideOperand> FromByteArray(TdxOperandBytes bytes);
  void Write(ByteWriter& writer) const;
  void ApplyProperties(richedit::TableCellProperties& cell) const;
};

class TdxCellSpacingOperand {
 public:
  static constexpr size_t kSize = 6;
  uint8_t FStartIndex = 0, FEndIndex = 0, FCellBorders = 0;
  TdxWidthUnitOperand FWidthUnit;
  static std::optional<TdxCellSpacingOperand> FromByteArray(TdxOperandBytes bytes);
  void Write(ByteWriter& writer) const;
  void ApplyProperties(richedit::CellMargins& margins) const;
};

class TdxCellRangeVerticalAlignmentOperand {
 public:
  static constexpr size_t kSize = 3;
  uint8_t FStartIndex = 0, FEndIndex = 0;
  richedit::VerticalAlignment FVerticalAlignment = richedit::VerticalAlignment::Top;
  static std::optional<TdxCellRangeVerticalAlignmentOperand> FromByteArray(TdxOperandBytes bytes);
  void Write(ByteWriter& writer) const;
};

class TdxCellHideMarkOperand {
 public:
  static constexpr size_t kSize = 3;
  uint8_t FStartIndex = 0, FEndIndex = 0;
  bool FHideCellMark = false;
  static std::optional<TdxCellHideMarkOperand> FromByteArray(TdxOperandBytes bytes);
  void Write(ByteWriter& writer) const;
};

// The table look specifier.
class TLP {
 public:
  static constexpr size_t kSize = 4;
  int16_t FItl = -1;
  uint16_t FGrfatl = 0;
  static std::optional<TLP> FromByteArray(TdxOperandBytes bytes);
  void Write(ByteWriter& writer) const;
  // The built-in table style that itl names, when the document has it; -1 otherwise.
  int32_t GetTableStyle(const richedit::DocumentModel& model) const;
  void ApplyProperties(const richedit::DocumentModel& model, richedit::TableProperties& properties) const;
  static const char16_t* BuiltInTableStyleName(int itl);
};

// TC80: one cell of a table definition.
class TdxTableCellDescriptor {
 public:
  static constexpr size_t kSize = 20;
  richedit::MergingState FHorizontalMerging = richedit::MergingState::None;
  richedit::TextDirection FTextDirection = richedit::TextDirection::LeftToRightTopToBottom;
  richedit::MergingState FVerticalMerging = richedit::MergingState::None;
  richedit::VerticalAlignment FVerticalAlignment = richedit::VerticalAlignment::Top;
  richedit::WidthUnitType FWidthType = richedit::WidthUnitType::Nil;
  bool FFitText = false, FNoWrap = false, FHideCellMark = false;
  int16_t FPreferredWidth = 0;
  TdxBorderDescriptor97 FTopBorder, FLeftBorder, FBottomBorder, FRightBorder;
  static TdxTableCellDescriptor FromByteArray(TdxOperandBytes bytes, size_t start);
};

class TdxTableDefinitionOperand {
 public:
  uint8_t FColumnsCount = 0;
  std::vector<int16_t> FPositions;
  std::vector<TdxTableCellDescriptor> FCells;
  // None when the operand cannot hold the column boundaries it announces.
  static std::optional<TdxTableDefinitionOperand> FromByteArray(TdxOperandBytes bytes);
  TdxTableDefinitionOperand Clone() const { return *this; }
};

struct TdxTabDescriptor {
  richedit::TabAlignment FAlignment = richedit::TabAlignment::Left;
  richedit::TabLeader FLeader = richedit::TabLeader::None;
  static TdxTabDescriptor FromByte(uint8_t value);
  uint8_t ToByte() const;
};

class TdxTabsOperand {
 public:
  // The most stops one operand holds, so that its length fits its length byte.
  static constexpr size_t kMaxTabs = 64;
  uint8_t FDeletedTabsCount = 0, FAddedTabsCount = 0;
  std::vector<int16_t> FDeletedTabsPositions, FAddedTabsPositions;
  std::vector<TdxTabDescriptor> FAddedTabs;
  virtual ~TdxTabsOperand() = default;
  // The operand without its length byte; none when it is shorter than its counts say.
  static std::optional<TdxTabsOperand> FromByteArray(TdxOperandBytes bytes);
  // The length byte and the operand.
  void Write(ByteWriter& writer) const;
  void ConvertFromFormattingTabInfo(const richedit::TabFormattingInfo& tabs);
  void AddTabs(richedit::TabFormattingInfo& tabs) const;

 protected:
  // Bytes consumed from offset 1 for the deleted part; none when short.
  virtual std::optional<size_t> ReadDeletedTabs(TdxOperandBytes bytes);
  std::optional<size_t> ReadAddedTabs(TdxOperandBytes bytes, size_t offset);
  bool Parse(TdxOperandBytes bytes);
};

class TdxTabsOperandClose : public TdxTabsOperand {
 public:
  std::vector<int16_t> FTolerances;
  static std::optional<TdxTabsOperandClose> FromByteArray(TdxOperandBytes bytes);

 protected:
  std::optional<size_t> ReadDeletedTabs(TdxOperandBytes bytes) override;
};

struct TdxVerticalMergeInfo {
  uint8_t FCellIndex = 0;
  richedit::MergingState FMergingState = richedit::MergingState::None;
};

struct TdxHorizontalMergeInfo {
  uint8_t FFirstCellIndex = 0, FLastCellIndex = 0;
  bool FSplit = false;
};
