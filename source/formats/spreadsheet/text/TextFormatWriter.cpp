/*
 * Walks the sheet's rows and cells in order and turns them into encoded text, leaving the form of
 * rows and cells to virtual methods. WriteData fixes the encoding and column numbering, then runs
 * preamble, header, rows and footer; WriteRows and WriteRow fill the gaps between stored items and
 * set the current row and column before calling the hooks. Text gathers in one pending buffer that
 * Flush encodes and sends to the stream.
 */
#include "formats/spreadsheet/text/TextFormatWriter.h"

#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"

#include <algorithm>

namespace {
constexpr size_t kFlushChars = 1 << 20;
}

TdxSpreadSheetCustomTextFormatWriter::TdxSpreadSheetCustomTextFormatWriter(TdxSpreadSheet& book, TStream& stream)
    : TdxSpreadSheetCustomWriter(book, stream) {
  Initialize(book.ActiveSheet(), {0, 0, kMaxSheetColumn, kMaxSheetRow});
}

void TdxSpreadSheetCustomTextFormatWriter::Initialize(TdxSpreadSheetTableView* sheet, TdxSpreadSheetArea area) {
  view_ = sheet;
  area_ = area;
  if (!sheet) return;
  TdxSpreadSheetArea used = sheet->Dimensions();
  int lastColumn = used.IsValid() ? used.Right : 0;
  int lastRow = used.IsValid() ? used.Bottom : 0;
  // The outer max keeps at least one column: with data up to column 5, a requested right edge of
  // 100 becomes 5, while an area starting at column 8 ends at 8. The rows below follow the same
  // rule.
  area_.Right = std::max(std::min(area.Right, lastColumn), area.Left);
  area_.Bottom = std::max(std::min(area.Bottom, lastRow), area.Top);
}

const TEncoding* TdxSpreadSheetCustomTextFormatWriter::GetEncoding() const { return TdxEncoding::ANSI(); }

void TdxSpreadSheetCustomTextFormatWriter::WriteString(std::u16string_view text) {
  pending_.append(text);
  if (pending_.size() >= kFlushChars) Flush();
}

void TdxSpreadSheetCustomTextFormatWriter::WriteString(std::u16string_view text, int count) {
  for (int i = 0; i < count; ++i) WriteString(text);
}

void TdxSpreadSheetCustomTextFormatWriter::Flush() {
  if (pending_.empty()) return;
  bool ascii = std::all_of(pending_.begin(), pending_.end(), [](char16_t c) { return c < 0x80; });
  // Checked before this block reaches the stream, but blocks flushed earlier are already written
  // when it throws.
  if (!ascii && RequireLossless && !dxCanEncodeLossless(encoding_, pending_)) throw ENotEncodable{};
  if (ascii && encoding_->IsSingleByte()) {
    buffer_.resize(pending_.size());
    std::transform(pending_.begin(), pending_.end(), buffer_.begin(), [](char16_t c) { return uint8_t(c); });
  } else {
    buffer_ = encoding_->GetBytes(pending_);
  }
  Stream().WriteBuffer(buffer_.data(), int64_t(buffer_.size()));
  pending_.clear();
}

void TdxSpreadSheetCustomTextFormatWriter::WriteEncodingPreamble() {
  std::vector<uint8_t> preamble = encoding_->GetPreamble();
  if (!preamble.empty()) Stream().WriteBuffer(preamble.data(), int64_t(preamble.size()));
}

void TdxSpreadSheetCustomTextFormatWriter::WriteBeginRow(int outputRow) {
  if (outputRow > 0) WriteString(u"\r\n");
}

void TdxSpreadSheetCustomTextFormatWriter::WriteData() {
  encoding_ = GetEncoding();
  pending_.clear();
  columnRemap_.clear();
  if (SkipHiddenCells && view_) {
    // Columns without an item are visible.
    int next = 0;
    const auto& columns = view_->Columns();
    for (int index = area_.Left; index <= area_.Right; ++index) {
      auto it = columns.find(index);
      if (it == columns.end() || it->second.Visible) columnRemap_[index] = next++;
    }
  }
  // The preamble goes straight to the stream, past the pending text, so it must come before the
  // header can cause a flush.
  WriteEncodingPreamble();
  WriteHeader();
  if (view_) WriteRows();
  WriteFooter();
  Flush();
}

void TdxSpreadSheetCustomTextFormatWriter::WriteRows() {
  int outputRow = 0;
  int next = area_.Top;
  const auto& rows = view_->Rows();
  for (auto it = rows.lower_bound(area_.Top); it != rows.end() && it->first <= area_.Bottom; ++it) {
    for (; next < it->first; ++next) WriteRow(outputRow++, next, nullptr);
    // Moved past the row before the visibility test, so a skipped hidden row is not written later
    // as an empty gap. With items at rows 0 and 3, rows 1 and 2 are written with no row item.
    next = it->first + 1;
    if (SkipHiddenCells && !it->second.Visible) continue;
    WriteRow(outputRow++, it->first, &it->second);
  }
  for (; next <= std::min(WriteEmptyRowsTo, area_.Bottom); ++next) WriteRow(outputRow++, next, nullptr);
}

int TdxSpreadSheetCustomTextFormatWriter::LastWrittenRow() const {
  int last = -1;
  if (view_) {
    const auto& rows = view_->Rows();
    // The item before this one is the last within the bottom edge; it counts only if it is not
    // above the top.
    auto it = rows.upper_bound(area_.Bottom);
    if (it != rows.begin() && std::prev(it)->first >= area_.Top) last = std::prev(it)->first;
  }
  return std::max(last, std::min(WriteEmptyRowsTo, area_.Bottom));
}

int TdxSpreadSheetCustomTextFormatWriter::OutputColumn(int column) const {
  if (!SkipHiddenCells) return column - area_.Left;
  // With columns 0 to 3 and column 2 hidden, the map gives 0, 1 and 2 for columns 0, 1 and 3, and
  // column 2 yields -1.
  auto it = columnRemap_.find(column);
  return it == columnRemap_.end() ? -1 : it->second;
}

void TdxSpreadSheetCustomTextFormatWriter::WriteRow(int outputRow, int rowIndex, const TdxSpreadSheetTableRow* row) {
  currentRow_ = rowIndex;
  currentRowItem_ = row;
  WriteBeginRow(outputRow);
  auto cell = [&](int column, const TdxSpreadSheetCell* c) {
    int output = OutputColumn(column);
    if (output < 0) return;
    currentColumn_ = column;
    WriteCell(output, c);
  };
  int column = area_.Left;
  if (row) {
    // A binary search, so the row's cells must be sorted by column.
    auto c = std::lower_bound(row->Cells.begin(), row->Cells.end(), area_.Left,
                              [](const TdxSpreadSheetCell& cell, int col) { return cell.ColumnIndex() < col; });
    for (; c != row->Cells.end() && c->ColumnIndex() <= area_.Right; ++c) {
      for (; column < c->ColumnIndex(); ++column) cell(column, nullptr);
      cell(column, &*c);
      ++column;
    }
  }
  // Without this a row ends at its last stored cell, and a row with no item gets no cells.
  if (AlignColumns)
    for (; column <= area_.Right; ++column) cell(column, nullptr);
  WriteEndRow();
}
