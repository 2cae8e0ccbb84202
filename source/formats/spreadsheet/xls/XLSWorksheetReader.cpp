// The worksheet records of the XLS reader: cells, formulas, rows, columns,
// merged cells, the sheet window, printing and protection.
#include "formats/spreadsheet/xls/XLSReader.h"

#include "formats/spreadsheet/xlsx/PackedReader.h"

#include <algorithm>

namespace {

using namespace xls;
constexpr auto kError = TdxSpreadSheetMessageType::ssmtError;
// The last row and column index of the BIFF8 grid, counted from 0.
constexpr int kMaxRow = 65535, kMaxColumn = 255;

// A twip is a twentieth of a point, so 255 twips are 12.75 points; dividing by 20.0 keeps the
// fraction.
int TwipsToPixels(int twips) { return TdxValueUnitsHelper::PointsToPixels(twips / 20.0); }

}  // namespace

// Finds or creates the row, then the cell, and gives it the style of its XF. The last row used is
// remembered, so a run of cells in one row looks it up once. The sheet is part of that key because
// the same row index occurs on other sheets too.
TdxSpreadSheetCell& TdxSpreadSheetXLSReader::CreateCellAt(int row, int column, int xf) {
  if (!cellRow_ || cellRowSheet_ != currentSheet_ || cellRowIndex_ != row) {
    cellRow_ = &currentSheet_->CreateRow(row);
    cellRowSheet_ = currentSheet_;
    cellRowIndex_ = row;
  }
  TdxSpreadSheetCell& cell = TdxSpreadSheetTableView::CreateCell(*cellRow_, row, column);
  // An XF index past the table falls back to the first style, or to no style when the table is
  // empty.
  cell.SetStyle(size_t(xf) < styles_.size() ? styles_[size_t(xf)].Handle : (styles_.empty() ? nullptr : styles_[0].Handle));
  return cell;
}

void TdxSpreadSheetXLSReader::ReadBlank() {
  const uint16_t row = reader_.ReadWord(), column = reader_.ReadWord(), xf = reader_.ReadWord();
  // A blank cell is created for its style alone.
  CreateCellAt(row, column, xf).Clear();
}

// The record holds the row, the first column, one XF per cell and, as its final word, the last
// column. Twelve bytes are six words, so three of them are XFs. The count is the smaller of what
// the bytes hold and what the column range spans, and a last column before the first gives no
// cells.
void TdxSpreadSheetXLSReader::ReadMulBlank() {
  const uint16_t row = reader_.ReadWord(), first = reader_.ReadWord();
  if (reader_.Size() < 6) throw EEndOfData();
  const uint16_t last = reader_.GetWordByIndex(reader_.Size() / 2 - 1);
  const int count = std::min<int>(int(reader_.Size() / 2) - 3, int(last) - int(first) + 1);
  for (int i = 0; i < count; ++i) CreateCellAt(row, first + i, reader_.GetWordByIndex(2 + size_t(i))).Clear();
}

void TdxSpreadSheetXLSReader::ReadNumber() {
  const uint16_t row = reader_.ReadWord(), column = reader_.ReadWord(), xf = reader_.ReadWord();
  CreateCellAt(row, column, xf).SetAsFloat(reader_.ReadDouble());
}

void TdxSpreadSheetXLSReader::ReadRK() {
  const uint16_t row = reader_.ReadWord(), column = reader_.ReadWord(), xf = reader_.ReadWord();
  CreateCellAt(row, column, xf).SetAsFloat(reader_.XLS_ReadRKValue(6));
}

void TdxSpreadSheetXLSReader::ReadMulRK() {
  const uint16_t row = reader_.ReadWord(), first = reader_.ReadWord();
  // Six bytes go to the row, first column and last column; each cell takes six more, an XF and an
  // RK number. A 24-byte record therefore holds three cells, with RK numbers at offsets 6, 12 and
  // 18. The last column is not consulted.
  const size_t count = reader_.Size() >= 6 ? (reader_.Size() - 6) / 6 : 0;
  for (size_t i = 0; i < count; ++i) {
    reader_.Seek(4 + 6 * i);
    const uint16_t xf = reader_.ReadWord();
    CreateCellAt(row, first + int(i), xf).SetAsFloat(reader_.XLS_ReadRKValue(6 + 6 * i));
  }
}

void TdxSpreadSheetXLSReader::ReadLabel() {
  const uint16_t row = reader_.ReadWord(), column = reader_.ReadWord(), xf = reader_.ReadWord();
  TdxXLSReader::SharedString s = reader_.XLS_ReadSharedString();
  CreateCellAt(row, column, xf).SetAsSharedString(MakeString(s));
}

void TdxSpreadSheetXLSReader::ReadLabelSST() {
  const uint16_t row = reader_.ReadWord(), column = reader_.ReadWord(), xf = reader_.ReadWord();
  const int32_t index = reader_.ReadInteger();
  // Tells a table that was cut short from a wrong index. With 100 strings declared and 60 loaded,
  // index 70 reports the damaged table, while index 100 or a negative one reports an index out of
  // bounds. Both throw before the cell is created.
  if (index >= 0 && size_t(index) >= strings_.size() && size_t(index) < sstDeclared_)
    throw EdxSpreadSheetReaderError("The shared string table is damaged: it holds " + std::to_string(strings_.size()) +
                                    " of the " + std::to_string(sstDeclared_) + " strings it declares");
  if (index < 0 || size_t(index) >= strings_.size()) throw EdxSpreadSheetReaderError("List index out of bounds (" + std::to_string(index) + ")");
  CreateCellAt(row, column, xf).SetAsSharedString(strings_[size_t(index)]);
}

void TdxSpreadSheetXLSReader::ReadBoolErr() {
  const uint16_t row = reader_.ReadWord(), column = reader_.ReadWord(), xf = reader_.ReadWord();
  const uint8_t value = reader_.ReadByte();
  // The value byte comes before the flag that says how to take it, so both are read first: 1 then
  // 0 is TRUE, 7 then 1 is a division by zero.
  const uint8_t isError = reader_.ReadByte();
  TdxSpreadSheetCell& cell = CreateCellAt(row, column, xf);
  if (isError) cell.SetAsError(XLSGetErrorCode(value));
  else cell.SetAsBoolean(value != 0);
}

// Turns formula tokens into a formula as seen from the given cell. The same shared bytes are
// parsed again for each cell that uses them, with that cell's row and column. Returns null when
// the parser yields no tree, and callers must then leave the cell without a formula.
std::shared_ptr<const TdxSpreadSheetFormula> TdxSpreadSheetXLSReader::ParseFormula(std::span<const uint8_t> bytes, size_t size,
                                                                                   int row, int column, bool isArray,
                                                                                   TdxSpreadSheetArea area) {
  TdxXLSFormulaReader parser(*this, bytes, size, row, column);
  std::optional<TdxSpreadSheetFormulaToken> root = parser.Read();
  if (!root) return nullptr;
  // cells filled with one formula share its tree
  return formulaTrees_.Shared(TdxSpreadSheetFormula(std::move(*root), isArray, area));
}

void TdxSpreadSheetXLSReader::ReadFormula() {
  const uint16_t row = reader_.ReadWord(), column = reader_.ReadWord(), xf = reader_.ReadWord();
  // Skips the stored result and the fields after it; SetCachedResult goes back for the result. The
  // token size lies at offset 20 and the tokens start at 22.
  reader_.Seek(20);
  const uint16_t size = reader_.ReadWord();
  std::span<const uint8_t> bytes = reader_.Bytes().View(reader_.Size() - reader_.Position());
  // The view runs to the end of the record and may be longer than the tokens, but must not be
  // shorter.
  if (size > bytes.size()) throw EEndOfData();
  TdxSpreadSheetCell& cell = CreateCellAt(row, column, xf);
  int masterRow = 0, masterColumn = 0;
  if (TdxXLSFormulaReader::IsExp(bytes, size, masterRow, masterColumn)) {
    // A cell of a shared or array formula: its SHRFMLA follows the first such cell.
    auto it = sharedFormulas_.find({masterRow, masterColumn});
    // The shared formula is already known, so it is parsed for this cell at once.
    if (it != sharedFormulas_.end()) {
      if (auto formula = ParseFormula(it->second.Bytes, it->second.Size, row, column)) {
        cell.SetAsFormula(formula);
        SetCachedResult(cell);
      }
    } else if (std::any_of(arrays_.begin(), arrays_.end(), [&](const TdxSpreadSheetArea& a) {
                 return a.Top == masterRow && a.Left == masterColumn && a.Contains(row, column);
               })) {
      // A part of an array formula: the master cell holds the formula, the part shows its stored result.
      SetCachedResult(cell);
    } else {
      // Its SHRFMLA is still to come: the cell shows its stored result until then.
      SetCachedResult(cell);
      // The list is capped at 65536 cells; those beyond it keep their stored result as a plain
      // value, except the latest one, which lastFormulaCell_ still covers.
      if (waitingForShared_.size() < 65536) waitingForShared_.push_back({{row, column}, {masterRow, masterColumn}});
    }
    // Remembered for ReadSharedFormula, as a SHRFMLA follows the first cell that refers to it.
    lastFormulaCell_ = {row, column};
    return;
  }
  // A cell with its own tokens takes no shared formula, so a later SHRFMLA must not find an
  // earlier cell here.
  lastFormulaCell_ = {-1, -1};
  auto formula = ParseFormula(bytes, size, row, column);
  // A data table's cells, and formulas of tokens this reader does not know,
  // show the result the file holds.
  if (formula) cell.SetAsFormula(formula);
  // Must come after SetAsFormula: the cell's type decides whether the result is cached beside a
  // formula or becomes the cell's own value.
  SetCachedResult(cell);
}

// The result stored in the FORMULA record: the value of a part of an array
// formula, the cached result of a formula cell.
void TdxSpreadSheetXLSReader::SetCachedResult(TdxSpreadSheetCell& cell) {
  const bool formula = cell.DataType() == TdxSpreadSheetCellDataType::cdtFormula;
  auto set = [&](TdxSpreadSheetValue v) {
    if (formula) {
      cell.SetCachedFormulaResult(std::move(v));
      return;
    }
    switch (v.kind) {
      case TdxSpreadSheetValue::Kind::Number: cell.SetAsFloat(v.number); break;
      case TdxSpreadSheetValue::Kind::Boolean: cell.SetAsBoolean(v.boolean); break;
      case TdxSpreadSheetValue::Kind::Error: cell.SetAsError(v.error); break;
      default: cell.Clear(); break;
    }
  };
  reader_.Seek(6);
  const uint8_t kind = reader_.ReadByte();
  reader_.Seek(12);
  // The result takes the 8 bytes from offset 6. When its last word is 0xFFFF it is not a number:
  // byte 6 then gives the kind and byte 8 the boolean or error value. Any other last word means
  // the 8 bytes are a double.
  if (reader_.ReadWord() != 0xFFFF) {
    reader_.Seek(6);
    set(TdxSpreadSheetValue::Number(reader_.ReadDouble()));
    return;
  }
  const uint8_t value = reader_.GetByteByIndex(8);
  switch (kind) {
    case 0: pendingString_ = {cell.RowIndex(), cell.ColumnIndex()}; break;  // the text follows in a STRING record
    case 1: set(TdxSpreadSheetValue::Bool(value != 0)); break;
    case 2: set(TdxSpreadSheetValue::Error(XLSGetErrorCode(value))); break;
    // Kind 3 is an empty text. A formula caches it as an empty string, while a cell without a
    // formula is just cleared.
    case 3: set(formula ? TdxSpreadSheetValue::String(u"") : TdxSpreadSheetValue()); break;
    default: set(TdxSpreadSheetValue()); break;
  }
}

void TdxSpreadSheetXLSReader::ReadString() {
  const auto [row, column] = pendingString_;
  // Reset before anything else, so that one awaited text takes one STRING record; a STRING that no
  // formula waits for is ignored.
  pendingString_ = {-1, -1};
  TdxSpreadSheetCell* cell = row >= 0 ? currentSheet_->FindCell(row, column) : nullptr;
  if (!cell) return;
  const uint16_t length = reader_.ReadWord();
  const uint8_t options = reader_.ReadByte();
  // The type is looked at now, not when the FORMULA was read, because a SHRFMLA or ARRAY record in
  // between may have turned the cell into a formula.
  if (cell->DataType() == TdxSpreadSheetCellDataType::cdtFormula)
    cell->SetCachedFormulaResult(TdxSpreadSheetValue::String(reader_.XLS_ReadString(options, length)));
  else
    cell->SetAsSharedString(AddSharedString(reader_.XLS_ReadString(options, length)));
}

void TdxSpreadSheetXLSReader::ReadArray() {
  const TdxSpreadSheetArea area = reader_.XLS_ReadSimpleREF();
  // The token size lies at offset 12, after the 6-byte area and six bytes that are not used here.
  reader_.Seek(12);
  const uint16_t size = reader_.ReadWord();
  std::span<const uint8_t> bytes = reader_.Bytes().View(reader_.Size() - reader_.Position());
  if (!area.IsValid()) return;
  // Registered before parsing, so that the other cells of the area are recognised as its parts
  // even when the formula itself yields no tree.
  arrays_.push_back(area);
  auto formula = ParseFormula(bytes, size, area.Top, area.Left, true, area);
  if (!formula) return;
  // The master cell usually exists from its own FORMULA record; otherwise it is created here.
  TdxSpreadSheetCell* cell = currentSheet_->FindCell(area.Top, area.Left);
  (cell ? *cell : currentSheet_->CreateCell(area.Top, area.Left)).SetAsFormula(formula);
}

void TdxSpreadSheetXLSReader::ReadSharedFormula() {
  const TdxSpreadSheetArea area = reader_.XLS_ReadSimpleREF();
  reader_.Seek(8);
  const uint16_t size = reader_.ReadWord();
  std::span<const uint8_t> bytes = reader_.Bytes().View(reader_.Size() - reader_.Position());
  if (size > bytes.size()) throw EEndOfData();
  // The key is the area's top left cell, which is what the referring cells are looked up by. The
  // tokens are copied because later FORMULA records parse them again.
  SharedFormula& shared = sharedFormulas_[{area.Top, area.Left}];
  shared.Bytes.assign(bytes.begin(), bytes.end());
  shared.Size = size;
  // The cells whose FORMULA came before it point at this shared formula; the
  // value each shows stays as the formula's cached result.
  auto apply = [&](int row, int column) {
    TdxSpreadSheetCell* cell = currentSheet_->FindCell(row, column);
    // A cell may be reached twice, as the last formula cell and from the waiting list; the second
    // visit ends here.
    if (!cell || cell->DataType() == TdxSpreadSheetCellDataType::cdtFormula) return;
    auto formula = ParseFormula(shared.Bytes, shared.Size, row, column);
    if (!formula) return;
    const bool cached = !cell->IsEmpty();
    // The value is taken before SetAsFormula changes the cell. An empty cell gets no cached
    // result, as its text may still be due in a STRING record.
    TdxSpreadSheetValue value = cell->AsValue();
    cell->SetAsFormula(formula);
    if (cached) cell->SetCachedFormulaResult(std::move(value));
  };
  const auto [row, column] = lastFormulaCell_;
  if (row >= 0 && area.Contains(row, column)) apply(row, column);
  // Each waiting cell that names this master and lies in the area is served and dropped from the
  // list; the rest wait on for their own SHRFMLA.
  std::erase_if(waitingForShared_, [&](const auto& waiting) {
    const auto& [cell, master] = waiting;
    if (master.first != area.Top || master.second != area.Left || !area.Contains(cell.first, cell.second)) return false;
    apply(cell.first, cell.second);
    return true;
  });
}

void TdxSpreadSheetXLSReader::ReadRow() {
  const uint16_t index = reader_.ReadWord();
  const uint16_t firstColumn = reader_.ReadWord(), endColumn = reader_.ReadWord();
  reader_.Seek(6);
  const uint16_t height = reader_.ReadWord();
  reader_.Seek(12);
  const uint16_t flags = reader_.ReadWord();
  const uint16_t xf = reader_.ReadWord();
  TdxSpreadSheetTableRow& row = currentSheet_->CreateRow(index);
  // The record gives the row's columns before its cells come: room for them
  // at once, instead of the vector growing (and the heap fragmenting) per cell.
  if (row.Cells.empty() && endColumn > firstColumn) row.Cells.reserve(std::min<size_t>(endColumn - firstColumn, kMaxColumn + 1));
  row.Visible = !(flags & 0x20);
  // Bits 0-2 hold the outline level, 0x20 hides the row, 0x40 marks a custom height and 0x80 says
  // the row has its own XF. Flags of 0x0142 thus give a visible row at level 2 with a custom
  // height.
  row.OutlineLevel = flags & 0x07;
  // Only the low 12 bits of the word are the XF index. An index past the table leaves the row's
  // style as it was.
  if ((flags & 0x80) && size_t(xf & 0x0FFF) < styles_.size()) row.Style = styles_[xf & 0x0FFF].Handle;
  // Every row record gives its height; a user's height is the custom one.
  const int pixels = TwipsToPixels(height & 0x7FFF);
  if ((flags & 0x80) && pixels > 32768) return;
  row.Size = pixels;
  row.CustomSize = (flags & 0x40) != 0;
}

void TdxSpreadSheetXLSReader::ReadColInfo() {
  const int first = reader_.ReadWord();
  // Ranges past the last column (256 is common) are cut to it.
  const int last = std::min<int>(reader_.ReadWord(), kMaxColumn);
  const uint16_t width = reader_.ReadWord();
  const uint16_t xf = reader_.ReadWord();
  const uint16_t flags = reader_.ReadWord();
  // A styled run to the last column stands for every column past the items.
  const int lastExisting = currentSheet_->Columns().empty() ? -1 : currentSheet_->Columns().rbegin()->first;
  // With columns 0-4 present, a record for 5-255 sets the sheet's defaults instead of creating 251
  // items. A hidden or outlined run (bit 0, bits 8-10) is excluded, because the defaults carry
  // only a width and a style.
  if (last == kMaxColumn && (first == 0 || first == lastExisting + 1) && xf < styles_.size() && styles_[xf].Handle &&
      !(flags & 0x0701)) {
    currentSheet_->DefaultColumnWidth = widths_->Characters256ToPixels(width);
    // The workbook's default style needs no entry of its own here.
    if (styles_[xf].Handle != SpreadSheet().CellStyles().DefaultStyle()) currentSheet_->DefaultColumnStyle = styles_[xf].Handle;
    return;
  }
  // Flags of 0x0201 give hidden columns at outline level 2.
  for (int c = first; c <= last; ++c) {
    TdxSpreadSheetTableItem& column = currentSheet_->CreateColumn(c);
    column.Size = widths_->Characters256ToPixels(width);
    column.CustomSize = true;
    if (xf < styles_.size()) column.Style = styles_[xf].Handle;
    column.Visible = !(flags & 0x0001);
    column.OutlineLevel = (flags >> 8) & 0x07;
  }
}

void TdxSpreadSheetXLSReader::ReadMergeCells() {
  const uint16_t count = reader_.ReadWord();
  for (uint16_t i = 0; i < count; ++i) {
    TdxSpreadSheetArea area = reader_.XLS_ReadREF();
    // An area of a single cell merges nothing and is dropped.
    if (area.IsValid() && (area.Right > area.Left || area.Bottom > area.Top)) currentSheet_->MergedCells().push_back(area);
  }
}

void TdxSpreadSheetXLSReader::ReadWindow2() {
  const uint16_t flags = reader_.ReadWord();
  // Kept for ReadPane, which counts the frozen rows and columns from this first visible cell;
  // WINDOW2 therefore has to be read before PANE.
  topRow_ = reader_.ReadWord();
  leftColumn_ = reader_.ReadWord();
  if (!(flags & 0x0020) && reader_.Size() >= 10) {
    const int colour = reader_.ReadInteger();
    // Only indexes 8-63, the 56 palette entries, are taken as a colour of the sheet's own. The
    // option belongs to the whole workbook, so a later sheet's colour replaces an earlier one's.
    if (colour != 0 && colour != 64 && colour >= 8 && colour - 8 < 56) SpreadSheet().OptionsView.GridLineColor = GetColor(colour);
  }
  auto& options = currentSheet_->Options;
  auto flag = [](bool on) { return on ? TdxDefaultBoolean::bTrue : TdxDefaultBoolean::bFalse; };
  options.ShowFormulas = flags & 0x0001;
  options.GridLines = flag(flags & 0x0002);
  options.Headers = flag(flags & 0x0004);
  frozenPanes_ = flags & 0x0008;
  options.ZeroValues = flag(flags & 0x0010);
  options.RightToLeftLayout = flag(flags & 0x0040);
  if (flags & 0x0400) SpreadSheet().SetActiveSheetIndex(currentSheet_->Index());
}

void TdxSpreadSheetXLSReader::ReadPane() {
  // For a frozen pane x and y are counts of columns and rows; a pane that is only split is
  // ignored.
  if (!frozenPanes_) return;
  const uint16_t x = reader_.ReadWord(), y = reader_.ReadWord();
  // Turns the count into the index of the last frozen column, -1 meaning none. With column 2
  // leftmost and x = 3, columns 2, 3 and 4 are frozen, giving 4.
  currentSheet_->FrozenColumn = x == 0 ? -1 : std::min(x - 1 + leftColumn_, kMaxColumn);
  currentSheet_->FrozenRow = y == 0 ? -1 : std::min(y - 1 + topRow_, kMaxRow);
  // the first row and column the scrolling pane shows
  if (reader_.Size() >= 8) {
    const uint16_t top = reader_.ReadWord(), left = reader_.ReadWord();
    currentSheet_->PaneTopRow = y == 0 ? -1 : std::min(int(top), kMaxRow);
    currentSheet_->PaneLeftColumn = x == 0 ? -1 : std::min(int(left), kMaxColumn);
  }
  if (reader_.Size() >= 10) {
    reader_.Seek(8);
    // ReadSelection compares against this, so PANE must come before the SELECTION records.
    activePane_ = uint8_t(reader_.ReadWord());
  }
}

// The active pane's selection: its areas and the active cell.
void TdxSpreadSheetXLSReader::ReadSelection() {
  const uint8_t pane = reader_.ReadByte();
  const uint16_t row = reader_.ReadWord(), column = reader_.ReadWord();
  reader_.ReadWord();  // irefAct
  const uint16_t count = reader_.ReadWord();
  // Selections may be stored for several panes; the sheet keeps that of the active one.
  if (pane != activePane_) return;
  TdxSpreadSheetTableViewSelection selection;
  selection.FocusedRow = row, selection.FocusedColumn = column;
  // Each area takes 6 bytes. The second condition ends the loop at the end of the record when the
  // count promises more.
  for (uint16_t i = 0; i < count && reader_.Position() + 6 <= reader_.Size(); ++i) {
    TdxSpreadSheetArea area;
    area.Top = reader_.ReadWord(), area.Bottom = reader_.ReadWord();
    area.Left = reader_.ReadByte(), area.Right = reader_.ReadByte();
    // whole columns and rows of the old grid stand for the whole sheet's
    if (area.Top == 0 && area.Bottom == kMaxRow) area.Bottom = kMaxSheetRow;
    if (area.Left == 0 && area.Right == kMaxColumn) area.Right = kMaxSheetColumn;
    if (area.IsValid()) selection.Areas.push_back(area);
  }
  currentSheet_->Selection = std::move(selection);
}

void TdxSpreadSheetXLSReader::ReadHeaderFooter(bool header) {
  auto& hf = currentSheet_->OptionsPrint.HeaderFooter;
  auto& text = header ? hf.CommonHeader : hf.CommonFooter;
  // Three bytes are only the length and the option byte, so there is no text and any earlier one
  // is cleared.
  if (reader_.Size() <= 3) {
    text = {};
    return;
  }
  const uint16_t length = reader_.ReadWord();
  const uint8_t options = reader_.ReadByte();
  TdxSpreadSheetHeaderFooterHelper::Parse(text, reader_.XLS_ReadString(options, length));
}

void TdxSpreadSheetXLSReader::ReadPageBreaks(bool rows) {
  auto& pagination = currentSheet_->OptionsPrint.Pagination;
  auto& breaks = rows ? pagination.RowPageBreaks : pagination.ColumnPageBreaks;
  const uint16_t count = reader_.ReadWord();
  for (uint16_t i = 0; i < count; ++i) {
    breaks.push_back(reader_.ReadWord());
    // Each break takes 6 bytes: its position, used here, and four bytes for the extent, which are
    // passed over.
    reader_.Skip(4);
  }
}

void TdxSpreadSheetXLSReader::ReadSetup() {
  auto& print = currentSheet_->OptionsPrint;
  const uint16_t paper = reader_.ReadWord(), scale = reader_.ReadWord(), firstPage = reader_.ReadWord();
  const uint16_t fitWidth = reader_.ReadWord(), fitHeight = reader_.ReadWord(), flags = reader_.ReadWord();
  // Six words have been read, up to offset 12; the next four bytes are not used, and the margins
  // start at 16.
  reader_.Seek(16);
  const double headerMargin = reader_.ReadDouble(), footerMargin = reader_.ReadDouble();
  const uint16_t copies = reader_.ReadWord();
  // Bit 2 (fNoPls): the printer fields are not set.
  if (!(flags & 0x04)) {
    print.Page.Paper.Assigned = paper != 0;
    print.Page.Paper.SizeID = paper;
    // A scale outside 10-400 is brought to the nearer limit, so 0 becomes 10.
    print.Page.Scale = std::clamp<int>(scale, 10, 400);
    print.Page.Orientation = (flags & 0x02) ? TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoPortrait
                                            : TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoLandscape;
    print.Printing.Copies = copies;
  }
  // Without this bit the record's page number does not apply, and the option keeps its value.
  if (flags & 0x80) print.Page.FirstPageNumber = firstPage;
  print.Page.FitToWidth = fitWidth;
  print.Page.FitToHeight = fitHeight;
  print.Printing.PageOrder = (flags & 0x01) ? TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder::opppOverThenDown
                                            : TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder::opppDownThenOver;
  print.Printing.BlackAndWhite = flags & 0x08;
  print.Printing.Draft = flags & 0x10;
  print.Page.Margins.Header = headerMargin;
  print.Page.Margins.Footer = footerMargin;
}

void TdxSpreadSheetXLSReader::ReadFeatHdr() {
  // The record repeats its own id at the start of the body.
  Check(reader_.ReadWord() == FEATHDR, u"Internal error: \"FEATHDR\"", kError);
  reader_.Skip(10);
  // Only feature type 2, the sheet protection, is handled; other types leave the options
  // untouched.
  if (reader_.ReadWord() != 2) return;
  Check(reader_.ReadByte() == 1, u"Internal error: \"FEATHDR\"", kError);
  const int32_t size = reader_.ReadInteger();
  // The flags are read only after a size of -1 or 4.
  if (size != -1 && size != 4) return;
  const uint32_t flags = uint32_t(reader_.ReadInteger());
  auto& p = currentSheet_->OptionsProtection;
  // A set bit allows the action and a clear one forbids it, so each option here is overwritten
  // either way.
  p.AllowEditContainers = flags & (1u << 0);
  p.AllowFormatCells = flags & (1u << 2);
  p.AllowResizeColumns = flags & (1u << 3);
  p.AllowResizeRows = flags & (1u << 4);
  p.AllowInsertColumns = flags & (1u << 5);
  p.AllowInsertRows = flags & (1u << 6);
  p.AllowEditHyperlinks = flags & (1u << 7);
  p.AllowDeleteColumns = flags & (1u << 8);
  p.AllowDeleteRows = flags & (1u << 9);
  p.AllowSelectLockedCells = flags & (1u << 10);
  p.AllowSort = flags & (1u << 11);
  p.AllowSelectUnlockedCells = flags & (1u << 14);
}
