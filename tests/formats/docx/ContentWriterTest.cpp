// The WordprocessingML content: runs and text, fields, notes, permissions,
// run and paragraph properties in schema order, tables, sections, settings,
// styles and numbering, as the written document parts show them.
#include "DocxTestSupport.h"

#include <clocale>

using namespace richedit;
using namespace docx_test;

namespace {

// Cuts out the body's content, so that expectations need not spell out the XML declaration or the
// namespaces. Failure messages call it again to show what was written.
std::string Body(DocumentModel& model) { return Between(Document(model), "<w:body>", "</w:body>"); }

}  // namespace

TEST(DocxContent, RunTextSplitsAtTabsAndBreaksAndPreservesSpaces) {
  // Each expected string is only a fragment to be found in the body. Blanks need xml:space when
  // they lead, trail or come in pairs: "two  blanks" gets it, "one blank each" does not. The lone
  // surrogate is appended as a number because C++ does not accept it as an escape in a literal.
  const struct {
    std::u16string text;
    std::string run;
  } cases[] = {
      {u"a\tb", "<w:r><w:t>a</w:t><w:tab /><w:t>b</w:t></w:r>"},
      {u"\u000B", "<w:r><w:br w:type=\"textWrapping\" /></w:r>"},
      {u"x\u000Cy", "<w:r><w:t>x</w:t><w:br w:type=\"page\" /><w:t>y</w:t></w:r>"},
      {u"\u000E", "<w:r><w:br w:type=\"column\" /></w:r>"},
      {u" lead", "<w:t xml:space=\"preserve\"> lead</w:t>"},
      {u"trail ", "<w:t xml:space=\"preserve\">trail </w:t>"},
      {u"two  blanks", "<w:t xml:space=\"preserve\">two  blanks</w:t>"},
      {u"one blank each", "<w:t>one blank each</w:t>"},
      {std::u16string(u"a\u0001b\uFFFEc") + char16_t(0xD800) + u"d", "<w:t>abcd</w:t>"},  // characters XML does not allow
      {u"<&>", "<w:t>&lt;&amp;&gt;</w:t>"},
  };
  // A new model for each case keeps the text of one from satisfying the search of the next.
  for (const auto& c : cases) {
    DocumentModel model;
    Story(model, model.MainPieceTable()).Text(c.text);
    EXPECT_NE(Body(model).find(c.run), std::string::npos) << ToUtf8(c.text) << "\n" << Body(model);
  }
}

TEST(DocxContent, FieldsAreComplexFieldsWithTheirCodeAsInstructionText) {
  DocumentModel model;
  Story story(model, model.MainPieceTable());
  story.Text(u"Page ").Field(u"PAGE", u"7");
  // The flag is set on the field that was just added, and it shows up on the begin character
  // alone.
  story.Table().Fields.back().DisableUpdate = true;
  // One unbroken string is searched for, so the order of the five runs is checked as well as their
  // content.
  EXPECT_NE(Body(model).find("<w:r><w:fldChar w:fldCharType=\"begin\" w:disableUpdate=\"1\" /></w:r>"
                             "<w:r><w:instrText>PAGE</w:instrText></w:r>"
                             "<w:r><w:fldChar w:fldCharType=\"separate\" /></w:r>"
                             "<w:r><w:t>7</w:t></w:r>"
                             "<w:r><w:fldChar w:fldCharType=\"end\" /></w:r>"),
            std::string::npos)
      << Body(model);

  // A field inside a field code: the inner result is still code.
  DocumentModel nested;
  Story n(nested, nested.MainPieceTable());
  // The outer field is put together by hand because its code must contain another field. The index
  // of each marker run is kept as it is inserted; later runs are appended behind it, so the
  // indexes stay right.
  const int32_t outer = n.Table().InsertObjectRun(RunKind::FieldCodeStart, -1, 0, 0);
  n.Text(u"IF ").Field(u"PAGE", u"1").Text(u" = 1");
  const int32_t outerEnd = n.Table().InsertObjectRun(RunKind::FieldCodeEnd, -1, 0, 0);
  n.Text(u"yes");
  const int32_t outerResult = n.Table().InsertObjectRun(RunKind::FieldResultEnd, -1, 0, 0);
  // A field is described by three run indexes: code start, code end and result end. The outer one
  // is added after the inner one, although it starts earlier in the text.
  Field field;
  field.CodeStartRunIndex = outer;
  field.CodeEndRunIndex = outerEnd;
  field.ResultEndRunIndex = outerResult;
  n.Table().AddField(field);
  const std::string body = Body(nested);
  // The "1" is the result of the inner PAGE field but still lies before the outer field's code
  // end, so it must be instruction text. Only "yes", after that end, is ordinary text.
  EXPECT_NE(body.find("<w:instrText>1</w:instrText>"), std::string::npos) << body;
  EXPECT_NE(body.find("<w:instrText xml:space=\"preserve\"> = 1</w:instrText>"), std::string::npos) << body;
  EXPECT_NE(body.find("<w:t>yes</w:t>"), std::string::npos) << body;
}

TEST(DocxContent, RangePermissionsAndNoteReferences) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story story(model, main);
  story.Text(u"ab");
  // The two ranges touch at position 1. The group "Everyone" is expected in lower case while
  // "Reviewers" is kept as it is, and the empty user name leaves out w:ed.
  main.ApplyRangePermission(0, 1, u"anna", u"Everyone");
  main.ApplyRangePermission(1, 2, u"", u"Reviewers");
  const int32_t note = model.AddFootNote();
  PieceTable& noteText = *model.FootNotes[size_t(note)].Content;
  // The same kind of run has two meanings. Inside the note's own text it is written as
  // w:footnoteRef, and in the main text below as w:footnoteReference with the note's id.
  noteText.InsertObjectRun(RunKind::FootNote, note, 0, 0);
  Story(model, noteText).Text(u"Note text");
  main.InsertObjectRun(RunKind::FootNote, note, 0, 0);
  // Both parts are read from one package, so the id in the body and the id in the notes come from
  // the same export.
  Package package(model);
  const std::string body = package.Part("word/document.xml");
  EXPECT_NE(body.find("<w:permStart w:id=\"0\" w:ed=\"anna\" w:edGrp=\"everyone\" />"), std::string::npos) << body;
  EXPECT_NE(body.find("<w:permStart w:id=\"1\" w:edGrp=\"Reviewers\" />"), std::string::npos) << body;
  EXPECT_NE(body.find("<w:permEnd w:id=\"0\" />"), std::string::npos);
  EXPECT_NE(body.find("<w:r><w:footnoteReference w:id=\"0\" /></w:r>"), std::string::npos) << body;
  const std::string notes = package.Part("word/footnotes.xml");
  EXPECT_NE(notes.find("<w:footnote w:id=\"0\"><w:p><w:r><w:footnoteRef /></w:r><w:r><w:t>Note text</w:t>"),
            std::string::npos)
      << notes;

  // An end without its start writes nothing.
  class EndOnly : public TdxOpenXmlExporter {
   public:
    using TdxOpenXmlExporter::TdxOpenXmlExporter;
    // Runs one export step by itself. The step writes into FDocumentContentWriter, so that has to
    // point at a writer with an open element first. The writer is local and the member is left
    // pointing at it, so an object serves for one call only. Flush comes before the text is read.
    std::string Write(const RangePermission& permission) {
      std::u16string text;
      auto writer = ktv::TdxXmlWriter::Create(&text);
      FDocumentContentWriter = writer.get();
      WriteWpStartElement(u"p");
      ExportRangePermissionEnd(permission);
      WriteWpEndElement();
      writer->Flush();
      return ToUtf8(text);
    }
  };
  DocumentModel empty;
  // This permission never had its start written by the exporter below, so there is no id that an
  // end could refer to.
  RangePermission lone;
  EXPECT_EQ(EndOnly(&empty, nullptr).Write(lone).find("permEnd"), std::string::npos);
}

TEST(DocxContent, ParagraphPropertiesFollowTheSchemaOrder) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story story(model, main);
  // The first paragraph sets nothing and must come out without w:pPr at all, as the first
  // expectation checks.
  story.Text(u"plain").Par();
  story.Text(u"formatted");
  ParagraphProperties p;
  // The setters run in a different order from the output: alignment is set first, yet w:jc is
  // expected after w:contextualSpacing. The exporter, not the caller, has to keep the schema
  // order.
  p.SetAlignment(ParagraphAlignment::Justify);
  p.SetKeepWithNext(true);
  p.SetPageBreakBefore(false);  // only a set break is written
  p.SetWidowOrphanControl(false);
  p.SetSuppressLineNumbers(true);
  BorderInfo bottom;
  bottom.Style = BorderLineStyle::Single;
  // Widths are twips here and eighths of a point in w:sz: 15 / 20 = 0.75 pt, and 0.75 * 8 = 6. The
  // offset is written in whole points, so 20 twips become w:space 1.
  bottom.Width = 15;
  bottom.Offset = 20;
  // Colours carry alpha in the top byte. An opaque colour is written as its lower six hex digits,
  // here 00FF00.
  bottom.BorderColor = 0xFF00FF00u;
  p.SetBottomBorder(bottom);
  p.SetBackColor(0xFF123456u);
  p.SetSuppressHyphenation(true);
  p.SetSpacingBefore(120);
  // A double line is 2 * 240 = 480 with the rule "auto".
  p.SetLineSpacingType(LineSpacingType::Double);
  p.SetFirstLineIndentType(FirstLineIndentType::Hanging);
  p.SetFirstLineIndent(360);
  p.SetLeftIndent(720);
  p.SetContextualSpacing(true);
  // Outline levels count from 1 in the model and from 0 in the file, so 1 is written as 0.
  p.SetOutlineLevel(1);
  SetParagraphProperties(model, story.Current(), p);
  TabFormattingInfo tabs;
  // The position is beyond the largest one written: 40000 is expected as 31680.
  tabs.Add({40000, TabAlignment::Right, TabLeader::Dots});
  tabs.Add({100, TabAlignment::Left, TabLeader::None, false, true});  // a default stop
  story.Current().TabsIndex = model.TabsCache.Intern(tabs);
  // Lists are counted from 0 in the model and from 1 in w:numId, which leaves w:numId 0 free to
  // mean no numbering.
  const int32_t list = model.InsertDefaultSimpleNumberingList();
  main.AddNumberingListToParagraph(story.Paragraph(), list, 0);
  CharacterProperties markBold;
  markBold.SetFontBold(true);
  // The last run of the paragraph is its mark. Its character properties belong in the w:rPr at the
  // end of w:pPr, not in a text run.
  main.RunAt(story.Current().LastRunIndex).CharacterPropertiesIndex = Characters(model, markBold);

  const std::string body = Body(model);
  EXPECT_NE(body.find("<w:p><w:r><w:t>plain</w:t></w:r></w:p>"), std::string::npos) << body;
  EXPECT_NE(body.find("<w:pPr><w:keepNext w:val=\"1\" /><w:widowControl w:val=\"0\" />"
                      "<w:numPr><w:ilvl w:val=\"0\" /><w:numId w:val=\"1\" /></w:numPr>"
                      "<w:suppressLineNumbers w:val=\"1\" />"
                      "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:shadow=\"0\" w:frame=\"0\" "
                      "w:color=\"00FF00\" /></w:pBdr>"
                      "<w:shd w:val=\"clear\" w:fill=\"123456\" />"
                      "<w:tabs><w:tab w:val=\"right\" w:pos=\"31680\" w:leader=\"dot\" /></w:tabs>"
                      "<w:suppressAutoHyphens w:val=\"1\" />"
                      "<w:spacing w:lineRule=\"auto\" w:line=\"480\" w:before=\"120\" />"
                      "<w:ind w:hanging=\"360\" w:left=\"720\" />"
                      "<w:contextualSpacing w:val=\"1\" /><w:jc w:val=\"both\" /><w:outlineLvl w:val=\"0\" />"
                      "<w:rPr><w:b w:val=\"1\" /></w:rPr></w:pPr>"),
            std::string::npos)
      << body;
}

TEST(DocxContent, SpacingIndentsAndOutlineLevels) {
  // With the rule "auto" a line is 240 units: 1.15 * 240 = 276 and 1.5 * 240 = 360. "At least"
  // takes the twips unchanged. A first line type of None is still a set value and gives
  // w:firstLine 0. Level 9 is the last outline level that is written, as 8; level 10 leaves w:pPr
  // empty.
  const struct {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    void (*set)(ParagraphProperties&);
    std::string expected;  // empty: no paragraph properties
  } cases[] = {
      {"at least 12 pt", [](ParagraphProperties& p) { p.SetLineSpacingType(LineSpacingType::AtLeast); p.SetLineSpacing(240.0f); },
       "<w:spacing w:lineRule=\"atLeast\" w:line=\"240\" />"},
      {"multiple 1.15", [](ParagraphProperties& p) { p.SetLineSpacingType(LineSpacingType::Multiple); p.SetLineSpacing(1.15f); },
       "<w:spacing w:lineRule=\"auto\" w:line=\"276\" />"},
      {"sesquialteral", [](ParagraphProperties& p) { p.SetLineSpacingType(LineSpacingType::Sesquialteral); },
       "<w:spacing w:lineRule=\"auto\" w:line=\"360\" />"},
      {"auto spacing", [](ParagraphProperties& p) { p.SetBeforeAutoSpacing(true); p.SetAfterAutoSpacing(false); },
       "<w:spacing w:beforeAutospacing=\"1\" w:afterAutospacing=\"0\" />"},
      {"first line", [](ParagraphProperties& p) { p.SetFirstLineIndentType(FirstLineIndentType::Indented); p.SetFirstLineIndent(240); },
       "<w:ind w:firstLine=\"240\" />"},
      {"no first line", [](ParagraphProperties& p) { p.SetFirstLineIndentType(FirstLineIndentType::None); p.SetRightIndent(100); },
       "<w:ind w:firstLine=\"0\" w:right=\"100\" />"},
      {"left only", [](ParagraphProperties& p) { p.SetLeftIndent(1440); }, "<w:ind w:left=\"1440\" />"},
      {"outline 9", [](ParagraphProperties& p) { p.SetOutlineLevel(9); }, "<w:outlineLvl w:val=\"8\" />"},
      {"outline 10", [](ParagraphProperties& p) { p.SetOutlineLevel(10); }, "<w:p><w:pPr /><w:r>"},
      {"empty shading", [](ParagraphProperties& p) { p.SetBackColor(0); }, "<w:shd w:val=\"clear\" w:fill=\"auto\" />"},
  };
  for (const auto& c : cases) {
    DocumentModel model;
    Story story(model, model.MainPieceTable());
    story.Text(u"x");
    ParagraphProperties p;
    c.set(p);
    // The text is already in the paragraph at this point; the properties are attached to the
    // current paragraph, the one that holds "x".
    SetParagraphProperties(model, story.Current(), p);
    const std::string body = Body(model);
    EXPECT_NE(body.find(c.expected), std::string::npos) << c.name << "\n" << body;
  }
}

TEST(DocxContent, RunPropertiesFollowTheSchemaOrder) {
  DocumentModel model;
  Story story(model, model.MainPieceTable());
  CharacterProperties c;
  c.SetFontName(u"Courier New");
  c.SetFontBold(true);
  // False is a value of its own, not the same as unset: it is written as w:val 0, which lets a run
  // switch off what its style switches on.
  c.SetFontItalic(false);
  c.SetAllCaps(true);
  c.SetFontStrikeoutType(StrikeoutType::Double);
  c.SetNoProof(true);
  c.SetHidden(true);
  c.SetForeColor(0xFFFF0000u);
  // The size is already in half points, the unit of w:sz, so 28 stands for 14 pt and is written
  // unchanged.
  c.SetDoubleFontSize(28);
  c.SetFontUnderlineType(UnderlineType::Double);
  c.SetUnderlineColor(0xFF0000FFu);
  c.SetBackColor(0xFFFFFF00u);
  c.SetScript(CharacterScript::Superscript);
  CharacterStyle emphasis;
  emphasis.StyleName = u"Emphasis";
  // The added style gets position 1, which is where the id "C1" in the expected w:rStyle comes
  // from.
  const int32_t style = model.CharacterStyles.Add(emphasis);
  story.Text(u"styled", Characters(model, c), style);
  const std::string body = Body(model);
  EXPECT_NE(body.find("<w:rPr><w:rStyle w:val=\"C1\" /><w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" />"
                      "<w:b w:val=\"1\" /><w:i w:val=\"0\" /><w:caps w:val=\"1\" /><w:dstrike w:val=\"1\" />"
                      "<w:noProof w:val=\"1\" /><w:vanish w:val=\"1\" /><w:color w:val=\"FF0000\" />"
                      "<w:sz w:val=\"28\" /><w:u w:val=\"double\" w:color=\"0000FF\" />"
                      "<w:shd w:val=\"clear\" w:fill=\"FFFF00\" /><w:vertAlign w:val=\"superscript\" /></w:rPr>"
                      "<w:t>styled</w:t>"),
            std::string::npos)
      << body;

  // The words-only flag changes a single underline to "words" but leaves a double one as it is;
  // alone it gives w:u with no value. A colour with zero alpha counts as automatic, whatever its
  // other bytes hold. An empty back colour is "nil" on a run, unlike the "clear" that a paragraph
  // gets.
  const struct {
    const char* name;
    void (*set)(CharacterProperties&);
    std::string expected;
  } cases[] = {
      {"words", [](CharacterProperties& p) { p.SetFontUnderlineType(UnderlineType::Single); p.SetUnderlineWordsOnly(true); },
       "<w:u w:val=\"words\" />"},
      {"double words", [](CharacterProperties& p) { p.SetFontUnderlineType(UnderlineType::Double); p.SetUnderlineWordsOnly(true); },
       "<w:u w:val=\"double\" />"},
      {"words flag only", [](CharacterProperties& p) { p.SetUnderlineWordsOnly(true); }, "<w:u />"},
      {"single strike off", [](CharacterProperties& p) { p.SetFontStrikeoutType(StrikeoutType::None); }, "<w:strike w:val=\"0\" />"},
      {"empty back colour", [](CharacterProperties& p) { p.SetBackColor(0); }, "<w:shd w:val=\"nil\" w:fill=\"auto\" />"},
      {"automatic colour", [](CharacterProperties& p) { p.SetForeColor(0x00FFFFFFu); }, "<w:color w:val=\"auto\" />"},
      {"subscript", [](CharacterProperties& p) { p.SetScript(CharacterScript::Subscript); }, "<w:vertAlign w:val=\"subscript\" />"},
      {"bold cleared", [](CharacterProperties& p) { p.SetFontBold(false); }, "<w:b w:val=\"0\" />"},
  };
  for (const auto& k : cases) {
    DocumentModel m;
    CharacterProperties p;
    k.set(p);
    Story(m, m.MainPieceTable()).Text(u"x", Characters(m, p));
    // The search includes both the start and the end tag of w:rPr, so a case also fails when
    // anything else is written beside the expected element.
    EXPECT_NE(Body(m).find("<w:rPr>" + k.expected + "</w:rPr>"), std::string::npos) << k.name << "\n" << Body(m);
  }
}

TEST(DocxContent, TablesWriteTheirGridRowsAndCells) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story story(model, main);
  Table& table = main.CreateTable(nullptr);
  // Row 1: a cell of 2000 twips and one of 3000; row 2: one cell spanning both.
  TableRow& first = table.AddRow();
  // The references stay usable while more cells and rows are added, because rows and cells are
  // held by pointer.
  TableCell& a = first.AddCell();
  TableCell& b = first.AddCell();
  TableCellProperties narrow, wide, span;
  narrow.SetPreferredWidth({WidthUnitType::ModelUnits, 2000});
  wide.SetPreferredWidth({WidthUnitType::ModelUnits, 3000});
  // The spanning cell has no preferred width, so no w:tcW is expected for it. The grid columns
  // 2000 and 3000 come from the first row.
  span.SetColumnSpan(2);
  BorderInfo none;
  none.Style = BorderLineStyle::None;
  span.SetTopBorder(none);
  span.SetForegroundColor(0xFF808080u);  // a pattern colour, no background
  a.SetProperties(narrow);
  b.SetProperties(wide);
  // The index is read before Par moves the story on to the next paragraph.
  const int32_t pa = story.Text(u"A").Paragraph();
  story.Par();
  const int32_t pb = story.Text(u"B").Paragraph();
  story.Par();
  TableCell& c = table.AddRow().AddCell();
  c.SetProperties(span);
  const int32_t pc = story.Text(u"C").Paragraph();
  story.Par();
  // Cells are bound to paragraphs once the text exists. Start and end are the same index because
  // each cell holds a single paragraph.
  main.InitializeTableCell(a, pa, pa);
  main.InitializeTableCell(b, pb, pb);
  main.InitializeTableCell(c, pc, pc);
  TableRowProperties row;
  // The alignment Both is expected as "center" for a row.
  row.SetTableRowAlignment(TableRowAlignment::Both);
  row.SetHeight({HeightUnitType::Exact, 400});
  row.SetCantSplit(true);
  // The row properties are also set out of schema order: alignment comes first here and last in
  // w:trPr.
  first.SetProperties(row);
  const std::string body = Body(model);
  EXPECT_NE(body.find("<w:tbl><w:tblPr /><w:tblGrid><w:gridCol w:w=\"2000\" /><w:gridCol w:w=\"3000\" /></w:tblGrid>"
                      "<w:tr><w:trPr><w:cantSplit /><w:trHeight w:hRule=\"exact\" w:val=\"400\" />"
                      "<w:jc w:val=\"center\" /></w:trPr>"
                      "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\" /></w:tcPr><w:p><w:r><w:t>A</w:t>"),
            std::string::npos)
      << body;
  // No background: a transparent fill over the table's shading; a None border is "nil".
  EXPECT_NE(body.find("<w:tc><w:tcPr><w:gridSpan w:val=\"2\" /><w:tcBorders><w:top w:val=\"nil\" /></w:tcBorders>"
                      "<w:shd w:val=\"clear\" w:color=\"808080\" w:fill=\"auto\" /></w:tcPr>"),
            std::string::npos)
      << body;
}

TEST(DocxContent, TablePropertiesAndFloatingPositions) {
  // A few values are not copied through: positions left at 0 are written as 1, a band size of 0 as
  // 1, and the look 1 as 0020. The paragraph anchor is called "text" in the file.
  const struct {
    const char* name;
    void (*set)(TableProperties&);
    std::string expected;
  } cases[] = {
      {"floating at 0,0 of the page",
       [](TableProperties& p) {
         TableFloatingPosition f;
         f.TextWrapping = 1;
         f.HorizontalAnchor = int32_t(TdxHorizontalAnchorTypes::Page);
         f.VerticalAnchor = int32_t(TdxVerticalAnchorTypes::Paragraph);
         f.HorizontalAlign = int32_t(TdxHorizontalAlignMode::Center);
         f.LeftFromText = 180;
         p.SetFloatingPosition(f);
       },
       "<w:tblpPr w:leftFromText=\"180\" w:tblpX=\"1\" w:tblpY=\"1\" w:horzAnchor=\"page\" w:vertAnchor=\"text\" "
       "w:tblpXSpec=\"center\" />"},
      {"look", [](TableProperties& p) { p.SetTableLook(1); }, "<w:tblLook w:val=\"0020\" />"},
      {"band size 0", [](TableProperties& p) { p.SetTableStyleRowBandSize(0); }, "<w:tblStyleRowBandSize w:val=\"1\" />"},
      {"no overlap", [](TableProperties& p) { p.SetIsTableOverlap(false); }, "<w:tblOverlap w:val=\"never\" />"},
      {"left aligned", [](TableProperties& p) { p.SetTableAlignment(TableRowAlignment::Left); }, "<w:jc w:val=\"left\" />"},
      {"percent width", [](TableProperties& p) { p.SetPreferredWidth({WidthUnitType::FiftiethsOfPercent, 5000}); },
       "<w:tblW w:w=\"5000\" w:type=\"pct\" />"},
      {"layout", [](TableProperties& p) { p.SetTableLayout(TableLayoutType::Fixed); }, "<w:tblLayout w:type=\"fixed\" />"},
      {"cell margins",
       [](TableProperties& p) {
         // Only the left margin is set, yet a table is expected to write all four, the others as
         // 0. A cell leaves its empty margins out.
         CellMargins m;
         m.Left = {WidthUnitType::ModelUnits, 108};
         p.SetCellMargins(m);
       },
       "<w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\" /><w:left w:w=\"108\" w:type=\"dxa\" />"
       "<w:bottom w:w=\"0\" w:type=\"dxa\" /><w:right w:w=\"0\" w:type=\"dxa\" /></w:tblCellMar>"},
      {"borders",
       [](TableProperties& p) {
         // The two empty styles differ at table level: None is written in full with the value
         // "none", while Nil leaves the border out. A None border on a cell is "nil" instead.
         BorderInfo none;
         none.Style = BorderLineStyle::None;
         BorderInfo nil;
         nil.Style = BorderLineStyle::Nil;
         p.SetTopBorder(none);
         p.SetInsideVerticalBorder(nil);
       },
       "<w:tblBorders><w:top w:val=\"none\" w:sz=\"0\" w:space=\"0\" w:shadow=\"0\" w:frame=\"0\" w:color=\"auto\" />"
       "</w:tblBorders>"},
      {"background", [](TableProperties& p) { p.SetBackgroundColor(0xFFAABBCCu); }, "<w:shd w:val=\"clear\" w:fill=\"AABBCC\" />"},
  };
  for (const auto& c : cases) {
    DocumentModel model;
    PieceTable& main = model.MainPieceTable();
    Story story(model, main);
    Table& table = main.CreateTable(nullptr);
    TableProperties p;
    c.set(p);
    table.SetProperties(p);
    // The table needs a row, a cell and a paragraph bound to that cell before it can appear in the
    // body.
    TableCell& cell = table.AddRow().AddCell();
    const int32_t paragraph = story.Text(u"x").Paragraph();
    story.Par();
    main.InitializeTableCell(cell, paragraph, paragraph);
    // Only the table's own properties are searched. Elements such as w:jc and w:shd also occur in
    // paragraphs and cells and could give a false match there.
    const std::string tblPr = Between(Body(model), "<w:tblPr>", "</w:tblPr>");
    EXPECT_NE(tblPr.find(c.expected), std::string::npos) << c.name << "\n" << Body(model);
  }
}

TEST(DocxContent, CellMarginsAndNestedTables) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story story(model, main);
  Table& outer = main.CreateTable(nullptr);
  TableCell& cell = outer.AddRow().AddCell();
  TableCellProperties margins;
  CellMargins m;
  m.Top = {WidthUnitType::ModelUnits, 50};
  margins.SetCellMargins(m);
  cell.SetProperties(margins);
  // The outer cell gets three paragraphs: 0 is "outer", 1 is "inner" and 2 is empty. The empty one
  // is there because WordprocessingML wants a cell to end with a paragraph, even after a nested
  // table.
  const int32_t first = story.Text(u"outer").Paragraph();
  story.Par();
  const int32_t inner = story.Text(u"inner").Paragraph();
  story.Par();
  const int32_t last = story.Paragraph();
  story.Par();
  // The outer cell is bound to the whole range 0 to 2, including the paragraph of the nested
  // table. The nested cell then takes paragraph 1 for itself.
  main.InitializeTableCell(cell, first, last);
  Table& nested = main.CreateTable(&cell);
  main.InitializeTableCell(nested.AddRow().AddCell(), inner, inner);
  const std::string body = Body(model);
  // An empty margin is left out of a cell's margins.
  EXPECT_NE(body.find("<w:tcMar><w:top w:w=\"50\" w:type=\"dxa\" /></w:tcMar>"), std::string::npos) << body;
  // Together the two searches fix the place of the nested table: right after the "outer" paragraph
  // and before the empty last one, inside the same cell.
  EXPECT_NE(body.find("<w:t>outer</w:t></w:r></w:p><w:tbl>"), std::string::npos) << body;
  EXPECT_NE(body.find("<w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p /></w:tc>"), std::string::npos) << body;
}

TEST(DocxContent, SectionsAreWrittenAfterTheirLastParagraph) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story story(model, main);
  story.Text(u"first section");
  // Ends the first section at this point, so the text that follows falls into the second one.
  main.InsertSection(0, 0);
  story.Text(u"second section");
  // Both sections exist before a reference to either is taken.
  Section& s0 = model.Sections[0];
  s0.Page.Width = 11906;
  s0.Page.Height = 16838;
  s0.Page.PaperKind = 9;
  // Numbering that does not continue is what brings w:start into w:pgNumType. The second section
  // leaves this alone, and its w:pgNumType has a format and a separator but no start.
  s0.PageNumbering.ContinueNumbering = false;
  s0.PageNumbering.FirstPageNumber = 1;
  s0.LineNumbering.StartingLineNumber = 5;  // without a step: not written
  // Unequal columns are listed one by one as pairs of width and space, and w:num is the length of
  // that list, here 2.
  s0.Columns.EqualWidthColumns = false;
  s0.Columns.Columns = {{4000, 500}, {3000, 0}};
  s0.Columns.DrawVerticalSeparator = true;
  s0.GeneralSettings.StartType = SectionStartType::Continuous;
  s0.GeneralSettings.DifferentFirstPage = true;
  s0.GeneralSettings.FirstPagePaperSource = 2;
  s0.FootNote.StartingNumber = 3;
  s0.FootNote.Format = NumberingFormat::UpperRoman;
  s0.FootNote.NumberingRestartType = LineNumberingRestart::NewPage;
  Section& s1 = model.Sections[1];
  // Landscape adds only w:orient. Width and height are written as they are, 12240 by 15840, and
  // are not swapped.
  s1.Page.Landscape = true;
  s1.LineNumbering.Step = 5;
  s1.LineNumbering.Distance = 360;
  s1.PageNumbering.Format = NumberingFormat::LowerLetter;
  // The separator is a character in the model and a name in the file: the em dash becomes
  // "emDash".
  s1.PageNumbering.ChapterSeparator = u'\u2014';

  const std::string body = Body(model);
  EXPECT_EQ(Count(body, "<w:sectPr>"), 2u) << body;
  // All but the last section keep their properties inside w:pPr of their last paragraph, here the
  // only one. w:pgNumType follows w:paperSrc directly, which shows that the line number start was
  // dropped.
  EXPECT_NE(body.find("<w:p><w:pPr><w:sectPr><w:footnotePr><w:numFmt w:val=\"upperRoman\" /><w:numStart w:val=\"3\" />"
                      "<w:numRestart w:val=\"eachPage\" /></w:footnotePr><w:type w:val=\"continuous\" />"
                      "<w:pgSz w:w=\"11906\" w:h=\"16838\" w:code=\"9\" />"
                      "<w:pgMar w:left=\"1800\" w:right=\"1800\" w:top=\"1440\" w:bottom=\"1440\" w:header=\"720\" "
                      "w:footer=\"720\" w:gutter=\"0\" /><w:paperSrc w:first=\"2\" />"
                      "<w:pgNumType w:start=\"1\" />"
                      "<w:cols w:equalWidth=\"0\" w:num=\"2\" w:sep=\"1\"><w:col w:w=\"4000\" w:space=\"500\" />"
                      "<w:col w:w=\"3000\" w:space=\"0\" /></w:cols><w:titlePg w:val=\"1\" /></w:sectPr></w:pPr>"
                      "<w:r><w:t>first section</w:t>"),
            std::string::npos)
      << body;
  // The last section's properties stand at the end of the body, after the closing tag of the
  // paragraph instead of inside it.
  EXPECT_NE(body.find("<w:t>second section</w:t></w:r></w:p><w:sectPr><w:type w:val=\"nextPage\" />"
                      "<w:pgSz w:w=\"12240\" w:h=\"15840\" w:orient=\"landscape\" />"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<w:lnNumType w:countBy=\"5\" w:distance=\"360\" /><w:pgNumType w:fmt=\"lowerLetter\" "
                      "w:chapSep=\"emDash\" /></w:sectPr>"),
            std::string::npos)
      << body;

  // One section: its only section properties follow the last paragraph.
  DocumentModel single;
  Story(single, single.MainPieceTable()).Text(u"only").Par().Text(u"last");
  const std::string one = Body(single);
  EXPECT_EQ(Count(one, "<w:sectPr>"), 1u);
  // With one section no paragraph may carry section properties, and neither of these two has
  // properties of its own.
  EXPECT_EQ(one.find("<w:pPr>"), std::string::npos) << one;
  EXPECT_NE(one.find("</w:p><w:sectPr><w:type w:val=\"nextPage\" /><w:pgSz w:w=\"12240\" w:h=\"15840\" /><w:pgMar"),
            std::string::npos)
      << one;
}

TEST(DocxContent, SettingsProtectionAndVariables) {
  DocumentModel model;
  Story(model, model.MainPieceTable()).Text(u"x");
  model.DocumentProperties.DefaultTabWidth = 360;
  model.DocumentProperties.DifferentOddAndEvenPages = true;
  model.ProtectionProperties.EnforceProtection = true;
  model.ProtectionProperties.ProtectionType = ProtectionType::ReadOnly;
  // The whole part is compared, so any setting added to the writer or moved within it has to be
  // changed here too. With no password hash set, the protection element has only its edit mode and
  // enforcement.
  EXPECT_EQ(Package(model).Part("word/settings.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
            "<w:displayBackgroundShape w:val=\"0\" /><w:documentProtection w:edit=\"readOnly\" w:enforcement=\"1\" />"
            "<w:defaultTabStop w:val=\"360\" /><w:autoHyphenation w:val=\"0\" /><w:evenAndOddHeaders w:val=\"1\" />"
            "<w:clrSchemeMapping /></w:settings>");

  // Byte values are written as Base64: 01 02 03 gives AQID, and the prefix FF FE gives //4= in
  // w:salt.
  model.ProtectionProperties.PasswordHash = {0x01, 0x02, 0x03};
  model.ProtectionProperties.PasswordPrefix = {0xFF, 0xFE};
  model.ProtectionProperties.HashAlgorithmType = 4;
  // An iteration count of 0 is written as 1.
  model.ProtectionProperties.HashIterationCount = 0;
  // Characters that need it are escaped as _xHHHH_, so the tab becomes _x0009_. Text that already
  // looks like such an escape gets its first underscore escaped as _x005F_; otherwise "_x0041_"
  // would be read back as "A".
  model.Variables = {{u"Name", u"two words\tand a tab"}, {u"Escape", u"_x0041_"}, {u"Empty", u""}};
  // The model has changed since the first comparison, so it is exported again.
  const std::string settings = Package(model).Part("word/settings.xml");
  EXPECT_NE(settings.find("<w:documentProtection w:edit=\"readOnly\" w:enforcement=\"1\" w:cryptProviderType=\"rsaFull\" "
                          "w:cryptAlgorithmClass=\"hash\" w:cryptAlgorithmType=\"typeAny\" w:cryptAlgorithmSid=\"4\" "
                          "w:cryptSpinCount=\"1\" w:hash=\"AQID\" w:salt=\"//4=\" />"),
            std::string::npos)
      << settings;
  EXPECT_NE(settings.find("<w:docVars><w:docVar w:name=\"Name\" w:val=\"two words_x0009_and a tab\" />"
                          "<w:docVar w:name=\"Escape\" w:val=\"_x005F_x0041_\" />"
                          "<w:docVar w:name=\"Empty\" w:val=\"\" /></w:docVars><w:clrSchemeMapping />"),
            std::string::npos)
      << settings;
}

TEST(DocxContent, StylesAreIdentifiedByTheirPosition) {
  DocumentModel model;
  Story(model, model.MainPieceTable()).Text(u"x");
  ParagraphStyle heading;
  heading.StyleName = u"Heading 1";
  // Parent and next style are positions, and position 0 is written as the id P0.
  heading.Parent = 0;
  heading.NextParagraphStyle = 0;
  heading.Primary = true;
  heading.AutoUpdate = true;
  ParagraphProperties keep;
  keep.SetKeepWithNext(true);
  // Styles hold indexes into the model's property caches, not the properties themselves, so a set
  // has to be interned before a style can use it.
  heading.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(keep);
  CharacterProperties big;
  big.SetDoubleFontSize(32);
  heading.CharacterPropertiesIndex = Characters(model, big);
  model.ParagraphStyles.Add(heading);        // P1
  ParagraphStyle gone;
  gone.StyleName = u"Deleted";
  // A deleted style stays in the collection and keeps its position. It is not written, but the
  // next style is still P3; renumbering would break every reference to a later style.
  gone.Deleted = true;
  model.ParagraphStyles.Add(gone);           // P2, left out
  ParagraphStyle third;
  third.StyleName = u"Third";
  model.ParagraphStyles.Add(third);          // P3
  CharacterStyle linked;
  linked.StyleName = u"Third Char";
  const int32_t c1 = model.CharacterStyles.Add(linked);
  // The 3 is the position of "Third" with the deleted style counted. One call links both ways: P3
  // names C1 and C1 names P3.
  model.LinkStyles(3, c1);
  TableStyle grid;
  grid.StyleName = u"Grid";
  grid.Parent = 0;
  model.TableStyles.Add(grid);

  const std::string styles = Package(model).Part("word/styles.xml");
  // The style at position 0 is there without being added, and it is the one marked as default.
  EXPECT_NE(styles.find("<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"P0\"><w:name w:val=\"Normal\" />"
                        "<w:qFormat /><w:pPr /><w:rPr /></w:style>"),
            std::string::npos)
      << styles;
  EXPECT_NE(styles.find("<w:style w:type=\"paragraph\" w:styleId=\"P1\"><w:name w:val=\"Heading 1\" />"
                        "<w:basedOn w:val=\"P0\" /><w:next w:val=\"P0\" /><w:autoRedefine w:val=\"1\" /><w:qFormat />"
                        "<w:pPr><w:keepNext w:val=\"1\" /></w:pPr><w:rPr><w:sz w:val=\"32\" /></w:rPr></w:style>"),
            std::string::npos)
      << styles;
  EXPECT_EQ(styles.find("Deleted"), std::string::npos);
  EXPECT_NE(styles.find("w:styleId=\"P3\"><w:name w:val=\"Third\" /><w:link w:val=\"C1\" />"), std::string::npos);
  EXPECT_NE(styles.find("w:styleId=\"C1\"><w:name w:val=\"Third Char\" /><w:link w:val=\"P3\" />"), std::string::npos);
  EXPECT_NE(styles.find("<w:style w:type=\"table\" w:styleId=\"T1\"><w:name w:val=\"Grid\" /><w:basedOn w:val=\"T0\" />"
                        "<w:tblPr /><w:trPr /><w:tcPr /></w:style>"),
            std::string::npos)
      << styles;
  // The defaults are written even when nothing is set, as empty elements.
  EXPECT_NE(styles.find("<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                        "<w:docDefaults><w:rPrDefault><w:rPr /></w:rPrDefault><w:pPrDefault><w:pPr /></w:pPrDefault>"
                        "</w:docDefaults>"),
            std::string::npos)
      << styles;
}

TEST(DocxContent, ConditionalTableStylesAndDocumentDefaults) {
  DocumentModel model;
  Story(model, model.MainPieceTable()).Text(u"x");
  TableStyle style;
  style.StyleName = u"Banded";
  // The reference is used up before GetStyleSafe is called again for the next part, so it does not
  // matter whether that call moves earlier entries.
  TableConditionalStyle& firstRow = style.GetStyleSafe(ConditionalTableStyleFormattingType::FirstRow);
  CharacterProperties bold;
  bold.SetFontBold(true);
  firstRow.CharacterPropertiesIndex = Characters(model, bold);
  TableConditionalStyle& whole = style.GetStyleSafe(ConditionalTableStyleFormattingType::WholeTable);
  TableProperties fixed;
  fixed.SetTableLayout(TableLayoutType::Fixed);
  whole.TablePropertiesIndex = model.TablePropertiesCache.Intern(fixed);
  // Both the style and its whole-table part refer to the same interned set. The layout is expected
  // in the w:tblStylePr of the whole table, while the style's own w:tblPr stays empty.
  style.TablePropertiesIndex = whole.TablePropertiesIndex;  // the style's own layout is left out
  model.TableStyles.Add(style);
  model.DefaultCharacterProperties.SetFontName(u"Liberation Serif");
  BorderInfo empty;
  empty.Style = BorderLineStyle::None;
  model.DefaultParagraphProperties.SetTopBorder(empty);  // skipped in the defaults
  model.DefaultParagraphProperties.SetSpacingAfter(160);

  const std::string styles = Package(model).Part("word/styles.xml");
  EXPECT_NE(styles.find("<w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Liberation Serif\" w:hAnsi=\"Liberation Serif\" />"
                        "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" /></w:pPr></w:pPrDefault>"),
            std::string::npos)
      << styles;
  // Narrowed to this one style, since other table styles may hold the same empty property
  // elements.
  const std::string banded = Between(styles, "<w:name w:val=\"Banded\" />", "</w:style>");
  EXPECT_NE(banded.find("<w:tblPr /><w:trPr /><w:tcPr />"
                        "<w:tblStylePr w:type=\"firstRow\"><w:rPr><w:b w:val=\"1\" /></w:rPr><w:tblPr /><w:trPr /><w:tcPr />"
                        "</w:tblStylePr>"
                        "<w:tblStylePr w:type=\"wholeTable\"><w:tblPr><w:tblLayout w:type=\"fixed\" /></w:tblPr>"),
            std::string::npos)
      << banded;
}

TEST(DocxContent, LevelTextTakesTheLevelNumbers) {
  // Placeholders count levels from 0 in the model and from 1 in the file, so %0:s becomes %1 and
  // %8:s, the ninth level, becomes %9. A doubled percent sign is an escape and becomes a single
  // one.
  const struct {
    std::u16string format, text;
  } cases[] = {
      {u"%0:s.", u"%1."},
      {u"%0:s.%1:s.%8:s", u"%1.%2.%9"},
      {u"100%%", u"100%"},
      {u"(%2:s)", u"(%3)"},
      {u"%9:s %x %", u" %x %"},  // no tenth level; other percent signs stay
      {u"\u00B7", u"\u00B7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TdxWordProcessingMLBaseExporter::ConvertLevelText(c.format), c.text) << ToUtf8(c.format);
}

TEST(DocxContent, NumberingDefinitionsAndInstances) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Story story(model, main);
  const int32_t list = model.InsertDefaultSimpleNumberingList();
  // All changes through this reference are made before the push_back further down, which may move
  // the elements and leave it dangling.
  AbstractNumberingList& abstract = model.AbstractNumberingLists[0];
  // Ids and template codes are written as eight hex digits with leading zeros: this one as
  // 1234ABCD, the 7 of the second list as 00000007.
  abstract.Id = 0x1234ABCD;
  // A relative restart of 1 on the level with index 2 is expected as w:lvlRestart 1. A suppressed
  // restart, on the next line, is expected as 0, and a level with neither has no such element.
  abstract.Levels[2].ListLevelProperties.SetRelativeRestartLevel(1);
  abstract.Levels[3].ListLevelProperties.SetSuppressRestart(true);
  abstract.Levels[1].ListLevelProperties.SetTemplateCode(0x0409000F);
  abstract.Levels[1].ListLevelProperties.SetLegacy(true);
  abstract.Levels[1].ListLevelProperties.SetLegacyIndent(360);
  // The separator is written by name in w:suff: a blank is "space", and level 0, which is not
  // changed here, has "tab".
  abstract.Levels[1].ListLevelProperties.SetSeparator(u' ');
  TabFormattingInfo levelTabs;
  levelTabs.Add({720, TabAlignment::Left, TabLeader::None});
  abstract.Levels[0].TabsIndex = model.TabsCache.Intern(levelTabs);
  NumberingList& instance = model.NumberingLists[size_t(list)];
  // The start override belongs to the list instance, so it appears under w:num, and the abstract
  // level keeps its own start of 1.
  instance.Levels[0].OverrideStart = true;
  instance.Levels[0].NewStart = 4;
  // A list that only refers to a numbering style.
  AbstractNumberingList referring;
  referring.Id = 7;
  referring.TemplateCode = 0x11;
  // Refers to the numbering style at position 0, written as N0. A list that points to a style has
  // no levels of its own in the output, only the link.
  referring.NumberingStyleReferenceIndex = 0;
  model.AbstractNumberingLists.push_back(referring);
  NumberingListStyle numberingStyle;
  numberingStyle.StyleName = u"Outline";
  // The style names its list by index, so 4 is written as w:numId 5.
  numberingStyle.NumberingListIndex = 4;
  model.NumberingListStyles.Add(numberingStyle);
  story.Text(u"item");
  main.AddNumberingListToParagraph(story.Paragraph(), list, 0);
  story.Par().Text(u"not numbered");
  // Index -2 says that the paragraph is expressly not numbered, which is written as w:numId 0. It
  // differs from -1, where no numbering is written at all.
  story.Current().NumberingListIndex = -2;
  ParagraphProperties any;
  any.SetKeepLinesTogether(true);
  SetParagraphProperties(model, story.Current(), any);

  // One package serves all three parts checked below, so the numbering, the body and the styles
  // must agree on their ids.
  Package package(model);
  const std::string numbering = package.Part("word/numbering.xml");
  EXPECT_NE(numbering.find("<w:abstractNum w:abstractNumId=\"0\"><w:nsid w:val=\"1234ABCD\" />"
                           "<w:multiLevelType w:val=\"multilevel\" /><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\" />"
                           "<w:numFmt w:val=\"decimal\" /><w:suff w:val=\"tab\" /><w:lvlText w:val=\"%1.\" />"
                           "<w:lvlJc w:val=\"left\" /><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\" w:leader=\"none\" /></w:tabs>"
                           "<w:ind w:hanging=\"360\" w:left=\"720\" /></w:pPr><w:rPr />"
                           "</w:lvl>"),
            std::string::npos)
      << numbering;
  EXPECT_NE(numbering.find("<w:lvl w:ilvl=\"1\" w:tplc=\"0409000F\"><w:start w:val=\"1\" /><w:numFmt w:val=\"decimal\" />"
                           "<w:suff w:val=\"space\" /><w:lvlText w:val=\"%2.\" />"
                           "<w:legacy w:legacy=\"1\" w:legacyIndent=\"360\" w:legacySpace=\"0\" />"),
            std::string::npos)
      << numbering;
  EXPECT_NE(numbering.find("<w:lvl w:ilvl=\"2\"><w:start w:val=\"1\" /><w:numFmt w:val=\"decimal\" />"
                           "<w:lvlRestart w:val=\"1\" />"),
            std::string::npos);
  EXPECT_NE(numbering.find("<w:lvl w:ilvl=\"3\"><w:start w:val=\"1\" /><w:numFmt w:val=\"decimal\" />"
                           "<w:lvlRestart w:val=\"0\" />"),
            std::string::npos);
  // The second abstract list takes w:abstractNumId 1 from its position; its Id of 7 only goes into
  // w:nsid.
  EXPECT_NE(numbering.find("<w:abstractNum w:abstractNumId=\"1\"><w:nsid w:val=\"00000007\" />"
                           "<w:multiLevelType w:val=\"hybridMultilevel\" /><w:tmpl w:val=\"00000011\" />"
                           "<w:numStyleLink w:val=\"N0\" /></w:abstractNum>"),
            std::string::npos)
      << numbering;
  EXPECT_NE(numbering.find("<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\" />"
                           "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"4\" /></w:lvlOverride></w:num>"),
            std::string::npos)
      << numbering;
  const std::string body = package.Part("word/document.xml");
  EXPECT_NE(body.find("<w:numPr><w:ilvl w:val=\"0\" /><w:numId w:val=\"1\" /></w:numPr>"), std::string::npos);
  EXPECT_NE(body.find("<w:numPr><w:ilvl w:val=\"0\" /><w:numId w:val=\"0\" /></w:numPr>"), std::string::npos) << body;
  const std::string styles = package.Part("word/styles.xml");
  EXPECT_NE(styles.find("<w:style w:type=\"numbering\" w:styleId=\"N0\"><w:name w:val=\"Outline\" />"
                        "<w:pPr><w:numPr><w:numId w:val=\"5\" /></w:numPr></w:pPr></w:style>"),
            std::string::npos)
      << styles;
}

TEST(DocxContent, StyleNumberingWritesOnlyWhatIsSet) {
  // In a style, level 0 is left out of w:numPr because it is the default, and a list of -2 gives
  // w:numId 0. The other properties are always present, so a failure points to the numbering.
  const struct {
    int32_t list, level;
    std::string expected;
  } cases[] = {
      {-1, 0, "<w:pPr><w:keepNext w:val=\"1\" /></w:pPr>"},
      {-1, 2, "<w:pPr><w:keepNext w:val=\"1\" /></w:pPr>"},  // no list: the numbering is not asked for
      {0, 2, "<w:pPr><w:keepNext w:val=\"1\" /><w:numPr><w:ilvl w:val=\"2\" /><w:numId w:val=\"1\" /></w:numPr></w:pPr>"},
      {0, 0, "<w:pPr><w:keepNext w:val=\"1\" /><w:numPr><w:numId w:val=\"1\" /></w:numPr></w:pPr>"},
      {-2, 0, "<w:pPr><w:keepNext w:val=\"1\" /><w:numPr><w:numId w:val=\"0\" /></w:numPr></w:pPr>"},
  };
  for (const auto& c : cases) {
    DocumentModel model;
    Story(model, model.MainPieceTable()).Text(u"x");
    // Makes list index 0 exist for the cases that refer to it.
    model.InsertDefaultSimpleNumberingList();
    ParagraphStyle style;
    style.StyleName = u"Listed";
    style.NumberingListIndex = c.list;
    style.ListLevelIndex = c.level;
    ParagraphProperties keep;
    keep.SetKeepWithNext(true);
    style.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(keep);
    model.ParagraphStyles.Add(style);
    const std::string listed = Between(Package(model).Part("word/styles.xml"), "<w:name w:val=\"Listed\" />", "</w:style>");
    EXPECT_NE(listed.find(c.expected), std::string::npos) << c.list << " " << c.level << "\n" << listed;
  }

  // The package writer's step for a properties set with no list and level 2.
  class Probe : public TdxOpenXmlExporter {
   public:
    using TdxOpenXmlExporter::TdxOpenXmlExporter;
    // Calls the numbering step directly, which the style export does not reach for a style without
    // a list. As above, the writer lives only as long as the call, so each check uses a new Probe.
    std::string Write(int32_t list, int32_t level) {
      std::u16string text;
      auto writer = ktv::TdxXmlWriter::Create(&text);
      FDocumentContentWriter = writer.get();
      WriteWpStartElement(u"pPr");
      ExportStyleNumbering(list, level);
      WriteWpEndElement();
      writer->Flush();
      return ToUtf8(text);
    }
  };
  DocumentModel model;
  // On its own the step writes the level even without a list. With neither a list nor a level
  // above 0 it must not open w:numPr at all.
  EXPECT_NE(Probe(&model, nullptr).Write(-1, 2).find("<w:numPr><w:ilvl w:val=\"2\" /></w:numPr>"), std::string::npos);
  EXPECT_EQ(Probe(&model, nullptr).Write(-1, 0).find("numPr"), std::string::npos);
}

TEST(DocxContent, TheVmlStyleTextUsesPointsWithAFullStop) {
  // The first two use a decimal comma, which is what the test wants; the last is a fallback that
  // uses a full stop.
  const char* locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"};
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The string returned by setlocale may be overwritten by the next call, so a copy is kept for
  // restoring.
  const std::string saved = previous ? previous : "C";
  // A locale with a decimal comma when one is installed.
  for (const char* locale : locales)
    if (std::setlocale(LC_NUMERIC, locale)) break;

  DocumentModel model;
  TdxOpenXmlExporter exporter(&model, nullptr);
  FloatingObject box;
  box.IsTextBox = true;
  FloatingObjectProperties& p = box.Properties;
  // Lengths are twips and the style text uses points: 1450 / 20 = 72.5. The fraction is what makes
  // a decimal comma visible. The offset of -20 becomes -1pt in the same way.
  p.SetActualSize({1450, 720});
  p.SetZOrder(3);
  p.SetLeftDistance(180);
  p.SetOffset({0, -20});
  p.SetHorizontalPositionType(ShapeHorizontalPositionType::Character);
  p.SetVerticalPositionType(ShapeVerticalPositionType::Paragraph);
  p.SetVerticalPositionAlignment(ShapeVerticalAlignment::Center);
  // Relative sizes are divided by 100 for the text: 50000 gives 500 and 25000 gives 250. The
  // percent offset 2550 gives 25.5, a second value with a fraction.
  p.SetRelativeWidth(50000);
  p.SetRelativeWidthFrom(int32_t(TdxFloatingObjectRelativeFromHorizontal::Margin));
  p.SetRelativeHeight(25000);
  p.SetRelativeHeightFrom(int32_t(TdxFloatingObjectRelativeFromVertical::Page));
  p.SetPercentOffsetX(2550);
  box.TextBox.SetWrapText(false);
  // The text anchor has no match for Both, and "top" is expected in its place.
  box.TextBox.SetVerticalAlignment(VerticalAlignment::Both);
  // Rotation is stored in 60000ths of a degree, so this is 90 and is written as whole degrees
  // without a unit.
  box.Shape.SetRotation(90 * 60000);
  const std::string style = ToUtf8(exporter.GetVmlShapeStyle(box));
  // The locale belongs to the whole process, so it is put back before the comparison and does not
  // reach the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(style,
            "position:absolute;width:72.5pt;height:36pt;z-index:3;mso-wrap-distance-left:9pt;"
            "mso-wrap-distance-top:0pt;mso-wrap-distance-right:0pt;mso-wrap-distance-bottom:0pt;margin-left:0pt;"
            "margin-top:-1pt;mso-position-horizontal:absolute;mso-position-horizontal-relative:char;"
            "mso-position-vertical:center;mso-position-vertical-relative:text;"
            "mso-width-relative:margin;mso-width-percent:500;mso-height-percent:250;mso-left-percent:25.5;"
            "mso-wrap-style:none;v-text-anchor:top;rotation:90");

  // An angle that is not a whole number of degrees is written in the finer unit marked "fd". The
  // expected number comes from the same converter, so this checks the choice of unit and not the
  // conversion.
  box.Shape.SetRotation(int32_t(45.5 * 60000));
  box.Properties.ResetUseRelativeWidth();
  const std::string rotated = ToUtf8(exporter.GetVmlShapeStyle(box));
  EXPECT_NE(rotated.find(";rotation:" + std::to_string(UnitConverter::ModelUnitsToFD(int32_t(45.5 * 60000))) + "fd"),
            std::string::npos)
      << rotated;
  // Resetting the relative width must remove both the width percentage and the margin it refers
  // to, since both names start with mso-width.
  EXPECT_EQ(rotated.find("mso-width"), std::string::npos);
}
