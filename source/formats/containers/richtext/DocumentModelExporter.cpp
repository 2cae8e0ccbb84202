/*
 * Walks a document model in reading order and hands its content to export methods: sections, their
 * headers and footers, paragraphs or whole root tables, and finally runs, which DispatchRun sorts
 * by kind. PerformExportPieceTable wraps the walk of the main text and of each header or footer,
 * giving it its own piece table, numbering counters and boundary iterator, and restores the
 * previous ones afterwards, even on an exception. Text runs are split where bookmarks and range
 * permissions begin or end, so ExportIntervalBoundaries can emit each boundary between two runs.
 * Field level, note numbers and the current section carry over from one walk to the next.
 */
#include "formats/containers/richtext/DocumentModelExporter.h"

#include <algorithm>
#include <tuple>

using namespace richedit;

// Boundaries --------------------------------------------------------------------

TdxVisitableDocumentIntervalsIterator::TdxVisitableDocumentIntervalsIterator(richedit::PieceTable& pieceTable)
    : pieceTable_(pieceTable) {
  // At one position: ends of intervals begun earlier, then starts, then the
  // ends of empty intervals, each group in collection order.
  struct Key {
    // The members are compared in this order. At position 5, an interval 2..5 ends with group 0,
    // one at 5..9 starts with group 1, and an empty one at 5..5 starts with group 1 and ends with
    // group 2, so its end cannot precede its start.
    int32_t position, group, order;
  };
  std::vector<std::pair<Key, TdxVisitableDocumentIntervalBoundary>> items;
  int32_t order = 0;
  auto add = [&](int32_t start, int32_t end, const Bookmark* b, const RangePermission* p) {
    TdxVisitableDocumentIntervalBoundary boundary;
    boundary.Bookmark = b;
    boundary.RangePermission = p;
    boundary.LogPosition = start;
    boundary.IsStart = true;
    items.push_back({{start, 1, order}, boundary});
    boundary.LogPosition = end;
    boundary.IsStart = false;
    items.push_back({{end, end == start ? 2 : 0, order}, boundary});
    ++order;
  };
  // The boundaries keep pointers to these elements, so the two collections must not change while
  // the iterator is in use. Bookmarks are added first and therefore precede permissions within the
  // same position and group.
  for (const Bookmark& b : pieceTable.Bookmarks) add(b.Start, b.End, &b, nullptr);
  for (const RangePermission& p : pieceTable.RangePermissions) add(p.Start, p.End, nullptr, &p);
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.position, a.first.group, a.first.order) < std::tie(b.first.position, b.first.group, b.first.order);
  });
  for (auto& item : items) boundaries_.push_back(item.second);
  Relocate();
}

// Turns log positions into run index and offset. It has to run again whenever runs are split,
// because the stored indices then point at the wrong runs.
void TdxVisitableDocumentIntervalsIterator::Relocate() {
  for (auto& boundary : boundaries_) {
    const int32_t end = pieceTable_.DocumentEndLogPosition();
    // A position one past the end is allowed but belongs to no run, so the lookup uses the last
    // valid position and the offset goes one further. If the last run starts at 10 and the end is
    // 10, a boundary at 11 gets that run with offset 1.
    const int32_t position = std::clamp(boundary.LogPosition, 0, end + 1);
    boundary.RunIndex = pieceTable_.FindRunIndex(std::min(position, end));
    boundary.RunOffset = position - pieceTable_.Runs()[size_t(boundary.RunIndex)].Start;
  }
}

// Walker ----------------------------------------------------------------------

TdxDocumentModelExporter::TdxDocumentModelExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options)
    : TdxCustomDocumentModelExporter(model, std::move(options)), FPieceTable(&model->MainPieceTable()) {}

TdxDocumentModelExporter::~TdxDocumentModelExporter() = default;

void TdxDocumentModelExporter::Export() {
  // The total covers the paragraphs of all sections with their headers and footers, including
  // sections that will be skipped; TryExportSection adds those to the progress count in one step.
  ProgressIndication().Begin(u"Saving...", 0, CalculateTotalParagraphCount(), 0);
  try {
    PerformExportPieceTable(DocumentModel().MainPieceTable(), [this] { ExportDocument(); });
  } catch (...) {
    // Progress is closed on failure too, before the exception goes on to the caller.
    ProgressIndication().End();
    throw;
  }
  ProgressIndication().End();
}

NumberingListCounters& TdxDocumentModelExporter::GetNumberingListCounters() {
  if (!FPieceTableNumberingListCounters) FPieceTableNumberingListCounters = std::make_unique<NumberingListCounters>(DocumentModel());
  return *FPieceTableNumberingListCounters;
}

// Cuts text runs so that each boundary inside one falls on a run start. For a run 0..10 and a
// bookmark 3..7, the first cut is in run 0 and the second in run 1, so the result is {0, 1};
// joining run 1 and then run 0 undoes it.
std::vector<int32_t> TdxDocumentModelExporter::SplitRunsAtIntervalBoundaries() {
  std::vector<int32_t> splits;
  auto& iterator = *FVisitableDocumentIntervalsIteratorStack.back();
  for (const auto& boundary : iterator.Boundaries()) {
    const int32_t end = FPieceTable->DocumentEndLogPosition();
    if (boundary.LogPosition > end || boundary.LogPosition < 0) continue;
    // Looked up afresh for each boundary, since every earlier split shifts the indices of the runs
    // after it.
    const int32_t runIndex = FPieceTable->FindRunIndex(boundary.LogPosition);
    const Run& run = FPieceTable->Runs()[size_t(runIndex)];
    const int32_t offset = boundary.LogPosition - run.Start;
    // A second boundary at the same position finds offset 0 and makes no further split. Runs that
    // are not text stay whole.
    if (offset == 0 || !IsTextRun(run.Kind)) continue;
    FPieceTable->SplitTextRun(runIndex, offset);
    splits.push_back(runIndex);
  }
  // The iterator still holds indices from before the splits.
  iterator.Relocate();
  return splits;
}

void TdxDocumentModelExporter::PerformExportPieceTable(richedit::PieceTable& pieceTable, const std::function<void()>& walk) {
  richedit::PieceTable* previousTable = FPieceTable;
  // Makes sure the outer walk has counters to save, so restore puts back a real object.
  GetNumberingListCounters();
  std::unique_ptr<NumberingListCounters> previousCounters = std::move(FPieceTableNumberingListCounters);
  FPieceTable = &pieceTable;
  // Each story starts with fresh counters, so list numbers in a header neither continue nor
  // disturb those of the main text.
  FPieceTableNumberingListCounters = std::make_unique<NumberingListCounters>(DocumentModel());
  std::vector<int32_t> splits;
  // Runs on both the normal and the failing path. The joins come first because they need
  // FPieceTable to be the table that was split; an export copy keeps its splits.
  auto restore = [&] {
    // Joined in reverse order, the splits leave the document's runs as they were.
    if (!DocumentModel().IsExportCopy)
      for (auto it = splits.rbegin(); it != splits.rend(); ++it) FPieceTable->JoinRuns(*it);
    FVisitableDocumentIntervalsIteratorStack.pop_back();
    FPieceTable = previousTable ? previousTable : &DocumentModel().MainPieceTable();
    FPieceTableNumberingListCounters = std::move(previousCounters);
  };
  // FPieceTable must already be switched here, as the iterator is built from it.
  FVisitableDocumentIntervalsIteratorStack.push_back(CreateVisitableDocumentIntervalsIterator());
  try {
    // Without bookmarks or permissions the runs are left unsplit.
    if (!HasVisitableDocumentIntervals()) {
      walk();
    } else {
      splits = SplitRunsAtIntervalBoundaries();
      walk();
      // Emits whatever the walk never reached, so an interval that was started also gets its end.
      ExportRemainingIntervalBoundaries();
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

std::unique_ptr<TdxVisitableDocumentIntervalsIterator> TdxDocumentModelExporter::CreateVisitableDocumentIntervalsIterator() {
  return std::make_unique<TdxVisitableDocumentIntervalsIterator>(*FPieceTable);
}

bool TdxDocumentModelExporter::HasVisitableDocumentIntervals() const {
  return !FVisitableDocumentIntervalsIteratorStack.empty() && FVisitableDocumentIntervalsIteratorStack.back()->Count() > 0;
}

void TdxDocumentModelExporter::ExportDocument() {
  for (const Section& section : DocumentModel().Sections) TryExportSection(section);
  // Offset 1 on the last run also reaches boundaries placed one past the end, which no run of
  // their own would bring out.
  ExportIntervalBoundaries(int32_t(FPieceTable->Runs().size()) - 1, 1);
}

void TdxDocumentModelExporter::TryExportSection(const Section& section) {
  if (ShouldExportSection(section)) {
    ExportSection(section);
  } else {
    // Skipped paragraphs still count as done, so progress keeps pace with the total computed in
    // Export.
    FExportedParagraphCount += CalculateSectionParagraphCount(section);
    ReportProgress();
  }
}

void TdxDocumentModelExporter::ExportSection(const Section& section) {
  // Must be set before any run is exported, because the note export infos take their number format
  // from the current section.
  FCurrentSection = &section;
  ExportSectionHeadersFooters(section);
  ExportParagraphs(section.FirstParagraphIndex, section.LastParagraphIndex);
}

// The order is fixed: first, odd and even page headers, then the footers likewise. Absent stories
// are passed over, and the link to the previous section is handed on as a flag.
void TdxDocumentModelExporter::ExportSectionHeadersFootersCore(const Section& section) {
  if (!DocumentModel().DocumentCapabilities.HeadersFootersAllowed) return;
  using T = HeaderFooterType;
  if (auto* h = section.Header(T::First)) ExportFirstPageHeader(*h, h->LinkedToPrevious);
  if (auto* h = section.Header(T::Odd)) ExportOddPageHeader(*h, h->LinkedToPrevious);
  if (auto* h = section.Header(T::Even)) ExportEvenPageHeader(*h, h->LinkedToPrevious);
  if (auto* f = section.Footer(T::First)) ExportFirstPageFooter(*f, f->LinkedToPrevious);
  if (auto* f = section.Footer(T::Odd)) ExportOddPageFooter(*f, f->LinkedToPrevious);
  if (auto* f = section.Footer(T::Even)) ExportEvenPageFooter(*f, f->LinkedToPrevious);
}

// Each generated method walks the story's content as a piece table of its own and ignores the
// linked flag, so a linked story is walked like any other.
#define RICHEDIT_WALK_STORY(Name)                                                     \
  void TdxDocumentModelExporter::Name(HeaderFooter& story, bool) {                    \
    PerformExportPieceTable(*story.Content, [this] { ExportPieceTable(); });          \
  }
RICHEDIT_WALK_STORY(ExportFirstPageHeader)
RICHEDIT_WALK_STORY(ExportOddPageHeader)
RICHEDIT_WALK_STORY(ExportEvenPageHeader)
RICHEDIT_WALK_STORY(ExportFirstPageFooter)
RICHEDIT_WALK_STORY(ExportOddPageFooter)
RICHEDIT_WALK_STORY(ExportEvenPageFooter)
#undef RICHEDIT_WALK_STORY

void TdxDocumentModelExporter::ExportPieceTable() {
  ExportParagraphs(0, int32_t(FPieceTable->Paragraphs().size()) - 1);
  ExportIntervalBoundaries(int32_t(FPieceTable->Runs().size()) - 1, 1);
}

void TdxDocumentModelExporter::ExportParagraphs(int32_t first, int32_t last) {
  // The callee returns the last paragraph it consumed. A table over paragraphs 3 to 8 returns 8,
  // and the loop goes on at 9.
  for (int32_t index = first; index <= last;) index = ExportParagraphOrTable(index) + 1;
}

int32_t TdxDocumentModelExporter::ExportParagraphOrTable(int32_t paragraphIndex) {
  ++FExportedParagraphCount;
  ReportProgress();
  const Paragraph& paragraph = FPieceTable->Paragraphs()[size_t(paragraphIndex)];
  if (!ShouldExportParagraph(paragraph)) return paragraphIndex;
  // When tables are not wanted or not allowed, the paragraphs in cells go out one by one as
  // ordinary paragraphs.
  if (!ShouldExportTablesAsParagraphs() && paragraph.Cell && DocumentModel().DocumentCapabilities.TablesAllowed)
    return ExportRootTable(paragraph.Cell->GetTable());
  return ExportParagraph(paragraphIndex);
}

// Keeps one info per table, matched by address. Holding them by pointer keeps the returned
// reference valid while a nested table adds another entry during ExportTable.
TdxTableInfo& TdxDocumentModelExporter::TableInfoOf(richedit::Table& table) {
  for (const auto& info : tableInfos_)
    if (&info->Table() == &table) return *info;
  tableInfos_.push_back(std::make_unique<TdxTableInfo>(table));
  return *tableInfos_.back();
}

int32_t TdxDocumentModelExporter::ExportRootTable(richedit::Table& table) {
  // The paragraph's cell may belong to a nested table, so the export starts from its ancestor at
  // level 0.
  return ExportTable(TableInfoOf(table.NestedLevel() < 1 ? table : table.ParentTable(0)));
}

int32_t TdxDocumentModelExporter::ExportTable(const TdxTableInfo& tableInfo) {
  // The colour is pushed around the rows so that cells without their own background inherit the
  // table's.
  PushTableBackgroundColor(tableInfo.Table().Properties().BackgroundColor);
  for (const auto& row : tableInfo.Table().Rows) ExportRow(*row, tableInfo);
  PopTableBackgroundColor();
  return tableInfo.Table().EndParagraphIndex();
}

void TdxDocumentModelExporter::ExportRow(TableRow& row, const TdxTableInfo& tableInfo) {
  for (const auto& cell : row.Cells) ExportTableCell(*cell, tableInfo);
}

void TdxDocumentModelExporter::ExportTableCell(TableCell& cell, const TdxTableInfo& tableInfo) {
  PushTableBackgroundColor(cell.Properties().BackgroundColor);
  bool nestedTableExported = false;
  for (int32_t index = cell.StartParagraphIndex; index >= 0 && index <= cell.EndParagraphIndex; ++index) {
    const Paragraph& paragraph = FPieceTable->Paragraphs()[size_t(index)];
    TableCell* inner = paragraph.Cell;
    // A paragraph knows its innermost cell, so a deeper level than this table's means a nested
    // table begins here.
    if (inner && inner->GetTable().NestedLevel() > tableInfo.NestedLevel()) {
      // Goes down one level at a time: in a level 0 table, a paragraph inside a level 2 table
      // selects the level 1 table, whose own cells then find the level 2 one.
      richedit::Table& nested = inner->GetTable().ParentTable(tableInfo.NestedLevel() + 1);
      // Set to the nested table's last paragraph, so the loop increment moves past the whole
      // table.
      index = ExportTable(TableInfoOf(nested));
      nestedTableExported = true;
      continue;
    }
    // Applies only to the cell's last paragraph, directly after a nested table and with a single
    // run. The flag is cleared after each ordinary paragraph, so text in between prevents the
    // skip.
    const bool skip = ShouldSkipCellEndParagraphAfterNestedTable() && nestedTableExported &&
                      index == cell.EndParagraphIndex && paragraph.FirstRunIndex == paragraph.LastRunIndex;
    if (!skip) ExportParagraph(index);
    nestedTableExported = false;
  }
  PopTableBackgroundColor();
}

int32_t TdxDocumentModelExporter::ExportParagraph(int32_t paragraphIndex) {
  ExportParagraphRuns(FPieceTable->Paragraphs()[size_t(paragraphIndex)]);
  return paragraphIndex;
}

void TdxDocumentModelExporter::ExportParagraphRuns(const Paragraph& paragraph) {
  for (int32_t run = paragraph.FirstRunIndex; run <= paragraph.LastRunIndex; ++run) {
    // Offset 0 brings out the boundaries at or before the start of this run, ahead of its content.
    ExportIntervalBoundaries(run, 0);
    ExportRun(run);
  }
}

void TdxDocumentModelExporter::ExportRun(int32_t runIndex) { DispatchRun(FPieceTable->Runs()[size_t(runIndex)]); }

void TdxDocumentModelExporter::DispatchRun(const Run& run) {
  switch (run.Kind) {
    // Field marks are dispatched without a visibility test, since skipping one would leave
    // FFieldLevel unbalanced and hide or show the text after it wrongly.
    case RunKind::FieldCodeStart: ExportFieldCodeStartRun(run); return;
    case RunKind::FieldCodeEnd: ExportFieldCodeEndRun(run); return;
    case RunKind::FieldResultEnd: ExportFieldResultEndRun(run); return;
    // A footnote that is not exported is not counted either, so the visible ones stay numbered
    // without gaps.
    case RunKind::FootNote: if (ShouldExportRun(run)) ExportFootNoteRun(run); return;
    case RunKind::EndNote: if (ShouldExportRun(run)) ExportEndNoteRun(run); return;
    case RunKind::Text:
    case RunKind::Separator: if (ShouldExportRun(run)) ExportTextRun(run); return;
    case RunKind::Section: if (ShouldExportRun(run)) ExportSectionRun(run); return;
    case RunKind::Paragraph: if (ShouldExportRun(run)) ExportParagraphRun(run); return;
    case RunKind::FloatingObjectAnchor: if (ShouldExportRun(run)) ExportFloatingObjectAnchorRun(run); return;
    case RunKind::InlinePicture: if (ShouldExportInlinePicture(run)) ExportInlinePictureRun(run); return;
    case RunKind::InlineObject: if (ShouldExportRun(run)) ExportInlineObjectRun(run); return;
    case RunKind::CommentReference: return;
  }
}

// The level is above 0 only within field codes. With one field nested in another's code it goes 1,
// 2, 1, 0, so the inner result stays hidden as part of the outer code.
void TdxDocumentModelExporter::ExportFieldCodeStartRun(const Run&) { ++FFieldLevel; }
void TdxDocumentModelExporter::ExportFieldCodeEndRun(const Run&) { --FFieldLevel; }
// The number goes up before an export info is made from it, so the info carries the number of the
// current note.
void TdxDocumentModelExporter::ExportFootNoteRun(const Run&) { ++FFootNoteNumber; }
void TdxDocumentModelExporter::ExportEndNoteRun(const Run&) { ++FEndNoteNumber; }

bool TdxDocumentModelExporter::ShouldExportRun(const Run& run) const {
  // Exporting hidden text overrides both tests below, so field codes are let through as well.
  if (ShouldExportHiddenText()) return true;
  if (FFieldLevel > 0) return false;
  return !DocumentModel().IsRunHidden(*FPieceTable, run);
}

bool TdxDocumentModelExporter::ShouldExportSection(const Section& section) const {
  return ShouldExportHiddenText() || !section.Hidden;
}

bool TdxDocumentModelExporter::ShouldExportParagraph(const Paragraph& paragraph) const {
  // The paragraph's last run decides for the whole paragraph; hidden runs earlier in it are left
  // to ShouldExportRun.
  return ShouldExportHiddenText() || !DocumentModel().IsRunHidden(*FPieceTable, FPieceTable->Runs()[size_t(paragraph.LastRunIndex)]);
}

bool TdxDocumentModelExporter::ShouldExportInlinePicture(const Run& run) const {
  const auto& pictures = DocumentModel().InlinePictures;
  // A picture marked as not to be stored is dropped even when hidden text is exported. An index
  // outside the list counts as storable.
  const bool store = run.ObjectIndex < 0 || run.ObjectIndex >= int32_t(pictures.size()) ||
                     !pictures[size_t(run.ObjectIndex)].NotToStore;
  return store && ShouldExportRun(run);
}

std::u16string TdxDocumentModelExporter::GetNumberingListText(const Paragraph& paragraph) {
  // The counters belong to the piece table being walked, so paragraphs have to be asked for their
  // text in document order.
  return FormatListText(DocumentModel(), paragraph, GetNumberingListCounters().CalculateNextCounters(paragraph));
}

std::u16string TdxDocumentModelExporter::GetNumberingListTextWithSeparator(const Paragraph& paragraph) {
  std::u16string text = GetNumberingListText(paragraph);
  const char16_t separator =
      DocumentModel().GetListLevel(paragraph.NumberingListIndex, paragraph.ListLevelIndex).ListLevelProperties.Separator;
  if (separator != 0) text += separator;
  return text;
}

int32_t TdxDocumentModelExporter::CalculateTotalParagraphCount() const {
  int32_t total = 0;
  for (const Section& section : DocumentModel().Sections) total += CalculateSectionParagraphCount(section);
  return total;
}

int32_t TdxDocumentModelExporter::CalculateSectionParagraphCount(const Section& section) const {
  // Both indices are inclusive: paragraphs 4 to 9 make 6, and a one-paragraph header with a
  // two-paragraph footer brings the count to 9.
  int32_t count = section.LastParagraphIndex - section.FirstParagraphIndex + 1;
  for (int k = 0; k < 3; ++k)
    count += GetPieceTableParagraphCount(section.Headers[size_t(k)].get()) +
             GetPieceTableParagraphCount(section.Footers[size_t(k)].get());
  return count;
}

int32_t TdxDocumentModelExporter::GetPieceTableParagraphCount(const HeaderFooter* story) const {
  // An absent header or footer counts as 0.
  return story ? int32_t(story->Content->Paragraphs().size()) : 0;
}

void TdxDocumentModelExporter::RestartFootNoteNumbering(const Section& section) {
  FFootNoteNumber = GetNoteNumberAtSectionStart(section.FootNote, FFootNoteNumber);
}

void TdxDocumentModelExporter::RestartEndNoteNumbering(const Section& section) {
  FEndNoteNumber = GetNoteNumberAtSectionStart(section.EndNote, FEndNoteNumber);
}

int32_t TdxDocumentModelExporter::GetNoteNumberAtSectionStart(const SectionFootNote& properties, int32_t counter) const {
  // One less than the starting number, because the counter is raised before use: a start of 5
  // stores 4 and the next note becomes 5. Other restart types keep the running count.
  return properties.NumberingRestartType == LineNumberingRestart::NewSection ? properties.StartingNumber - 1 : counter;
}

namespace {
const SectionFootNote& NoteSettings(const Section* section, bool foot) {
  // Default settings for a note formatted before any section has been entered.
  static const Section fallback;
  const Section& s = section ? *section : fallback;
  return foot ? s.FootNote : s.EndNote;
}
}  // namespace

TdxFootNoteExportInfo TdxDocumentModelExporter::CreateFootNoteExportInfo(const Run& run) {
  auto& notes = DocumentModel().FootNotes;
  // An index outside the list gives a null note, while the number is still filled in.
  richedit::PieceTable* note = run.ObjectIndex >= 0 && run.ObjectIndex < int32_t(notes.size()) ? notes[size_t(run.ObjectIndex)].Content.get() : nullptr;
  return {0, note, FFootNoteNumber, NoteSettings(FCurrentSection, true).FormatCounterValue(FFootNoteNumber)};
}

TdxFootNoteExportInfo TdxDocumentModelExporter::CreateEndNoteExportInfo(const Run& run) {
  auto& notes = DocumentModel().EndNotes;
  richedit::PieceTable* note = run.ObjectIndex >= 0 && run.ObjectIndex < int32_t(notes.size()) ? notes[size_t(run.ObjectIndex)].Content.get() : nullptr;
  return {0, note, FEndNoteNumber, NoteSettings(FCurrentSection, false).FormatCounterValue(FEndNoteNumber)};
}

const TdxFootNoteExportInfo* TdxDocumentModelExporter::FindNoteExportInfo(const std::vector<TdxFootNoteExportInfo>& list,
                                                                          const richedit::PieceTable& note) const {
  // Notes are matched by the address of their content, not by number; null means the note is not
  // in the list.
  for (const auto& info : list)
    if (info.FNote == &note) return &info;
  return nullptr;
}

void TdxDocumentModelExporter::ExportBoundary(const TdxVisitableDocumentIntervalBoundary& boundary) {
  if (boundary.Bookmark)
    boundary.IsStart ? ExportBookmarkStart(*boundary.Bookmark) : ExportBookmarkEnd(*boundary.Bookmark);
  else if (boundary.RangePermission)
    boundary.IsStart ? ExportRangePermissionStart(*boundary.RangePermission) : ExportRangePermissionEnd(*boundary.RangePermission);
}

void TdxDocumentModelExporter::ExportIntervalBoundaries(int32_t runIndex, int32_t runOffset) {
  if (FVisitableDocumentIntervalsIteratorStack.empty()) return;
  auto& iterator = *FVisitableDocumentIntervalsIteratorStack.back();
  // Boundaries the walk passed by (in a skipped paragraph or section) go out
  // here too, so they do not hold back the ones after them.
  const auto reached = [&](const TdxVisitableDocumentIntervalBoundary& boundary) {
    // Compares the run index first and the offset second. A boundary at run 4, offset 2 is not
    // reached by (4, 0) but is by (5, 0).
    return std::tie(boundary.RunIndex, boundary.RunOffset) <= std::tie(runIndex, runOffset);
  };
  while (!iterator.IsDone() && reached(iterator.Current())) {
    ExportBoundary(iterator.Current());
    iterator.MoveNext();
  }
}

void TdxDocumentModelExporter::ExportRemainingIntervalBoundaries() {
  auto& iterator = *FVisitableDocumentIntervalsIteratorStack.back();
  for (; !iterator.IsDone(); iterator.MoveNext()) ExportBoundary(iterator.Current());
}

Color TdxDocumentModelExporter::GetCurrentTableBackgroundColor() const {
  return FTableBackgroundColorStack.empty() ? 0 : FTableBackgroundColorStack.back();
}

void TdxDocumentModelExporter::PushTableBackgroundColor(Color color) {
  // An empty colour repeats the enclosing one, so the top of the stack is the effective
  // background. Something is pushed in either case, which keeps each push matched by one pop.
  FTableBackgroundColorStack.push_back(IsEmptyColor(color) ? GetCurrentTableBackgroundColor() : color);
}

void TdxDocumentModelExporter::PopTableBackgroundColor() {
  if (!FTableBackgroundColorStack.empty()) FTableBackgroundColorStack.pop_back();
}
