/*
 * Keeps a workbook in memory and answers questions about it: which cell stands where, what it
 * holds, and where columns, rows and floating objects lie in pixels. A lookup goes from the
 * workbook to a sheet, to a row in an ordered map, then to a cell in that row's vector, which must
 * stay sorted by column for the search to work. Cells share one storage slot between a number, a
 * string and a formula, so the type tag has to be read before that slot is released or
 * overwritten. Strings and images are pooled in the workbook, so equal content added twice gives
 * the same handle.
 */
#include "components/spreadsheet/model/SpreadSheet.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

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

// A code that has no row in the table, such as ecNone, gives an empty text rather than a null
// pointer. The returned text is a literal, so callers may keep the pointer.
const char16_t* ErrorCodeText(TdxSpreadSheetFormulaErrorCode code) {
  for (const auto& e : kErrorNames)
    if (e.code == code) return e.text;
  return u"";
}

// The whole text must match apart from case: "#n/a" gives ecNA, while "#N/A " with a trailing
// space gives ecNone, as does any other unknown text.
TdxSpreadSheetFormulaErrorCode ErrorCodeFromText(std::u16string_view text) {
  for (const auto& e : kErrorNames)
    if (SameTextIgnoringCase(text, e.text)) return e.code;
  return Code::ecNone;
}

// Compares unit by unit in UTF-16, so texts of different length never match, even where a full
// case conversion would make them equal ("ß" and "SS"). Letters stored as surrogate pairs match
// only in the same case, since each half is looked at alone.
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    // Plain ASCII pairs are folded by arithmetic ('a' is 97, 97 - 32 = 65 is 'A'), which spares
    // the Unicode lookup; a pair with at least one other character goes through QChar.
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

// Converts the text as a whole, so the result can be longer than the input ("ß" becomes "SS").
// Equality of two results is therefore not quite the same test as SameTextIgnoringCase.
std::u16string UpperCase(std::u16string_view text) {
  QString s = QString::fromUtf16(text.data(), qsizetype(text.size())).toUpper();
  return s.toStdU16String();
}

std::u16string ColumnName(int column) {
  std::u16string s;
  if (column < 0) return s;
  // Base 26 without a zero digit, hence the c - 1 in both places. Column 27 starts as c = 28: 27 %
  // 26 = 1 gives 'B', then c = 27 / 26 = 1 gives 'A' in front, and 0 / 26 ends the loop with "AB".
  for (int c = column + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), char16_t('A' + (c - 1) % 26));
  return s;
}

std::u16string CellName(int row, int column) {
  // Rows count from 0 here and from 1 in the name. The digits are ASCII, so they can be widened
  // one by one below.
  std::string digits = std::to_string(row + 1);
  return ColumnName(column) + std::u16string(digits.begin(), digits.end());
}

// --- cells ---------------------------------------------------------------

namespace {
// The accessors return references, so a cell without a formula, result or string needs lasting
// empty objects to refer to.
const std::shared_ptr<const TdxSpreadSheetFormula> kNoFormula;
const TdxSpreadSheetValue kNoResult;
const TdxSharedStringHandle kNoString;
}  // namespace

// Checked only where pointers have 8 bytes; a new field in the cell that breaks the 32 bytes stops
// the build there.
static_assert(sizeof(void*) != 8 || sizeof(TdxSpreadSheetCell) == 32);

TdxSpreadSheetCell::TdxSpreadSheetCell(const TdxSpreadSheetCell& o)
    : row_(o.row_), column_(o.column_), style_(StyleHolders::Hold(o.style_)), type_(o.type_), boolean_(o.boolean_),
      error_(o.error_), CalcState(o.CalcState) {
  // The copy gets a slot of its own, with its own result, but shares the immutable formula tree. A
  // string is not duplicated either: the cell becomes one more holder of it.
  if (o.IsFormula()) slot_ = new FormulaSlot(*o.slot_);
  else if (o.IsString()) string_ = StringHolders::Hold(o.string_);
  else number_ = o.number_;
}

// Being noexcept lets std::vector move cells when a row grows; otherwise it would copy them, with
// a new formula slot for each formula cell.
TdxSpreadSheetCell::TdxSpreadSheetCell(TdxSpreadSheetCell&& o) noexcept
    : row_(o.row_), column_(o.column_), style_(o.style_), type_(o.type_), boolean_(o.boolean_), error_(o.error_),
      CalcState(o.CalcState) {
  // The style's hold passes to this cell. Without the null, the destructor of the other cell would
  // release it a second time.
  o.style_ = nullptr;
  TakeValue(o);
}

// The number, the string or the formula slot, which the other cell gives up
// (a string or a formula leaves it blank).
void TdxSpreadSheetCell::TakeValue(TdxSpreadSheetCell& o) noexcept {
  // The caller must have copied the type tag already, because the other cell's tag is reset below
  // and this function does not set the tag of its own cell.
  if (o.IsFormula()) slot_ = o.slot_;
  else if (o.IsString()) string_ = o.string_;
  else {
    number_ = o.number_;
    return;
  }
  // Blanking the source takes away its claim to the pointer, so its destructor frees nothing.
  o.type_ = TdxSpreadSheetCellDataType::cdtBlank;
  o.number_ = 0;
}

TdxSpreadSheetCell& TdxSpreadSheetCell::operator=(const TdxSpreadSheetCell& o) {
  // The temporary is complete before the old content is released, so if copying throws, this cell
  // is unchanged. The assignment from a temporary picks the move operator, so this does not
  // recurse.
  if (&o != this) *this = TdxSpreadSheetCell(o);
  return *this;
}

TdxSpreadSheetCell& TdxSpreadSheetCell::operator=(TdxSpreadSheetCell&& o) noexcept {
  if (&o == this) return *this;
  // Must come before type_ is overwritten: the old tag tells whether the slot holds a formula to
  // delete, a string to release or a plain number.
  ReleaseValue();
  StyleHolders::Release(style_);
  row_ = o.row_, column_ = o.column_;
  style_ = o.style_;
  o.style_ = nullptr;
  type_ = o.type_, boolean_ = o.boolean_, error_ = o.error_, CalcState = o.CalcState;
  TakeValue(o);
  return *this;
}

void TdxSpreadSheetCell::ReleaseValue() {
  // Only formulas and strings own something. For the other types the function returns early and
  // leaves the tag and the number as they are, so callers set the new type themselves.
  if (IsFormula()) delete slot_;
  else if (IsString()) StringHolders::Release(string_);
  else return;
  number_ = 0;
  type_ = TdxSpreadSheetCellDataType::cdtBlank;
}

void TdxSpreadSheetCell::SetStyle(const TdxCellStyleHandle& style) {
  if (style.get() == style_) return;
  // The new style is held before the old one is let go, so if the hold fails the cell still has
  // its former style.
  const TdxSpreadSheetCellStyleHandle* held = StyleHolders::Hold(style);
  StyleHolders::Release(style_);
  style_ = held;
}

std::u16string_view TdxSpreadSheetCell::StringText() const {
  return IsString() && string_ ? std::u16string_view(string_->Value()) : std::u16string_view();
}

const TdxSharedStringHandle& TdxSpreadSheetCell::SharedString() const {
  return IsString() && string_ ? StringHolders::Handle(string_) : kNoString;
}

const std::shared_ptr<const TdxSpreadSheetFormula>& TdxSpreadSheetCell::Formula() const {
  return IsFormula() ? slot_->formula : kNoFormula;
}

const TdxSpreadSheetValue& TdxSpreadSheetCell::FormulaResult() const { return IsFormula() ? slot_->result : kNoResult; }

// Ignored unless the cell holds a formula. Clearing the flag marks the result as computed, where
// SetCachedFormulaResult marks it as taken from the file.
void TdxSpreadSheetCell::SetFormulaResult(TdxSpreadSheetValue value) {
  if (IsFormula()) slot_->result = std::move(value), slot_->cached = false;
}

void TdxSpreadSheetCell::SetCachedFormulaResult(TdxSpreadSheetValue value) {
  if (IsFormula()) slot_->result = std::move(value), slot_->cached = true;
}

bool TdxSpreadSheetCell::HasCachedFormulaResult() const { return IsFormula() && slot_->cached; }

void TdxSpreadSheetCell::Clear() {
  ReleaseValue();
  // Needed for booleans, errors and numbers, which ReleaseValue leaves untouched. The style stays,
  // so a cleared cell can still be a formatted one.
  type_ = TdxSpreadSheetCellDataType::cdtBlank;
  number_ = 0;
}

// First step of the scalar setters. It has to run before they write number_, which shares its
// storage with the formula and string pointers; writing first would lose the pointer that must be
// freed.
void TdxSpreadSheetCell::SetScalar(TdxSpreadSheetCellDataType type) {
  ReleaseValue();
  type_ = type;
}

void TdxSpreadSheetCell::SetAsBoolean(bool value) {
  SetScalar(TdxSpreadSheetCellDataType::cdtBoolean);
  boolean_ = value;
}

void TdxSpreadSheetCell::SetAsError(TdxSpreadSheetFormulaErrorCode code) {
  SetScalar(TdxSpreadSheetCellDataType::cdtError);
  error_ = code;
}

void TdxSpreadSheetCell::SetAsFloat(double value) {
  SetScalar(TdxSpreadSheetCellDataType::cdtFloat);
  number_ = value;
}

void TdxSpreadSheetCell::SetAsInteger(int64_t value) {
  SetScalar(TdxSpreadSheetCellDataType::cdtInteger);
  // A double is exact for integers up to 2^53 in magnitude; larger ones are rounded, so
  // 9007199254740993 is stored as 9007199254740992.
  number_ = double(value);
}

void TdxSpreadSheetCell::SetAsDateTime(double serial) {
  SetScalar(TdxSpreadSheetCellDataType::cdtDateTime);
  number_ = serial;
}

void TdxSpreadSheetCell::SetAsCurrency(int64_t tenThousandths) {
  SetScalar(TdxSpreadSheetCellDataType::cdtCurrency);
  // Fixed-point input with four decimals: 12345 is stored as 1.2345.
  number_ = double(tenThousandths) / 10000.0;
}

void TdxSpreadSheetCell::SetAsSharedString(TdxSharedStringHandle text) {
  const TdxSpreadSheetSharedString* held = StringHolders::Hold(text);
  ReleaseValue();
  string_ = held;
  type_ = TdxSpreadSheetCellDataType::cdtString;
}

void TdxSpreadSheetCell::SetAsFormula(std::shared_ptr<const TdxSpreadSheetFormula> formula) {
  if (IsFormula()) {
    slot_->formula = std::move(formula);
    slot_->result = {};
    return;
  }
  // An old string has to be released while the tag still says so, before slot_ takes over the same
  // storage.
  ReleaseValue();
  slot_ = new FormulaSlot{std::move(formula), {}, false};
  type_ = TdxSpreadSheetCellDataType::cdtFormula;
}

TdxSpreadSheetValue TdxSpreadSheetCell::AsValue() const {
  switch (type_) {
    case TdxSpreadSheetCellDataType::cdtBlank: return {};
    case TdxSpreadSheetCellDataType::cdtBoolean: return TdxSpreadSheetValue::Bool(boolean_);
    case TdxSpreadSheetCellDataType::cdtError: return TdxSpreadSheetValue::Error(error_);
    case TdxSpreadSheetCellDataType::cdtString: return TdxSpreadSheetValue::String(string_ ? string_->Value() : u"");
    // The result as last stored; nothing is evaluated here, so it is empty until a result has been
    // set.
    case TdxSpreadSheetCellDataType::cdtFormula: return slot_->result;
    // Floats, integers, dates and currency all live in number_ and come out as plain numbers;
    // whoever needs the difference must ask DataType.
    default: return TdxSpreadSheetValue::Number(number_);
  }
}

// --- sheets --------------------------------------------------------------

namespace {

// Gives the first cell at or after the column, which is also the place to insert a missing one.
// The check of the last cell makes filling a row from left to right an append without a search.
auto CellPosition(std::vector<TdxSpreadSheetCell>& cells, int column) {
  if (!cells.empty() && cells.back().ColumnIndex() < column) return cells.end();
  return std::lower_bound(cells.begin(), cells.end(), column,
                          [](const TdxSpreadSheetCell& c, int col) { return c.ColumnIndex() < col; });
}

}  // namespace

// Found by address on each call, so it stays right when the order of sheets changes, at the cost
// of a scan.
int TdxSpreadSheetTableView::Index() const {
  for (int i = 0; i < owner_->SheetCount(); ++i)
    if (&owner_->Sheet(i) == this) return i;
  return -1;
}

TdxSpreadSheetTableRow& TdxSpreadSheetTableView::CreateRow(int row) {
  // Readers go down the sheet: the last row, or a new one after it, needs no search.
  if (!rows_.empty()) {
    auto last = std::prev(rows_.end());
    if (last->first == row) return last->second;
    if (last->first < row) return rows_.emplace_hint(rows_.end(), row, TdxSpreadSheetTableRow())->second;
  }
  // Covers rows before the last one and the first row of an empty sheet. Map nodes do not move, so
  // the reference stays valid while other rows are added.
  return rows_[row];
}

TdxSpreadSheetCell& TdxSpreadSheetTableView::CreateCell(int row, int column) {
  return CreateCell(CreateRow(row), row, column);
}

// The returned reference points into the row's vector, so inserting or deleting another cell in
// the same row may invalidate it. Fill in the cell before creating the next. The row argument is
// only stored in a new cell; it must be the index under which the owner row is kept.
TdxSpreadSheetCell& TdxSpreadSheetTableView::CreateCell(TdxSpreadSheetTableRow& owner, int row, int column) {
  auto& cells = owner.Cells;
  auto it = CellPosition(cells, column);
  if (it != cells.end() && it->ColumnIndex() == column) return *it;
  return *cells.emplace(it, row, column);
}

// A blank cell that exists, for example to carry a style, is found too; nullptr means that no cell
// is stored there.
TdxSpreadSheetCell* TdxSpreadSheetTableView::FindCell(int row, int column) {
  auto r = rows_.find(row);
  if (r == rows_.end()) return nullptr;
  auto it = CellPosition(r->second.Cells, column);
  return it != r->second.Cells.end() && it->ColumnIndex() == column ? &*it : nullptr;
}

const TdxSpreadSheetCell* TdxSpreadSheetTableView::FindCell(int row, int column) const {
  // The cast is sound because the other overload changes nothing, and the result is const again.
  return const_cast<TdxSpreadSheetTableView*>(this)->FindCell(row, column);
}

void TdxSpreadSheetTableView::DeleteCell(int row, int column) {
  auto r = rows_.find(row);
  if (r == rows_.end()) return;
  auto it = CellPosition(r->second.Cells, column);
  // The row item remains even when its last cell goes, since it also carries height, style and
  // visibility.
  if (it != r->second.Cells.end() && it->ColumnIndex() == column) r->second.Cells.erase(it);
}

TdxSpreadSheetArea TdxSpreadSheetTableView::Dimensions() const {
  TdxSpreadSheetArea a;
  for (const auto& [index, row] : rows_) {
    for (const auto& cell : row.Cells) {
      if (cell.IsEmpty()) continue;
      // Rows come in ascending order, so the first with content sets the top and each later one
      // moves the bottom. Columns need a true minimum and maximum: content in B2 and D5 gives left
      // 1, top 1, right 3, bottom 4.
      if (a.Top < 0) a.Top = index;
      a.Bottom = index;
      if (a.Left < 0 || cell.ColumnIndex() < a.Left) a.Left = cell.ColumnIndex();
      if (cell.ColumnIndex() > a.Right) a.Right = cell.ColumnIndex();
    }
  }
  if (a.Top < 0) return {};
  return a;
}

// Counts stored cells, blank ones included, so it can be above zero on a sheet whose Dimensions
// are invalid.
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

namespace {

template <class Items>
int ItemSize(const Items& items, int index, int defaultSize) {
  auto it = items.find(index);
  if (it == items.end()) return defaultSize;
  // Hidden wins over a size that is set, so the size survives and returns when the item is shown
  // again. A size of 0 counts as set; only a negative one means the default.
  if (!it->second.Visible) return 0;
  return it->second.Size >= 0 ? it->second.Size : defaultSize;
}

// The edge of item `index`: the default size times the index, corrected by
// every item before it that differs from the default.
template <class Items>
int64_t ItemPosition(const Items& items, int index, int defaultSize) {
  // With a default of 64, column 1 at 100 and column 2 hidden, column 4 starts at 4 * 64 + 36 - 64
  // = 228. The cost grows with the stored items before the index, not with the index, and 64 bits
  // leave room for the full height of a sheet.
  int64_t position = int64_t(index) * defaultSize;
  for (auto it = items.begin(); it != items.end() && it->first < index; ++it)
    position += ItemSize(items, it->first, defaultSize) - defaultSize;
  return position;
}

// The reverse of ItemPosition: walks the stored items, jumping over each run of default-sized ones
// between them. With a default of 64, column 1 at 100 and column 2 hidden, position 170 passes the
// edges 64 and 164 and lands in column 3.
template <class Items>
int ItemAt(const Items& items, int64_t position, int defaultSize, int last) {
  if (position <= 0) return 0;
  int index = 0;
  int64_t edge = 0;
  for (auto it = items.begin(); it != items.end() && it->first <= last; ++it) {
    // the default-sized items before this one
    int64_t span = int64_t(it->first - index) * defaultSize;
    // The position lies in the default-sized run before this item, so the division after the loop
    // finds it.
    if (edge + span > position) break;
    edge += span;
    index = it->first;
    int size = ItemSize(items, index, defaultSize);
    // An item of size 0 never satisfies this, so a hidden row or column that is stored is stepped
    // over.
    if (edge + size > position) return index;
    edge += size;
    ++index;
  }
  // Guards the division below: with no default size, further items take up no room and the
  // position is past them all.
  if (defaultSize <= 0) return last;
  int64_t result = index + (position - edge) / defaultSize;
  return int(std::min<int64_t>(result, last));
}

}  // namespace

int TdxSpreadSheetTableView::ColumnWidth(int column) const { return ItemSize(columns_, column, DefaultColumnWidth); }
int TdxSpreadSheetTableView::RowHeight(int row) const { return ItemSize(rows_, row, DefaultRowHeight); }
int64_t TdxSpreadSheetTableView::ColumnPosition(int column) const { return ItemPosition(columns_, column, DefaultColumnWidth); }
int64_t TdxSpreadSheetTableView::RowPosition(int row) const { return ItemPosition(rows_, row, DefaultRowHeight); }
int TdxSpreadSheetTableView::ColumnAt(int64_t x) const { return ItemAt(columns_, x, DefaultColumnWidth, kMaxSheetColumn); }
int TdxSpreadSheetTableView::RowAt(int64_t y) const { return ItemAt(rows_, y, DefaultRowHeight, kMaxSheetRow); }

// Where links overlap, the first in the list wins. The pointer refers into the list and is good
// only until the list changes.
const TdxSpreadSheetHyperlink* TdxSpreadSheetTableView::FindHyperlink(int row, int column) const {
  for (const auto& link : hyperlinks_)
    if (row >= link.Top && row <= link.Bottom && column >= link.Left && column <= link.Right) return &link;
  return nullptr;
}

const TdxSpreadSheetContainer* TdxSpreadSheetTableView::FindComment(int row, int column) const {
  for (const auto& c : containers_)
    if (c.Kind == TdxSpreadSheetContainerKind::Comment && c.CommentCell == TdxSpreadSheetCellPosition{row, column}) return &c;
  return nullptr;
}

TdxSpreadSheetRect TdxSpreadSheetTableView::ContainerBounds(const TdxSpreadSheetContainer& c) const {
  auto corner = [this](const TdxSpreadSheetContainerAnchorPoint& p, int64_t& x, int64_t& y) {
    // The anchor cell is forced into the sheet, but the offset is not limited to the cell's size,
    // so a point may lie beyond its cell.
    x = ColumnPosition(std::clamp(p.Cell.Column, 0, kMaxSheetColumn)) + p.OffsetX;
    y = RowPosition(std::clamp(p.Cell.Row, 0, kMaxSheetRow)) + p.OffsetY;
  };
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  switch (c.AnchorType) {
    case TdxSpreadSheetContainerAnchorType::catAbsolute:
      left = c.AnchorPoint1.OffsetX, top = c.AnchorPoint1.OffsetY;
      // A negative size counts as 0, so the right and bottom edges never come before the left and
      // top ones.
      right = left + std::max(0, c.Width), bottom = top + std::max(0, c.Height);
      break;
    case TdxSpreadSheetContainerAnchorType::catOneCell:
      corner(c.AnchorPoint1, left, top);
      right = left + std::max(0, c.Width), bottom = top + std::max(0, c.Height);
      break;
    case TdxSpreadSheetContainerAnchorType::catTwoCell:
      corner(c.AnchorPoint1, left, top);
      corner(c.AnchorPoint2, right, bottom);
      // The two anchors may come in either order; swapping gives a proper rectangle.
      if (right < left) std::swap(left, right);
      if (bottom < top) std::swap(top, bottom);
      break;
  }
  // Half the int range on each side keeps the difference of two edges within an int: 1073741823 +
  // 1073741824 = 2147483647.
  auto clip = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  return {clip(left), clip(top), clip(right), clip(bottom)};
}

// The inverse of ContainerBounds. Width and Height are stored for each anchor type, though a
// two-cell anchor takes its extent from its points.
void TdxSpreadSheetTableView::SetContainerBounds(TdxSpreadSheetContainer& c, const TdxSpreadSheetRect& b) const {
  auto point = [this](int x, int y, TdxSpreadSheetContainerAnchorPoint& p) {
    p.Cell.Column = ColumnAt(x);
    p.Cell.Row = RowAt(y);
    // ColumnAt and RowAt stop at the sheet's first and last item, so the offset takes up what is
    // left: x = -10 gives column 0 with offset -10, and ContainerBounds leads back to -10.
    p.OffsetX = int(x - ColumnPosition(p.Cell.Column));
    p.OffsetY = int(y - RowPosition(p.Cell.Row));
  };
  c.Width = b.Width();
  c.Height = b.Height();
  switch (c.AnchorType) {
    case TdxSpreadSheetContainerAnchorType::catAbsolute:
      c.AnchorPoint1 = {{0, 0}, b.Left, b.Top, c.AnchorPoint1.FixedToCell};
      break;
    case TdxSpreadSheetContainerAnchorType::catTwoCell:
      // A two-cell anchor sets its far corner here and falls through for the near one, which it
      // shares with the one-cell anchor.
      point(b.Right, b.Bottom, c.AnchorPoint2);
      [[fallthrough]];
    case TdxSpreadSheetContainerAnchorType::catOneCell:
      point(b.Left, b.Top, c.AnchorPoint1);
      break;
  }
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
    // The copied view still points to the source workbook, so its owner has to be set before the
    // view is used.
    copy->owner_ = this;
    sheets_.push_back(std::move(copy));
  }
  active_ = source.active_;
  // Copies the pointer: both workbooks use the same style table from here on.
  styles_ = source.styles_;
  strings_ = source.strings_;
  names_ = source.names_;
  links_ = source.links_;
  images_ = source.images_;
  OptionsProtection = source.OptionsProtection;
  OptionsMetadata = source.OptionsMetadata;
  FormatSettings = source.FormatSettings;
  OptionsView = source.OptionsView;
  OptionsBehavior = source.OptionsBehavior;
  Modified = source.Modified;
  Warnings = source.Warnings;
}

void TdxSpreadSheet::ClearAll() {
  sheets_.clear();
  active_ = 0;
  strings_.Clear();
  names_.clear();
  links_.clear();
  images_.clear();
  Warnings.clear();
  OptionsProtection = {};
  OptionsMetadata = {};
  // A new table instead of emptying the old one, which another workbook may share after Assign.
  styles_ = std::make_shared<TdxSpreadSheetCellStyles>();
  OptionsView = {};
  OptionsBehavior = {};
}

TdxSpreadSheetTableView& TdxSpreadSheet::AddSheet(std::u16string caption) {
  if (caption.empty()) caption = DefaultSheetCaption();
  // Sheets are held by pointer, so references to earlier ones stay valid when the list grows. A
  // caption passed in is taken as it is, without a check for duplicates.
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
    // The lookup ignores case, so a sheet named "SHEET1" makes the next default "Sheet2". The loop
    // ends because the sheets are finite in number.
    if (!GetSheetByName(caption)) return caption;
  }
}

void TdxSpreadSheet::SetActiveSheetIndex(int index) {
  // An index out of range is ignored; ActiveSheet uses active_ without a check of its own.
  if (index >= 0 && index < SheetCount()) active_ = index;
}

TdxSharedStringHandle TdxSharedStringTable::Add(std::u16string_view text) {
  // Grows before probing, so at least a quarter of the slots stay free and the search below always
  // meets an empty one. An empty table gets 64 slots; with 48 texts in them the next Add doubles
  // it, since 49 * 4 > 64 * 3.
  if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
  const size_t hash = std::hash<std::u16string_view>()(text);
  const size_t mask = slots_.size() - 1;
  // Linear probing: the mask keeps the low bits of the hash and wraps around at the end, which
  // requires a power of two in slots.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.handle) {
      slot.hash = hash;
      slot.handle = std::make_shared<const TdxSpreadSheetSharedString>(std::u16string(text));
      ++count_;
      return slot.handle;
    }
    // The stored hash rules out most other texts cheaply; the text itself decides, as different
    // texts can share a hash.
    if (slot.hash == hash && slot.handle->Value() == text) return slot.handle;
  }
}

void TdxSharedStringTable::Grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(64, slots_.size() * 2)));
  const size_t mask = slots_.size() - 1;
  // The kept hash is enough to place each handle again, without reading its text. Entries are
  // already distinct, so the first free slot will do.
  for (Slot& slot : old) {
    if (!slot.handle) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].handle) i = (i + 1) & mask;
    slots_[i] = std::move(slot);
  }
}

TdxSharedStringHandle TdxSpreadSheet::AddSharedString(std::u16string_view text) { return strings_.Add(text); }

TdxSharedStringHandle TdxSpreadSheet::AddSharedString(std::u16string_view text,
                                                      std::vector<TdxSpreadSheetFormattedSharedStringRun> runs) {
  if (runs.empty()) return AddSharedString(text);
  // Formatted strings bypass the table: two calls with the same text and runs give two separate
  // objects.
  return std::make_shared<const TdxSpreadSheetFormattedSharedString>(std::u16string(text), std::move(runs));
}

TdxSharedImageHandle TdxSpreadSheet::AddImage(std::vector<uint8_t> data) {
  auto image = std::make_shared<const TdxSpreadSheetImage>(std::move(data));
  auto range = images_.equal_range(image->Hash());
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->Data() == image->Data()) return it->second;
  images_.emplace(image->Hash(), image);
  return image;
}

size_t TdxSpreadSheet::ImageCount() const { return images_.size(); }

// A match in the sheet's own scope ends the search at once, while a workbook-wide match is only
// remembered, as a sheet's own name may still follow. A negative sheetIndex finds workbook names
// only. The pointer refers into the list of names and does not outlive a change to it.
const TdxSpreadSheetDefinedName* TdxSpreadSheet::FindDefinedName(std::u16string_view caption, int sheetIndex) const {
  const TdxSpreadSheetDefinedName* global = nullptr;
  for (const auto& name : names_) {
    if (!SameTextIgnoringCase(name.Caption, caption)) continue;
    if (name.Scope == sheetIndex && sheetIndex >= 0) return &name;
    if (name.Scope < 0) global = &name;
  }
  return global;
}
