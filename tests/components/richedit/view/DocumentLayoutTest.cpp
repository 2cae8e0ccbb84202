// The page layout of a document: page size and margins from the sections,
// lines flowing over pages in order, breaks, lists, tables, hit tests, and
// hostile values that stay on the page.
#include "components/richedit/model/DocumentModel.h"
#include "components/richedit/view/DocumentLayout.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <limits>
#include <map>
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
