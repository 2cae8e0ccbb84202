// The page layout of a document: page size and margins from the sections,
// lines flowing over pages in order, breaks, lists, tables, hit tests, and
// hostile values that stay on the page.
#include "components/richedit/model/DocumentModel.h"
#include "components/richedit/view/DocumentLayout.h"
#include "formats/rtf/RtfTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>

#include <limits>
#include <map>
#include <set>
#include <string>

using namespace richedit;
using namespace richedit::view;

namespace {

// paragraphs lines of text, each its own paragraph.
void AddParagraphs(DocumentModel& model, int count, const std::u16string& text = u"A line of text") {
  PieceTable& story = model.MainPieceTable();
  for (int i = 0; i < count; ++i) {
    if (i > 0) story.InsertParagraph(0, 0);
    story.AppendText(text, 0, 0);
  }
}

QString LineText(const PageItem& item) {
  const QTextLine line = item.text->layout.lineAt(item.line);
  return item.text->layout.text().mid(line.textStart(), line.textLength());
}

std::vector<const PageItem*> Lines(const LayoutPage& page) {
  std::vector<const PageItem*> lines;
  for (const PageItem& item : page.items)
    if (item.kind == PageItem::Kind::Line && item.mainStory) lines.push_back(&item);
  return lines;
}

}  // namespace

TEST(DocumentLayout, PagesTakeTheirSectionsSizeAndMarginsAndLinesFlowInOrder) {
  DocumentModel model;
  AddParagraphs(model, 120);
  model.MainPieceTable().InsertSection(0, 0);
  AddParagraphs(model, 3, u"Landscape");
  Section& first = model.Sections[0];
  first.Page.Width = 11906;  // A4
  first.Page.Height = 16838;
  first.Margins.Left = 1440;
  first.Margins.Top = 2880;
  Section& second = model.Sections[1];
  second.Page.Width = 15840;
  second.Page.Height = 12240;
  DocumentLayout layout(model);
  layout.LayoutAll();
  ASSERT_GE(layout.PageCount(), 3);
  int32_t previousEnd = -1;
  for (int p = 0; p < layout.PageCount(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const LayoutPage& page = layout.Page(p);
    const bool landscape = p + 1 == layout.PageCount();
    EXPECT_NEAR(page.size.width(), landscape ? 1056 : 793.7, 0.1);
    EXPECT_NEAR(page.size.height(), landscape ? 816 : 1122.5, 0.1);
    const auto lines = Lines(page);
    ASSERT_FALSE(lines.empty());
    const double top = (landscape ? 1440 : 2880) / 15.0, left = (landscape ? 1800 : 1440) / 15.0;
    EXPECT_NEAR(lines.front()->rect.top(), top, 0.5);
    for (const PageItem* line : lines) {
      EXPECT_NEAR(line->rect.left(), left, 0.5);
      EXPECT_LE(line->rect.bottom(), page.size.height() - 1440 / 15.0 + 0.5);
    }
    EXPECT_GT(page.start, previousEnd);  // each position on one page, in order
    previousEnd = page.end;
  }
  EXPECT_EQ(LineText(*Lines(layout.Page(layout.PageCount() - 1)).front()), "Landscape");
}

TEST(DocumentLayout, FirstPageOfALongDocumentLaysOutOnlyWhatItNeeds) {
  DocumentModel model;
  AddParagraphs(model, 20000);
  DocumentLayout layout(model);
  layout.LayoutUntil(1);
  EXPECT_FALSE(layout.Complete());
  EXPECT_LE(layout.PageCount(), 2);
  EXPECT_FALSE(Lines(layout.Page(0)).empty());
}

TEST(DocumentLayout, BreaksStartNewPages) {
  DocumentModel model;
  PieceTable& story = model.MainPieceTable();
  story.AppendText(u"one\ftwo", 0, 0);
  story.InsertParagraph(0, 0);
  story.AppendText(u"three", 0, 0);
  ParagraphProperties breakBefore;
  breakBefore.SetPageBreakBefore(true);
  story.ParagraphAt(1).ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(breakBefore);
  DocumentLayout layout(model);
  layout.LayoutAll();
  ASSERT_EQ(layout.PageCount(), 3);
  const char* expected[] = {"one", "two", "three"};
  for (int p = 0; p < 3; ++p) EXPECT_EQ(LineText(*Lines(layout.Page(p)).front()), expected[p]);
}

TEST(DocumentLayout, ListParagraphsShowTheirNumbers) {
  DocumentModel model;
  AddParagraphs(model, 3, u"item");
  const int32_t list = model.InsertDefaultSimpleNumberingList();
  for (int p = 0; p < 3; ++p) model.MainPieceTable().AddNumberingListToParagraph(p, list, 0);
  DocumentLayout layout(model);
  layout.LayoutAll();
  const auto lines = Lines(layout.Page(0));
  ASSERT_EQ(lines.size(), 3u);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(LineText(*lines[size_t(p)]), QString("%1.\titem").arg(p + 1));
}

TEST(DocumentLayout, TableCellsFollowTheGridAndMergedCellsShareOneBox) {
  DocumentModel model;
  PieceTable& story = model.MainPieceTable();
  const char16_t* texts[] = {u"a", u"b", u"c", u"d"};
  for (int i = 0; i < 4; ++i) {
    story.AppendText(texts[i], 0, 0);
    story.InsertParagraph(0, 0);
  }
  story.AppendText(u"after", 0, 0);
  Table& table = story.CreateTable(nullptr);
  BorderInfo single;
  single.Style = BorderLineStyle::Single;
  single.Width = 15;
  TableCellProperties left, merged, restart;
  left.SetPreferredWidth(WidthUnit{WidthUnitType::ModelUnits, 1500});
  restart = left;
  restart.SetVerticalMerging(MergingState::Restart);
  merged = left;
  merged.SetVerticalMerging(MergingState::Continue);
  TableCellProperties right;
  right.SetPreferredWidth(WidthUnit{WidthUnitType::ModelUnits, 3000});
  for (TableCellProperties* p : {&left, &merged, &restart, &right})
    p->SetTopBorder(single), p->SetBottomBorder(single), p->SetLeftBorder(single), p->SetRightBorder(single);
  for (int r = 0; r < 2; ++r) {
    TableRow& row = table.AddRow();
    TableCell& a = row.AddCell();
    a.SetProperties(r == 0 ? restart : merged);
    story.InitializeTableCell(a, r * 2, r * 2);
    TableCell& b = row.AddCell();
    b.SetProperties(right);
    story.InitializeTableCell(b, r * 2 + 1, r * 2 + 1);
  }
  DocumentLayout layout(model);
  layout.LayoutAll();
  const LayoutPage& page = layout.Page(0);
  std::map<QString, QRectF> boxes;
  for (const PageItem* line : Lines(page)) boxes[LineText(*line)] = line->rect;
  ASSERT_TRUE(boxes.count("a") && boxes.count("b") && boxes.count("d") && boxes.count("after"));
  EXPECT_EQ(boxes.count("c"), 0u);  // a merged cell's own text is not shown
  const double left0 = 1800 / 15.0, column = 1500 / 15.0, margin = 108 / 15.0;
  EXPECT_NEAR(boxes["a"].left(), left0 + margin, 0.5);
  EXPECT_NEAR(boxes["b"].left(), left0 + column + margin, 0.5);
  EXPECT_GT(boxes["d"].top(), boxes["b"].top());
  EXPECT_GT(boxes["after"].top(), boxes["d"].top());
  // The merged pair draws no rule between its rows in the first column.
  int rulesBetween = 0, rulesRight = 0;
  for (const PageItem& item : page.items) {
    if (item.kind != PageItem::Kind::Rule || std::abs(item.rule.y1() - item.rule.y2()) > 0.01) continue;
    if (std::abs(item.rule.y1() - boxes["d"].top()) > 1) continue;
    ++(item.rule.x1() < left0 + column - 1 ? rulesBetween : rulesRight);
  }
  EXPECT_EQ(rulesBetween, 0);
  EXPECT_GT(rulesRight, 0);
}

TEST(DocumentLayout, CaretAndHitTestAgree) {
  DocumentModel model;
  AddParagraphs(model, 3, u"Some words here");
  DocumentLayout layout(model);
  for (int32_t position : {0, 3, 10, 15, 16, 20, 47}) {
    SCOPED_TRACE(position);
    const auto caret = layout.CaretAt(position);
    ASSERT_TRUE(caret);
    EXPECT_EQ(layout.PositionAt(caret->page, caret->rect.center()), position);
  }
  EXPECT_FALSE(layout.CaretAt(1000));
}

TEST(DocumentLayout, HostileSizesStayOnThePage) {
  DocumentModel model;
  AddParagraphs(model, 5, std::u16string(300, u'x'));
  Section& section = model.Sections[0];
  section.Page.Width = -5;
  section.Page.Height = 2000000000;
  section.Margins.Left = 2000000000;
  section.Margins.Right = -2000000000;
  section.Margins.Top = std::numeric_limits<int32_t>::min();
  ParagraphProperties wild;
  wild.SetLeftIndent(-2000000000);
  wild.SetFirstLineIndentType(FirstLineIndentType::Hanging);
  wild.SetFirstLineIndent(2000000000);
  wild.SetLineSpacingType(LineSpacingType::Multiple);
  wild.SetLineSpacing(std::numeric_limits<float>::quiet_NaN());
  wild.SetSpacingBefore(2000000000);
  model.MainPieceTable().ParagraphAt(0).ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(wild);
  CharacterProperties huge;
  huge.SetDoubleFontSize(2000000000);
  model.MainPieceTable().RunAt(0).CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(huge);
  Table& table = model.MainPieceTable().CreateTable(nullptr);
  TableCell& cell = table.AddRow().AddCell();
  TableCellProperties span;
  span.SetColumnSpan(2000000000);
  cell.SetProperties(span);
  model.MainPieceTable().InitializeTableCell(cell, 3, 3);
  DocumentLayout layout(model);
  layout.LayoutAll();
  ASSERT_GE(layout.PageCount(), 1);
  for (int p = 0; p < layout.PageCount(); ++p) {
    const LayoutPage& page = layout.Page(p);
    EXPECT_GE(page.size.width(), 48);
    EXPECT_LE(page.size.height(), 63360 / 15.0 + 0.1);
    QImage image(64, 64, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.scale(0.05, 0.05);
    PaintPage(painter, page);
  }
}

namespace {

std::vector<const PageItem*> OtherLines(const LayoutPage& page) {
  std::vector<const PageItem*> lines;
  for (const PageItem& item : page.items)
    if (item.kind == PageItem::Kind::Line && !item.mainStory) lines.push_back(&item);
  return lines;
}

// A note whose text is its own reference mark and text.
int32_t AddNote(DocumentModel& model, bool foot, const std::u16string& text) {
  const int32_t index = foot ? model.AddFootNote() : model.AddEndNote();
  PieceTable& story = *(foot ? model.FootNotes : model.EndNotes)[size_t(index)].Content;
  story.InsertObjectRun(foot ? RunKind::FootNote : RunKind::EndNote, -1, 0, 0);
  story.AppendText(text, 0, 0);
  return index;
}

}  // namespace

// Notes are numbered by their references in the text, so notes nothing
// refers to (the separators a DOCX keeps as notes) take no number; the
// footnotes' texts stand at the foot of the page that refers to them, the
// endnotes' after the text.
TEST(DocumentLayout, NotesTakeTheNumbersOfTheirReferencesAndShowTheirTexts) {
  DocumentModel model;
  AddNote(model, true, u"separator");
  AddNote(model, true, u"continuation");
  const int32_t first = AddNote(model, true, u" First note");
  const int32_t second = AddNote(model, true, u" Second note");
  const int32_t end = AddNote(model, false, u" End note");
  PieceTable& story = model.MainPieceTable();
  story.AppendText(u"Text", 0, 0);
  story.InsertObjectRun(RunKind::FootNote, first, 0, 0);
  story.AppendText(u" more", 0, 0);
  story.InsertObjectRun(RunKind::FootNote, second, 0, 0);
  story.InsertObjectRun(RunKind::EndNote, end, 0, 0);
  story.InsertParagraph(0, 0);
  story.AppendText(u"Last", 0, 0);
  DocumentLayout layout(model);
  layout.LayoutAll();
  ASSERT_EQ(layout.PageCount(), 1);
  const LayoutPage& page = layout.Page(0);
  const auto lines = Lines(page);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(LineText(*lines[0]), "Text1 more2i");
  std::map<QString, QRectF> notes;
  for (const PageItem* line : OtherLines(page)) notes[LineText(*line)] = line->rect;
  ASSERT_EQ(notes.size(), 3u);
  ASSERT_TRUE(notes.count("1 First note") && notes.count("2 Second note") && notes.count("i End note"));
  const double textBottom = page.size.height() - 1440 / 15.0;
  EXPECT_NEAR(notes["2 Second note"].bottom(), textBottom, 0.5);
  EXPECT_LT(notes["1 First note"].top(), notes["2 Second note"].top());
  EXPECT_GT(notes["i End note"].top(), lines[1]->rect.bottom());
  EXPECT_LT(notes["i End note"].bottom(), notes["1 First note"].top());

  // A note referred to from a table cell shows its text too.
  story.InsertParagraph(0, 0);
  story.AppendText(u"cell", 0, 0);
  story.InsertObjectRun(RunKind::FootNote, AddNote(model, true, u" Cell note"), 0, 0);
  story.InsertParagraph(0, 0);
  Table& table = story.CreateTable(nullptr);
  story.InitializeTableCell(table.AddRow().AddCell(), 2, 2);
  DocumentLayout withTable(model);
  withTable.LayoutAll();
  bool cellNote = false;
  for (const PageItem* line : OtherLines(withTable.Page(0))) cellNote |= LineText(*line) == "3 Cell note";
  EXPECT_TRUE(cellNote);
}

// Text in the Symbol and Wingdings fonts, as the byte or in the private area
// at F000 + byte, shows the Unicode character of that glyph; so do the
// bullets of a list whose level uses those fonts.
TEST(DocumentLayout, SymbolFontCharactersShowAsUnicode) {
  struct Case { const char16_t* font; std::u16string text; const char16_t* shown; };
  const Case cases[] = {
      {u"Symbol", u"\uF0B7", u"\u2022"},    {u"Symbol", u"a\u00B7", u"\u03B1\u2022"},
      {u"SYMBOL", u"\uF0A7", u"\u2663"},    {u"Wingdings", u"\uF0A7", u"\u25AA"},
      {u"Wingdings", u"\u00D8", u"\u27A2"}, {u"Wingdings", u"\uF0FC", u"\u2713"},
      {u"Arial", u"\uF0B7", u"\u2022"},     {u"Arial", u"\uF0A7", u"\u25AA"},
      {u"Arial", u"a\u00B7", u"a\u00B7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.font + std::u16string(u" ") + c.text).toStdString());
    DocumentModel model;
    CharacterProperties props;
    props.SetFontName(c.font);
    model.MainPieceTable().AppendText(c.text, model.CharacterPropertiesCache.Intern(props), 0);
    DocumentLayout layout(model);
    layout.LayoutAll();
    const auto lines = Lines(layout.Page(0));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(LineText(*lines[0]), QString::fromStdU16String(c.shown));
  }
  // The bullet's tab ends at the level's indent, counted from the margin.
  DocumentModel model;
  AddParagraphs(model, 1, u"item");
  const int32_t list = model.InsertDefaultBulletNumberingList();
  model.MainPieceTable().AddNumberingListToParagraph(0, list, 0);
  const ParagraphProperties& level =
      model.ParagraphPropertiesCache[model.GetListLevel(list, 0).ParagraphPropertiesIndex];
  ASSERT_GT(level.LeftIndent, 0);
  DocumentLayout layout(model);
  layout.LayoutAll();
  const PageItem& line = *Lines(layout.Page(0)).front();
  EXPECT_EQ(LineText(line), QString::fromUtf16(u"\u2022\titem"));
  const double textX = line.offset.x() + line.text->layout.lineAt(line.line).cursorToX(2);
  EXPECT_NEAR(textX, (1800 + level.LeftIndent) / 15.0, 0.5);
}

// A WMF or EMF picture is drawn by the metafile renderer at its box's size,
// standing on the baseline of its line after the text before it.
TEST(DocumentLayout, MetafilePicturesAreDrawn) {
  for (const char* file : {"office.wmf", "office.emf"}) {
    SCOPED_TRACE(file);
    QFile in(QString(KTV_TEST_DATA) + "/metafile/" + file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    DocumentModel model;
    OfficeImage image;
    image.RawFormat = QByteArray(file).endsWith("wmf") ? OfficeImageFormat::Wmf : OfficeImageFormat::Emf;
    image.Bytes.assign(bytes.begin(), bytes.end());
    InlinePicture picture;
    picture.ImageIndex = model.Images.AddImage(std::move(image));
    picture.OriginalSize = Size32{376 * 15, 176 * 15};
    model.InlinePictures.push_back(picture);
    model.MainPieceTable().AppendText(u"Text ", 0, 0);
    model.MainPieceTable().InsertObjectRun(RunKind::InlinePicture, 0, 0, 0);
    DocumentLayout layout(model);
    layout.LayoutAll();
    const PageItem* shown = nullptr;
    for (const PageItem& item : layout.Page(0).items)
      if (item.kind == PageItem::Kind::Picture) shown = &item;
    ASSERT_NE(shown, nullptr);
    EXPECT_NEAR(shown->rect.width(), 376, 0.5);
    const auto lines = Lines(layout.Page(0));
    ASSERT_EQ(lines.size(), 1u);
    const QTextLine line = lines[0]->text->layout.lineAt(lines[0]->line);
    EXPECT_NEAR(shown->rect.left(), lines[0]->offset.x() + line.cursorToX(5), 0.5);
    EXPECT_GT(shown->rect.left(), 1800 / 15.0 + 10);
    EXPECT_NEAR(shown->rect.bottom(), lines[0]->offset.y() + line.y() + line.ascent(), 0.5);
    EXPECT_NEAR(shown->rect.top(), 1440 / 15.0, 0.5);
    ASSERT_FALSE(shown->image.isNull());
    // The red square on the left, the blue ellipse on the right.
    const double sx = shown->image.width() / 376.0, sy = shown->image.height() / 176.0;
    EXPECT_GT(shown->image.pixelColor(int(88 * sx), int(88 * sy)).red(), 200);
    EXPECT_GT(shown->image.pixelColor(int(290 * sx), int(88 * sy)).blue(), 200);
  }
}

// A section of two columns fills the left one down the page, then the right
// one; followed on its page by a continuous section, its columns are
// balanced and the next text starts below them.
TEST(DocumentLayout, SectionColumnsFillInTurnAndBalanceBeforeAContinuousSection) {
  for (bool continuous : {false, true}) {
    SCOPED_TRACE(continuous ? "balanced" : "filled");
    DocumentModel model;
    AddParagraphs(model, continuous ? 21 : 90, u"Column text");
    model.MainPieceTable().InsertSection(0, 0);
    AddParagraphs(model, 1, u"After");
    Section& columns = model.Sections[0];
    columns.Columns.ColumnCount = 2;
    columns.Columns.Space = 720;
    columns.Columns.DrawVerticalSeparator = true;
    if (continuous) model.Sections[1].GeneralSettings.StartType = SectionStartType::Continuous;
    DocumentLayout layout(model);
    layout.LayoutAll();
    const LayoutPage& page = layout.Page(0);
    const double left = 1800 / 15.0, width = (12240 - 3600 - 720) / 2 / 15.0;
    std::vector<const PageItem*> first, second;
    const PageItem* after = nullptr;
    for (const PageItem* line : Lines(page)) {
      if (LineText(*line) == "After") after = line;
      else (line->rect.left() < left + width ? first : second).push_back(line);
    }
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NEAR(second.front()->rect.left(), left + width + 720 / 15.0, 0.5);
    EXPECT_NEAR(second.front()->rect.top(), first.front()->rect.top(), 0.5);
    EXPECT_LE(first.front()->rect.width(), width + 0.5);
    bool separator = false;
    for (const PageItem& item : page.items)
      separator |= item.kind == PageItem::Kind::Rule && std::abs(item.rule.x1() - (left + width + 360 / 15.0)) < 0.5;
    EXPECT_TRUE(separator);
    if (continuous) {
      EXPECT_EQ(layout.PageCount(), 1);
      EXPECT_LE(std::abs(int(first.size()) - int(second.size())), 1);
      ASSERT_NE(after, nullptr);
      EXPECT_GE(after->rect.top(), std::max(first.back()->rect.bottom(), second.back()->rect.bottom()) - 0.5);
      EXPECT_NEAR(after->rect.left(), left, 0.5);
    } else {
      EXPECT_GT(layout.PageCount(), 1);
      EXPECT_EQ(after, nullptr);
      EXPECT_GT(first.back()->rect.bottom(), page.size.height() - 1440 / 15.0 - 40);
    }
  }
}

// Columns are balanced where a continuous section ends them, on the last
// page of their section only; those of the document's last section, or of
// one a section on a new page follows, fill the column in turn.
TEST(DocumentLayout, ColumnsBalanceOnlyOnTheLastPageBeforeAContinuousSection) {
  enum class After { Nothing, Continuous, NewPage };
  struct Case {
    const char* name;
    int paragraphs;
    After after;
    int pages;
    bool balanced;
  } cases[] = {
      {"over two pages", 150, After::Continuous, 2, true},
      {"last section", 21, After::Nothing, 1, false},
      {"new page after", 21, After::NewPage, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentModel model;
    AddParagraphs(model, c.paragraphs, u"Column text");
    if (c.after != After::Nothing) {
      model.MainPieceTable().InsertSection(0, 0);
      AddParagraphs(model, 1, u"After");
      if (c.after == After::Continuous) model.Sections[1].GeneralSettings.StartType = SectionStartType::Continuous;
    }
    model.Sections[0].Columns.ColumnCount = 2;
    model.Sections[0].Columns.Space = 720;
    DocumentLayout layout(model);
    layout.LayoutAll();
    ASSERT_EQ(layout.PageCount(), c.pages);
    const double left = 1800 / 15.0, width = (12240 - 3600 - 720) / 2 / 15.0, bottom = (15840 - 1440) / 15.0;
    for (int p = 0; p < layout.PageCount(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      std::vector<const PageItem*> first, second;
      const PageItem* after = nullptr;
      for (const PageItem* line : Lines(layout.Page(p))) {
        if (LineText(*line) == "After") after = line;
        else (line->rect.left() < left + width ? first : second).push_back(line);
      }
      if (first.empty()) continue;
      const bool lastPage = p + 1 == layout.PageCount();
      if (c.balanced && lastPage) {
        EXPECT_LE(std::abs(int(first.size()) - int(second.size())), 1);
        ASSERT_NE(after, nullptr);
        EXPECT_GE(after->rect.top(), std::max(first.back()->rect.bottom(), second.back()->rect.bottom()) - 0.5);
      } else if (c.balanced) {
        EXPECT_GT(first.back()->rect.bottom(), bottom - 40);
        EXPECT_GT(second.back()->rect.bottom(), bottom - 40);
      } else {
        EXPECT_TRUE(second.empty());
        EXPECT_EQ(first.size(), size_t(c.paragraphs));
      }
    }
  }
}

// A text box shows its fill, outline and text at its offset from the anchor
// paragraph; a picture placed from the page stands there whatever the
// paragraph's place.
TEST(DocumentLayout, TextBoxesAndFloatingPicturesStandWhereTheirPositionSays) {
  DocumentModel model;
  AddParagraphs(model, 3, u"Anchor");
  FloatingObject box;
  box.IsTextBox = true;
  box.Properties.SetOffset(Point32{1500, 300});
  box.Properties.SetActualSize(Size32{3000, 900});
  box.Shape.SetFillColor(0x729FCF);
  box.Shape.SetOutlineColor(0x3465A4);
  box.TextBoxContent = model.CreatePieceTable(PieceTableKind::TextBox);
  box.TextBoxContent->AppendText(u"Boxed", 0, 0);
  model.FloatingObjects.push_back(std::move(box));
  FloatingObject picture;
  picture.ImageIndex = 0;
  picture.Properties.SetHorizontalPositionType(ShapeHorizontalPositionType::Page);
  picture.Properties.SetVerticalPositionType(ShapeVerticalPositionType::Page);
  picture.Properties.SetOffset(Point32{150, 7500});
  picture.Properties.SetActualSize(Size32{600, 600});
  model.FloatingObjects.push_back(std::move(picture));
  OfficeImage image;
  image.RawFormat = OfficeImageFormat::Png;
  image.Bytes = {1, 2, 3};
  model.Images.AddImage(std::move(image));
  PieceTable& story = model.MainPieceTable();
  story.InsertObjectRun(RunKind::FloatingObjectAnchor, 0, 0, 0);
  story.InsertObjectRun(RunKind::FloatingObjectAnchor, 1, 0, 0);
  DocumentLayout layout(model);
  layout.LayoutAll();
  const LayoutPage& page = layout.Page(0);
  const auto lines = Lines(page);
  ASSERT_EQ(lines.size(), 3u);
  const QRectF anchor = lines.back()->rect;
  const auto boxed = OtherLines(page);
  ASSERT_EQ(boxed.size(), 1u);
  EXPECT_EQ(LineText(*boxed[0]), "Boxed");
  EXPECT_NEAR(boxed[0]->rect.left(), 1800 / 15.0 + 100 + 144 / 15.0, 0.5);
  EXPECT_NEAR(boxed[0]->rect.top(), anchor.top() + 20 + 72 / 15.0, 0.5);
  int fills = 0, edges = 0;
  const PageItem* shown = nullptr;
  for (const PageItem& item : page.items) {
    if (item.kind == PageItem::Kind::Fill && item.rect.width() > 199 && item.rect.width() < 201) ++fills;
    if (item.kind == PageItem::Kind::Rule) ++edges;
    if (item.kind == PageItem::Kind::Picture) shown = &item;
  }
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(edges, 4);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->rect, QRectF(10, 500, 40, 40));
}

namespace {

// A paragraph of words that starts with a 100 x 100 pixel floating picture;
// its properties, to set how text wraps round it.
FloatingObjectProperties& AddWrappedPicture(DocumentModel& model, int wordCount) {
  FloatingObject picture;
  picture.ImageIndex = 0;
  picture.Properties.SetActualSize(Size32{1500, 1500});
  model.FloatingObjects.push_back(std::move(picture));
  OfficeImage image;
  image.Bytes = {1, 2, 3};
  model.Images.AddImage(std::move(image));
  PieceTable& story = model.MainPieceTable();
  story.InsertObjectRun(RunKind::FloatingObjectAnchor, 0, 0, 0);
  std::u16string words;
  for (int i = 0; i < wordCount; ++i) words += u"word ";
  story.AppendText(words, 0, 0);
  return model.FloatingObjects.back().Properties;
}

}  // namespace

// Text wraps round a floating picture: beside it (square) while the lines
// meet it, then at the margin again; below it (top and bottom).
TEST(DocumentLayout, TextWrapsRoundFloatingPictures) {
  for (FloatingObjectTextWrapType wrap : {FloatingObjectTextWrapType::Square, FloatingObjectTextWrapType::TopAndBottom}) {
    const bool square = wrap == FloatingObjectTextWrapType::Square;
    SCOPED_TRACE(square ? "square" : "top and bottom");
    DocumentModel model;
    FloatingObjectProperties& p = AddWrappedPicture(model, 120);
    p.SetRightDistance(150);
    p.SetTextWrapType(wrap);
    DocumentLayout layout(model);
    layout.LayoutAll();
    const auto lines = Lines(layout.Page(0));
    ASSERT_GT(lines.size(), 6u);
    const double margin = 1800 / 15.0, top = 1440 / 15.0;
    if (!square) {
      EXPECT_GE(lines.front()->rect.top(), top + 100 - 0.5);
    }
    for (const PageItem* line : lines) {
      const bool beside = line->rect.top() < top + 100;
      EXPECT_NEAR(line->rect.left(), beside ? margin + 110 : margin, 0.5) << line->rect.top();
      if (beside) {
        EXPECT_LE(line->rect.right(), 12240 / 15.0 - margin + 0.5);
      }
    }
    EXPECT_EQ(lines.front()->rect.top() < top + 100, square);
  }
}

// A square-wrapped picture in mid-column, starting below the paragraph's
// first line: that line runs across; beside the picture the lines take the
// sides its wrap side allows (both: two parts at the same height).
TEST(DocumentLayout, SquareWrappingUsesTheSidesTheWrapSideAllows) {
  using S = FloatingObjectTextWrapSide;
  struct Case {
    const char* name;
    S side;
    bool left, right;
  } cases[] = {
      {"both", S::Both, true, true},
      {"left", S::Left, true, false},
      {"right", S::Right, false, true},
      {"largest", S::Largest, false, true},  // 276 pixels right of it, 200 left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentModel model;
    FloatingObjectProperties& p = AddWrappedPicture(model, 200);
    p.SetOffset(Point32{3000, 450});  // 200 x 30 pixels from the paragraph
    p.SetTextWrapType(FloatingObjectTextWrapType::Square);
    p.SetTextWrapSide(c.side);
    DocumentLayout layout(model);
    layout.LayoutAll();
    const auto lines = Lines(layout.Page(0));
    ASSERT_GT(lines.size(), 8u);
    const double margin = 1800 / 15.0, top = 1440 / 15.0, boxLeft = margin + 200, boxRight = margin + 300;
    const double boxTop = top + 30, boxBottom = top + 130, columnRight = 12240 / 15.0 - margin;
    ASSERT_LT(lines.front()->rect.bottom(), boxTop + 1);
    EXPECT_NEAR(lines.front()->rect.left(), margin, 0.5);
    EXPECT_GT(lines.front()->rect.right(), boxRight);
    std::map<double, int> leftParts, rightParts;
    for (const PageItem* line : lines) {
      const QRectF r = line->rect;
      const bool beside = r.bottom() > boxTop + 1 && r.top() < boxBottom - 1;
      if (!beside) {
        EXPECT_NEAR(r.left(), margin, 0.5) << r.top();
        continue;
      }
      EXPECT_TRUE(r.right() <= boxLeft + 0.5 || r.left() >= boxRight - 0.5) << r.left() << " " << r.right();
      EXPECT_LE(r.right(), columnRight + 0.5);
      ++(r.left() < boxLeft ? leftParts : rightParts)[r.top()];
    }
    EXPECT_EQ(!leftParts.empty(), c.left);
    EXPECT_EQ(!rightParts.empty(), c.right);
    if (c.left && c.right) {
      EXPECT_EQ(leftParts.size(), rightParts.size());
      for (const auto& [y, count] : leftParts) EXPECT_EQ(rightParts.count(y), 1u) << y;
    }
    EXPECT_GE(leftParts.size() + rightParts.size(), 4u);
  }
}

namespace {

// An RTF document whose footnote numbers restart on every page: paragraphs
// of numbered words with a reference every few words, each note "Note k.";
// a table with a referring cell in every row; a section of two columns,
// balanced on its last page before a continuous section.
std::string PerPageNotesRtf() {
  std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\\paperw12240\\paperh15840"
      "\\margl1440\\margr1440\\margt1440\\margb1440\\ftnbj\\ftnrstpg\n";
  int word = 0, note = 0;
  auto words = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "w" + std::to_string(++word) + " ";
    return text;
  };
  auto ref = [&] {
    return "{\\super\\chftn}{\\footnote\\pard\\plain\\f0\\fs16{\\super\\chftn} Note " + std::to_string(++note) + ".} ";
  };
  for (int p = 0; p < 14; ++p) {
    rtf += "\\pard\\plain\\f0\\fs22 ";
    for (int r = 0; r < 3; ++r) {
      rtf += words(17);
      rtf += ref();
    }
    rtf += words(5) + "\\par\n";
  }
  for (int row = 0; row < 30; ++row) {
    rtf += "\\trowd\\cellx4680\\cellx9360\\pard\\plain\\intbl\\f0\\fs22 ";
    rtf += words(2);
    if (row % 2 == 0) rtf += ref();
    rtf += "\\cell " + words(2);
    if (row % 2) rtf += ref();
    rtf += "\\cell\\row\n";
  }
  rtf += "\\pard\\plain\\f0\\fs22 " + words(3) + "\\par\\sect\\sectd\\sbkpage\\cols2\\colsx720\\sftnrstpg\n";
  for (int p = 0; p < 32; ++p) {
    rtf += "\\pard\\plain\\f0\\fs22 " + words(14);
    rtf += ref();
    rtf += words(4) + "\\par\n";
  }
  return rtf + "\\sect\\sectd\\sbknone\\sftnrstpg\\pard\\plain\\f0\\fs22 " + words(3) + "\\par}";
}

// A note reference as the layout shows it: the page, its mark and the
// order of references placed on that page.
struct ShownReference {
  int page = -1;
  QString mark;
  double left = 0;  // of its line
};

}  // namespace

// With numbering restarting on every page, a reference's number is its rank
// among the references of the page its line is placed on: also where a
// paragraph goes on over a page, a row moves to the next page, in cells and
// in columns; each note's text at that page's foot shows the same number.
// Laying lines out again for the changed marks loses no text and overlaps
// nothing.
TEST(DocumentLayout, FootnoteNumbersRestartOnEveryPage) {
  const rtf_test::Loaded loaded = rtf_test::Load(PerPageNotesRtf());
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& model = *loaded.model;
  ASSERT_EQ(model.Sections.size(), 3u);
  ASSERT_EQ(model.Sections[0].FootNote.NumberingRestartType, LineNumberingRestart::NewPage);
  ASSERT_EQ(model.Sections[1].FootNote.NumberingRestartType, LineNumberingRestart::NewPage);
  std::vector<int32_t> refPositions;  // in the order of the text, so of "Note k."
  for (const richedit::Run& run : model.MainPieceTable().Runs())
    if (run.Kind == RunKind::FootNote) refPositions.push_back(run.Start);
  ASSERT_EQ(refPositions.size(), 14u * 3 + 30 + 32);

  DocumentLayout layout(model);
  layout.LayoutAll();
  ASSERT_GE(layout.PageCount(), 4);
  std::vector<ShownReference> shown(refPositions.size());
  std::vector<QString> words;
  for (int p = 0; p < layout.PageCount(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const LayoutPage& page = layout.Page(p);
    const auto lines = Lines(page);
    int rank = 0;
    double textBottom = 0;
    for (const PageItem* line : lines) {
      const TextBlock& block = *line->text;
      const QTextLine textLine = block.layout.lineAt(line->line);
      const int from = textLine.textStart(), to = from + textLine.textLength();
      for (size_t r = 0; r < refPositions.size(); ++r) {
        const int at = block.LayoutIndexOf(refPositions[r]);
        if (at < from || at >= to || block.positions[size_t(at)] != refPositions[r]) continue;
        EXPECT_EQ(shown[r].page, -1) << "reference " << r + 1 << " shown twice";
        QString mark;
        for (int i = at; i < to && block.positions[size_t(i)] == refPositions[r]; ++i) mark += block.layout.text()[i];
        shown[r] = {p, mark, line->rect.left()};
        EXPECT_EQ(mark, QString::number(++rank)) << "reference " << r + 1;
      }
      for (const QString& word : LineText(*line).split(' ', Qt::SkipEmptyParts))
        if (word.startsWith('w')) words.push_back(word);
      EXPECT_LE(textLine.naturalTextWidth(), textLine.width() + 0.5);
      for (const PageItem* other : lines)
        if (other != line && other->rect.left() < line->rect.right() - 0.5 && other->rect.right() > line->rect.left() + 0.5) {
          EXPECT_FALSE(other->rect.top() < line->rect.bottom() - 0.5 && other->rect.bottom() > line->rect.top() + 0.5)
              << LineText(*line).toStdString() << " | " << LineText(*other).toStdString();
        }
      textBottom = std::max(textBottom, line->rect.bottom());
    }
    std::map<QString, double> notes;  // text, left
    double notesTop = page.size.height();
    for (const PageItem* line : OtherLines(page)) {
      notes[LineText(*line).trimmed()] = line->rect.left();
      notesTop = std::min(notesTop, line->rect.top());
    }
    std::set<QString> wanted, found;
    for (size_t r = 0; r < shown.size(); ++r) {
      if (shown[r].page != p) continue;
      const QString text = shown[r].mark + " Note " + QString::number(r + 1) + ".";
      wanted.insert(text);
      // In the columns, a note stands under the column of its reference.
      if (r >= 72 && notes.count(text)) {
        EXPECT_NEAR(notes[text], shown[r].left, 0.5) << text.toStdString();
      }
    }
    for (const auto& note : notes) found.insert(note.first);
    EXPECT_EQ(found, wanted);
    EXPECT_LE(textBottom, notesTop + 0.5);
  }
  for (size_t r = 0; r < shown.size(); ++r) EXPECT_NE(shown[r].page, -1) << "reference " << r + 1 << " not shown";
  for (size_t w = 0; w < words.size(); ++w) {
    if (words[w] != "w" + QString::number(w + 1)) {
      QStringList near;
      for (size_t k = w > 12 ? w - 12 : 0; k < std::min(words.size(), w + 12); ++k) near << words[k];
      FAIL() << near.join(' ').toStdString();
    }
  }
  EXPECT_EQ(words.size(), size_t(14 * 56 + 30 * 4 + 3 + 32 * 18 + 3));

  // What the document holds meets each case: a paragraph with references on
  // two pages, a table row moved to the next page, two-digit marks, and
  // references in both columns of each page of the columns, balanced on
  // the last.
  bool split = false, twoDigits = false;
  for (size_t p = 0; p < 14; ++p) split |= shown[p * 3].page != shown[p * 3 + 2].page;
  for (const ShownReference& s : shown) twoDigits |= s.mark.size() == 2;
  EXPECT_TRUE(split);
  EXPECT_TRUE(twoDigits);
  EXPECT_NE(shown[42].page, shown[71].page);
  std::map<int, std::set<double>> columnsWithReferences;
  for (size_t r = 72; r < shown.size(); ++r) columnsWithReferences[shown[r].page].insert(shown[r].left);
  ASSERT_EQ(columnsWithReferences.size(), 2u);
  EXPECT_EQ(columnsWithReferences.begin()->second.size(), 2u);
  EXPECT_EQ(columnsWithReferences.rbegin()->second.size(), 2u);
  EXPECT_EQ(columnsWithReferences.rbegin()->first + 1, layout.PageCount());  // balanced, the last text below
}
