#include "components/spreadsheet/model/SpreadSheet.h"

#include <QString>

#include <algorithm>

namespace {

using Code = TdxSpreadSheetFormulaErrorCode;

struct ErrorName {
  Code code;
  const char16_t* text;
};
constexpr ErrorName kErrorNames[] = {
    {Code::ecNull, u"#NULL!"}, {Code::ecDivByZero, u"#DIV/0!"}, {Code::ecValue, u"#VALUE!"}, {Code::ecRefErr, u"#REF!"},
    {Code::ecName, u"#NAME?"}, {Code::ecNUM, u"#NUM!"},         {Code::ecNA, u"#N/A"},
};

}  // namespace

const char16_t* ErrorCodeText(TdxSpreadSheetFormulaErrorCode code) {
  for (const auto& e : kErrorNames)
    if (e.code == code) return e.text;
  return u"";
}

TdxSpreadSheetFormulaErrorCode ErrorCodeFromText(std::u16string_view text) {
  for (const auto& e : kErrorNames)
    if (SameTextIgnoringCase(text, e.text)) return e.code;
  return Code::ecNone;
}

bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    if (x < 128 && y < 128) {
      if (x >= 'a' && x <= 'z') x = char16_t(x - 32);
      if (y >= 'a' && y <= 'z') y = char16_t(y - 32);
      if (x != y) return false;
    } else if (QChar(x).toUpper() != QChar(y).toUpper()) {
      return false;
    }
  }
  return true;
}

std::u16string UpperCase(std::u16string_view text) {
  QString s = QString::fromUtf16(text.data(), qsizetype(text.size())).toUpper();
  return s.toStdU16String();
}

// --- cells ---------------------------------------------------------------

void TdxSpreadSheetCell::Clear() {
  type_ = TdxSpreadSheetCellDataType::cdtBlank;
  string_.reset();
  formula_.reset();
  result_ = {};
}

void TdxSpreadSheetCell::SetAsBoolean(bool value) {
  Clear();
  type_ = TdxSpreadSheetCellDataType::cdtBoolean;
  boolean_ = value;
}

void TdxSpreadSheetCell::SetAsError(TdxSpreadSheetFormulaErrorCode code) {
  Clear();
  type_ = TdxSpreadSheetCellDataType::cdtError;
  error_ = code;
}

void TdxSpreadSheetCell::SetAsFloat(double value) {
  Clear();
  type_ = TdxSpreadSheetCellDataType::cdtFloat;
  number_ = value;
}

void TdxSpreadSheetCell::SetAsInteger(int64_t value) {
  Clear();
  type_ = TdxSpreadSheetCellDataType::cdtInteger;
  number_ = double(value);
}

void TdxSpreadSheetCell::SetAsDateTime(double serial) {
  Clear();
  type_ = TdxSpreadSheetCellDataType::cdtDateTime;
  number_ = serial;
}

void TdxSpreadSheetCell::SetAsCurrency(int64_t tenThousandths) {
  Clear();
  type_ = TdxSpreadSheetCellDataType::cdtCurrency;
  number_ = double(tenThousandths) / 10000.0;
}

void TdxSpreadSheetCell::SetAsSharedString(TdxSharedStringHandle text) {
  Clear();
  type_ = TdxSpreadSheetCellDataType::cdtString;
  string_ = std::move(text);
}

void TdxSpreadSheetCell::SetAsFormula(std::shared_ptr<const TdxSpreadSheetFormula> formula) {
  Clear();
  type_ = TdxSpreadSheetCellDataType::cdtFormula;
  formula_ = std::move(formula);
}

TdxSpreadSheetValue TdxSpreadSheetCell::AsValue() const {
  switch (type_) {
    case TdxSpreadSheetCellDataType::cdtBlank: return {};
    case TdxSpreadSheetCellDataType::cdtBoolean: return TdxSpreadSheetValue::Bool(boolean_);
    case TdxSpreadSheetCellDataType::cdtError: return TdxSpreadSheetValue::Error(error_);
    case TdxSpreadSheetCellDataType::cdtString: return TdxSpreadSheetValue::String(string_ ? string_->Value() : u"");
    case TdxSpreadSheetCellDataType::cdtFormula: return result_;
    default: return TdxSpreadSheetValue::Number(number_);
  }
}

// --- sheets --------------------------------------------------------------

namespace {

auto CellPosition(std::vector<TdxSpreadSheetCell>& cells, int column) {
  if (!cells.empty() && cells.back().ColumnIndex() < column) return cells.end();
  return std::lower_bound(cells.begin(), cells.end(), column,
                          [](const TdxSpreadSheetCell& c, int col) { return c.ColumnIndex() < col; });
}

}  // namespace

int TdxSpreadSheetTableView::Index() const {
  for (int i = 0; i < owner_->SheetCount(); ++i)
    if (&owner_->Sheet(i) == this) return i;
  return -1;
}

TdxSpreadSheetCell& TdxSpreadSheetTableView::CreateCell(int row, int column) {
  auto& cells = rows_[row].Cells;
  auto it = CellPosition(cells, column);
  if (it != cells.end() && it->ColumnIndex() == column) return *it;
  return *cells.insert(it, TdxSpreadSheetCell(row, column));
}

TdxSpreadSheetCell* TdxSpreadSheetTableView::FindCell(int row, int column) {
  auto r = rows_.find(row);
  if (r == rows_.end()) return nullptr;
  auto it = CellPosition(r->second.Cells, column);
  return it != r->second.Cells.end() && it->ColumnIndex() == column ? &*it : nullptr;
}

const TdxSpreadSheetCell* TdxSpreadSheetTableView::FindCell(int row, int column) const {
  return const_cast<TdxSpreadSheetTableView*>(this)->FindCell(row, column);
}

void TdxSpreadSheetTableView::DeleteCell(int row, int column) {
  auto r = rows_.find(row);
  if (r == rows_.end()) return;
  auto it = CellPosition(r->second.Cells, column);
  if (it != r->second.Cells.end() && it->ColumnIndex() == column) r->second.Cells.erase(it);
}

TdxSpreadSheetArea TdxSpreadSheetTableView::Dimensions() const {
  TdxSpreadSheetArea a;
  for (const auto& [index, row] : rows_) {
    for (const auto& cell : row.Cells) {
      if (cell.IsEmpty()) continue;
      if (a.Top < 0) a.Top = index;
      a.Bottom = index;
      if (a.Left < 0 || cell.ColumnIndex() < a.Left) a.Left = cell.ColumnIndex();
      if (cell.ColumnIndex() > a.Right) a.Right = cell.ColumnIndex();
    }
  }
  if (a.Top < 0) return {};
  return a;
}

size_t TdxSpreadSheetTableView::CellCount() const {
  size_t n = 0;
  for (const auto& [index, row] : rows_) n += row.Cells.size();
  return n;
}

const TdxSpreadSheetArea* TdxSpreadSheetTableView::FindMergedArea(int row, int column) const {
  for (const auto& area : merged_)
    if (area.Contains(row, column)) return &area;
  return nullptr;
}

// --- workbook ------------------------------------------------------------

TdxSpreadSheet::TdxSpreadSheet() : styles_(std::make_shared<TdxSpreadSheetCellStyles>()) {}
TdxSpreadSheet::~TdxSpreadSheet() = default;

std::unique_ptr<TdxSpreadSheet> TdxSpreadSheet::Clone() const {
  auto copy = std::make_unique<TdxSpreadSheet>();
  copy->Assign(*this);
  return copy;
}

void TdxSpreadSheet::Assign(const TdxSpreadSheet& source) {
  if (&source == this) return;
  sheets_.clear();
  for (const auto& sheet : source.sheets_) {
    auto copy = std::make_unique<TdxSpreadSheetTableView>(*sheet);
    copy->owner_ = this;
    sheets_.push_back(std::move(copy));
  }
  active_ = source.active_;
  styles_ = source.styles_;
  strings_ = source.strings_;
  names_ = source.names_;
  links_ = source.links_;
  FormatSettings = source.FormatSettings;
  OptionsView = source.OptionsView;
  OptionsBehavior = source.OptionsBehavior;
  Modified = source.Modified;
  Warnings = source.Warnings;
}

void TdxSpreadSheet::ClearAll() {
  sheets_.clear();
  active_ = 0;
  strings_.clear();
  names_.clear();
  links_.clear();
  Warnings.clear();
  styles_ = std::make_shared<TdxSpreadSheetCellStyles>();
  OptionsView = {};
  OptionsBehavior = {};
}

TdxSpreadSheetTableView& TdxSpreadSheet::AddSheet(std::u16string caption) {
  if (caption.empty()) caption = DefaultSheetCaption();
  sheets_.push_back(std::make_unique<TdxSpreadSheetTableView>(*this, std::move(caption)));
  return *sheets_.back();
}

TdxSpreadSheetTableView* TdxSpreadSheet::GetSheetByName(std::u16string_view caption) const {
  for (const auto& sheet : sheets_)
    if (SameTextIgnoringCase(sheet->Caption(), caption)) return sheet.get();
  return nullptr;
}

std::u16string TdxSpreadSheet::DefaultSheetCaption() const {
  for (int n = 1;; ++n) {
    std::u16string caption = u"Sheet" + QString::number(n).toStdU16String();
    if (!GetSheetByName(caption)) return caption;
  }
}

void TdxSpreadSheet::SetActiveSheetIndex(int index) {
  if (index >= 0 && index < SheetCount()) active_ = index;
}

TdxSharedStringHandle TdxSpreadSheet::AddSharedString(std::u16string_view text) {
  std::u16string key(text);
  auto it = strings_.find(key);
  if (it != strings_.end()) return it->second;
  auto handle = std::make_shared<const TdxSpreadSheetSharedString>(key);
  strings_.emplace(std::move(key), handle);
  return handle;
}

const TdxSpreadSheetDefinedName* TdxSpreadSheet::FindDefinedName(std::u16string_view caption, int sheetIndex) const {
  const TdxSpreadSheetDefinedName* global = nullptr;
  for (const auto& name : names_) {
    if (!SameTextIgnoringCase(name.Caption, caption)) continue;
    if (name.Scope == sheetIndex && sheetIndex >= 0) return &name;
    if (name.Scope < 0) global = &name;
  }
  return global;
}
