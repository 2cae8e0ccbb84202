// The document walker: event order over a document with every kind of
// content (compared with a golden trace), boundaries inside runs, skipping
// rules, table colours and the restoring of the document.
#include "formats/containers/richtext/DocumentModelExporter.h"

#include "components/richedit/model/Dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace richedit;

namespace {

// Turns a walk into text: each hook override appends a line to trace, and the container hooks then
// call the base version, which walks on into the content and calls further hooks. Leaf hooks such
// as ExportTextRun only log. Indentation comes from depth_, which the container hooks other than
// ExportSection raise around the base call, so nesting can be read from the trace and compared as
// a string.
class TracingExporter : public TdxDocumentModelExporter {
 public:
  // The parameter type is qualified because plain DocumentModel inside the class finds the
  // inherited accessor that ExportSection calls.
  TracingExporter(richedit::DocumentModel& model, bool hidden = false) : TdxDocumentModelExporter(&model, nullptr), hidden_(hidden) {}
  // Declaring this overload hides the base's other Export overloads. The using-declaration below
  // brings them back, as the tests start the walk with Export() and no stream.
  void Export(TStream&) override {}
  const char* ClassName() const override { return "TracingExporter"; }
  using TdxDocumentModelExporter::Export;
  // Grows with every walk and is never cleared, so each trace to be compared needs a fresh
  // exporter.
  std::string trace;
  bool skipEndParagraph = false;
  // Compared with the paragraph index of whatever story is being walked, so a header or footnote
  // paragraph can match too. The default -1 matches none.
  int32_t throwAtParagraph = -1;

 protected:
  void Log(const std::string& line) { trace += std::string(size_t(depth_) * 2, ' ') + line + "\n"; }
  std::string Text(const Run& run) { return ToUtf8(PieceTable().GetPlainText(run)); }

  // The index is found by pointer distance, so section must be an element of the model's own
  // Sections storage, not a copy. Sections add no indentation: their stories and paragraphs stand
  // at the same level as the section line.
  void ExportSection(const Section& section) override {
    Log("section " + std::to_string(&section - DocumentModel().Sections.data()));
    TdxDocumentModelExporter::ExportSection(section);
  }
  // Shared by the six header and footer hooks. The base call is passed in as a lambda, so whatever
  // the base walks for that story is logged one level deeper, under its name.
  template <class Base>
  void Story(const char* name, bool linked, Base&& base) {
    Log(std::string(name) + (linked ? " linked" : ""));
    ++depth_;
    base();
    --depth_;
  }
  void ExportFirstPageHeader(HeaderFooter& s, bool l) override {
    Story("first header", l, [&] { TdxDocumentModelExporter::ExportFirstPageHeader(s, l); });
  }
  void ExportOddPageHeader(HeaderFooter& s, bool l) override {
    Story("odd header", l, [&] { TdxDocumentModelExporter::ExportOddPageHeader(s, l); });
  }
  void ExportEvenPageHeader(HeaderFooter& s, bool l) override {
    Story("even header", l, [&] { TdxDocumentModelExporter::ExportEvenPageHeader(s, l); });
  }
  void ExportFirstPageFooter(HeaderFooter& s, bool l) override {
    Story("first footer", l, [&] { TdxDocumentModelExporter::ExportFirstPageFooter(s, l); });
  }
  void ExportOddPageFooter(HeaderFooter& s, bool l) override {
    Story("odd footer", l, [&] { TdxDocumentModelExporter::ExportOddPageFooter(s, l); });
  }
  void ExportEvenPageFooter(HeaderFooter& s, bool l) override {
    Story("even footer", l, [&] { TdxDocumentModelExporter::ExportEvenPageFooter(s, l); });
  }
  // The throw comes before any logging and before the base call, so a failing paragraph leaves no
  // line and none of its runs are visited. Indexes count within the current story, which is why
  // "paragraph 0" can stand for the body, a header or a footnote.
  int32_t ExportParagraph(int32_t index) override {
    if (index == throwAtParagraph) throw std::runtime_error("hook failed");
    const Paragraph& paragraph = PieceTable().Paragraphs()[size_t(index)];
    std::string line = "paragraph " + std::to_string(index);
    if (paragraph.IsInList()) line += " number \"" + ToUtf8(GetNumberingListText(paragraph)) + "\"";
    Log(line);
    ++depth_;
    TdxDocumentModelExporter::ExportParagraph(index);
    --depth_;
    return index;
  }
  // The base's result is handed back unchanged as well as logged, so tracing does not alter where
  // the walk continues after the table.
  int32_t ExportTable(const TdxTableInfo& info) override {
    Log("table level " + std::to_string(info.NestedLevel()));
    ++depth_;
    const int32_t end = TdxDocumentModelExporter::ExportTable(info);
    --depth_;
    Log("end table at " + std::to_string(end));
    return end;
  }
  void ExportRow(TableRow& row, const TdxTableInfo& info) override {
    Log("row " + std::to_string(row.IndexInTable()));
    ++depth_;
    TdxDocumentModelExporter::ExportRow(row, info);
    --depth_;
  }
  void ExportTableCell(TableCell& cell, const TdxTableInfo& info) override {
    Log("cell " + std::to_string(cell.IndexInRow()));
    ++depth_;
    TdxDocumentModelExporter::ExportTableCell(cell, info);
    --depth_;
  }
  // A background of 0 counts as no colour and adds nothing. Otherwise the value follows as eight
  // hex digits, so 0xFF00FF00 gives " on FF00FF00"; with the closing null that takes 9 of the 16
  // characters.
  void ExportTextRun(const Run& run) override {
    char colour[16];
    std::snprintf(colour, sizeof colour, "%08X", GetCurrentTableBackgroundColor());
    Log("text \"" + Text(run) + "\"" + (GetCurrentTableBackgroundColor() ? std::string(" on ") + colour : ""));
  }
  void ExportParagraphRun(const Run&) override { Log("paragraph mark"); }
  void ExportSectionRun(const Run&) override { Log("section mark"); }
  // The base call comes first because it updates the field level: the start of an outermost field
  // is therefore logged as level 1.
  void ExportFieldCodeStartRun(const Run& run) override {
    TdxDocumentModelExporter::ExportFieldCodeStartRun(run);
    Log("field code start, level " + std::to_string(FieldLevel()));
  }
  void ExportFieldCodeEndRun(const Run& run) override {
    TdxDocumentModelExporter::ExportFieldCodeEndRun(run);
    Log("field code end, level " + std::to_string(FieldLevel()));
  }
  void ExportFieldResultEndRun(const Run&) override { Log("field result end"); }
  // The note's story is walked at the place of its reference, one level deeper, so its paragraphs
  // appear inside the paragraph that refers to it. PerformExportPieceTable runs the lambda with
  // the note's table in place of the current one.
  void ExportFootNoteRun(const Run& run) override {
    TdxDocumentModelExporter::ExportFootNoteRun(run);
    const TdxFootNoteExportInfo info = CreateFootNoteExportInfo(run);
    Log("footnote " + ToUtf8(info.FNumberText));
    ++depth_;
    PerformExportPieceTable(*info.FNote, [this] { ExportPieceTable(); });
    --depth_;
  }
  void ExportInlinePictureRun(const Run& run) override { Log("picture " + std::to_string(run.ObjectIndex)); }
  void ExportFloatingObjectAnchorRun(const Run& run) override { Log("anchor " + std::to_string(run.ObjectIndex)); }
  void ExportBookmarkStart(const Bookmark& b) override { Log("bookmark start " + ToUtf8(b.Name)); }
  void ExportBookmarkEnd(const Bookmark& b) override { Log("bookmark end " + ToUtf8(b.Name)); }
  void ExportRangePermissionStart(const RangePermission& p) override { Log("permission start " + ToUtf8(p.UserName)); }
  void ExportRangePermissionEnd(const RangePermission& p) override { Log("permission end " + ToUtf8(p.UserName)); }
  // Besides hidden text, this answer decides whether the text of field codes is walked; the field
  // marks are reported either way.
  bool ShouldExportHiddenText() const override { return hidden_; }
  bool ShouldSkipCellEndParagraphAfterNestedTable() const override { return skipEndParagraph; }

 private:
  bool hidden_;
  int depth_ = 0;
};

// Builds a document from a small script: one call per piece of content.
class Builder {
 public:
  // Appends to the one story given as table, so headers and footnotes get a Builder of their own.
  // Both references must outlive it.
  explicit Builder(DocumentModel& model, PieceTable& table) : model_(model), table_(table) {}
  Builder& Text(std::u16string_view text, int32_t props = 0) {
    table_.AppendText(text, props, 0);
    return *this;
  }
  Builder& Par() {
    table_.InsertParagraph(0, 0);
    return *this;
  }
  // Index of the last paragraph, the one that Text is still filling. Read it before Par(), which
  // opens the next one.
  int32_t Paragraph() const { return int32_t(table_.Paragraphs().size()) - 1; }
  // The position at which the next appended text will start, so taking it before Text() gives the
  // start of that text.
  int32_t Position() const { return table_.DocumentEndLogPosition(); }
  // The three mark runs have to be inserted in this order around the code and the result, since
  // everything is appended at the end. AddField comes last because it needs the values returned
  // for all three.
  Builder& Field(std::u16string_view code, std::u16string_view result) {
    const int32_t start = table_.InsertObjectRun(RunKind::FieldCodeStart, -1, 0, 0);
    Text(code);
    const int32_t end = table_.InsertObjectRun(RunKind::FieldCodeEnd, -1, 0, 0);
    Text(result);
    const int32_t resultEnd = table_.InsertObjectRun(RunKind::FieldResultEnd, -1, 0, 0);
    table_.AddField({start, end, resultEnd, -1, false, false, false, false, std::nullopt});
    return *this;
  }

 private:
  DocumentModel& model_;
  PieceTable& table_;
};

// Returns the index of the hidden formatting in the model's cache, to be passed as props for text
// or for a paragraph mark.
int32_t Hidden(DocumentModel& model) {
  CharacterProperties hidden;
  hidden.SetHidden(true);
  return model.CharacterPropertiesCache.Intern(hidden);
}

// Every kind of content the walker meets.
void BuildSample(DocumentModel& model) {
  AbstractNumberingList list;
  list.Levels[0].ListLevelProperties.SetDisplayFormatString(u"%0:s)");
  model.AbstractNumberingLists.push_back(list);
  model.NumberingLists.push_back(NumberingList{0, 1, {}});

  PieceTable& main = model.MainPieceTable();
  Builder b(model, main);
  // A reference into Sections, used only before InsertSection below adds an element to that
  // storage.
  Section& first = model.Sections[0];
  HeaderFooter& header = model.AddHeader(first, HeaderFooterType::Odd);
  Builder(model, *header.Content).Text(u"Header item");
  // The header item uses the same list as the two body items, so the golden trace also pins how
  // numbers are counted across stories.
  header.Content->AddNumberingListToParagraph(0, 0, 0);
  model.AddFooter(first, HeaderFooterType::First).LinkedToPrevious = true;

  // Both ends of the bookmark fall inside runs. "Hello " takes positions 0 to 5, "hidden" 6 to 11
  // and " world" 12 to 17; start 2 with length 12 runs from after "He" to position 14, after " w".
  // The walker has to split the first and last run and join them again later.
  const int32_t bookmarkStart = b.Position() + 2;
  b.Text(u"Hello ").Text(u"hidden", Hidden(model)).Text(u" world");
  main.CreateBookmark(bookmarkStart, 12, u"mark");
  b.Par();
  for (const char16_t* item : {u"Item one", u"Item two"}) {
    b.Text(item);
    // Must come before Par(), while the item is still the last paragraph. The two items become
    // paragraphs 1 and 2.
    main.AddNumberingListToParagraph(b.Paragraph(), 0, 0);
    b.Par();
  }
  b.Text(u"Page ").Field(u" PAGE ", u"1").Par();
  // The returned index finds the note's content in FootNotes and is also stored in the reference
  // run, which ties the two together.
  const int32_t note = model.AddFootNote();
  Builder(model, *model.FootNotes[size_t(note)].Content).Text(u"Footnote text");
  b.Text(u"Noted");
  main.InsertObjectRun(RunKind::FootNote, note, 0, 0);
  b.Par();

  // A table of one row: "A1" | "B1", a nested one-cell table, an empty end paragraph.
  Table& table = main.CreateTable(nullptr);
  // The table is green and only the second cell has a colour of its own, red, so the trace shows
  // which background applies in a cell with and without one.
  TableProperties tableProperties;
  tableProperties.SetBackgroundColor(0xFF00FF00u);
  table.SetProperties(tableProperties);
  TableRow& row = table.AddRow();
  TableCell& a1 = row.AddCell();
  TableCell& b1 = row.AddCell();
  TableCellProperties red;
  red.SetBackgroundColor(0xFFFF0000u);
  b1.SetProperties(red);
  const int32_t a1Paragraph = b.Text(u"A1").Paragraph();
  b.Par();
  const int32_t b1Paragraph = b.Text(u"B1").Paragraph();
  b.Par();
  const int32_t nestedParagraph = b.Text(u"N1").Paragraph();
  b.Par();
  // Paragraph 8, left empty on purpose: it ends the outer cell after the nested table and is the
  // one the skipping test looks for.
  const int32_t endParagraph = b.Paragraph();
  b.Par();
  // Cells take their first and last paragraph: A1 holds 5 to 5, B1 holds 6 to 8 and the nested
  // cell 7 to 7. The nested range must lie within that of its parent cell. Text added earlier in
  // this function shifts all these numbers.
  main.InitializeTableCell(a1, a1Paragraph, a1Paragraph);
  main.InitializeTableCell(b1, b1Paragraph, endParagraph);
  Table& nested = main.CreateTable(&b1);
  main.InitializeTableCell(nested.AddRow().AddCell(), nestedParagraph, nestedParagraph);

  main.InsertObjectRun(RunKind::InlinePicture, -1, 0, 0);
  main.InsertSection(0, 0);
  const int32_t permissionStart = b.Position();
  b.Text(u"End");
  // Takes a start and an end position, unlike CreateBookmark, which takes a start and a length.
  // The 3 is the length of "End".
  main.ApplyRangePermission(permissionStart, permissionStart + 3, u"anna", u"");
  // Starts where the text ends, so it covers just the final paragraph mark, and its end lies
  // behind the last character of the document.
  main.CreateBookmark(b.Position(), 1, u"atEnd");
}

// A file that cannot be opened yields an empty string, so the comparison fails instead of the read
// throwing.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KTV_TEST_DATA) + "/richtext/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(RichTextWalker, TraceOfAFullDocumentMatchesTheGoldenFile) {
  DocumentModel model;
  BuildSample(model);
  const std::string before = DumpDocument(model);
  TracingExporter exporter(model);
  exporter.Export();
  // With the variable set, to whatever value, the golden file is overwritten before it is read, so
  // the trace comparison below then proves nothing and the new file has to be checked by eye. The
  // temporary stream closes at the end of the statement, which makes the text readable for Golden.
  if (std::getenv("KTV_UPDATE_GOLDEN")) std::ofstream(std::string(KTV_TEST_DATA) + "/richtext/walker_trace.txt") << exporter.trace;
  EXPECT_EQ(exporter.trace, Golden("walker_trace.txt"));
  // The runs split at the bookmark boundaries are joined again.
  EXPECT_EQ(DumpDocument(model), before);
}

TEST(RichTextWalker, HiddenTextAndFieldCodesAppearOnlyWhenAsked) {
  DocumentModel model;
  Builder(model, model.MainPieceTable()).Text(u"a").Text(u"b", Hidden(model)).Field(u"CODE", u"result");
  // Both exporters walk the same model in turn, so the second also relies on the first having left
  // it unchanged.
  TracingExporter plain(model), hidden(model, true);
  plain.Export();
  hidden.Export();
  EXPECT_EQ(plain.trace.find("\"b\""), std::string::npos);
  EXPECT_EQ(plain.trace.find("CODE"), std::string::npos);
  EXPECT_NE(plain.trace.find("field code start, level 1"), std::string::npos);
  EXPECT_NE(plain.trace.find("text \"result\""), std::string::npos);
  EXPECT_NE(hidden.trace.find("text \"b\""), std::string::npos);
  EXPECT_NE(hidden.trace.find("text \"CODE\""), std::string::npos);
}

TEST(RichTextWalker, EmptyCellEndAfterANestedTableIsSkippedWhenTheWriterAsks) {
  DocumentModel model;
  BuildSample(model);
  TracingExporter keep(model), skip(model);
  skip.skipEndParagraph = true;
  keep.Export();
  skip.Export();
  // The newline in the pattern keeps longer numbers from matching. Only the body has that many
  // paragraphs.
  EXPECT_NE(keep.trace.find("paragraph 8\n"), std::string::npos);
  EXPECT_EQ(skip.trace.find("paragraph 8\n"), std::string::npos);
}

TEST(RichTextWalker, AFailingHookLeavesTheDocumentAsItWas) {
  DocumentModel model;
  BuildSample(model);
  const std::string before = DumpDocument(model);
  TracingExporter exporter(model);
  // Paragraph 2 is "Item two". The bookmark that splits runs lies in paragraph 0, already walked
  // by then, so the joining has to happen even though Export leaves by an exception.
  exporter.throwAtParagraph = 2;
  EXPECT_THROW(exporter.Export(), std::runtime_error);
  EXPECT_EQ(DumpDocument(model), before);
  EXPECT_EQ(&exporter.PieceTable(), &model.MainPieceTable());
}

TEST(RichTextWalker, HiddenSectionCountsItsParagraphsInOneStep) {
  // Declared before the model, which keeps a pointer to it, so it is destroyed after the model.
  struct Progress : ProgressObserver {
    void Begin(std::u16string_view, int64_t, int64_t max, int64_t) override { total = max; }
    void SetProgress(int64_t value) override { values.push_back(value); }
    void End() override {}
    int64_t total = 0;
    std::vector<int64_t> values;
  } progress;
  DocumentModel model;
  model.Progress = &progress;
  PieceTable& main = model.MainPieceTable();
  main.AppendText(u"one", 0, 0);
  main.InsertParagraph(0, 0);
  main.InsertSection(0, 0);
  main.AppendText(u"visible", 0, 0);
  Builder(model, *model.AddHeader(model.Sections[0], HeaderFooterType::Odd).Content).Text(u"h");
  model.Sections[0].Hidden = true;
  TracingExporter exporter(model);
  exporter.Export();
  EXPECT_EQ(progress.total, 4);  // two paragraphs, the header's, the last section's
  // The hidden section's two paragraphs and its header's one are reported together as 3, then the
  // visible paragraph brings the count to 4.
  EXPECT_EQ(progress.values, (std::vector<int64_t>{3, 4}));
  // Skipped content does not renumber what follows: the visible section is still 1 and its
  // paragraph still 2.
  EXPECT_EQ(exporter.trace, "section 1\nparagraph 2\n  text \"visible\"\n  paragraph mark\n");
}

// A boundary inside a skipped paragraph or section must not hold back the
// ones after it: each goes out before the next run the walk reaches.
TEST(RichTextWalker, BoundariesInSkippedTextDoNotHoldBackTheOnesAfterThem) {
  struct Case {
    const char* name;
    bool hiddenSection;
  } cases[] = {{"hidden paragraph", false}, {"hidden section", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentModel model;
    PieceTable& main = model.MainPieceTable();
    Builder b(model, main);
    const int32_t hidden = Hidden(model);
    b.Text(u"one");
    int32_t skipped = 1;  // inside "one", the hidden section's text
    if (c.hiddenSection) {
      main.InsertSection(0, 0);
      model.Sections[0].Hidden = true;
    } else {
      main.InsertParagraph(0, 0);
      // In this case "one" and its mark take positions 0 to 3 and "gone" 4 to 7, so the bookmark
      // covers position 5. With the hidden mark at 8, "two" starts at 9 and the kept bookmark runs
      // from 9 to 12.
      skipped = b.Position() + 1;  // inside "gone"
      b.Text(u"gone", hidden);
      // The mark is hidden as well as the text, so that the whole paragraph is skipped.
      main.InsertParagraph(hidden, 0);
    }
    main.CreateBookmark(skipped, 1, u"skipped");
    const int32_t kept = b.Position();
    b.Text(u"two");
    main.CreateBookmark(kept, 3, u"kept");
    b.Text(u"three");
    TracingExporter exporter(model);
    exporter.Export();
    const std::string& t = exporter.trace;
    // The text patterns have no closing quote, so they match by how a run begins, wherever it
    // ends.
    const size_t start = t.find("bookmark start kept"), two = t.find("text \"two"), end = t.find("bookmark end kept"),
                 three = t.find("text \"three");
    ASSERT_NE(start, std::string::npos) << t;
    ASSERT_NE(end, std::string::npos) << t;
    EXPECT_LT(start, two) << t;
    EXPECT_LT(two, end) << t;
    EXPECT_LT(end, three) << t;
    // A missing line would give npos, the largest value, and fail here. So the skipped bookmark's
    // end must still be reported, and before the kept one starts.
    EXPECT_LT(t.find("bookmark end skipped"), start) << t;
  }
}
