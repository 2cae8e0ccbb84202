// The document walker that every rich-text writer derives from: it visits
// sections, headers and footers, paragraphs, tables, runs, field marks, note
// references, bookmark and range-permission boundaries in document order and
// calls one overridable hook for each.  It writes nothing itself.
#pragma once

#include "components/richedit/model/Numbering.h"
#include "formats/containers/richtext/ImporterExporter.h"
#include "formats/containers/richtext/ImportHelpers.h"

#include <functional>
#include <memory>
#include <vector>

// Serves footnotes and endnotes alike: CreateFootNoteExportInfo and CreateEndNoteExportInfo both
// return it, and each kind has its own list in the exporter.
struct TdxFootNoteExportInfo {
  int32_t FId = 0;
  // Not owned, so the note's piece table must outlive this entry. FindNoteExportInfo takes a piece
  // table as its search key.
  richedit::PieceTable* FNote = nullptr;
  int32_t FNumber = 0;
  std::u16string FNumberText;
};

// One bookmark or range-permission boundary at a run and an offset in it.
struct TdxVisitableDocumentIntervalBoundary {
  // Run index and offset hold only for the current run layout. Splitting a run shifts them, and
  // Relocate has to refresh them before they are used again.
  int32_t RunIndex = 0;
  int32_t RunOffset = 0;
  int32_t LogPosition = 0;
  bool IsStart = true;
  // Neither this pointer nor the next owns its object; the bookmark or permission must stay alive
  // as long as the boundary is used.
  const richedit::Bookmark* Bookmark = nullptr;
  const richedit::RangePermission* RangePermission = nullptr;
};

// The boundaries of one piece table in position order (hidden ones included).
class TdxVisitableDocumentIntervalsIterator {
 public:
  // Keeps a reference to the piece table, which must therefore outlive the iterator.
  explicit TdxVisitableDocumentIntervalsIterator(richedit::PieceTable& pieceTable);
  virtual ~TdxVisitableDocumentIntervalsIterator() = default;
  bool IsDone() const { return index_ >= boundaries_.size(); }
  // There is no bounds check: call this only while IsDone is false, otherwise it reads past the
  // end of the vector.
  const TdxVisitableDocumentIntervalBoundary& Current() const { return boundaries_[index_]; }
  void MoveNext() { ++index_; }
  // The total number of boundaries, not the number left; MoveNext does not change it.
  size_t Count() const { return boundaries_.size(); }
  // Recomputes run indices and offsets after runs were split.
  void Relocate();
  const std::vector<TdxVisitableDocumentIntervalBoundary>& Boundaries() const { return boundaries_; }

 private:
  richedit::PieceTable& pieceTable_;
  std::vector<TdxVisitableDocumentIntervalBoundary> boundaries_;
  // Moves forward only. A second pass needs a new iterator or a loop over Boundaries.
  size_t index_ = 0;
};

// Derived writers override the protected hooks and inherit the walk. Its state (current piece
// table, section, field level, note counters) sits in members that the hooks share. A hook with an
// empty body here drops its item from the output until a writer overrides it. The other hooks have
// base behaviour, which an override loses unless it calls the base method.
class TdxDocumentModelExporter : public TdxCustomDocumentModelExporter {
 public:
  TdxDocumentModelExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options);
  ~TdxDocumentModelExporter() override;

  // Walks the whole document with progress.
  void Export();
  using TdxCustomDocumentModelExporter::Export;
  using TdxCustomDocumentModelExporter::ExportSaveMemory;

  // Follows the walk: inside PerformExportPieceTable this is the piece table passed to that call,
  // so do not keep the reference as if it were the main text.
  richedit::PieceTable& PieceTable() const { return *FPieceTable; }
  // Starts as null, so code that may run before a section is entered has to check it.
  const richedit::Section* CurrentSection() const { return FCurrentSection; }
  int32_t FieldLevel() const { return FFieldLevel; }
  int32_t FootNoteNumber() const { return FFootNoteNumber; }
  int32_t EndNoteNumber() const { return FEndNoteNumber; }

  // Makes the piece table current with fresh list counters and its own
  // boundaries, runs the walk, then restores what was current.
  void PerformExportPieceTable(richedit::PieceTable& pieceTable, const std::function<void()>& walk);

 protected:
  virtual void ExportTableCell(richedit::TableCell& cell, const TdxTableInfo& tableInfo);
  virtual void ExportDocument();
  virtual void ExportEndNoteRun(const richedit::Run& run);
  virtual void ExportEvenPageFooter(richedit::HeaderFooter& footer, bool linkedToPrevious);
  virtual void ExportEvenPageHeader(richedit::HeaderFooter& header, bool linkedToPrevious);
  virtual void ExportFieldCodeEndRun(const richedit::Run& run);
  virtual void ExportFieldCodeStartRun(const richedit::Run& run);
  virtual void ExportFieldResultEndRun(const richedit::Run& run) {}
  virtual void ExportFirstPageFooter(richedit::HeaderFooter& footer, bool linkedToPrevious);
  virtual void ExportFirstPageHeader(richedit::HeaderFooter& header, bool linkedToPrevious);
  virtual void ExportFloatingObjectAnchorRun(const richedit::Run& run) {}
  virtual void ExportFootNoteRun(const richedit::Run& run);
  virtual void ExportFloatingObjectAnchorRunContent(const richedit::Run& run) {}
  virtual void ExportInlinePictureRunContent(const richedit::Run& run) {}
  virtual void ExportInlineObjectRun(const richedit::Run& run) {}
  virtual void ExportInlinePictureRun(const richedit::Run& run) {}
  virtual void ExportOddPageFooter(richedit::HeaderFooter& footer, bool linkedToPrevious);
  virtual void ExportOddPageHeader(richedit::HeaderFooter& header, bool linkedToPrevious);
  virtual int32_t ExportParagraph(int32_t paragraphIndex);
  virtual void ExportParagraphRun(const richedit::Run& run) {}
  virtual void ExportParagraphs(int32_t first, int32_t last);
  virtual void ExportPieceTable();
  virtual void ExportRow(richedit::TableRow& row, const TdxTableInfo& tableInfo);
  virtual void ExportRun(int32_t runIndex);
  virtual void ExportSection(const richedit::Section& section);
  // Only forwards to the Core method, so a writer can suppress or wrap all headers and footers of
  // a section here and still call the Core method for the normal walk.
  virtual void ExportSectionHeadersFooters(const richedit::Section& section) { ExportSectionHeadersFootersCore(section); }
  virtual void ExportSectionHeadersFootersCore(const richedit::Section& section);
  virtual void ExportSectionRun(const richedit::Run& run) {}
  virtual void ExportSeparatorTextRun(const richedit::Run& run) {}
  virtual int32_t ExportTable(const TdxTableInfo& tableInfo);
  virtual void ExportTextRun(const richedit::Run& run) {}
  // The caller owns the result. A writer may return a subclass with other boundaries, which is why
  // the iterator has a virtual destructor.
  virtual std::unique_ptr<TdxVisitableDocumentIntervalsIterator> CreateVisitableDocumentIntervalsIterator();
  virtual bool ShouldSkipCellEndParagraphAfterNestedTable() const { return false; }
  virtual std::u16string GetNumberingListText(const richedit::Paragraph& paragraph);
  // The list-number text followed by the level's separator (tab, space or none).
  std::u16string GetNumberingListTextWithSeparator(const richedit::Paragraph& paragraph);
  virtual bool ShouldExportHiddenText() const { return false; }
  virtual bool HasVisitableDocumentIntervals() const;
  virtual bool ShouldExportTablesAsParagraphs() const { return false; }
  virtual bool ShouldExportInlinePicture(const richedit::Run& run) const;
  virtual int32_t CalculateTotalParagraphCount() const;
  virtual int32_t CalculateSectionParagraphCount(const richedit::Section& section) const;
  virtual int32_t GetPieceTableParagraphCount(const richedit::HeaderFooter* headerFooter) const;
  virtual void RestartFootNoteNumbering(const richedit::Section& section);
  virtual void RestartEndNoteNumbering(const richedit::Section& section);
  // Being const, it cannot change the note counters; the caller has to store the result. Taking
  // the counter as an argument lets it serve footnotes and endnotes.
  virtual int32_t GetNoteNumberAtSectionStart(const richedit::SectionFootNote& properties, int32_t counter) const;
  virtual TdxFootNoteExportInfo CreateFootNoteExportInfo(const richedit::Run& run);
  // A pointer into the list becomes invalid when the list grows, so use the result before adding
  // another entry.
  virtual const TdxFootNoteExportInfo* FindNoteExportInfo(const std::vector<TdxFootNoteExportInfo>& list,
                                                          const richedit::PieceTable& note) const;
  virtual TdxFootNoteExportInfo CreateEndNoteExportInfo(const richedit::Run& run);
  virtual void ExportIntervalBoundaries(int32_t runIndex, int32_t runOffset);
  // Start and end are separate hooks that do nothing by default. A writer that overrides one
  // should override its partner, or its output holds unpaired marks.
  virtual void ExportBookmarkStart(const richedit::Bookmark& bookmark) {}
  virtual void ExportBookmarkEnd(const richedit::Bookmark& bookmark) {}
  virtual void ExportRangePermissionStart(const richedit::RangePermission& permission) {}
  virtual void ExportRangePermissionEnd(const richedit::RangePermission& permission) {}

  // This and the next two tests are not virtual: writers can call them but cannot replace them.
  bool ShouldExportRun(const richedit::Run& run) const;
  bool ShouldExportSection(const richedit::Section& section) const;
  bool ShouldExportParagraph(const richedit::Paragraph& paragraph) const;
  void DispatchRun(const richedit::Run& run);
  richedit::Color GetCurrentTableBackgroundColor() const;
  // Pair each push with one pop, otherwise the colour of a finished table stays on the stack for
  // the content after it.
  void PushTableBackgroundColor(richedit::Color color);
  void PopTableBackgroundColor();
  // The counters belong to the current piece table; do not hold the reference across
  // PerformExportPieceTable.
  richedit::NumberingListCounters& GetNumberingListCounters();
  TdxTableInfo& TableInfoOf(richedit::Table& table);

  // Not owned, and unlike the members below it has no initializer, so the constructor must set it.
  richedit::PieceTable* FPieceTable;
  const richedit::Section* FCurrentSection = nullptr;
  int32_t FFieldLevel = 0;
  int32_t FFootNoteNumber = 0;
  int32_t FEndNoteNumber = 0;
  std::vector<TdxFootNoteExportInfo> FFootNoteExportInfos, FEndNoteExportInfos;
  int32_t FExportedParagraphCount = 0;

 private:
  int32_t ExportParagraphOrTable(int32_t paragraphIndex);
  int32_t ExportRootTable(richedit::Table& table);
  void ExportParagraphRuns(const richedit::Paragraph& paragraph);
  void TryExportSection(const richedit::Section& section);
  void ExportRemainingIntervalBoundaries();
  void ExportBoundary(const TdxVisitableDocumentIntervalBoundary& boundary);
  // Passes the absolute paragraph count, not a step, so FExportedParagraphCount must be raised
  // first for the progress to move.
  void ReportProgress() { ProgressIndication().SetProgress(FExportedParagraphCount); }
  // Splitting makes the run indices and offsets held by an existing iterator stale, so Relocate
  // must follow.
  std::vector<int32_t> SplitRunsAtIntervalBoundaries();

  std::unique_ptr<richedit::NumberingListCounters> FPieceTableNumberingListCounters;
  std::vector<richedit::Color> FTableBackgroundColorStack;
  // A stack because piece tables nest: a header or note can be walked while the boundaries of the
  // outer text are only partly used, and that position must survive.
  std::vector<std::unique_ptr<TdxVisitableDocumentIntervalsIterator>> FVisitableDocumentIntervalsIteratorStack;
  // Held by pointer so that the references TableInfoOf hands out stay valid when the vector grows.
  std::vector<std::unique_ptr<TdxTableInfo>> tableInfos_;
};
