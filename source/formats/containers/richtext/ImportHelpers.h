// What the rich-text readers share while they build a document: the input
// position, bookmark and range-permission records with their checks, the
// field builder with its stack records, the table builder with its span
// bookkeeping and repairs, the table position record with its
// vertical-merge map, the shading colour rule and the removal of control
// characters.
#pragma once

#include "components/richedit/model/DocumentModel.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Where a reader inserts (always the end of the piece table) and with what.
class TdxImportInputPosition {
 public:
  explicit TdxImportInputPosition(richedit::PieceTable& pieceTable) : FPieceTable(&pieceTable) {}
  richedit::PieceTable& PieceTable() const { return *FPieceTable; }
  int32_t LogPosition() const { return FPieceTable->DocumentEndLogPosition(); }
  int32_t ParagraphIndex() const { return int32_t(FPieceTable->Paragraphs().size()) - 1; }
  // The cache index of CharacterFormatting (interned on first use after a change).
  int32_t CharacterPropertiesIndex();

  richedit::CharacterProperties CharacterFormatting;
  int32_t CharacterStyleIndex = 0;
  richedit::CharacterProperties FParagraphMarkCharacterFormatting;
  richedit::ParagraphProperties FParagraphFormatting;
  richedit::FrameProperties FParagraphFrameFormatting;
  richedit::TabFormattingInfo FParagraphTabs;
  bool FIsContainsParagraphFrame = false;
  int32_t FParagraphStyleIndex = 0;
  int32_t FParagraphMarkCharacterStyleIndex = 0;
  int32_t FTableCellStyleIndex = -1;

 private:
  richedit::PieceTable* FPieceTable;
  richedit::CharacterProperties interned_;
  int32_t internedIndex_ = 0;
};

class TdxImportBookmarkInfoCore {
 public:
  virtual ~TdxImportBookmarkInfoCore() = default;
  // False without a start or end; otherwise orders them and cuts both to
  // the document end + 1.
  virtual bool Validate(const richedit::PieceTable& pieceTable);
  int32_t FStart = -1, FEnd = -1;
};

class TdxImportBookmarkInfo : public TdxImportBookmarkInfoCore {
 public:
  bool Validate(const richedit::PieceTable& pieceTable) override;
  std::u16string FName;
};

class TdxImportRangePermissionInfo : public TdxImportBookmarkInfoCore {
 public:
  bool Validate(const richedit::PieceTable& pieceTable) override;
  std::u16string UserName, Group;
};

struct TdxImportFieldInfo {
  richedit::Field FField;
  int32_t FCodeStartIndex = 0, FCodeEndIndex = 0, FResultEndIndex = 0;
  bool FDisableUpdate = false, FHideByParent = false, FLocked = false;
  bool FIsFieldUsed = false;
};

class TdxImportPieceTableInfoBase {
 public:
  explicit TdxImportPieceTableInfoBase(richedit::PieceTable& pieceTable) : FPieceTable(&pieceTable) {}
  virtual ~TdxImportPieceTableInfoBase() = default;
  richedit::PieceTable& PieceTable() const { return *FPieceTable; }
  // Applies every record that passes its check; returns how many did.
  int ApplyBookmarksAndPermissions();

  std::map<std::u16string, std::unique_ptr<TdxImportBookmarkInfo>> FBookmarks;
  std::map<std::u16string, std::unique_ptr<TdxImportRangePermissionInfo>> FRangePermissions;

 private:
  richedit::PieceTable* FPieceTable;
};

class TdxImportPieceTableInfo : public TdxImportPieceTableInfoBase {
 public:
  explicit TdxImportPieceTableInfo(richedit::PieceTable& pieceTable)
      : TdxImportPieceTableInfoBase(pieceTable), FPosition(pieceTable) {}
  TdxImportInputPosition FPosition;
  std::vector<std::unique_ptr<TdxImportFieldInfo>> FFieldInfoStack;
  std::vector<richedit::Table*> FTableStack;
};

class TdxImportFieldHelper {
 public:
  explicit TdxImportFieldHelper(richedit::PieceTable& pieceTable) : FPieceTable(&pieceTable) {}
  void ProcessFieldBegin(TdxImportFieldInfo& info, TdxImportInputPosition& position);
  void ProcessFieldSeparator(TdxImportFieldInfo& info, TdxImportInputPosition& position);
  // Adds the field to the piece table and returns its index.
  int32_t ProcessFieldEnd(TdxImportFieldInfo& info, TdxImportInputPosition& position);
  void InsertHyperlinkInstruction(const richedit::HyperlinkInfo& info, TdxImportInputPosition& position);

 private:
  richedit::PieceTable* FPieceTable;
};

struct TdxVerticalMergeCellProperties {
  int32_t RowSpan = 1;
  std::optional<richedit::BorderInfo> ActualBottomBorder;
};

// A table with its nesting level and the row spans of its merged cells.
class TdxTableInfo {
 public:
  explicit TdxTableInfo(richedit::Table& table);
  virtual ~TdxTableInfo() = default;
  richedit::Table& Table() const { return *FTable; }
  int32_t NestedLevel() const { return FNestedLevel; }
  richedit::Table& GetParentTable(int32_t level) const { return FTable->ParentTable(level); }
  richedit::Table& GetRootTable() const { return GetParentTable(0); }
  TdxVerticalMergeCellProperties GetMergedCellProperties(const richedit::TableCell& cell) const;
  int32_t GetRowSpan(const richedit::TableCell& cell) const { return GetMergedCellProperties(cell).RowSpan; }
  virtual std::vector<int32_t> CalculateTableGrid(int32_t width) const;
  virtual int32_t GetAvailableWidth() const;

 protected:
  richedit::Table* FTable;
  int32_t FNestedLevel;
  std::map<const richedit::TableCell*, TdxVerticalMergeCellProperties> FVerticalMergedCellsInTable;
};

class TdxImportedTableInfo : public TdxTableInfo {
 public:
  using TdxTableInfo::TdxTableInfo;
  void AddCellToSpanCollection(int32_t rowSpan, int32_t columnSpan);
  void ExpandSpanCollection(int32_t rowSpan, int32_t columnSpan);
  std::vector<int32_t> FCellsRowSpanCollection;
  int32_t FColumnIndex = 0;
};

class TdxTablesImportHelper {
 public:
  explicit TdxTablesImportHelper(richedit::PieceTable& pieceTable) : FPieceTable(&pieceTable) {}
  virtual ~TdxTablesImportHelper() = default;

  richedit::Table* Table() const { return FTableStack.empty() ? nullptr : &FTableStack.back()->Table(); }
  TdxImportedTableInfo* TableInfo() const { return FTableStack.empty() ? nullptr : FTableStack.back().get(); }
  TdxImportedTableInfo* TopLevelTableInfo() const { return FTableStack.empty() ? nullptr : FTableStack.front().get(); }
  int32_t TableStackCount() const { return int32_t(FTableStack.size()); }
  bool IsInTable() const { return !FTableStack.empty(); }
  bool TablesAllowed() const;

  richedit::Table& CreateTable(richedit::TableCell* parentCell);
  richedit::TableRow& CreateNewRow();
  richedit::TableRow& CreateNewRowOrGetLastEmpty();
  void RemoveEmptyRow();
  void AddCellToSpanCollection(int32_t rowSpan, int32_t columnSpan) { TableInfo()->AddCellToSpanCollection(rowSpan, columnSpan); }
  void ExpandSpanCollection(int32_t rowSpan, int32_t columnSpan) { TableInfo()->ExpandSpanCollection(rowSpan, columnSpan); }
  void InitializeTableCell(richedit::TableCell* cell, int32_t startParagraph, int32_t endParagraph);
  int32_t FindStartParagraphIndexForCell(int32_t inputParagraphIndex) const;
  void UpdateFirstRowSpanCollection(int32_t rowSpan, int32_t columnSpan);
  void FinalizeTableCreation();
  void PopTable();

 protected:
  virtual std::unique_ptr<TdxImportedTableInfo> CreateTableInfo(richedit::Table& table) = 0;
  virtual richedit::TableCell& CreateCoveredCell(richedit::TableRow& row) = 0;
  void MoveNextRow() { TableInfo()->FColumnIndex = 0; }
  void SkipFakeRow() { MoveNextRow(); }
  int32_t InsertCoveredCell(int32_t column);
  int32_t CreateCoveredInVerticalMergeCells(int32_t column);
  void InsertCoveredByVerticalMergingCellsInRow();
  void CloseLastCell();
  void PostProcessTableCells();
  void RemoveRowsWithoutCells();
  void FixBrokenCells(richedit::Table& table);

  richedit::PieceTable* FPieceTable;
  std::vector<std::unique_ptr<TdxImportedTableInfo>> FTableStack;
};

// The colour to show for a shading: fill F, pattern colour K, pattern p.
richedit::Color dxShadingPatternToColor(richedit::Color fill, richedit::Color pattern, richedit::ShadingPattern shading);
// The text without its characters below U+0020.
std::u16string dxRemoveInvalidXmlChars(std::u16string_view text);
