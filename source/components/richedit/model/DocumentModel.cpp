/*
 * Implements the document model's stories, tables, styles, lists, images and sections. A story,
 * the PieceTable, holds its text in one string, cut into runs, which paragraphs cover in order; it
 * ends with a paragraph mark, and the append methods insert in front of that mark. Runs,
 * paragraphs, fields and cells refer to each other by index, so code that adds or removes runs in
 * the middle renumbers the others as well. Formatting is kept as indexes into the model's caches,
 * and the Merged methods resolve it through styles and defaults.
 */
#include "components/richedit/model/DocumentModel.h"

#include "components/richedit/model/Numbering.h"
#include "components/richedit/model/TextLines.h"
#include "formats/common/Limits.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace richedit {

// The value is used as the index, so the names must stand in the order of RunKind's values and a
// new kind needs its name here.
const char* RunKindName(RunKind kind) {
  static const char* const names[] = {"Text", "Separator", "Paragraph", "Section", "FieldCodeStart",
                                      "FieldCodeEnd", "FieldResultEnd", "FootNote", "EndNote",
                                      "CommentReference", "InlinePicture", "FloatingObjectAnchor",
                                      "InlineObject"};
  return names[size_t(kind)];
}

// Empty parts are left out along with their switch: an Anchor of top and nothing else gives
// HYPERLINK \l "top".
std::u16string BuildHyperlinkInstruction(const HyperlinkInfo& info) {
  auto quoted = [](const std::u16string& text) {
    std::u16string out = u"\"";
    for (char16_t c : text) {
      // An unescaped quote would end the quoted text early. A path C:\a is written as "C:\\a".
      if (c == u'"' || c == u'\\') out += u'\\';
      out += c;
    }
    return out + u"\"";
  };
  std::u16string code = u"HYPERLINK";
  if (!info.NavigateUri.empty()) code += u" " + quoted(info.NavigateUri);
  if (!info.Anchor.empty()) code += u" \\l " + quoted(info.Anchor);
  if (!info.Target.empty()) code += u" \\t " + quoted(info.Target);
  if (!info.ToolTip.empty()) code += u" \\o " + quoted(info.ToolTip);
  return code;
}

// Tab stops -----------------------------------------------------------------

void TabFormattingInfo::Add(const TabInfo& tab) {
  // Items stay sorted by position with one tab per position, so adding at 720 twice leaves the
  // later tab.
  auto it = std::lower_bound(Items.begin(), Items.end(), tab.Position,
                             [](const TabInfo& t, int32_t p) { return t.Position < p; });
  if (it != Items.end() && it->Position == tab.Position)
    *it = tab;
  else
    Items.insert(it, tab);
}

const TabInfo* TabFormattingInfo::Find(int32_t position) const {
  for (const TabInfo& tab : Items)
    if (tab.Position == position) return &tab;
  return nullptr;
}

// Keeps just the tabs that change something against the parent. With a live parent tab at 720, a
// deletion at 720 stays and a deletion at 1440 is dropped; a tab equal to the inherited one is
// dropped too.
TabFormattingInfo NormalizeTabs(const TabFormattingInfo& own, const TabFormattingInfo& parent) {
  TabFormattingInfo result;
  for (const TabInfo& tab : own.Items) {
    const TabInfo* inherited = parent.Find(tab.Position);
    if (tab.Deleted) {
      if (inherited && !inherited->Deleted) result.Add(tab);
    } else if (!inherited || !(*inherited == tab)) {
      result.Add(tab);
    }
  }
  return result;
}


// Tables ----------------------------------------------------------------------

Table& TableCell::GetTable() const { return *Row->Owner; }

int32_t TableCell::IndexInRow() const {
  for (size_t i = 0; i < Row->Cells.size(); ++i)
    if (Row->Cells[i].get() == this) return int32_t(i);
  return -1;
}

const TableCellProperties& TableCell::Properties() const {
  return GetTable().Owner->Model().TableCellPropertiesCache[CellPropertiesIndex];
}

// Equal property sets can share a cache entry, so a change stores another index and leaves the
// entry alone.
void TableCell::SetProperties(const TableCellProperties& properties) {
  CellPropertiesIndex = GetTable().Owner->Model().TableCellPropertiesCache.Intern(properties);
}

TableCell& TableRow::AddCell() {
  // Cells are allocated one by one, so pointers held by paragraphs and nested tables survive when
  // the vector grows.
  Cells.push_back(std::make_unique<TableCell>());
  Cells.back()->Row = this;
  return *Cells.back();
}

int32_t TableRow::IndexInTable() const {
  for (size_t i = 0; i < Owner->Rows.size(); ++i)
    if (Owner->Rows[i].get() == this) return int32_t(i);
  return -1;
}

const TableRowProperties& TableRow::Properties() const {
  return Owner->Owner->Model().TableRowPropertiesCache[RowPropertiesIndex];
}

void TableRow::SetProperties(const TableRowProperties& properties) {
  RowPropertiesIndex = Owner->Owner->Model().TableRowPropertiesCache.Intern(properties);
}

TableRow& Table::AddRow() {
  Rows.push_back(std::make_unique<TableRow>());
  Rows.back()->Owner = this;
  return *Rows.back();
}

// index must name an existing row. The row's cells are destroyed with it, so no paragraph may
// still be bound to them.
void Table::RemoveRow(int32_t index) { Rows.erase(Rows.begin() + index); }

int32_t Table::NestedLevel() const {
  int32_t level = 0;
  for (const TableCell* cell = ParentCell; cell; cell = cell->GetTable().ParentCell) ++level;
  return level;
}

// Climbs until the wanted level is reached: from a table at level 2, level 0 takes two steps up to
// the outermost one. A level equal to or deeper than the table's own returns the table itself.
Table& Table::ParentTable(int32_t level) {
  Table* table = this;
  for (int32_t n = NestedLevel(); n > level && table->ParentCell; --n) table = &table->ParentCell->GetTable();
  return *table;
}

int32_t Table::StartParagraphIndex() const {
  for (const auto& row : Rows)
    for (const auto& cell : row->Cells)
      if (cell->StartParagraphIndex >= 0) return cell->StartParagraphIndex;
  return -1;
}

int32_t Table::EndParagraphIndex() const {
  for (auto row = Rows.rbegin(); row != Rows.rend(); ++row)
    for (auto cell = (*row)->Cells.rbegin(); cell != (*row)->Cells.rend(); ++cell)
      if ((*cell)->EndParagraphIndex >= 0) return (*cell)->EndParagraphIndex;
  return -1;
}

const TableProperties& Table::Properties() const {
  return Owner->Model().TablePropertiesCache[TablePropertiesIndex];
}

void Table::SetProperties(const TableProperties& properties) {
  TablePropertiesIndex = Owner->Model().TablePropertiesCache.Intern(properties);
}

// Columns are counted on the table's grid, not by cell: with GridBefore 1 and a first cell
// spanning 2, the second cell is at column 3. A span of 0 counts as 1.
int32_t Table::GridColumnOf(const TableCell& cell) const {
  int32_t column = cell.Row->Properties().GridBefore;
  for (const auto& other : cell.Row->Cells) {
    if (other.get() == &cell) return column;
    column += std::max(1, other->Properties().ColumnSpan);
  }
  return -1;
}

// Uses the same counting as GridColumnOf. A column in the gap before the first cell or past the
// last one gives nullptr.
TableCell* Table::CellAtGridColumn(const TableRow& row, int32_t column) const {
  int32_t start = row.Properties().GridBefore;
  for (const auto& cell : row.Cells) {
    int32_t span = std::max(1, cell->Properties().ColumnSpan);
    if (column >= start && column < start + span) return cell.get();
    start += span;
  }
  return nullptr;
}

// Collects the column boundaries of the rows, sorted and without repeats. A single row with spans
// 1 and 2 gives 0, 1, 3, and the last value is the number of grid columns.
std::vector<int32_t> Table::ColumnPositions() const {
  std::vector<int32_t> positions;
  for (const auto& row : Rows) {
    int32_t column = row->Properties().GridBefore;
    positions.push_back(column);
    for (const auto& cell : row->Cells) {
      column += std::max(1, cell->Properties().ColumnSpan);
      positions.push_back(column);
    }
    positions.push_back(column + row->Properties().GridAfter);
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

// Starts with the cell itself and goes down while the cell at the same grid column continues the
// merge. Cell indexes would not do, because rows may divide the grid differently.
std::vector<TableCell*> Table::VerticallyMergedCells(const TableCell& cell) const {
  std::vector<TableCell*> cells{const_cast<TableCell*>(&cell)};
  const int32_t column = GridColumnOf(cell);
  for (int32_t r = cell.Row->IndexInTable() + 1; r < int32_t(Rows.size()); ++r) {
    TableCell* below = CellAtGridColumn(*Rows[size_t(r)], column);
    if (!below || below->Properties().VerticalMerging != MergingState::Continue) break;
    cells.push_back(below);
  }
  return cells;
}

void Table::Normalize() {
  // Goes from the last row to the first, so a removal does not shift the rows still to be checked.
  for (int32_t r = int32_t(Rows.size()) - 1; r >= 0; --r)
    if (Rows[size_t(r)]->Cells.empty()) RemoveRow(r);
}

// Returns one boundary more than there are columns, starting at 0. For a width of 9000 and a row
// of a 2000 cell and a 5000 cell spanning 2, the columns get 2000, 2500 and 2500, so the grid is
// 0, 2000, 4500, 7000.
std::vector<int32_t> CalculateTableGrid(const Table& table, int32_t availableWidth) {
  const std::vector<int32_t> columns = table.ColumnPositions();
  const int32_t count = columns.empty() ? 0 : columns.back();
  std::vector<int64_t> widths(size_t(std::max(count, 0)), 0);
  // Widths a cell of span 1 states fix its column; wider cells spread theirs.
  auto widthOf = [&](const WidthUnit& unit) -> int64_t {
    if (unit.Type == WidthUnitType::ModelUnits) return unit.Value;
    // The full width is 5000 units, so 2500 of an available 9000 gives 4500; the 64-bit product
    // avoids overflow.
    if (unit.Type == WidthUnitType::FiftiethsOfPercent) return int64_t(availableWidth) * unit.Value / 5000;
    return 0;
  };
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& row : table.Rows) {
      int32_t column = row->Properties().GridBefore;
      for (const auto& cell : row->Cells) {
        const int32_t span = std::max(1, cell->Properties().ColumnSpan);
        const int64_t width = widthOf(cell->Properties().PreferredWidth);
        if (width > 0 && column + span <= count && ((pass == 0) == (span == 1))) {
          int64_t known = 0, unknown = 0;
          // Columns that already have a width keep it, so the first row to state one wins. A
          // spanning cell shares what remains among the columns still at 0: 5000 over a known 2000
          // and two unknown ones gives 1500 each.
          for (int32_t c = column; c < column + span; ++c) widths[size_t(c)] ? known += widths[size_t(c)] : ++unknown;
          for (int32_t c = column; c < column + span && unknown; ++c)
            if (!widths[size_t(c)]) widths[size_t(c)] = std::max<int64_t>(0, width - known) / unknown;
        }
        column += span;
      }
    }
  int64_t used = 0, free = 0;
  for (int64_t w : widths) w ? used += w : ++free;
  // Columns without a width share the rest but get at least 360 each, even if the table then
  // exceeds the available width. With 100 left and two such columns, 720 / 2 gives 360.
  const int64_t share = free ? std::max<int64_t>(availableWidth - used, free * 360) / free : 0;
  std::vector<int32_t> grid{0};
  for (int64_t w : widths) grid.push_back(int32_t(grid.back() + (w ? w : share)));
  return grid;
}

// Piece table ---------------------------------------------------------------

PieceTable::PieceTable(DocumentModel& model, PieceTableKind kind) : model_(&model), kind_(kind) { Clear(); }

void PieceTable::Clear() {
  // Even an empty story has one mark, one run and one paragraph; the append methods rely on that
  // final mark.
  text_.assign(1, kParagraphMark);
  runs_.assign(1, Run{RunKind::Paragraph, 0, 1, 0});
  paragraphs_.assign(1, Paragraph{});
  Fields.clear();
  Bookmarks.clear();
  RangePermissions.clear();
  Tables.clear();
  mergeAllowed_ = true;
}

void PieceTable::Reserve(size_t characters, size_t paragraphs) {
  text_.reserve(characters);
  runs_.reserve(paragraphs * 2);
  paragraphs_.reserve(paragraphs);
}

void PieceTable::AssignLines(std::u16string text, size_t expectedLines, int32_t properties, int32_t style) {
  // A story as Clear leaves it takes the text over whole; otherwise the lines are appended one at
  // a time.
  if (paragraphs_.size() > 1 || runs_.size() > 1) {
    ForEachLine(
        text, [&](std::u16string_view line) { AppendText(line, properties, style); },
        [&] { InsertParagraph(properties, style); });
    return;
  }
  // The lines are moved to the front of the same buffer, each break becoming
  // one paragraph mark: nothing is written beyond what was already read.
  const Paragraph pattern = paragraphs_.front();
  runs_.clear();
  paragraphs_.clear();
  runs_.reserve(expectedLines * 2 + 1);
  paragraphs_.reserve(expectedLines + 1);
  text_ = std::move(text);
  char16_t* buffer = text_.data();
  // This view reads the buffer that is being rewritten, so text_ must not be resized before
  // ForEachLine has finished.
  const std::u16string_view source(buffer, text_.size());
  int32_t write = 0;
  Paragraph paragraph = pattern;
  paragraph.FirstRunIndex = 0;
  auto mark = [&] {
    // Lines ab and cd end up as ab, mark, cd, mark, with runs starting at 0, 2, 3 and 5.
    buffer[write] = kParagraphMark;
    runs_.push_back(Run{RunKind::Paragraph, write++, 1, int32_t(paragraphs_.size()), properties, style});
    paragraph.LastRunIndex = int32_t(runs_.size()) - 1;
    paragraphs_.push_back(paragraph);
    paragraph.FirstRunIndex = int32_t(runs_.size());
  };
  ForEachLine(
      source,
      [&](std::u16string_view line) {
        if (line.empty()) return;
        // Source and destination can overlap, which move allows and copy would not.
        std::char_traits<char16_t>::move(buffer + write, line.data(), line.size());
        runs_.push_back(Run{RunKind::Text, write, int32_t(line.size()), int32_t(paragraphs_.size()), properties, style});
        write += int32_t(line.size());
      },
      mark);
  text_.resize(size_t(write));
  text_.push_back(kParagraphMark);
  runs_.push_back(Run{RunKind::Paragraph, write, 1, int32_t(paragraphs_.size()), properties, style});
  paragraph.LastRunIndex = int32_t(runs_.size()) - 1;
  paragraphs_.push_back(paragraph);
  // The last section of the main story must cover the paragraphs just made.
  if (IsMain() && !model_->Sections.empty()) model_->Sections.back().LastParagraphIndex = int32_t(paragraphs_.size()) - 1;
  mergeAllowed_ = true;
}

std::u16string_view PieceTable::GetPlainText(const Run& run) const {
  return std::u16string_view(text_).substr(size_t(run.Start), size_t(run.Length));
}

// Finds the last run that starts at or before the position, which needs runs sorted by Start. For
// starts 0, 5 and 6, position 4 gives run 0 and position 5 gives run 1; a position past the end
// gives the last run.
int32_t PieceTable::FindRunIndex(int32_t logPosition) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), logPosition,
                             [](int32_t p, const Run& r) { return p < r.Start; });
  return it == runs_.begin() ? 0 : int32_t(it - runs_.begin()) - 1;
}

void PieceTable::AppendText(std::u16string_view text, int32_t characterPropertiesIndex, int32_t characterStyleIndex) {
  if (text.empty()) return;
  Run& last = runs_.back();
  // New text goes where the final mark stands, and the mark moves behind it. Appending c to ab
  // puts it at 2 and the mark at 3.
  const int32_t at = last.Start;
  text_.insert(size_t(at), text.data(), text.size());
  const int32_t length = int32_t(text.size());
  const int32_t lastIndex = int32_t(runs_.size()) - 1;
  // A run before the paragraph's first one belongs to the previous paragraph and must not be
  // extended.
  Run* previous = lastIndex > paragraphs_.back().FirstRunIndex ? &runs_[size_t(lastIndex - 1)] : nullptr;
  if (mergeAllowed_ && previous && previous->Kind == RunKind::Text &&
      previous->CharacterPropertiesIndex == characterPropertiesIndex &&
      previous->CharacterStyleIndex == characterStyleIndex) {
    previous->Length += length;
    runs_.back().Start += length;
    return;
  }
  Run run{RunKind::Text, at, length, int32_t(paragraphs_.size()) - 1, characterPropertiesIndex, characterStyleIndex};
  runs_.insert(runs_.end() - 1, run);
  runs_.back().Start += length;
  paragraphs_.back().LastRunIndex += 1;
  // A reset of merging holds for one new run; after it, text may be merged again.
  mergeAllowed_ = true;
}

int32_t PieceTable::InsertObjectRun(RunKind kind, int32_t objectIndex, int32_t characterPropertiesIndex,
                                    int32_t characterStyleIndex) {
  // An object takes up one character of the text, so that positions and run lengths cover it like
  // text.
  const int32_t at = runs_.back().Start;
  text_.insert(size_t(at), 1, kind == RunKind::Separator ? u'\u0003' : kObjectMark);
  Run run{kind, at, 1, int32_t(paragraphs_.size()) - 1, characterPropertiesIndex, characterStyleIndex, objectIndex};
  runs_.insert(runs_.end() - 1, run);
  runs_.back().Start += 1;
  paragraphs_.back().LastRunIndex += 1;
  mergeAllowed_ = true;
  return int32_t(runs_.size()) - 2;
}

int32_t PieceTable::InsertMark(RunKind kind, int32_t characterPropertiesIndex, int32_t characterStyleIndex) {
  // The new mark closes the current paragraph and the old final mark passes to a new one. With
  // runs text 0 and mark 1, the new mark becomes run 1 and the final mark run 2, which is both
  // first and last run of the new paragraph.
  const int32_t markIndex = InsertObjectRun(kind, -1, characterPropertiesIndex, characterStyleIndex);
  text_[size_t(runs_[size_t(markIndex)].Start)] = kParagraphMark;
  Paragraph closed = paragraphs_.back();
  paragraphs_.back().LastRunIndex = markIndex;
  Paragraph next = closed;
  next.FirstRunIndex = next.LastRunIndex = markIndex + 1;
  // The new paragraph keeps the closed one's formatting but not its cell, which
  // InitializeTableCell sets once the cell's range is known.
  next.Cell = nullptr;
  next.NumberingListIndex = -1;  // readers put every list paragraph in its list
  next.ListLevelIndex = 0;
  paragraphs_.push_back(next);
  runs_.back().ParagraphIndex = int32_t(paragraphs_.size()) - 1;
  if (IsMain() && !model_->Sections.empty()) model_->Sections.back().LastParagraphIndex = int32_t(paragraphs_.size()) - 1;
  return int32_t(paragraphs_.size()) - 2;
}

int32_t PieceTable::InsertParagraph(int32_t characterPropertiesIndex, int32_t characterStyleIndex) {
  return InsertMark(RunKind::Paragraph, characterPropertiesIndex, characterStyleIndex);
}

int32_t PieceTable::InsertSection(int32_t characterPropertiesIndex, int32_t characterStyleIndex) {
  // Sections divide the main story alone; elsewhere a section break is a plain paragraph.
  if (!IsMain()) return InsertParagraph(characterPropertiesIndex, characterStyleIndex);
  const int32_t closed = InsertMark(RunKind::Section, characterPropertiesIndex, characterStyleIndex);
  Section& current = model_->Sections.back();
  // InsertMark has just extended the section to the new last paragraph, so its end is set back to
  // the closed one.
  current.LastParagraphIndex = closed;
  Section next;
  // The page setup carries over to the new section, while headers and footers do not.
  next.Page = current.Page;
  next.Margins = current.Margins;
  next.Columns = current.Columns;
  next.LineNumbering = current.LineNumbering;
  next.PageNumbering = current.PageNumbering;
  next.GeneralSettings = current.GeneralSettings;
  next.FootNote = current.FootNote;
  next.EndNote = current.EndNote;
  next.FirstParagraphIndex = next.LastParagraphIndex = closed + 1;
  // current refers into Sections, so nothing may use it after this push_back.
  model_->Sections.push_back(std::move(next));
  return closed;
}

void PieceTable::FixParagraphFramesInTables() {
  for (Paragraph& paragraph : paragraphs_)
    if (paragraph.Cell) paragraph.FrameIndex = 0;
}

// Drops an empty last paragraph after a plain paragraph outside tables. A false result means that
// nothing was changed.
bool PieceTable::FixLastParagraph() {
  if (paragraphs_.size() < 2) return false;
  const Paragraph& last = paragraphs_.back();
  const Paragraph& previous = paragraphs_[paragraphs_.size() - 2];
  if (last.FirstRunIndex != last.LastRunIndex || last.Cell || previous.Cell) return false;
  if (runs_[size_t(previous.LastRunIndex)].Kind != RunKind::Paragraph) return false;
  // The previous mark becomes the final one; the surplus mark goes.
  const int32_t removed = last.LastRunIndex;
  // A bookmark reaching over the surplus mark would end past the text, so the mark stays.
  for (const Bookmark& b : Bookmarks)
    if (b.End > runs_[size_t(removed)].Start) return false;
  text_.erase(size_t(runs_[size_t(removed)].Start), 1);
  runs_.pop_back();
  paragraphs_.pop_back();
  if (IsMain() && !model_->Sections.empty()) model_->Sections.back().LastParagraphIndex = int32_t(paragraphs_.size()) - 1;
  return true;
}

bool PieceTable::DeleteContent(int32_t p, int32_t length) {
  const int32_t end = p + length;
  // An empty range counts as done; a negative length or a range outside the story is refused.
  // These checks and the loop below come before the first change, so a refusal leaves the story as
  // it was.
  if (length <= 0 || p < 0 || end > DocumentEndLogPosition()) return length == 0;
  const int32_t firstRun = FindRunIndex(p), lastRun = FindRunIndex(end - 1);
  const TableCell* cell = paragraphs_[size_t(runs_[size_t(firstRun)].ParagraphIndex)].Cell;
  for (int32_t r = firstRun; r <= lastRun; ++r) {
    const Run& run = runs_[size_t(r)];
    if (run.Kind == RunKind::Section || paragraphs_[size_t(run.ParagraphIndex)].Cell != cell) return false;
    // Deleting a mark joins its paragraph with the next one, so both must lie in the same cell.
    if (run.Kind == RunKind::Paragraph && paragraphs_[size_t(run.ParagraphIndex) + 1].Cell != cell) return false;
  }
  // Runs: cut, drop or shift; old index to new (-1: gone).
  std::vector<int32_t> runMap(runs_.size(), -1);
  std::vector<Run> runs;
  runs.reserve(runs_.size());
  for (size_t r = 0; r < runs_.size(); ++r) {
    Run run = runs_[r];
    // Deleting 4 to 6 cuts a run over 2 to 7 to length 3 at 2, moves one over 5 to 9 to length 3
    // at 4, and shifts one starting at 9 to 7.
    const int32_t cutStart = std::max(run.Start, p), cutEnd = std::min(run.End(), end);
    if (cutEnd > cutStart) run.Length -= cutEnd - cutStart;
    if (run.Start >= end) run.Start -= length;
    else if (run.Start > p) run.Start = p;
    if (run.Length == 0) continue;
    runMap[r] = int32_t(runs.size());
    runs.push_back(run);
  }
  // Paragraphs: one whose mark went joins the next.
  std::vector<int32_t> paragraphMap(paragraphs_.size());
  std::vector<Paragraph> paragraphs;
  // Holds a paragraph that lost its mark until a later mark closes it, so the joined paragraph has
  // the formatting of the first one with a surviving run. In ab, mark, cd, mark, deleting 1 to 4
  // leaves a and d in one paragraph formatted like the first.
  std::optional<Paragraph> open;
  for (size_t i = 0; i < paragraphs_.size(); ++i) {
    const Paragraph& old = paragraphs_[i];
    int32_t first = -1;
    for (int32_t r = old.FirstRunIndex; r <= old.LastRunIndex && first < 0; ++r) first = runMap[size_t(r)];
    if (!open && first >= 0) {
      open = old;
      open->FirstRunIndex = first;
    }
    // The size is the index the paragraph being built will get, so paragraphs that join map to the
    // same one.
    paragraphMap[i] = int32_t(paragraphs.size());
    if (runMap[size_t(old.LastRunIndex)] >= 0) {
      if (!open) open = old;
      open->LastRunIndex = runMap[size_t(old.LastRunIndex)];
      if (first < 0 && open->FirstRunIndex > open->LastRunIndex) open->FirstRunIndex = open->LastRunIndex;
      paragraphs.push_back(*open);
      open.reset();
    }
  }
  for (size_t i = 0; i < paragraphs.size(); ++i)
    for (int32_t r = paragraphs[i].FirstRunIndex; r <= paragraphs[i].LastRunIndex; ++r) runs[size_t(r)].ParagraphIndex = int32_t(i);
  // Fields, bookmarks, permissions, cells and sections follow.
  std::vector<int32_t> fieldMap(Fields.size(), -1);
  std::vector<Field> fields;
  for (size_t f = 0; f < Fields.size(); ++f) {
    Field field = Fields[f];
    field.CodeStartRunIndex = runMap[size_t(field.CodeStartRunIndex)];
    field.CodeEndRunIndex = runMap[size_t(field.CodeEndRunIndex)];
    field.ResultEndRunIndex = runMap[size_t(field.ResultEndRunIndex)];
    // A field needs its three marks; if one was deleted, the field is dropped.
    if (field.CodeStartRunIndex < 0 || field.CodeEndRunIndex < 0 || field.ResultEndRunIndex < 0) continue;
    fieldMap[f] = int32_t(fields.size());
    fields.push_back(field);
  }
  // Runs after the loop, because a parent can stand behind its inner fields in the list. If the
  // parent was dropped, the field becomes outermost.
  for (Field& field : fields) field.Parent = field.Parent >= 0 ? fieldMap[size_t(field.Parent)] : -1;
  // Positions behind the range move up and those inside it fall to its start. Deleting 4 to 6
  // turns 9 into 7 and 5 into 4 and leaves 3 alone.
  auto shift = [&](int32_t& position) { position = position >= end ? position - length : std::min(position, p); };
  for (Bookmark& b : Bookmarks) shift(b.Start), shift(b.End);
  for (RangePermission& r : RangePermissions) shift(r.Start), shift(r.End);
  for (const auto& table : Tables)
    for (const auto& row : table->Rows)
      for (const auto& c : row->Cells) {
        if (c->StartParagraphIndex >= 0) c->StartParagraphIndex = paragraphMap[size_t(c->StartParagraphIndex)];
        if (c->EndParagraphIndex >= 0) c->EndParagraphIndex = paragraphMap[size_t(c->EndParagraphIndex)];
      }
  if (IsMain())
    for (Section& section : model_->Sections) {
      section.FirstParagraphIndex = paragraphMap[size_t(section.FirstParagraphIndex)];
      section.LastParagraphIndex = paragraphMap[size_t(section.LastParagraphIndex)];
    }
  text_.erase(size_t(p), size_t(length));
  runs_ = std::move(runs);
  paragraphs_ = std::move(paragraphs);
  Fields = std::move(fields);
  mergeAllowed_ = false;
  return true;
}

void PieceTable::SplitTextRun(int32_t runIndex, int32_t offset) {
  Run& run = runs_.at(size_t(runIndex));
  // A split at either end would leave an empty run, so it does nothing. Offset 3 in a run at 10 of
  // length 8 gives runs at 10 and 13 with lengths 3 and 5.
  if (!IsTextRun(run.Kind) || offset <= 0 || offset >= run.Length) return;
  Run tail = run;
  tail.Start += offset;
  tail.Length -= offset;
  run.Length = offset;
  // The insert can move the runs, so run must not be used from here on.
  runs_.insert(runs_.begin() + runIndex + 1, tail);
  for (size_t p = size_t(tail.ParagraphIndex); p < paragraphs_.size(); ++p) {
    if (paragraphs_[p].FirstRunIndex > runIndex) ++paragraphs_[p].FirstRunIndex;
    ++paragraphs_[p].LastRunIndex;
  }
  for (Field& f : Fields) {
    if (f.CodeStartRunIndex > runIndex) ++f.CodeStartRunIndex;
    if (f.CodeEndRunIndex > runIndex) ++f.CodeEndRunIndex;
    if (f.ResultEndRunIndex > runIndex) ++f.ResultEndRunIndex;
  }
}

void PieceTable::JoinRuns(int32_t runIndex) {
  Run& run = runs_.at(size_t(runIndex));
  const Run& tail = runs_.at(size_t(runIndex) + 1);
  // Undoes SplitTextRun. The text itself needs no change, as the runs are neighbours. The two must
  // match in kind and formatting, because the tail's are lost.
  run.Length += tail.Length;
  const int32_t paragraph = tail.ParagraphIndex;
  runs_.erase(runs_.begin() + runIndex + 1);
  for (size_t p = size_t(paragraph); p < paragraphs_.size(); ++p) {
    if (paragraphs_[p].FirstRunIndex > runIndex + 1) --paragraphs_[p].FirstRunIndex;
    --paragraphs_[p].LastRunIndex;
  }
  for (Field& f : Fields) {
    if (f.CodeStartRunIndex > runIndex) --f.CodeStartRunIndex;
    if (f.CodeEndRunIndex > runIndex) --f.CodeEndRunIndex;
    if (f.ResultEndRunIndex > runIndex) --f.ResultEndRunIndex;
  }
}

int32_t PieceTable::AddField(Field field) {
  const int32_t index = int32_t(Fields.size());
  // Fields without a parent that lie inside the new one become its children. With a field over
  // runs 3 to 7 in the list, adding 1 to 9 makes the new one its parent; a field that has a nearer
  // parent keeps it.
  for (Field& inner : Fields)
    if (inner.Parent < 0 && inner.CodeStartRunIndex > field.CodeStartRunIndex &&
        inner.ResultEndRunIndex < field.ResultEndRunIndex)
      inner.Parent = index;
  Fields.push_back(std::move(field));
  return index;
}

// Of the fields around the run, the one that starts last is the innermost. For run 5 in fields
// over 1 to 9 and 3 to 7 that is the second; -1 means no field.
int32_t PieceTable::FindFieldByRunIndex(int32_t runIndex) const {
  int32_t found = -1;
  for (size_t i = 0; i < Fields.size(); ++i)
    if (Fields[i].CodeStartRunIndex <= runIndex && runIndex <= Fields[i].ResultEndRunIndex &&
        (found < 0 || Fields[i].CodeStartRunIndex > Fields[size_t(found)].CodeStartRunIndex))
      found = int32_t(i);
  return found;
}

const Bookmark* PieceTable::FindBookmark(std::u16string_view name) const {
  for (const Bookmark& b : Bookmarks)
    if (b.Name == name) return &b;
  return nullptr;
}

void PieceTable::CreateBookmark(int32_t start, int32_t length, std::u16string name, bool hidden) {
  Bookmarks.push_back(Bookmark{std::move(name), start, start + length, hidden});
}

void PieceTable::ApplyRangePermission(int32_t start, int32_t end, std::u16string userName, std::u16string group) {
  RangePermissions.push_back(RangePermission{start, end, std::move(userName), std::move(group)});
}

Table& PieceTable::CreateTable(TableCell* parentCell) {
  // The parent cell must exist before a nested table is made, so nested tables follow their
  // parents in Tables; ContentCopier counts on that order.
  Tables.push_back(std::make_unique<Table>());
  Tables.back()->Owner = this;
  Tables.back()->ParentCell = parentCell;
  return *Tables.back();
}

void PieceTable::RemoveTable(Table& table) {
  // Paragraphs must let go of the table before its cells are destroyed; they fall back to the
  // enclosing cell, or to none.
  for (Paragraph& p : paragraphs_)
    if (p.Cell && &p.Cell->GetTable() == &table) p.Cell = table.ParentCell;
  std::erase_if(Tables, [&](const std::unique_ptr<Table>& t) { return t.get() == &table; });
}

void PieceTable::InitializeTableCell(TableCell& cell, int32_t startParagraph, int32_t endParagraph) {
  const int32_t count = int32_t(paragraphs_.size());
  startParagraph = std::clamp(startParagraph, 0, count - 1);
  // With 5 paragraphs, a range of 3 to 9 becomes 3 to 4, and an end before the start is raised to
  // the start.
  endParagraph = std::clamp(endParagraph, startParagraph, count - 1);
  cell.StartParagraphIndex = startParagraph;
  cell.EndParagraphIndex = endParagraph;
  const int32_t level = cell.GetTable().NestedLevel();
  for (int32_t p = startParagraph; p <= endParagraph; ++p) {
    TableCell*& current = paragraphs_[size_t(p)].Cell;
    // The deepest cell wins whatever the order of the calls, and at the same level the later call
    // does.
    if (!current || current->GetTable().NestedLevel() <= level) current = &cell;
  }
}

void PieceTable::AddNumberingListToParagraph(int32_t paragraphIndex, int32_t listIndex, int32_t levelIndex) {
  Paragraph& p = paragraphs_.at(size_t(paragraphIndex));
  p.NumberingListIndex = listIndex;
  p.ListLevelIndex = std::clamp(levelIndex, 0, kListLevelCount - 1);
}

// Sections and notes --------------------------------------------------------


TableConditionalStyle& TableStyle::GetStyleSafe(ConditionalTableStyleFormattingType type) {
  for (auto& [t, style] : ConditionalStyles)
    if (t == type) return style;
  // A type seen for the first time gets an empty style, so callers can write to the result without
  // a check.
  ConditionalStyles.emplace_back(type, TableConditionalStyle{});
  return ConditionalStyles.back().second;
}

template <class S>
int32_t StyleCollection<S>::GetStyleIndexByName(std::u16string_view name, bool ignoreCase) const {
  // Folds ASCII letters and leaves others as they are, so accented capitals still have to match
  // exactly.
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  for (size_t i = 0; i < Items.size(); ++i) {
    const std::u16string& n = Items[i].StyleName;
    if (n.size() != name.size()) continue;
    bool equal = true;
    for (size_t k = 0; k < n.size() && equal; ++k)
      equal = ignoreCase ? fold(n[k]) == fold(name[k]) : n[k] == name[k];
    if (equal) return int32_t(i);
  }
  return -1;
}
// The template's body is in a .cpp, so a collection of another style type needs its line here.
template struct StyleCollection<ParagraphStyle>;
template struct StyleCollection<CharacterStyle>;
template struct StyleCollection<TableStyle>;
template struct StyleCollection<TableCellStyle>;
template struct StyleCollection<NumberingListStyle>;

Size32 OfficeImage::SizeInTwips() const {
  // The metafile size counts here when there is no pixel size; SizeInHundredthsOfMillimeter
  // prefers it.
  if (SizeInPixels == Size32{} && MetafileSizeInHundredthsOfMillimeter != Size32{})
    return {UnitConverter::HundredthsOfMillimeterToModelUnitsRound(MetafileSizeInHundredthsOfMillimeter.Width),
            UnitConverter::HundredthsOfMillimeterToModelUnitsRound(MetafileSizeInHundredthsOfMillimeter.Height)};
  return {UnitConverter::PixelsToModelUnits(SizeInPixels.Width, DpiX ? DpiX : 96),
          UnitConverter::PixelsToModelUnits(SizeInPixels.Height, DpiY ? DpiY : 96)};
}

Size32 OfficeImage::SizeInHundredthsOfMillimeter() const {
  if (MetafileSizeInHundredthsOfMillimeter != Size32{}) return MetafileSizeInHundredthsOfMillimeter;
  auto convert = [](int32_t pixels, int32_t dpi) {
    // Half the resolution is added to round: 96 pixels at 96 dpi give 243888 / 96, which is 2540.
    // The 64-bit product avoids overflow for large sizes.
    return int32_t((int64_t(pixels) * 2540 + (dpi ? dpi : 96) / 2) / (dpi ? dpi : 96));
  };
  return {convert(SizeInPixels.Width, DpiX), convert(SizeInPixels.Height, DpiY)};
}

int32_t ImageCache::AddImage(OfficeImage image) {
  const uint32_t checksum = uint32_t(crc32(0, image.Bytes.data(), uInt(image.Bytes.size())));
  // The index is sorted by checksum and then image index; INT32_MIN leads to the first entry with
  // this checksum. Different images can share a checksum, so their contents are compared as well.
  auto it = std::lower_bound(byChecksum_.begin(), byChecksum_.end(), std::make_pair(checksum, INT32_MIN));
  for (; it != byChecksum_.end() && it->first == checksum; ++it) {
    const OfficeImage& known = images_[size_t(it->second)];
    if (known.Bytes == image.Bytes && known.RawFormat == image.RawFormat && known.Uri == image.Uri) return it->second;
  }
  const int32_t index = int32_t(images_.size());
  images_.push_back(std::move(image));
  // The iterator is behind the entries with this checksum and the new index is the highest, so the
  // order holds.
  byChecksum_.insert(it, {checksum, index});
  return index;
}

// Sections, fonts ---------------------------------------------------------------

void PageInfo::ValidatePaperKind() {
  struct Paper {
    int32_t kind, width, height;
  };
  static const Paper papers[] = {{1, 12240, 15840}, {5, 12240, 20160}, {7, 10440, 15120}, {8, 16838, 23811},
                                 {9, 11906, 16838}, {11, 8391, 11906},  {13, 10318, 14570}};
  // A missing size comes from the stated kind, or from the first entry if the kind is not listed,
  // swapped for landscape.
  if (Width <= 0 || Height <= 0) {
    const Paper* paper = &papers[0];
    for (const Paper& p : papers)
      if (p.kind == PaperKind) paper = &p;
    if (Width <= 0) Width = Landscape ? paper->height : paper->width;
    if (Height <= 0) Height = Landscape ? paper->width : paper->height;
  }
  // The kind is found anew from the size, whatever the orientation: 15840 by 12240 matches kind 1.
  // A size that fits no entry within 240 gets 0.
  const int32_t shorter = std::min(Width, Height), longer = std::max(Width, Height);
  PaperKind = 0;
  for (const Paper& p : papers)
    if (std::abs(p.width - shorter) <= 240 && std::abs(p.height - longer) <= 240) {
      PaperKind = p.kind;
      break;
    }
}

int32_t FontCache::CalcFontIndex(std::u16string_view name) {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return int32_t(i);
  names_.emplace_back(name);
  return int32_t(names_.size()) - 1;
}

int32_t FontCache::Charset(std::u16string_view name) {
  return name == u"Symbol" || name == u"Wingdings" || name == u"Webdings" ? 2 : 0;
}

// Document model ----------------------------------------------------------

DocumentModel::DocumentModel() {
  Sections.emplace_back();
  main_ = std::make_unique<PieceTable>(*this, PieceTableKind::Main);
  AddBuiltInStyles();
}

DocumentModel::~DocumentModel() = default;

// The first style of a collection gets index 0, which serves as the default elsewhere, so this
// must run while the collections are empty.
void DocumentModel::AddBuiltInStyles() {
  ParagraphStyle normal;
  normal.StyleName = u"Normal";
  normal.Primary = true;
  ParagraphStyles.Add(normal);
  CharacterStyle font;
  font.StyleName = u"Default Paragraph Font";
  font.SemiHidden = true;
  CharacterStyles.Add(font);
  TableStyle table;
  table.StyleName = u"Normal Table";
  table.SemiHidden = true;
  TableStyles.Add(table);
}

std::unique_ptr<PieceTable> DocumentModel::CreatePieceTable(PieceTableKind kind) {
  // The piece table keeps a pointer to this model, so it must not outlive it.
  return std::make_unique<PieceTable>(*this, kind);
}

std::vector<PieceTable*> DocumentModel::GetPieceTables() const {
  std::vector<PieceTable*> tables{main_.get()};
  for (const Section& s : Sections) {
    for (const auto& h : s.Headers) if (h) tables.push_back(h->Content.get());
    for (const auto& f : s.Footers) if (f) tables.push_back(f->Content.get());
  }
  for (const Note& n : FootNotes) tables.push_back(n.Content.get());
  for (const Note& n : EndNotes) tables.push_back(n.Content.get());
  for (const Comment& c : Comments) tables.push_back(c.Content.get());
  for (const FloatingObject& o : FloatingObjects) if (o.TextBoxContent) tables.push_back(o.TextBoxContent.get());
  return tables;
}

HeaderFooter& DocumentModel::AddHeader(Section& section, HeaderFooterType type) {
  auto& slot = section.Headers[size_t(type)];
  if (!slot) slot = std::make_unique<HeaderFooter>(HeaderFooter{CreatePieceTable(PieceTableKind::Header), false});
  return *slot;
}

HeaderFooter& DocumentModel::AddFooter(Section& section, HeaderFooterType type) {
  auto& slot = section.Footers[size_t(type)];
  if (!slot) slot = std::make_unique<HeaderFooter>(HeaderFooter{CreatePieceTable(PieceTableKind::Footer), false});
  return *slot;
}

int32_t DocumentModel::AddFootNote() {
  FootNotes.push_back(Note{CreatePieceTable(PieceTableKind::FootNote)});
  return int32_t(FootNotes.size()) - 1;
}

int32_t DocumentModel::AddEndNote() {
  EndNotes.push_back(Note{CreatePieceTable(PieceTableKind::EndNote)});
  return int32_t(EndNotes.size()) - 1;
}

int32_t DocumentModel::AddComment() {
  Comment comment;
  comment.Content = CreatePieceTable(PieceTableKind::Comment);
  Comments.push_back(std::move(comment));
  return int32_t(Comments.size()) - 1;
}

bool DocumentModel::IsNoteReferenced(bool footNote, int32_t noteIndex) const {
  const auto& notes = footNote ? FootNotes : EndNotes;
  const PieceTable* own = noteIndex >= 0 && noteIndex < int32_t(notes.size()) ? notes[size_t(noteIndex)].Content.get() : nullptr;
  const RunKind kind = footNote ? RunKind::FootNote : RunKind::EndNote;
  for (const PieceTable* table : GetPieceTables()) {
    // A reference inside the note's own text does not count.
    if (table == own) continue;
    for (const Run& run : table->Runs())
      if (run.Kind == kind && run.ObjectIndex == noteIndex) return true;
  }
  return false;
}

void DocumentModel::NormalizeZOrder() {
  // Sorts pointers, because runs refer to floating objects by their place in the list. Orders 5,
  // 2, 5 become 1, 0, 2, equal ones keeping their sequence.
  std::vector<FloatingObject*> objects;
  for (FloatingObject& o : FloatingObjects) objects.push_back(&o);
  std::stable_sort(objects.begin(), objects.end(),
                   [](const FloatingObject* a, const FloatingObject* b) { return a->Properties.ZOrder < b->Properties.ZOrder; });
  for (size_t i = 0; i < objects.size(); ++i) objects[i]->Properties.SetZOrder(int32_t(i));
}

// Steps on until the code is neither 0 nor used by a list or one of its levels.
int32_t DocumentModel::GenerateNewTemplateCode() const {
  auto used = [&](int32_t code) {
    for (const AbstractNumberingList& list : AbstractNumberingLists) {
      if (list.TemplateCode == code) return true;
      for (const ListLevel& level : list.Levels)
        if (level.ListLevelProperties.TemplateCode == code) return true;
    }
    return false;
  };
  // A fixed sequence keeps saved files reproducible.
  uint32_t code = 0x2F1A3B4Cu + uint32_t(AbstractNumberingLists.size()) * 0x9E3779B9u;
  while (code == 0 || used(int32_t(code))) code = code * 1103515245u + 12345u;
  return int32_t(code);
}

namespace {

int32_t AddDefaultList(DocumentModel& model, bool bullet) {
  AbstractNumberingList list;
  list.TemplateCode = model.GenerateNewTemplateCode();
  list.Id = int32_t(model.AbstractNumberingLists.size()) + 1;
  const int32_t tab = model.DocumentProperties.DefaultTabWidth > 0 ? model.DocumentProperties.DefaultTabWidth : 720;
  for (int l = 0; l < kListLevelCount; ++l) {
    ListLevel& level = list.Levels[size_t(l)];
    if (bullet) {
      level.ListLevelProperties.SetFormat(NumberingFormat::Bullet);
      level.ListLevelProperties.SetDisplayFormatString(u"\u00B7");
      CharacterProperties symbol;
      symbol.SetFontName(u"Symbol");
      level.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(symbol);
    } else {
      level.ListLevelProperties.SetFormat(NumberingFormat::Decimal);
      // The level's own number is the single placeholder: level 2 gets %2:s followed by a dot.
      const std::string placeholder = std::string("%") + std::to_string(l) + ":s.";
      level.ListLevelProperties.SetDisplayFormatString(std::u16string(placeholder.begin(), placeholder.end()));
    }
    level.ListLevelProperties.SetStart(1);
    ParagraphProperties indent;
    // With a tab of 720, level 2 is indented by 2160 and its first line hangs by 360.
    indent.SetLeftIndent(tab * (l + 1));
    indent.SetFirstLineIndentType(FirstLineIndentType::Hanging);
    indent.SetFirstLineIndent(tab / 2);
    level.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(indent);
  }
  model.AbstractNumberingLists.push_back(list);
  NumberingList instance;
  instance.AbstractNumberingListIndex = int32_t(model.AbstractNumberingLists.size()) - 1;
  instance.Id = int32_t(model.NumberingLists.size()) + 1;
  model.NumberingLists.push_back(instance);
  return int32_t(model.NumberingLists.size()) - 1;
}

}  // namespace

int32_t DocumentModel::InsertDefaultBulletNumberingList() { return AddDefaultList(*this, true); }
int32_t DocumentModel::InsertDefaultSimpleNumberingList() { return AddDefaultList(*this, false); }

bool DocumentModel::CanRemoveNumberingList(int32_t numberingListIndex) const {
  // Stories include headers, notes and text boxes. Styles are checked too, as they can hold the
  // list while no paragraph does.
  for (const PieceTable* table : GetPieceTables())
    for (const Paragraph& p : table->Paragraphs())
      if (p.NumberingListIndex == numberingListIndex) return false;
  for (const ParagraphStyle& style : ParagraphStyles.Items)
    if (style.NumberingListIndex == numberingListIndex) return false;
  for (const NumberingListStyle& style : NumberingListStyles.Items)
    if (style.NumberingListIndex == numberingListIndex) return false;
  return true;
}

void DocumentModel::LinkStyles(int32_t paragraphStyle, int32_t characterStyle) {
  ParagraphStyles[paragraphStyle].LinkedStyle = characterStyle;
  CharacterStyles[characterStyle].LinkedStyle = paragraphStyle;
}

const ListLevel& DocumentModel::GetListLevel(int32_t numberingListIndex, int32_t levelIndex) const {
  const NumberingList& list = NumberingLists.at(size_t(numberingListIndex));
  const NumberingListLevel& slot = list.Levels.at(size_t(levelIndex));
  if (slot.IsOverride) return slot.Level;
  return AbstractNumberingLists.at(size_t(list.AbstractNumberingListIndex)).Levels.at(size_t(levelIndex));
}

int32_t DocumentModel::GetListLevelStart(int32_t numberingListIndex, int32_t levelIndex) const {
  const NumberingListLevel& slot = NumberingLists.at(size_t(numberingListIndex)).Levels.at(size_t(levelIndex));
  // A start value can be replaced without overriding the whole level, so it is looked at first.
  if (slot.OverrideStart) return slot.NewStart;
  return GetListLevel(numberingListIndex, levelIndex).ListLevelProperties.Start;
}

NumberingType AbstractNumberingList::Type() const {
  if (Levels[0].ListLevelProperties.Format == NumberingFormat::Bullet) return NumberingType::Bullet;
  for (const ListLevel& level : Levels)
    if (level.ListLevelProperties.DisplayFormatString.find(u"%1:s") != std::u16string::npos)
      return NumberingType::MultiLevel;
  return NumberingType::Simple;
}


namespace {

// Calls visit(style) along a style's parent chain, the style itself first.
template <class Style, class Visit>
void ForStyleChain(const StyleCollection<Style>& styles, int32_t index, Visit&& visit) {
  for (int depth = 0; index >= 0 && index < styles.Count() && depth < limits::kMaxStyleDepth; ++depth) {  // also stops cycles
    visit(styles[index]);
    index = styles[index].Parent;
  }
}

int32_t TableStyleOf(const Paragraph& paragraph) {
  return paragraph.Cell ? paragraph.Cell->GetTable().StyleIndex : -1;
}

}  // namespace

CharacterProperties DocumentModel::StyleCharacterProperties(int32_t characterStyle) const {
  CharacterProperties merged;
  ForStyleChain(CharacterStyles, characterStyle, [&](const CharacterStyle& style) {
    merged.MergeWith(CharacterPropertiesCache[style.CharacterPropertiesIndex]);
  });
  return merged;
}

std::pair<int32_t, int32_t> DocumentModel::ParagraphStyleNumbering(int32_t paragraphStyle) const {
  int32_t style = paragraphStyle;
  for (int32_t depth = 0; style >= 0 && style < ParagraphStyles.Count() && depth < 16; ++depth) {
    const ParagraphStyle& own = ParagraphStyles[style];
    // -2 stops the search, so a style can refuse the list of its parent; another index out of
    // range leads on to the parent.
    if (own.NumberingListIndex == -2) break;
    if (own.NumberingListIndex >= 0 && own.NumberingListIndex < int32_t(NumberingLists.size()))
      return {own.NumberingListIndex, own.ListLevelIndex};
    style = own.Parent;
  }
  return {-1, 0};
}

CharacterProperties DocumentModel::ParagraphStyleCharacterProperties(int32_t paragraphStyle) const {
  CharacterProperties merged;
  ForStyleChain(ParagraphStyles, paragraphStyle, [&](const ParagraphStyle& style) {
    merged.MergeWith(CharacterPropertiesCache[style.CharacterPropertiesIndex]);
  });
  return merged;
}

ParagraphProperties DocumentModel::ParagraphStyleParagraphProperties(int32_t paragraphStyle) const {
  ParagraphProperties merged;
  ForStyleChain(ParagraphStyles, paragraphStyle, [&](const ParagraphStyle& style) {
    merged.MergeWith(ParagraphPropertiesCache[style.ParagraphPropertiesIndex]);
  });
  return merged;
}

CharacterProperties DocumentModel::MergedCharacterProperties(const PieceTable& pieceTable, const Run& run) const {
  // Goes from the most specific source to the least: the run, its character style, the paragraph
  // style, the table style, the defaults. The order matters, as a value set earlier takes
  // precedence.
  CharacterProperties merged = CharacterPropertiesCache[run.CharacterPropertiesIndex];
  merged.MergeWith(StyleCharacterProperties(run.CharacterStyleIndex));
  const Paragraph& paragraph = pieceTable.Paragraphs()[size_t(run.ParagraphIndex)];
  merged.MergeWith(ParagraphStyleCharacterProperties(paragraph.ParagraphStyleIndex));
  ForStyleChain(TableStyles, TableStyleOf(paragraph), [&](const TableStyle& style) {
    merged.MergeWith(CharacterPropertiesCache[style.CharacterPropertiesIndex]);
  });
  merged.MergeWith(DefaultCharacterProperties);
  return merged;
}

ParagraphProperties DocumentModel::MergedParagraphProperties(const Paragraph& paragraph) const {
  ParagraphProperties merged = ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex];
  merged.MergeWith(ParagraphStyleParagraphProperties(paragraph.ParagraphStyleIndex));
  ForStyleChain(TableStyles, TableStyleOf(paragraph), [&](const TableStyle& style) {
    merged.MergeWith(ParagraphPropertiesCache[style.ParagraphPropertiesIndex]);
  });
  merged.MergeWith(DefaultParagraphProperties);
  return merged;
}

TableProperties DocumentModel::MergedTableProperties(const Table& table) const {
  TableProperties merged = table.Properties();
  ForStyleChain(TableStyles, table.StyleIndex, [&](const TableStyle& style) {
    merged.MergeWith(TablePropertiesCache[style.TablePropertiesIndex]);
  });
  merged.MergeWith(DefaultTableProperties);
  return merged;
}

TableCellProperties DocumentModel::MergedTableCellProperties(
    const TableCell& cell, std::optional<ConditionalTableStyleFormattingType> part) const {
  TableCellProperties merged = cell.Properties();
  ForStyleChain(TableStyles, cell.GetTable().StyleIndex, [&](const TableStyle& style) {
    // A style's formatting for the part goes before its general cell formatting, and both before
    // the parent style's.
    if (part)
      for (const auto& [type, conditional] : style.ConditionalStyles)
        if (type == *part) merged.MergeWith(TableCellPropertiesCache[conditional.CellPropertiesIndex]);
    merged.MergeWith(TableCellPropertiesCache[style.CellPropertiesIndex]);
  });
  return merged;
}

bool DocumentModel::IsRunHidden(const PieceTable& pieceTable, const Run& run) const {
  const CharacterProperties& own = CharacterPropertiesCache[run.CharacterPropertiesIndex];
  if (own.UseHidden()) return own.Hidden;
  const Paragraph& paragraph = pieceTable.Paragraphs()[size_t(run.ParagraphIndex)];
  // Spares a plain run the full merge; this counts on the styles at index 0 not setting hidden.
  if (run.CharacterStyleIndex == 0 && paragraph.ParagraphStyleIndex == 0 && !paragraph.Cell &&
      !DefaultCharacterProperties.UseHidden())
    return false;
  return MergedCharacterProperties(pieceTable, run).Hidden;
}

void DocumentModel::ClearDocument() {
  Sections.clear();
  Sections.emplace_back();
  FootNotes.clear();
  EndNotes.clear();
  Comments.clear();
  FloatingObjects.clear();
  InlinePictures.clear();
  // The main story is emptied and not replaced, so pointers to it stay valid; styles and lists are
  // kept.
  main_->Clear();
}

void DocumentModel::ResetDocument() {
  ClearDocument();
  ParagraphStyles.Items.clear();
  CharacterStyles.Items.clear();
  TableStyles.Items.clear();
  TableCellStyles.Items.clear();
  NumberingListStyles.Items.clear();
  // Comes after the clearing so that the built-in styles get index 0 again.
  AddBuiltInStyles();
  AbstractNumberingLists.clear();
  NumberingLists.clear();
  Variables.clear();
  DocumentProperties = {};
  ProtectionProperties = {};
  DefaultCharacterProperties = {};
  DefaultParagraphProperties = {};
  DefaultTableProperties = {};
}

void DocumentModel::BeginSetContent() {
  ClearDocument();
  Warnings.clear();
}

void DocumentModel::EndSetContent(bool /*updateFields*/) {
  // Field results are kept as the file stored them: the codes whose result
  // needs page layout (PAGE, NUMPAGES, TOC) cannot be recomputed here.
  AssignUniqueListIds(*this);
  // Cleared before the callback, so that a listener finds the loaded document unmodified.
  Modified = false;
  if (ModifiedChanged) ModifiedChanged();
}

FormatOptions* DocumentModel::PredefinedOptions(bool import, DocumentFormat format) const {
  for (const auto& [f, options] : import ? ImportOptions : ExportOptions)
    if (f == format) return options.get();
  return nullptr;
}

}  // namespace richedit
