// The workbook model: the control TdxSpreadSheet with its sheets
// (TdxSpreadSheetTableView), sparse rows and cells, style caches, shared
// strings, defined names and options.  Formulas are held as parsed trees
// (components/spreadsheet/formula) and evaluated by its calculator.
// docs/spreadsheet-model.md describes the entities and their units.
#pragma once

#include "components/spreadsheet/model/CellValue.h"
#include "components/spreadsheet/model/ConditionalFormatting.h"
#include "components/spreadsheet/model/SheetObjects.h"
#include "components/spreadsheet/model/SheetOptions.h"
#include "components/spreadsheet/model/Styles.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TdxSpreadSheetFormula;
class TdxSpreadSheet;

constexpr int kMaxSheetRow = 1048575;
constexpr int kMaxSheetColumn = 16383;

// A rectangle of cells, inclusive; the invalid area is (-1, -1, -1, -1).
struct TdxSpreadSheetArea {
  int Left = -1, Top = -1, Right = -1, Bottom = -1;
  bool IsValid() const { return Left >= 0 && Top >= 0 && Right >= Left && Bottom >= Top; }
  bool Contains(int row, int column) const { return row >= Top && row <= Bottom && column >= Left && column <= Right; }
  bool operator==(const TdxSpreadSheetArea&) const = default;
};

// Separators and reference style of formula text.  File formats give their
// own (A1, "," lists, "." decimals); the view may use R1C1.
struct TdxSpreadSheetFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ListSeparator = u',';
  char16_t ArraySeparator = u',';      // between the columns of an array constant
  char16_t ArrayRowSeparator = u';';
  bool R1C1Reference = false;
};

enum class TdxSpreadSheetDateTimeSystem : uint8_t { dts1900, dts1904 };
enum class TdxDefaultBoolean : uint8_t { bDefault, bFalse, bTrue };

// A cell in 32 bytes: its position, a tagged value slot (the number, the
// shared string, or the formula and its result behind one pointer) and its
// style.  The string and the style are held by plain pointers that count
// as holders of the value (TdxCellHolders), and are handed out as handles.
// Cells live by value in their row's vector.
class TdxSpreadSheetCell {
 public:
  TdxSpreadSheetCell(int row, int column) : row_(row), column_(column) {}
  TdxSpreadSheetCell(const TdxSpreadSheetCell& other);
  TdxSpreadSheetCell(TdxSpreadSheetCell&& other) noexcept;
  TdxSpreadSheetCell& operator=(const TdxSpreadSheetCell& other);
  TdxSpreadSheetCell& operator=(TdxSpreadSheetCell&& other) noexcept;
  ~TdxSpreadSheetCell() {
    ReleaseValue();
    StyleHolders::Release(style_);
  }

  int RowIndex() const { return row_; }
  int ColumnIndex() const { return column_; }

  TdxSpreadSheetCellDataType DataType() const { return type_; }
  bool IsEmpty() const { return type_ == TdxSpreadSheetCellDataType::cdtBlank; }
  void Clear();
  void SetAsBoolean(bool value);
  void SetAsError(TdxSpreadSheetFormulaErrorCode code);
  void SetAsFloat(double value);
  void SetAsInteger(int64_t value);
  void SetAsDateTime(double serial);
  void SetAsCurrency(int64_t tenThousandths);
  void SetAsSharedString(TdxSharedStringHandle text);
  // The formula keeps its tree; its result comes from the calculator.
  void SetAsFormula(std::shared_ptr<const TdxSpreadSheetFormula> formula);
  // A stored value as the cell shows it before formatting (a formula cell: its result).
  TdxSpreadSheetValue AsValue() const;
  // Null unless the cell holds a string.
  const TdxSharedStringHandle& SharedString() const;
  double Number() const { return IsFormula() || IsString() ? 0 : number_; }
  const std::shared_ptr<const TdxSpreadSheetFormula>& Formula() const;
  const TdxSpreadSheetValue& FormulaResult() const;
  void SetFormulaResult(TdxSpreadSheetValue value);
  // The result the file holds for the formula: the calculator keeps it where
  // it cannot compute the formula (a function it lacks, an external link).
  void SetCachedFormulaResult(TdxSpreadSheetValue value);
  bool HasCachedFormulaResult() const;

  const TdxCellStyleHandle& Style() const { return style_ ? StyleHolders::Handle(style_) : kNoStyle; }
  // The style itself (nullptr: the workbook's default), for reading it without its handle.
  const TdxSpreadSheetCellStyleHandle* StylePointer() const { return style_; }
  void SetStyle(const TdxCellStyleHandle& style);
  // The shared string's text; empty unless the cell holds a string.
  std::u16string_view StringText() const;

 private:
  friend class TdxSpreadSheetTableView;
  using StyleHolders = TdxCellHolders<TdxSpreadSheetCellStyleHandle>;
  using StringHolders = TdxCellHolders<TdxSpreadSheetSharedString>;
  static inline const TdxCellStyleHandle kNoStyle{};
  struct FormulaSlot {
    std::shared_ptr<const TdxSpreadSheetFormula> formula;
    TdxSpreadSheetValue result;
    bool cached = false;  // result is the file's
  };
  bool IsFormula() const { return type_ == TdxSpreadSheetCellDataType::cdtFormula; }
  bool IsString() const { return type_ == TdxSpreadSheetCellDataType::cdtString; }
  // Frees the formula slot or the string; the cell is blank afterwards.
  void ReleaseValue();
  void TakeValue(TdxSpreadSheetCell& other) noexcept;
  void SetScalar(TdxSpreadSheetCellDataType type);

  int row_, column_;
  union {
    double number_ = 0;
    FormulaSlot* slot_;                         // cdtFormula: owned
    const TdxSpreadSheetSharedString* string_;  // cdtString: held, or nullptr
  };
  const TdxSpreadSheetCellStyleHandle* style_ = nullptr;  // held; null: the workbook's default style
  TdxSpreadSheetCellDataType type_ = TdxSpreadSheetCellDataType::cdtBlank;
  bool boolean_ = false;
  TdxSpreadSheetFormulaErrorCode error_ = TdxSpreadSheetFormulaErrorCode::ecNone;

 public:
  // The calculator's mark while it evaluates (not part of the content).
  mutable uint8_t CalcState = 0;
};

// A row or column item: its size in pixels (-1: the default), visibility,
// style and the depth of the outline groups it belongs to (0 to 7).
struct TdxSpreadSheetTableItem {
  int Size = -1;
  bool CustomSize = false;
  bool Visible = true;
  TdxCellStyleHandle Style;
  int OutlineLevel = 0;
};

struct TdxSpreadSheetTableRow : TdxSpreadSheetTableItem {
  std::vector<TdxSpreadSheetCell> Cells;  // sorted by column
};

struct TdxSpreadSheetTableViewOptions {
  int ZoomFactor = 100;
  bool ShowFormulas = false;
  TdxDefaultBoolean GridLines = TdxDefaultBoolean::bDefault;
  TdxDefaultBoolean Headers = TdxDefaultBoolean::bDefault;
  TdxDefaultBoolean ZeroValues = TdxDefaultBoolean::bDefault;
  TdxDefaultBoolean RightToLeftLayout = TdxDefaultBoolean::bDefault;
  bool operator==(const TdxSpreadSheetTableViewOptions&) const = default;
};

// The selected areas of a sheet and its focused cell (-1 when none), as
// the file keeps them.
struct TdxSpreadSheetTableViewSelection {
  std::vector<TdxSpreadSheetArea> Areas;
  int FocusedRow = -1, FocusedColumn = -1;
  bool operator==(const TdxSpreadSheetTableViewSelection&) const = default;
};

class TdxSpreadSheetTableView {
 public:
  TdxSpreadSheetTableView(TdxSpreadSheet& owner, std::u16string caption) : owner_(&owner), caption_(std::move(caption)) {}
  TdxSpreadSheet& SpreadSheet() const { return *owner_; }
  const std::u16string& Caption() const { return caption_; }
  void SetCaption(std::u16string caption) { caption_ = std::move(caption); }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  int Index() const;

  // Cells; CreateCell gives the existing cell when there is one.
  TdxSpreadSheetCell& CreateCell(int row, int column);
  // The same in `cells`, the row CreateRow(row) gave (a reader that keeps
  // the row it fills looks it up once).
  static TdxSpreadSheetCell& CreateCell(TdxSpreadSheetTableRow& cells, int row, int column);
  TdxSpreadSheetCell* FindCell(int row, int column);
  const TdxSpreadSheetCell* FindCell(int row, int column) const;
  void DeleteCell(int row, int column);
  const std::map<int, TdxSpreadSheetTableRow>& Rows() const { return rows_; }
  std::map<int, TdxSpreadSheetTableRow>& Rows() { return rows_; }
  TdxSpreadSheetTableRow& CreateRow(int row);
  std::map<int, TdxSpreadSheetTableItem>& Columns() { return columns_; }
  const std::map<int, TdxSpreadSheetTableItem>& Columns() const { return columns_; }
  TdxSpreadSheetTableItem& CreateColumn(int column) { return columns_[column]; }
  int DefaultRowHeight = 20;    // pixels
  int DefaultColumnWidth = 64;  // pixels
  // The style of every column past the last column item (a range of columns
  // to the sheet's end); null when they have none.
  TdxCellStyleHandle DefaultColumnStyle;

  // The used area of non-empty cells; invalid for an empty sheet.
  TdxSpreadSheetArea Dimensions() const;
  size_t CellCount() const;

  std::vector<TdxSpreadSheetArea>& MergedCells() { return merged_; }
  const std::vector<TdxSpreadSheetArea>& MergedCells() const { return merged_; }
  // The merged area that holds the cell, nullptr when none.
  const TdxSpreadSheetArea* FindMergedArea(int row, int column) const;

  // Sizes in pixels of one column or row (the default where none is set,
  // 0 when hidden) and the position of its left or top edge in the sheet.
  int ColumnWidth(int column) const;
  int RowHeight(int row) const;
  int64_t ColumnPosition(int column) const;
  int64_t RowPosition(int row) const;
  // The column or row at a sheet pixel position (the last one beyond the end).
  int ColumnAt(int64_t x) const;
  int RowAt(int64_t y) const;

  std::vector<TdxSpreadSheetHyperlink>& Hyperlinks() { return hyperlinks_; }
  const std::vector<TdxSpreadSheetHyperlink>& Hyperlinks() const { return hyperlinks_; }
  const TdxSpreadSheetHyperlink* FindHyperlink(int row, int column) const;
  // Floating objects in z-order (the last is painted on top).
  std::vector<TdxSpreadSheetContainer>& Containers() { return containers_; }
  const std::vector<TdxSpreadSheetContainer>& Containers() const { return containers_; }
  // The comment of a cell, nullptr when none.
  const TdxSpreadSheetContainer* FindComment(int row, int column) const;
  // Where a container lies, in sheet pixels, and its anchor set again from
  // such a rectangle (the anchor type is kept).
  TdxSpreadSheetRect ContainerBounds(const TdxSpreadSheetContainer& container) const;
  void SetContainerBounds(TdxSpreadSheetContainer& container, const TdxSpreadSheetRect& bounds) const;
  // Rules in priority order.
  std::vector<TdxSpreadSheetConditionalFormattingRule>& ConditionalFormatting() { return rules_; }
  const std::vector<TdxSpreadSheetConditionalFormattingRule>& ConditionalFormatting() const { return rules_; }

  int FrozenColumn = -1;
  int FrozenRow = -1;
  // The first row and column the scrolling part of frozen panes shows (-1: the ones after the frozen part).
  int PaneTopRow = -1;
  int PaneLeftColumn = -1;
  // Whether a group's summary (and expand button) follows the group (true) or stands at its start.
  bool SummaryBelow = true;
  bool SummaryRight = true;
  TdxSpreadSheetTableViewSelection Selection;
  TdxSpreadSheetTableViewOptions Options;
  TdxSpreadSheetTableViewOptionsPrint OptionsPrint;
  TdxSpreadSheetTableViewOptionsProtection OptionsProtection;

 private:
  friend class TdxSpreadSheet;
  TdxSpreadSheet* owner_;
  std::u16string caption_;
  bool visible_ = true;
  std::map<int, TdxSpreadSheetTableRow> rows_;
  std::map<int, TdxSpreadSheetTableItem> columns_;
  std::vector<TdxSpreadSheetArea> merged_;
  std::vector<TdxSpreadSheetHyperlink> hyperlinks_;
  std::vector<TdxSpreadSheetContainer> containers_;
  std::vector<TdxSpreadSheetConditionalFormattingRule> rules_;
};

struct TdxSpreadSheetDefinedName {
  std::u16string Caption;
  int Scope = -1;  // sheet index, -1 the workbook
  std::u16string Reference;  // formula text with "="
  std::u16string Comment;
  std::shared_ptr<const TdxSpreadSheetFormula> Formula;  // parsed at A1 (row 0, column 0) of the scope
};

struct TdxSpreadSheetOptionsView {
  TdxSpreadSheetDateTimeSystem DateTimeSystem = TdxSpreadSheetDateTimeSystem::dts1900;
  bool R1C1Reference = false;
  bool GridLines = true;
  bool ZeroValues = true;
  bool Headers = true;
  TColor GridLineColor = clDefault;  // clDefault: the grid's own colour
};

struct TdxSpreadSheetOptionsBehavior {
  bool IterativeCalculation = false;
  int IterativeCalculationMaxCount = 100;
  bool AutomaticCalculation = true;
};

// A warning of a load or save: kept and shown once by the view.
struct TdxSpreadSheetMessage {
  std::u16string Text;
  bool operator==(const TdxSpreadSheetMessage&) const = default;
};

// The workbook's interned texts: open addressing over the handles
// themselves, so a text costs its handle and no table node.
class TdxSharedStringTable {
 public:
  TdxSharedStringHandle Add(std::u16string_view text);
  void Clear() { slots_.clear(), count_ = 0; }
  size_t Count() const { return count_; }

 private:
  struct Slot {
    size_t hash = 0;
    TdxSharedStringHandle handle;
  };
  void Grow();
  std::vector<Slot> slots_;  // a power of two in size, under 3/4 full
  size_t count_ = 0;
};

class TdxSpreadSheet {
 public:
  TdxSpreadSheet();
  ~TdxSpreadSheet();
  TdxSpreadSheet(const TdxSpreadSheet&) = delete;
  TdxSpreadSheet& operator=(const TdxSpreadSheet&) = delete;

  // A deep copy of everything the workbook holds (the load transaction's
  // snapshot); style, string and image handles are shared (they never change).
  std::unique_ptr<TdxSpreadSheet> Clone() const;
  // Replaces this workbook's content by a deep copy of the other's.
  void Assign(const TdxSpreadSheet& source);
  void ClearAll();

  int SheetCount() const { return int(sheets_.size()); }
  TdxSpreadSheetTableView& Sheet(int index) const { return *sheets_.at(size_t(index)); }
  TdxSpreadSheetTableView& AddSheet(std::u16string caption = {});
  TdxSpreadSheetTableView* GetSheetByName(std::u16string_view caption) const;  // case-insensitive
  std::u16string DefaultSheetCaption() const;  // "Sheet<N>", the first unused
  int ActiveSheetIndex() const { return active_; }
  void SetActiveSheetIndex(int index);
  TdxSpreadSheetTableView* ActiveSheet() const { return sheets_.empty() ? nullptr : sheets_[size_t(active_)].get(); }

  TdxSpreadSheetCellStyles& CellStyles() const { return *styles_; }
  // The table's string equal to the text; with runs, a new formatted string.
  TdxSharedStringHandle AddSharedString(std::u16string_view text);
  TdxSharedStringHandle AddSharedString(std::u16string_view text, std::vector<TdxSpreadSheetFormattedSharedStringRun> runs);
  // The table's image of equal bytes.  An image's reference count is its
  // handle's use count less the table's own.
  TdxSharedImageHandle AddImage(std::vector<uint8_t> data);
  size_t ImageCount() const;

  std::vector<TdxSpreadSheetDefinedName>& DefinedNames() { return names_; }
  const std::vector<TdxSpreadSheetDefinedName>& DefinedNames() const { return names_; }
  // The name visible from a sheet: its own scope first, then the workbook's.
  const TdxSpreadSheetDefinedName* FindDefinedName(std::u16string_view caption, int sheetIndex) const;
  std::vector<std::u16string>& ExternalLinks() { return links_; }

  TdxSpreadSheetFormatSettings FormatSettings;
  TdxSpreadSheetOptionsView OptionsView;
  TdxSpreadSheetOptionsBehavior OptionsBehavior;
  TdxSpreadSheetOptionsProtection OptionsProtection;
  TdxSpreadSheetOptionsMetadata OptionsMetadata;
  bool Modified = false;
  std::u16string Password;  // of encrypted workbooks, tried before asking
  // Asks the user for the password of an encrypted workbook; false: cancelled.
  // Unset: nobody is asked.
  std::function<bool(std::u16string& password)> OnGetPassword;
  std::vector<TdxSpreadSheetMessage> Warnings;

 private:
  std::vector<std::unique_ptr<TdxSpreadSheetTableView>> sheets_;
  int active_ = 0;
  std::shared_ptr<TdxSpreadSheetCellStyles> styles_;
  TdxSharedStringTable strings_;
  std::unordered_multimap<size_t, TdxSharedImageHandle> images_;
  std::vector<TdxSpreadSheetDefinedName> names_;
  std::vector<std::u16string> links_;
};

// "A", "AB" for a column (0-based), "" for a negative one; "B3" for (2, 1).
std::u16string ColumnName(int column);
std::u16string CellName(int row, int column);

// Case-insensitive comparison of ASCII and Latin letters, as sheet and name lookups use.
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b);
std::u16string UpperCase(std::u16string_view text);
