// Comments, drawings and conditional formats of XLSX worksheets: the
// xlsxwriter fixture objs.xlsx (checked against openpyxl's reading of it)
// and hand-built parts, one table per reader.
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/xlsx/XlsxComments.h"
#include "formats/spreadsheet/xlsx/XlsxCommentsWriter.h"
#include "formats/spreadsheet/xlsx/XlsxConditionalWriter.h"
#include "formats/spreadsheet/xlsx/XlsxDrawingWriter.h"
#include "formats/spreadsheet/paint/ContainerPainter.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Stream.h"
#include "formats/containers/zip/ZipPackage.h"
#include "support/ExternalTools.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>

#include <map>

namespace {

using Kind = TdxSpreadSheetConditionalFormattingRuleKind;
using ContainerKind = TdxSpreadSheetContainerKind;
using AnchorType = TdxSpreadSheetContainerAnchorType;
using Parts = std::map<std::string, std::string>;

const std::string kData = std::string(KTV_TEST_DATA) + "/xlsx/";
// The common start of the relationship types. RelsPart appends the short name, such as "image" or
// "comments".
const char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// Each triple is id, short type and target. The values go into the XML unescaped, so callers must
// pass text without quotes, ampersands or angle brackets.
std::string RelsPart(const std::vector<std::array<std::string, 3>>& rels) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target] : rels)
    out += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"/>";
  return out + "</Relationships>";
}

// A one-sheet workbook: the sheet's XML after sheetData, its relationships
// and any other parts.
Parts Sheet(const std::string& afterData, const std::vector<std::array<std::string, 3>>& sheetRels = {}, const Parts& extra = {},
            const std::string& styles = "") {
  // The map goes from part name to content and becomes the ZIP package in the fixture's Load.
  // Being a plain map, it can be altered by a test before loading.
  Parts p;
  p["_rels/.rels"] = RelsPart({{"rId1", "officeDocument", "xl/workbook.xml"}});
  // Targets are relative to the folder of the part that owns the relationships, so this one
  // resolves to xl/worksheets/sheet1.xml.
  std::vector<std::array<std::string, 3>> bookRels = {{"rId1", "worksheet", "worksheets/sheet1.xml"}};
  // The styles part and its relationship are added together or not at all, so a test without
  // styles gets a package that does not mention them.
  if (!styles.empty()) {
    bookRels.push_back({"rS", "styles", "styles.xml"});
    p["xl/styles.xml"] = "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + styles + "</styleSheet>";
  }
  p["xl/_rels/workbook.xml.rels"] = RelsPart(bookRels);
  p["xl/workbook.xml"] = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                         "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  // The r, x14 and xm prefixes are declared on the root so that the fragments tests pass in can
  // use them without declaring them again. The fragment lands after sheetData, where conditional
  // formats, drawings and extension lists belong in a worksheet.
  p["xl/worksheets/sheet1.xml"] =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
      "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>" + afterData + "</worksheet>";
  if (!sheetRels.empty()) p["xl/worksheets/_rels/sheet1.xml.rels"] = RelsPart(sheetRels);
  // The extra parts go in last, so one with the name of a standard part replaces it.
  for (const auto& [name, text] : extra) p[name] = text;
  return p;
}

// Tests describe a package as Parts, Load turns it into a ZIP in memory and reads it into the
// shared book, and the small helpers turn results into text that can be compared and printed.
class XlsxObjects : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSpreadSheetFormats(); }
  void Load(const Parts& parts) {
    TMemoryStream stream;
    {
      // The inner block ends the ZIP writer's life before the stream is read again. Close has to
      // come after the last file, because a ZIP archive's directory stands at its end.
      TdxZIPStreamWriter zip(stream);
      // The size is passed explicitly, so binary parts such as pictures may contain zero bytes.
      for (const auto& [name, text] : parts) zip.AddFile(name, text.data(), int64_t(text.size()));
      zip.Close();
    }
    // Writing leaves the position at the end of the stream, so it is set back for the reader.
    stream.SetPosition(0);
    TdxSpreadSheetFiler::LoadFromStream(book, stream);
  }
  const TdxSpreadSheetTableView& S() { return book.Sheet(0); }
  // One warning per line. Tests search this text for an expected message or print it when a count
  // is wrong.
  std::string Warnings() {
    std::string out;
    for (const auto& w : book.Warnings) out += U8(w.Text) + "\n";
    return out;
  }
  std::string Formula(const std::shared_ptr<const TdxSpreadSheetFormula>& f, int row = 0, int column = 0) {
    return f ? U8(FormulaAsText(*f, row, column)) : "<none>";
  }
  TdxSpreadSheet book;
};

// --- the xlsxwriter fixture -----------------------------------------------------------

TEST_F(XlsxObjects, ObjsFixtureHoldsItsCommentPicturesTextBoxAndRules) {
  TdxSpreadSheetFiler::LoadFromFile(book, kData + "objs.xlsx");
  const auto& sheet = S();
  // The containers are sorted by kind first, so the checks below do not depend on how comments,
  // pictures and text boxes are mixed in the sheet's list.
  std::vector<const TdxSpreadSheetContainer*> comments, pictures, boxes;
  for (const auto& c : sheet.Containers()) {
    if (c.Kind == ContainerKind::Comment) comments.push_back(&c);
    if (c.Kind == ContainerKind::Picture) pictures.push_back(&c);
    if (c.Kind == ContainerKind::TextBox) boxes.push_back(&c);
  }
  ASSERT_EQ(comments.size(), 1u);
  // Positions are row then column, counted from zero, so {1, 1} is B2.
  EXPECT_EQ(comments[0]->CommentCell, (TdxSpreadSheetCellPosition{1, 1}));
  EXPECT_TRUE(comments[0]->Visible);
  EXPECT_EQ(U8(comments[0]->Author), "Ann");
  ASSERT_TRUE(comments[0]->TextBox.Text);
  EXPECT_EQ(U8(comments[0]->TextBox.Text->Value()), "Check this");
  EXPECT_EQ(comments[0]->TextBox.ContentOffsetLeft, 10);  // o:insetmode="auto"
  // Shape colours are ARGB with the alpha in the top byte, unlike the TColor values of fonts and
  // data bars further down, which have red in the lowest byte.
  EXPECT_EQ(comments[0]->Shape.BrushColor, 0xFFFFFFE1u);
  EXPECT_EQ(comments[0]->AnchorType, AnchorType::catAbsolute);  // MoveWithCells and SizeWithCells

  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0]->AnchorPoint1.Cell, (TdxSpreadSheetCellPosition{1, 3}));
  EXPECT_EQ(pictures[1]->AnchorPoint1.Cell, (TdxSpreadSheetCellPosition{1, 5}));
  ASSERT_TRUE(pictures[0]->Picture.Image);
  // Both pictures must hold the same image handle, so the shared picture is stored once. Equal
  // bytes in two separate handles would not pass.
  EXPECT_EQ(pictures[0]->Picture.Image, pictures[1]->Picture.Image);
  EXPECT_EQ(pictures[0]->Picture.Image->DataFormat(), TdxSpreadSheetImageFormat::PNG);
  EXPECT_TRUE(pictures[0]->AnchorPoint1.FixedToCell);  // editAs="oneCell"
  EXPECT_FALSE(pictures[0]->AnchorPoint2.FixedToCell);
  EXPECT_EQ(sheet.ContainerBounds(*pictures[0]).Width(), 40);
  EXPECT_EQ(sheet.ContainerBounds(*pictures[0]).Height(), 20);
  EXPECT_EQ(U8(pictures[0]->Name), "Picture 1");

  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_TRUE(boxes[0]->TextBox.Text);
  EXPECT_EQ(U8(boxes[0]->TextBox.Text->Value()), "Hello");

  const auto& rules = sheet.ConditionalFormatting();
  ASSERT_EQ(rules.size(), 4u);
  const Kind kinds[] = {Kind::CellIs, Kind::DataBar, Kind::IconSet, Kind::ThreeColorScale};
  // The four rules lie over one area, so the position in the list is what tells them apart, and
  // the checks below rely on these indices.
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(rules[k].Kind, kinds[k]) << k;
    EXPECT_EQ(U8(rules[k].AreasAsText()), "A1:A10") << k;
  }
  EXPECT_EQ(rules[0].Operator, TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator::cicoGreaterThan);
  EXPECT_EQ(Formula(rules[0].Expression1), "=5");
  ASSERT_TRUE(rules[0].Style && rules[0].Style->Font);
  EXPECT_TRUE(rules[0].Style->Font->Style & fsBold);
  // Red in TColor order, where the low byte is red. In the same way 0xC68E63 below is the RGB
  // colour 638EC6.
  EXPECT_EQ(rules[0].Style->Font->Color, TColor(0x0000FF));
  // One data bar with the main form's colour and the extension's border, negative and axis colours.
  const auto& bar = rules[1].DataBarStyle;
  EXPECT_EQ(bar.PositiveBarColor, TColor(0xC68E63));
  EXPECT_EQ(bar.PositiveBarBorderColor, TColor(0xC68E63));
  EXPECT_EQ(bar.NegativeBarColor, TColor(0x0000FF));
  EXPECT_EQ(bar.NegativeBarBorderColor, TColor(0x0000FF));
  EXPECT_EQ(U8(rules[2].PresetName), "3Arrows");
  ASSERT_EQ(rules[2].Stops.size(), 3u);
  EXPECT_EQ(rules[2].Stops[1].Value, 33);
  ASSERT_EQ(rules[3].Stops.size(), 3u);
  EXPECT_EQ(rules[3].Stops[1].ValueType, TdxSpreadSheetConditionalFormattingValueType::cssvtPercentile);
  EXPECT_EQ(rules[3].Stops[0].Color, TColor(0x6B69F8));
  // Comment runs name the tooltip text colour (81), which is no palette entry.
  for (const auto& w : book.Warnings) EXPECT_EQ(U8(w.Text), "The \"81\" color index is invalid");
}

TEST_F(XlsxObjects, ObjsFixtureAgreesWithOpenpyxl) {
  if (!ktv_test::HaveTool("/usr/bin/python3") || ktv_test::RunShell("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  // The script stands between single quotes for the shell, so the Python code may use double
  // quotes but no single ones. The fixture's path follows the closing quote and arrives as
  // sys.argv[1].
  const std::string json = ktv_test::CommandOutput(
      "/usr/bin/python3 -c '\n"
      "import json, sys, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "out = {\"comments\": [], \"rules\": []}\n"
      "for row in ws.iter_rows():\n"
      "  for c in row:\n"
      "    if c.comment: out[\"comments\"].append([c.coordinate, c.comment.author, c.comment.text])\n"
      "for rng, rules in ws.conditional_formatting._cf_rules.items():\n"
      "  for r in rules: out[\"rules\"].append([str(rng.sqref), r.type, r.priority])\n"
      "print(json.dumps(out))' " + kData + "objs.xlsx");
  const QJsonObject theirs = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
  // If the script failed, its output does not parse to an object. The raw text is printed to show
  // what came instead.
  ASSERT_FALSE(theirs.isEmpty()) << json;
  TdxSpreadSheetFiler::LoadFromFile(book, kData + "objs.xlsx");
  // Built in the same shape as the script's output, with cell name, author and text per comment,
  // so the arrays can be compared whole. That makes the order of the comments part of the test.
  QJsonArray comments;
  for (const auto& c : S().Containers())
    if (c.Kind == ContainerKind::Comment)
      comments.append(QJsonArray{QString::fromStdU16String(CellName(c.CommentCell.Row, c.CommentCell.Column)),
                                 QString::fromStdU16String(c.Author), QString::fromStdU16String(c.TextBox.Text->Value())});
  EXPECT_EQ(comments, theirs["comments"].toArray());
  // Indexed by the numeric value of the rule kind, so the entries must follow the order of the
  // enum. "colorScale" appears twice because scales of two and three colours are separate kinds
  // here but one type in the file.
  static const char* const kTypes[] = {"expression", "cellIs", "aboveAverage", "duplicateValues", "uniqueValues",
                                       "top10", "colorScale", "colorScale", "dataBar", "iconSet"};
  QJsonArray rules;
  // The priority is not read from the rule but counted from its place in the list. This fits as
  // long as the list is sorted by priority and the fixture numbers its rules 1, 2, 3 and so on
  // without gaps.
  int priority = 1;
  for (const auto& r : S().ConditionalFormatting())
    rules.append(QJsonArray{QString::fromStdU16String(r.AreasAsText()), kTypes[size_t(r.Kind)], priority++});
  EXPECT_EQ(rules, theirs["rules"].toArray());
}

// --- conditional formats ----------------------------------------------------------------

TEST_F(XlsxObjects, ConditionalFormattingEdgeCases) {
  // A single bold format, which dxfId 0 in the cases refers to. Any higher index is beyond the
  // list.
  const std::string dxfs = "<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs>";
  // Each case carries the XML that follows sheetData and a check that receives the rules read from
  // it. An ASSERT inside a check leaves just that lambda, so the remaining cases still run.
  struct Case {
    const char* name;
    std::string xml;
    std::function<void(const std::vector<TdxSpreadSheetConditionalFormattingRule>&)> check;
  } cases[] = {
      {"priorities 3, 1, 2 are sorted",
       "<conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" priority=\"3\"><formula>3</formula></cfRule>"
       "<cfRule type=\"expression\" priority=\"1\"><formula>1</formula></cfRule>"
       "<cfRule type=\"expression\" priority=\"2\"><formula>2</formula></cfRule></conditionalFormatting>",
       [this](const auto& r) {
         ASSERT_EQ(r.size(), 3u);
         // Each formula equals its rule's priority. The file has them in the order 3, 1, 2, so
         // finding 1, 2, 3 shows the list is sorted by priority and not by place in the file.
         for (int k = 0; k < 3; ++k) EXPECT_EQ(Formula(r[size_t(k)].Expression1), "=" + std::to_string(k + 1));
       }},
      {"sqref with two areas",
       "<conditionalFormatting sqref=\"$A$1:$B$3 D5 bad\"><cfRule type=\"duplicateValues\" priority=\"1\" dxfId=\"0\"/>"
       "</conditionalFormatting>",
       [](const auto& r) {
         ASSERT_EQ(r.size(), 1u);
         // The dollar signs vanish, the piece that is no cell reference is dropped without losing
         // the other two, and the areas are joined with a semicolon.
         EXPECT_EQ(U8(r[0].AreasAsText()), "A1:B3;D5");
         EXPECT_EQ(r[0].Kind, Kind::DuplicateValues);
         ASSERT_TRUE(r[0].Style && r[0].Style->Font);
         EXPECT_TRUE(r[0].Style->Font->Style & fsBold);
       }},
      {"an extension-only icon set, 3Triangles",
       "<extLst><ext uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\"><x14:conditionalFormattings>"
       "<x14:conditionalFormatting><x14:cfRule type=\"iconSet\" priority=\"1\" id=\"{X}\"><x14:iconSet iconSet=\"3Triangles\">"
       "<x14:cfvo type=\"percent\"><xm:f>0</xm:f></x14:cfvo><x14:cfvo type=\"percent\"><xm:f>33</xm:f></x14:cfvo>"
       "<x14:cfvo type=\"percent\" gte=\"0\"><xm:f>67</xm:f></x14:cfvo></x14:iconSet></x14:cfRule>"
       "<xm:sqref>B1:B4</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>",
       [](const auto& r) {
         // No main-form rule has this id, so the rule has to be created from the extension alone,
         // including its area, which stands in an xm:sqref element and not in an attribute.
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].Kind, Kind::IconSet);
         EXPECT_EQ(U8(r[0].PresetName), "3Triangles");
         EXPECT_EQ(U8(r[0].AreasAsText()), "B1:B4");
         ASSERT_EQ(r[0].Stops.size(), 3u);
         EXPECT_EQ(r[0].Stops[2].Value, 67);
         // The attribute gte="0" turns the comparison from "at least 67" into "more than 67".
         EXPECT_FALSE(r[0].Stops[2].GreaterOrEqual);
       }},
      {"num stop A1 is a formula; no iconSet attribute is 3TrafficLights1",
       "<conditionalFormatting sqref=\"C2:C5\"><cfRule type=\"iconSet\" priority=\"1\"><iconSet><cfvo type=\"min\"/>"
       "<cfvo type=\"num\" val=\"A1\"/><cfvo type=\"num\" val=\"2.5\"/></iconSet></cfRule></conditionalFormatting>",
       [this](const auto& r) {
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(U8(r[0].PresetName), "3TrafficLights1");
         // The type says "num", yet "A1" is no number, so the stop becomes a formula. The next
         // one, "2.5", has the same type and stays a plain value.
         EXPECT_EQ(r[0].Stops[1].ValueType, TdxSpreadSheetConditionalFormattingValueType::cssvtFormula);
         // The stop's formula is written out from row 1, column 2, which is C2, the first cell of
         // the rule's area.
         EXPECT_EQ(Formula(r[0].Stops[1].Formula, 1, 2), "=A1");
         EXPECT_EQ(r[0].Stops[2].Value, 2.5);
       }},
      {"stdDev 2 below average",
       "<conditionalFormatting sqref=\"A1\"><cfRule type=\"aboveAverage\" priority=\"1\" aboveAverage=\"0\" stdDev=\"2\"/>"
       "<cfRule type=\"aboveAverage\" priority=\"2\" equalAverage=\"1\"/><cfRule type=\"top10\" priority=\"3\" rank=\"5\" "
       "bottom=\"1\" percent=\"1\"/><cfRule type=\"timePeriod\" priority=\"4\"/></conditionalFormatting>",
       [](const auto& r) {
         using A = TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator;
         // The XML holds four rules and three are expected, because the timePeriod type yields no
         // rule.
         ASSERT_EQ(r.size(), 3u);
         // Two attributes decide the operator together: aboveAverage="0" gives the direction and
         // the presence of stdDev selects the deviation form, whose count goes into Level. The
         // second rule has neither and takes "above" as the default, widened by equalAverage.
         EXPECT_EQ(r[0].AverageOperator, A::abacoBelowAverageOnStandardDeviation);
         EXPECT_EQ(r[0].Level, 2);
         EXPECT_EQ(r[1].AverageOperator, A::abacoAboveOrEqualAverage);
         EXPECT_EQ(r[2].Value, 5);
         EXPECT_EQ(r[2].Direction, TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdBottom);
         EXPECT_EQ(r[2].ValueType, TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtPercent);
       }},
      {"a colour scale of one stop makes no rule; between has two expressions",
       "<conditionalFormatting sqref=\"A1:A3\"><cfRule type=\"colorScale\" priority=\"1\"><colorScale><cfvo type=\"min\"/>"
       "<color rgb=\"FFFF0000\"/></colorScale></cfRule><cfRule type=\"cellIs\" operator=\"BETWEEN\" priority=\"2\" dxfId=\"9\">"
       "<formula>A1</formula><formula>$B$1</formula></cfRule></conditionalFormatting>",
       [this](const auto& r) {
         // The scale with one stop disappears, so the comparison rule moves to index 0. Its
         // operator is written in capitals and must be recognised all the same.
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].Operator, TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator::cicoBetween);
         EXPECT_EQ(Formula(r[0].Expression1), "=A1");
         EXPECT_EQ(Formula(r[0].Expression2), "=$B$1");
         EXPECT_FALSE(r[0].Style);  // dxfId beyond the list
       }},
      {"a data bar without a border in the extension",
       "<conditionalFormatting sqref=\"A1:A3\"><cfRule type=\"dataBar\" priority=\"1\"><dataBar showValue=\"0\"><cfvo type=\"min\"/>"
       "<cfvo type=\"max\"/><color rgb=\"FF00FF00\"/></dataBar><extLst><ext><x14:id>{B}</x14:id></ext></extLst></cfRule>"
       "</conditionalFormatting><extLst><ext><x14:conditionalFormattings><x14:conditionalFormatting>"
       "<x14:cfRule type=\"dataBar\" id=\"{B}\"><x14:dataBar gradient=\"0\" axisPosition=\"middle\" direction=\"rightToLeft\" "
       "negativeBarColorSameAsPositive=\"1\"><x14:cfvo type=\"autoMin\"/><x14:cfvo type=\"autoMax\"/>"
       "<x14:borderColor rgb=\"FF123456\"/><x14:axisColor rgb=\"FF0000FF\"/></x14:dataBar></x14:cfRule><xm:sqref>A1:A3</xm:sqref>"
       "</x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>",
       [](const auto& r) {
         // The main rule and the extension carry the same id {B}, so they must merge into one
         // rule. The fill colour and showValue come from the main form, the axis, direction and
         // fill mode from the extension.
         ASSERT_EQ(r.size(), 1u);
         const auto& s = r[0].DataBarStyle;
         EXPECT_FALSE(r[0].ShowValue);
         EXPECT_EQ(s.PositiveBarColor, TColor(0x00FF00));
         // The extension names a border colour but has no border attribute, so the colour 123456
         // must not reach the rule.
         EXPECT_EQ(s.PositiveBarBorderColor, clNone);
         // A negative bar that takes the positive colour is stored as clDefault and not as a copy
         // of that colour.
         EXPECT_EQ(s.NegativeBarColor, clDefault);
         // The file's FF0000FF is opaque blue in ARGB order, and blue is the high byte of a
         // TColor.
         EXPECT_EQ(s.AxisColor, TColor(0xFF0000));
         EXPECT_EQ(s.AxisPosition, TdxSpreadSheetDataBarAxisPosition::dbapMidpoint);
         EXPECT_EQ(s.Direction, TdxSpreadSheetDataBarDirection::dbdRightToLeft);
         EXPECT_EQ(s.FillMode, TdxSpreadSheetDataBarFillMode::dbfmSolid);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdxSpreadSheet fresh;
    // The book is shared by all cases, so an empty one is assigned first to clear the sheets,
    // rules and warnings of the case before.
    book.Assign(fresh);
    Load(Sheet(c.xml, {}, {}, dxfs));
    c.check(S().ConditionalFormatting());
  }
}

TEST_F(XlsxObjects, AnExtensionIdOfAnotherKindOrUsedTwiceFailsTheLoad) {
  const std::string twice =
      "<conditionalFormatting sqref=\"A1\"><cfRule type=\"dataBar\" priority=\"1\"><dataBar><cfvo type=\"min\"/><cfvo type=\"max\"/>"
      "</dataBar><extLst><ext><x14:id>{A}</x14:id></ext></extLst></cfRule><cfRule type=\"dataBar\" priority=\"2\"><dataBar>"
      "<cfvo type=\"min\"/><cfvo type=\"max\"/></dataBar><extLst><ext><x14:id>{A}</x14:id></ext></extLst></cfRule></conditionalFormatting>";
  // Two data bars of the main form claim the id {A}, so an extension could not be matched to one
  // of them. The load must fail even though no extension follows.
  EXPECT_THROW(Load(Sheet(twice)), std::exception);
  // Here the id is used once in each form, but the main rule is a data bar and the extension an
  // icon set, which cannot be merged.
  const std::string otherKind =
      "<conditionalFormatting sqref=\"A1\"><cfRule type=\"dataBar\" priority=\"1\"><dataBar><cfvo type=\"min\"/><cfvo type=\"max\"/>"
      "</dataBar><extLst><ext><x14:id>{A}</x14:id></ext></extLst></cfRule></conditionalFormatting><extLst><ext>"
      "<x14:conditionalFormattings><x14:conditionalFormatting><x14:cfRule type=\"iconSet\" id=\"{A}\"><x14:iconSet/></x14:cfRule>"
      "</x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>";
  try {
    Load(Sheet(otherKind));
    FAIL() << "loaded";
  } catch (const std::exception& e) {
    // The search accepts text around the message, so a prefix or suffix added on the way up does
    // not break the test.
    EXPECT_NE(std::string(e.what()).find("The \"{A}\" reference at position -1 is invalid"), std::string::npos) << e.what();
  }
}

// --- comments ------------------------------------------------------------------------------

Parts CommentSheet(const std::string& shapes, const std::string& comments) {
  // The sheet needs two relationships, since the texts and authors are in the comments part and
  // the looks and positions in the VML part. The first author is padded with spaces to show that
  // names are trimmed. The list has the indices 0 and 1, so any other authorId has no author.
  return Sheet("<legacyDrawing r:id=\"rV\"/>", {{"rV", "vmlDrawing", "../drawings/vml1.vml"}, {"rC", "comments", "../comments1.xml"}},
               {{"xl/comments1.xml", "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors>"
                                     "<author> Ann </author><author>Bo</author></authors><commentList>" + comments + "</commentList></comments>"},
                {"xl/drawings/vml1.vml", "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
                                         "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">" + shapes + "</xml>"}});
}

// Row and column count from zero, and they are what ties the shape to its comment. They stand in a
// ClientData element of their own after the children, so a shape whose children bring another
// ClientData has two, and the reader must gather values from both.
std::string Note(int row, int column, const std::string& attributes, const std::string& children) {
  return "<v:shape " + attributes + ">" + children + "<x:ClientData ObjectType=\"Note\"><x:Row>" + std::to_string(row) +
         "</x:Row><x:Column>" + std::to_string(column) + "</x:Column></x:ClientData></v:shape>";
}

TEST_F(XlsxObjects, CommentsAndTheirVmlShapes) {
  // The three comments cover text in formatted runs, an author index that does not exist, and
  // plain text. Their cells A1, B2 and C3 match the shapes at (0, 0), (1, 1) and (2, 2).
  const std::string comments =
      "<comment ref=\"A1\" authorId=\"0\"><text><r><rPr><b/><sz val=\"9\"/></rPr><t>Bold</t></r><r><t> plain</t></r></text></comment>"
      "<comment ref=\"B2\" authorId=\"7\"><text><t>nobody</t></text></comment>"
      "<comment ref=\"C3\" authorId=\"1\"><text><t>three</t></text></comment>";
  const std::string shapes =
      Note(0, 0, "fillcolor=\"#ffffe1 [80]\" o:insetmode=\"auto\" strokecolor=\"red\" strokeweight=\"2pt\"",
           "<v:stroke dashstyle=\"dash\"/><x:ClientData><x:Visible/><x:TextHAlign>Center</x:TextHAlign></x:ClientData>") +
      Note(1, 1, "o:insetmode=\"auto\" style=\"position:absolute;margin-left:72pt;margin-top:10px;width:1in;height:48px\"",
           "<v:textbox inset=\"1mm,0.1in,3pt,4mm\" style=\"mso-fit-shape-to-text:t\"/>"
           "<x:ClientData><x:Visible>False</x:Visible><x:MoveWithCells/><x:SizeWithCells/></x:ClientData>") +
      Note(2, 2, "fillcolor=\"#00ff00\"", "<x:ClientData><x:Anchor>3, 15, 2, 10, 5, 0, 6, 4</x:Anchor></x:ClientData>") +
      Note(9, 9, "", "");  // no comment there: dropped
  Load(CommentSheet(shapes, comments));
  const auto& cs = S().Containers();
  // Four shapes go in and three containers come out, because the shape at (9, 9) has no comment to
  // belong to.
  ASSERT_EQ(cs.size(), 3u) << Warnings();
  const auto& a = cs[0];
  EXPECT_EQ(a.Kind, ContainerKind::Comment);
  EXPECT_EQ(U8(a.Author), "Ann");
  // The text of the runs is joined with its spaces kept. The comment has one font for the whole
  // text, and the bold of the first run is what it takes.
  EXPECT_EQ(U8(a.TextBox.Text->Value()), "Bold plain");
  ASSERT_TRUE(a.TextBox.Font);
  EXPECT_TRUE(a.TextBox.Font->Style & fsBold);
  EXPECT_TRUE(a.Visible);  // an empty Visible element
  EXPECT_EQ(a.Shape.BrushColor, 0xFFFFFFE1u);  // the colour index in brackets is dropped
  EXPECT_EQ(a.Shape.PenColor, 0xFFFF0000u);
  // 2 points at 96 pixels per inch are 2 * 96 / 72 = 2.67 pixels, rounded to 3.
  EXPECT_EQ(a.Shape.PenWidth, 3);
  EXPECT_EQ(a.Shape.PenStyle, TdxSpreadSheetPenStyle::Dash);
  EXPECT_EQ(a.TextBox.AlignHorz, TAlignment::taCenter);
  // The automatic inset mode, with no inset given, leads to the default margins of 10 pixels at
  // the sides and 5 above and below.
  EXPECT_EQ((std::array{a.TextBox.ContentOffsetLeft, a.TextBox.ContentOffsetTop, a.TextBox.ContentOffsetRight, a.TextBox.ContentOffsetBottom}),
            (std::array{10, 5, 10, 5}));
  EXPECT_EQ(a.AnchorType, AnchorType::catTwoCell);  // neither flag

  const auto& b = cs[1];
  EXPECT_EQ(U8(b.Author), "");  // authorId beyond the list
  // The Visible element is present but says "False". Its content decides, and just an empty
  // element means visible.
  EXPECT_FALSE(b.Visible);
  EXPECT_TRUE(b.TextBox.AutoSize);
  // An explicit inset wins over the automatic mode that this shape also has. The units are
  // converted one by one and rounded: 1 mm is 3.78, so 4; 0.1 in is 9.6, so 10; 3 pt is 4; 4 mm is
  // 15.1, so 15.
  EXPECT_EQ((std::array{b.TextBox.ContentOffsetLeft, b.TextBox.ContentOffsetTop, b.TextBox.ContentOffsetRight, b.TextBox.ContentOffsetBottom}),
            (std::array{4, 10, 4, 15}));
  EXPECT_EQ(b.AnchorType, AnchorType::catAbsolute);
  // With both flags set the position comes from the style attribute. The left edge is 72 pt = 96
  // pixels and the width 1 in = 96, so the right edge is 192; the top is 10 and the height 48, so
  // the bottom is 58.
  EXPECT_EQ(S().ContainerBounds(b), (TdxSpreadSheetRect{96, 10, 192, 58}));

  const auto& c = cs[2];
  EXPECT_FALSE(c.Visible);  // no Visible element
  EXPECT_EQ(U8(c.Author), "Bo");
  EXPECT_EQ(c.AnchorType, AnchorType::catTwoCell);
  // The anchor list runs column, x offset, row, y offset, twice. "3, 15, 2, 10" therefore becomes
  // cell {2, 3} with the offsets 15 and 10, and "5, 0, 6, 4" becomes cell {6, 5} with 0 and 4.
  EXPECT_EQ(c.AnchorPoint1, (TdxSpreadSheetContainerAnchorPoint{{2, 3}, 15, 10, true}));
  EXPECT_EQ(c.AnchorPoint2, (TdxSpreadSheetContainerAnchorPoint{{6, 5}, 0, 4, true}));
}

// Comment fills with two colours: a gradient from "fillcolor" to "color2"
// whose angle and focus give the direction and the order, and a pattern
// picture painted with its black pixels in the fill colour and the others
// in "color2"; a tile picture keeps its own colours.
TEST_F(XlsxObjects, CommentFillsTakeBothColours) {
  using Mode = TdxSpreadSheetGradientMode;
  // One entry per fill: the attributes to write, the direction expected from the angle, and
  // whether the focus exchanges the two colours.
  const struct {
    const char* fill;
    Mode mode;
    bool swapped;
  } gradients[] = {
      {"angle=\"90\" focus=\"100%\"", Mode::Horizontal, false},
      {"angle=\"90\" focus=\"0%\"", Mode::Horizontal, true},  // the other way round
      {"angle=\"0\"", Mode::Vertical, false},
      {"angle=\"-45\" focus=\"50%\"", Mode::BackwardDiagonal, false},
      {"angle=\"45\"", Mode::ForwardDiagonal, false},
  };
  // a 2 x 1 picture: one black pixel, one white
  QImage picture(2, 1, QImage::Format_RGB32);
  picture.setPixel(0, 0, 0xFF000000), picture.setPixel(1, 0, 0xFFFFFFFF);
  QByteArray png;
  QBuffer buffer(&png);
  // The picture is encoded to PNG in memory, a lossless format, so black and white reach the
  // reader exactly as they were set.
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  std::string shapes, comments;
  int row = 0;
  for (const auto& g : gradients) {
    // The shape uses the row counted from zero before the increment, and the comment's reference
    // uses it counted from one after it. With row 0 the shape belongs to the comment on A1.
    // Swapping the two statements would shift each shape by one row.
    shapes += Note(row, 0, "fillcolor=\"#ff0000\"", std::string("<v:fill type=\"gradient\" color2=\"#0000ff\" o:opacity2=\"50%\" ") + g.fill + "/>");
    comments += "<comment ref=\"A" + std::to_string(++row) + "\" authorId=\"0\"><text><t>g</t></text></comment>";
  }
  // These two go to the rows after the gradients. They differ just in the fill type, so the same
  // picture and colours must give different results when painted.
  for (const char* type : {"pattern", "tile"}) {
    shapes += Note(row, 0, "fillcolor=\"#ff0000\"", std::string("<v:fill type=\"") + type + "\" color2=\"#00ff00\" o:relid=\"rP\"/>");
    comments += "<comment ref=\"A" + std::to_string(++row) + "\" authorId=\"0\"><text><t>p</t></text></comment>";
  }
  Parts parts = CommentSheet(shapes, comments);
  // The picture id in the fill is looked up in the relationships of the VML part, not in those of
  // the sheet.
  parts["xl/drawings/_rels/vml1.vml.rels"] = RelsPart({{"rP", "image", "../media/image1.png"}});
  parts["xl/media/image1.png"] = std::string(png.constData(), size_t(png.size()));
  Load(parts);
  ASSERT_EQ(S().Containers().size(), std::size(gradients) + 2) << Warnings();
  for (size_t i = 0; i < std::size(gradients); ++i) {
    // Comments are looked up by cell, so the checks do not depend on the order in which the
    // containers were created.
    const TdxSpreadSheetShape& shape = S().FindComment(int(i), 0)->Shape;
    SCOPED_TRACE(gradients[i].fill);
    EXPECT_EQ(shape.BrushStyle, TdxSpreadSheetBrushStyle::Gradient);
    EXPECT_EQ(shape.GradientMode, gradients[i].mode);
    // The second colour carries the opacity of its own attribute: 50% of 255 is 127.5, rounded to
    // 128, which is 0x80 in the alpha byte. When the colours are exchanged, the alpha must travel
    // with the blue.
    const uint32_t red = 0xFFFF0000u, blue = 0x800000FFu;
    EXPECT_EQ(shape.BrushColor, gradients[i].swapped ? blue : red);
    EXPECT_EQ(shape.BrushColor2, gradients[i].swapped ? red : blue);
  }
  // painted: the pattern in the two colours, the tile as it is
  const std::pair<int, std::array<QRgb, 2>> painted[] = {{int(std::size(gradients)), {0xFFFF0000, 0xFF00FF00}},
                                                         {int(std::size(gradients)) + 1, {0xFF000000, 0xFFFFFFFF}}};
  // The expected pixels are the fill as it appears over the picture's black and white pixel: red
  // and green for the pattern, unchanged black and white for the tile.
  for (const auto& [index, expected] : painted) {
    const TdxSpreadSheetContainer& c = *S().FindComment(index, 0);
    QImage canvas(4, 1, QImage::Format_ARGB32);
    // A transparent canvas makes sure that a pixel which was not painted cannot pass for black or
    // any other expected colour.
    canvas.fill(Qt::transparent);
    {
      // The painter lives in its own block, so it has finished with the image before the pixels
      // are read.
      QPainter painter(&canvas);
      // The text and the border are removed from a copy, because either could cover the few pixels
      // that are compared.
      TdxSpreadSheetContainer plain = c;
      plain.TextBox.Text = nullptr;
      plain.Shape.PenStyle = TdxSpreadSheetPenStyle::None;
      ktv::sheetpaint::PaintContainer(painter, book, plain, QRect(0, 0, 4, 1));
    }
    EXPECT_EQ(canvas.pixel(0, 0), expected[0]) << index;
    EXPECT_EQ(canvas.pixel(1, 0), expected[1]) << index;
  }
}

TEST(XlsxVml, ColoursOpacitiesAndLengths) {
  struct ColorCase {
    const char16_t* text;
    TdxAlphaColor color;
  } colors[] = {{u"#FF0000", 0xFFFF0000}, {u"#0f0", 0xFF00FF00}, {u"infoBackground [80]", 0xFFFFFFE1}, {u"Navy", 0xFF000080},
                {u"nonsense", 0xFF000000}};
  // Covered here are the short form, where each digit is doubled, names regardless of case, and a
  // bracketed index that is ignored. An unknown name gives opaque black and no error.
  for (const auto& c : colors) EXPECT_EQ(TdxXLSXVML::DecodeColor(c.text), c.color) << U8(c.text);
  struct OpacityCase {
    const char16_t* text;
    int alpha;
  } opacities[] = {{u"", 255}, {u"50%", 128}, {u"32768f", 128}, {u"65535f", 255}, {u"100", 100}, {u"x", 255}};
  // A number with "f" counts in 65536ths: 32768f is one half, 127.5, rounded to 128. A bare number
  // is taken as the alpha itself, and empty or unreadable text means fully opaque.
  for (const auto& c : opacities) EXPECT_EQ(TdxXLSXVML::DecodeOpacity(c.text), c.alpha) << U8(c.text);
  // Percentages must be whole numbers. One with a fraction throws, whereas the text "x" above
  // falls back to 255.
  EXPECT_THROW(TdxXLSXVML::DecodeOpacity(u"5.5%"), std::exception);
  struct LengthCase {
    const char16_t* text;
    double pixels;
  } lengths[] = {{u"72pt", 96}, {u"1in", 96}, {u"2.54cm", 96}, {u"25.4mm", 96}, {u"7px", 7}, {u"7", 7}};
  // All units are converted at 96 pixels per inch, so 72 pt, 1 in, 2.54 cm and 25.4 mm all come to
  // 96. A number without a unit already counts as pixels.
  for (const auto& c : lengths) {
    double px = -1;
    EXPECT_TRUE(TdxXLSXVML::TryLengthToPixels(c.text, px)) << U8(c.text);
    EXPECT_NEAR(px, c.pixels, 1e-9) << U8(c.text);
  }
  double px = 5;
  EXPECT_FALSE(TdxXLSXVML::TryLengthToPixels(u"wide", px));
  // A length that cannot be read leaves the caller's value as it was, so a default set beforehand
  // survives.
  EXPECT_EQ(px, 5);
}

// --- drawings --------------------------------------------------------------------------------

const char kPng[] = "\x89PNG\r\n\x1a\n0000";

Parts DrawingSheet(const std::string& anchors, const std::string& extraRels = "") {
  // The drawing comes with relationships for a picture and a link that anchors can name as rI and
  // rL. The picture is just a PNG signature with filler behind it, which is enough as long as
  // nothing paints it. The size leaves out the zero byte that ends the literal.
  return Sheet("<drawing r:id=\"rD\"/>", {{"rD", "drawing", "../drawings/drawing1.xml"}},
               {{"xl/drawings/drawing1.xml",
                 "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
                 "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" + anchors + "</xdr:wsDr>"},
                {"xl/drawings/_rels/drawing1.xml.rels",
                 RelsPart({{"rI", "image", "../media/image1.png"}, {"rL", "hyperlink", "#Sheet1!A1"}, {"rM", "image", "../media/gone.png"}})},
                {"xl/media/image1.png", std::string(kPng, sizeof kPng - 1)}});
}

// The arguments are column then row, the reverse of the cell positions in the checks. Offsets are
// in EMU, 9525 to the pixel at 96 per inch, so this column offset of 95250 is 10 pixels.
std::string From(int col, int row) {
  return "<xdr:from><xdr:col>" + std::to_string(col) + "</xdr:col><xdr:colOff>95250</xdr:colOff><xdr:row>" + std::to_string(row) +
         "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>";
}
// The counterpart of From for the lower right corner. Its row offset of 19050 EMU is 2 pixels.
std::string To(int col, int row) {
  return "<xdr:to><xdr:col>" + std::to_string(col) + "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(row) +
         "</xdr:row><xdr:rowOff>19050</xdr:rowOff></xdr:to>";
}

// Every drawing relationship of the sheet is read, named by a "drawing"
// element or not; a drawing, comments or VML part that the relationships
// name but the package lacks fails the load with the name of the part.
TEST_F(XlsxObjects, DrawingRelationshipsAndMissingParts) {
  const std::string anchor = "<xdr:oneCellAnchor>" + From(2, 0) +
                             "<xdr:ext cx=\"952500\" cy=\"476250\"/><xdr:pic><xdr:blipFill><a:blip r:embed=\"rI\"/>"
                             "</xdr:blipFill></xdr:pic></xdr:oneCellAnchor>";
  Parts unnamed = DrawingSheet(anchor);
  std::string& sheet = unnamed["xl/worksheets/sheet1.xml"];
  // The element is cut out of the finished sheet while the relationship stays, so the picture can
  // be found through the relationship alone.
  sheet.erase(sheet.find("<drawing r:id=\"rD\"/>"), std::strlen("<drawing r:id=\"rD\"/>"));
  Load(unnamed);
  EXPECT_EQ(S().Containers().size(), 1u) << Warnings();

  // The last entry lacks both the VML and the comments part, and the error must name the comments
  // part, so that one has to be looked for first.
  const std::pair<Parts, const char*> missing[] = {
      {Sheet("<drawing r:id=\"rD\"/>", {{"rD", "drawing", "../drawings/drawing9.xml"}}), "xl/drawings/drawing9.xml"},
      {Sheet("<legacyDrawing r:id=\"rV\"/>", {{"rV", "vmlDrawing", "../drawings/vml9.vml"}}), "xl/drawings/vml9.vml"},
      {Sheet("<legacyDrawing r:id=\"rV\"/>", {{"rV", "vmlDrawing", "../drawings/vml9.vml"}, {"rC", "comments", "../comments9.xml"}}),
       "xl/comments9.xml"},
  };
  for (const auto& [parts, name] : missing) {
    try {
      Load(parts);
      // Reached when the load succeeds, which is the error here. The failure is recorded without
      // leaving the loop, so the other packages are still tried.
      ADD_FAILURE() << name;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("File \"") + name + "\" cannot be found in the package");
    }
  }
}

TEST_F(XlsxObjects, DrawingAnchorsPicturesShapesAndTextBoxes) {
  // A picture with nearly every optional property set: names, hidden state, link, locks, crop,
  // rotation and flip. The other anchors leave these out.
  const std::string pic = "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"1\" name=\"P\" descr=\"d\" title=\"t\" hidden=\"1\">"
                          "<a:hlinkClick r:id=\"rL\" tooltip=\"tip\"/></xdr:cNvPr><xdr:cNvPicPr preferRelativeResize=\"0\">"
                          "<a:picLocks noMove=\"1\" noCrop=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"rI\"/>"
                          "<a:srcRect l=\"21333\"/></xdr:blipFill><xdr:spPr><a:xfrm rot=\"5400000\" flipH=\"1\"/></xdr:spPr></xdr:pic>";
  // Six anchors, one for each path through the reader: a full picture, a picture sized by its
  // extent, a broken position with an unknown image, a graphic frame, a text box, and an element
  // under a foreign prefix.
  const std::string anchors =
      "<xdr:twoCellAnchor editAs=\"oneCell\">" + From(1, 1) + To(3, 4) + pic + "<xdr:clientData/></xdr:twoCellAnchor>"
      "<xdr:oneCellAnchor>" + From(2, 0) + "<xdr:ext cx=\"952500\" cy=\"476250\"/><xdr:pic><xdr:blipFill><a:blip r:embed=\"rI\"/>"
      "</xdr:blipFill></xdr:pic></xdr:oneCellAnchor>"
      "<xdr:absoluteAnchor><xdr:pos x=\"9525\" y=\"x\"/><xdr:ext cx=\"95250\" cy=\"95250\"/><xdr:pic><xdr:blipFill>"
      "<a:blip r:embed=\"rNone\"/></xdr:blipFill></xdr:pic></xdr:absoluteAnchor>"
      "<xdr:twoCellAnchor>" + From(0, 5) + To(2, 7) + "<xdr:graphicFrame><a:graphic/></xdr:graphicFrame></xdr:twoCellAnchor>"
      "<xdr:twoCellAnchor>" + From(0, 8) + To(2, 9) + "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"5\" name=\"T\"/>"
      "<xdr:cNvSpPr txBox=\"1\"/></xdr:nvSpPr><xdr:spPr><a:prstGeom prst=\"ellipse\"/><a:solidFill><a:srgbClr val=\"00FF00\"/>"
      "</a:solidFill><a:ln w=\"19050\"><a:solidFill><a:srgbClr val=\"0000FF\"/></a:solidFill></a:ln></xdr:spPr>"
      "<xdr:txBody><a:bodyPr anchor=\"ctr\" wrap=\"none\" lIns=\"0\"><a:spAutoFit/></a:bodyPr><a:p><a:pPr algn=\"r\"/><a:r>"
      "<a:rPr b=\"1\" sz=\"1400\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:latin typeface=\"Arial\"/></a:rPr>"
      "<a:t>first</a:t></a:r></a:p><a:p><a:pPr algn=\"ctr\"/><a:r><a:t>second</a:t></a:r></a:p></xdr:txBody></xdr:sp>"
      "</xdr:twoCellAnchor>"
      "<xdr:oneCellAnchor>" + From(4, 4) + "<xdr:ext cx=\"1\" cy=\"1\"/><p:pic xmlns:p=\"http://schemas.openxmlformats.org/"
      "drawingml/2006/spreadsheetDrawing\"/></xdr:oneCellAnchor>";
  Load(DrawingSheet(anchors));
  const auto& cs = S().Containers();
  // Each anchor yields a container, including the broken ones, so the indices below match the
  // order of the XML.
  ASSERT_EQ(cs.size(), 6u);

  const auto& p = cs[0];
  EXPECT_EQ(p.Kind, ContainerKind::Picture);
  EXPECT_EQ(p.AnchorType, AnchorType::catTwoCell);
  // From(1, 1) is cell {1, 1}, and its column offset of 95250 EMU gives 10 pixels. To(3, 4) in the
  // next check is column 3, row 4, so the cell is {4, 3}, with 19050 EMU giving 2 pixels.
  EXPECT_EQ(p.AnchorPoint1, (TdxSpreadSheetContainerAnchorPoint{{1, 1}, 10, 0, true}));
  EXPECT_EQ(p.AnchorPoint2, (TdxSpreadSheetContainerAnchorPoint{{4, 3}, 0, 2, false}));  // editAs="oneCell"
  EXPECT_EQ(U8(p.Name) + "|" + U8(p.Description) + "|" + U8(p.Title), "P|d|t");
  EXPECT_FALSE(p.Visible);
  EXPECT_EQ(p.Restrictions, crNoMove | crNoCrop);
  // Angles are stored in 60000ths of a degree: 5400000 / 60000 = 90. The two flags are the
  // horizontal and the vertical flip.
  EXPECT_EQ(p.Transform, (TdxSpreadSheetContainerTransform{90, true, false}));
  ASSERT_TRUE(p.Hyperlink);
  // The link target "#Sheet1!A1" points inside the workbook, and such a target is kept as a
  // formula, with "=" in place of "#".
  EXPECT_EQ(U8(p.Hyperlink->Value), "=Sheet1!A1");
  EXPECT_EQ(U8(p.Hyperlink->ScreenTip), "tip");
  EXPECT_FALSE(p.Picture.RelativeResize);
  EXPECT_EQ(p.Picture.CropLeft, 96);
  ASSERT_TRUE(p.Picture.Image);

  const auto& one = cs[1];
  EXPECT_EQ(one.AnchorType, AnchorType::catOneCell);
  // 952500 / 9525 = 100 and 476250 / 9525 = 50 pixels.
  EXPECT_EQ((std::array{one.Width, one.Height}), (std::array{100, 50}));
  EXPECT_EQ(one.Picture.Image, p.Picture.Image);  // one media part, one image
  // The two pictures name the same media part, so the book holds one image and both containers
  // point to it.
  EXPECT_EQ(book.ImageCount(), 1u);

  const auto& absolute = cs[2];
  EXPECT_EQ(absolute.AnchorType, AnchorType::catAbsolute);
  EXPECT_EQ(absolute.Kind, ContainerKind::Picture);
  EXPECT_FALSE(absolute.Picture.Image);
  // The y value "x" is no number, which makes the whole position invalid: x falls back to 0 as
  // well, although 9525 would be 1 pixel. The load goes on with a warning.
  EXPECT_EQ((std::array{absolute.AnchorPoint1.OffsetX, absolute.AnchorPoint1.OffsetY}), (std::array{0, 0}));
  EXPECT_NE(Warnings().find("Invalid anchor definition"), std::string::npos) << Warnings();
  // The warning names the drawing part and the relationship id, so the picture can be traced. The
  // container stays, without an image.
  EXPECT_NE(Warnings().find("Picture \"xl/drawings/drawing1.xml:rNone\" cannot be found"), std::string::npos) << Warnings();

  // The content of a graphic frame is not read. An unfilled rectangle keeps its place on the
  // sheet.
  const auto& chart = cs[3];
  EXPECT_EQ(chart.Kind, ContainerKind::Shape);
  EXPECT_EQ(chart.Shape.ShapeType, TdxSpreadSheetShapeType::stRect);
  EXPECT_EQ(chart.Shape.BrushColor, dxacNone);
  EXPECT_EQ(chart.AnchorPoint1.Cell, (TdxSpreadSheetCellPosition{5, 0}));

  const auto& box = cs[4];
  EXPECT_EQ(box.Kind, ContainerKind::TextBox);
  ASSERT_TRUE(box.TextBox.Text);
  // Paragraphs are joined with a carriage return and a line feed.
  EXPECT_EQ(U8(box.TextBox.Text->Value()), "first\r\nsecond");
  // The box has one alignment and one font for all its text, and both come from the first
  // paragraph: right aligned, although the second paragraph is centred.
  EXPECT_EQ(box.TextBox.AlignHorz, TAlignment::taRightJustify);
  EXPECT_EQ(box.TextBox.AlignVert, TVerticalAlignment::taVerticalCenter);
  EXPECT_TRUE(box.TextBox.AutoSize);
  EXPECT_FALSE(box.TextBox.WordWrap);
  // The left inset is given as 0 and must be kept, while the missing top inset falls back to the
  // default of 5. A zero is thus not the same as an absent value.
  EXPECT_EQ((std::array{box.TextBox.ContentOffsetLeft, box.TextBox.ContentOffsetTop}), (std::array{0, 5}));
  ASSERT_TRUE(box.TextBox.Font);
  EXPECT_EQ(U8(box.TextBox.Font->Name), "Arial");
  // Font sizes are in hundredths of a point, so 1400 is 14.
  EXPECT_EQ(box.TextBox.Font->Size, 14);
  EXPECT_TRUE(box.TextBox.Font->Style & fsBold);
  // The text is red and the outline below is blue, though the digits look alike: the font colour
  // is a TColor with red in the low byte, the pen colour an ARGB value. The outline's width is
  // 19050 / 9525 = 2 pixels.
  EXPECT_EQ(box.TextBox.Font->Color, TColor(0x0000FF));
  EXPECT_EQ(box.Shape.ShapeType, TdxSpreadSheetShapeType::stEllipse);
  EXPECT_EQ(box.Shape.BrushColor, 0xFF00FF00u);
  EXPECT_EQ(box.Shape.PenColor, 0xFF0000FFu);
  EXPECT_EQ(box.Shape.PenWidth, 2);

  // The same namespace under another prefix is not recognised: a plain shape.
  EXPECT_EQ(cs[5].Kind, ContainerKind::Shape);
}

TEST_F(XlsxObjects, ABadAnchorCellFailsTheLoad) {
  // A cell index that cannot be read throws, in contrast to the bad absolute position above, which
  // just gives a warning.
  EXPECT_THROW(Load(DrawingSheet("<xdr:oneCellAnchor><xdr:from><xdr:col>x</xdr:col></xdr:from></xdr:oneCellAnchor>")), std::exception);
}

// --- conditional formats written --------------------------------------------------------

// The worksheet part of a sheet's rules as the writer functions write it.
std::string WrittenWorksheet(const TdxSpreadSheetTableView& view, std::vector<TdxCellStyleHandle>& dxfs) {
  std::u16string xml;
  auto w = ktv::TdxXmlWriter::Create(&xml);
  w->WriteStartDocument(true);
  w->WriteStartElement(u"worksheet", u"http://schemas.openxmlformats.org/spreadsheetml/2006/main");
  // The empty element marks the place after which the rules begin. The caller cuts the text there
  // to move the rules into another package.
  w->WriteStartElement(u"sheetData");
  w->WriteEndElement();
  int guid = 0;
  // The ids are made once and handed to both writers, because a rule written in two forms must
  // carry the same id in each. A counter in place of random ids makes the output predictable, so
  // the test can look for {GUID-1}.
  const auto ids =
      dxXLSXConditionalFormattingExtensionIds(view, [&guid] { return u"{GUID-" + QString::number(++guid).toStdU16String() + u"}"; });
  dxXLSXWriteConditionalFormatting(
      *w, view,
      [&dxfs](const TdxCellStyleHandle& style) {
        auto it = std::find(dxfs.begin(), dxfs.end(), style);
        if (it != dxfs.end()) return int(it - dxfs.begin());
        dxfs.push_back(style);
        return int(dxfs.size() - 1);
      },
      ids);
  dxXLSXWriteConditionalFormattingExtensions(*w, view, ids);
  w->WriteEndElement();
  w->WriteEndDocument();
  // The writer has to be closed before the string is read, so that nothing is left in its buffer.
  w->Close();
  return U8(xml);
}

TEST_F(XlsxObjects, WrittenRulesReadBackTheSame) {
  TdxSpreadSheet source;
  TdxSpreadSheetTableView& view = source.AddSheet(u"S");
  TdxSpreadSheetFormulaParser parser({});
  using Rule = TdxSpreadSheetConditionalFormattingRule;
  auto rule = [&](Kind kind, std::vector<Rule::Area> areas) {
    Rule r;
    r.Kind = kind;
    r.Areas = std::move(areas);
    return r;
  };
  TdxSpreadSheetCellStyleHandle bold;
  TdxSpreadSheetFontHandle font;
  font.Style = fsBold;
  bold.Font = source.CellStyles().AddFont(font);
  auto style = std::make_shared<const TdxSpreadSheetCellStyleHandle>(bold);
  // Two separate areas, written to the file as "A1:B2 D4", which makes the list separator part of
  // the test.
  Rule between = rule(Kind::CellIs, {{0, 0, 1, 1}, {3, 3, 3, 3}});  // A1:B2 D4
  between.Operator = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator::cicoBetween;
  between.Expression1 = parser.Parse(u"=1", 0, 0);
  between.Expression2 = parser.Parse(u"=10", 0, 0);
  between.Style = style;
  // The copy has the same areas and the same style handle as the first rule. That is what should
  // make the writer put both into one element and use one dxf entry for them.
  Rule greater = between;
  greater.Operator = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator::cicoGreaterThan;
  greater.Expression2 = nullptr;
  Rule average = rule(Kind::AboveOrBelowAverage, {{0, 5, 0, 9}});
  average.AverageOperator = TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator::abacoAboveOrEqualAverage;
  Rule scale = rule(Kind::TwoColorScale, {{0, 5, 0, 9}});
  scale.Stops.resize(2);
  scale.Stops[0].ValueType = TdxSpreadSheetConditionalFormattingValueType::cssvtValue;
  scale.Stops[0].Value = 0.5;
  scale.Stops[0].Color = 0x0000FF;
  scale.Stops[1].Color = 0x00FF00;
  Rule bar = rule(Kind::DataBar, {{1, 0, 1, 9}});
  bar.Stops.resize(2);
  bar.DataBarStyle.PositiveBarBorderColor = 0x123456;
  bar.DataBarStyle.AxisPosition = TdxSpreadSheetDataBarAxisPosition::dbapMidpoint;
  Rule arrows = rule(Kind::IconSet, {{2, 0, 2, 9}});
  arrows.PresetName = u"3Arrows";
  arrows.Stops.resize(3);
  // The stops become 0, 33 and 66 percent, the first one keeping its default type.
  for (int k = 1; k < 3; ++k) {
    arrows.Stops[size_t(k)].ValueType = TdxSpreadSheetConditionalFormattingValueType::cssvtPercent;
    arrows.Stops[size_t(k)].Value = 33 * k;
  }
  arrows.Stops[2].GreaterOrEqual = false;
  Rule triangles = arrows;
  // This set exists just in the extension form, whereas 3Arrows is written in the main form. The
  // two rules are otherwise alike apart from their area, so the name alone must decide the form.
  triangles.PresetName = u"3Triangles";
  triangles.Areas = {{3, 0, 3, 9}};
  // The position in this list gives the priority, so the data bar in fifth place is expected with
  // priority 5.
  view.ConditionalFormatting() = {between, greater, average, scale, bar, arrows, triangles};

  std::vector<TdxCellStyleHandle> dxfs;
  const std::string xml = WrittenWorksheet(view, dxfs);
  // The worksheet's extension list is the last one (a main-form data bar has its own).
  const size_t extAt = std::min(xml.size(), xml.rfind("<extLst>"));
  const std::string main = xml.substr(0, extAt), ext = xml.substr(extAt);
  // The conditions are worked out while the table is built, and the loop below just reports them,
  // each with its name and the whole XML.
  struct Case {
    const char* name;
    bool holds;
  } cases[] = {
      {"two rules over the same areas share one element", main.find("<conditionalFormatting sqref=\"A1:B2 D4\"><cfRule") != std::string::npos &&
                                                             main.find("conditionalFormatting sqref=\"A1:B2 D4\"", main.find("</conditionalFormatting>")) == std::string::npos},
      {"between writes 1 then 10", main.find("<formula>1</formula><formula>10</formula>") != std::string::npos},
      {"one dxf for both rules", dxfs.size() == 1 && main.find("dxfId=\"0\"") != std::string::npos},
      {"equalAverage and no aboveAverage", main.find("equalAverage=\"1\"") != std::string::npos && main.find("aboveAverage=\"0\"") == std::string::npos},
      {"0.5 with a point", main.find("val=\"0.5\"") != std::string::npos},
      {"data bar in both forms, one id", main.find("<cfRule type=\"dataBar\" priority=\"5\"><dataBar><cfvo type=\"min\" /><cfvo type=\"max\" /><color rgb=\"ff638ec4\" /></dataBar>"
                                                  "<extLst><ext xmlns:x14=") != std::string::npos &&
                                            main.find("<x14:id>{GUID-1}</x14:id>") != std::string::npos &&
                                            ext.find("<x14:cfRule id=\"{GUID-1}\" type=\"dataBar\"") != std::string::npos},
      {"3Arrows in the main form", main.find("iconSet=\"3Arrows\"") != std::string::npos && ext.find("3Arrows") == std::string::npos},
      {"3Triangles only in the extension", main.find("3Triangles") == std::string::npos && ext.find("iconSet=\"3Triangles\"") != std::string::npos},
  };
  // The first case also searches again behind the first closing tag, because finding the element
  // once would not show that the second rule shares it.
  for (const Case& c : cases) EXPECT_TRUE(c.holds) << c.name << "\n" << xml;

  // An independent check that the XML is well formed, done where the tool is installed and left
  // out elsewhere.
  if (ktv_test::HaveTool("xmllint")) {
    ktv_test::ScratchDir dir("ktv_xlsx_cf");
    ktv_test::WriteFileBytes(dir / "sheet.xml", std::vector<uint8_t>(xml.begin(), xml.end()));
    EXPECT_EQ(ktv_test::RunShell("xmllint --noout " + (dir / "sheet.xml")), 0) << xml;
  }

  // Read back in a package whose styles hold the one dxf.
  const std::string data = "<sheetData />";
  const size_t body = xml.find(data);
  ASSERT_NE(body, std::string::npos) << xml;
  // Takes what stands between the empty sheetData and the end of the worksheet. The root element
  // is cut off with the rest, so the fragment has to work under the root that Sheet writes.
  const std::string after = xml.substr(body + data.size(), xml.rfind("</worksheet>") - body - data.size());
  Load(Sheet(after, {}, {}, "<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs>"));
  const auto& back = S().ConditionalFormatting();
  // Seven rules were written and seven must return, although the data bar is in the file twice,
  // once in each form.
  ASSERT_EQ(back.size(), 7u) << xml;
  const Kind kinds[] = {Kind::CellIs, Kind::CellIs, Kind::AboveOrBelowAverage, Kind::TwoColorScale, Kind::DataBar, Kind::IconSet, Kind::IconSet};
  for (size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(back[k].Kind, kinds[k]) << k;
    // Comparing the areas as text covers the order of the areas as well as their bounds.
    EXPECT_EQ(back[k].AreasAsText(), view.ConditionalFormatting()[k].AreasAsText()) << k;
  }
  EXPECT_EQ(Formula(back[0].Expression2), "=10");
  EXPECT_EQ(back[2].AverageOperator, average.AverageOperator);
  EXPECT_EQ(back[3].Stops[0].Value, 0.5);
  EXPECT_EQ(back[3].Stops[1].Color, TColor(0x00FF00));
  EXPECT_EQ(back[4].DataBarStyle.PositiveBarBorderColor, TColor(0x123456));
  EXPECT_EQ(back[4].DataBarStyle.AxisPosition, TdxSpreadSheetDataBarAxisPosition::dbapMidpoint);
  EXPECT_EQ(U8(back[6].PresetName), "3Triangles");
  EXPECT_FALSE(back[6].Stops[2].GreaterOrEqual);
  // The last stop was set to 33 * 2 = 66. Read back here, it shows that the extension form keeps
  // values as well as the set's name.
  EXPECT_EQ(back[6].Stops[2].Value, 66);
}

// --- comments written ------------------------------------------------------------------------

TEST_F(XlsxObjects, WrittenCommentsReadBackTheSame) {
  TdxSpreadSheet source;
  TdxSpreadSheetTableView& view = source.AddSheet(u"S");
  // The helper fills in the second anchor point and also the width and height, so the same
  // function serves all three anchor types. The position is set one column to the right of the
  // comment's cell.
  auto comment = [&](int row, int column, const char16_t* author, AnchorType type, bool visible) {
    TdxSpreadSheetContainer c;
    c.Kind = ContainerKind::Comment;
    c.CommentCell = {row, column};
    c.Author = author;
    c.Visible = visible;
    c.AnchorType = type;
    c.AnchorPoint1 = {{row, column + 1}, 4, 3, true};
    c.AnchorPoint2 = {{row + 4, column + 3}, 7, 9, true};
    c.Width = 120;
    c.Height = 60;
    c.Shape.BrushColor = TdxXLSXVML::kInfoBackground;
    c.TextBox.Text = source.AddSharedString(u"note " + std::u16string(author));
    c.TextBox.ContentOffsetLeft = 10, c.TextBox.ContentOffsetTop = 5, c.TextBox.ContentOffsetRight = 10, c.TextBox.ContentOffsetBottom = 5;
    return c;
  };
  auto absolute = comment(1, 1, u"Ann", AnchorType::catAbsolute, true);
  // An absolute position is stored as an offset from the first cell, here 100 pixels to the right
  // and 30 down.
  absolute.AnchorPoint1 = {{0, 0}, 100, 30, true};
  // The author differs from the first one in case alone, so the list of authors must keep two
  // entries, while the third comment's "Ann" reuses the first.
  auto oneCell = comment(3, 2, u"ann", AnchorType::catOneCell, false);
  // One margin that differs from the defaults is enough to make the writer put down all four.
  oneCell.TextBox.ContentOffsetLeft = 4;  // 1 mm
  oneCell.TextBox.AlignHorz = TAlignment::taCenter;
  auto twoCell = comment(6, 0, u"Ann", AnchorType::catTwoCell, true);
  twoCell.Shape.PenStyle = TdxSpreadSheetPenStyle::Dot;
  view.Containers() = {absolute, oneCell, twoCell};

  // Both parts are written through this wrapper, which adds the document start and end and closes
  // the writer before the text is used.
  auto text = [](const std::function<void(ktv::TdxXmlWriter&)>& write) {
    std::u16string xml;
    auto w = ktv::TdxXmlWriter::Create(&xml);
    w->WriteStartDocument(true);
    write(*w);
    w->WriteEndDocument();
    w->Close();
    return U8(xml);
  };
  const std::string comments = text([&](ktv::TdxXmlWriter& w) { dxXLSXWriteComments(w, view, [](ktv::TdxXmlWriter&, const auto&) {}); });
  const std::string vml = text([&](ktv::TdxXmlWriter& w) { dxXLSXWriteCommentsVML(w, view, [](const auto&) { return u"rI"; }); });
  EXPECT_NE(comments.find("<authors><author>Ann</author><author>ann</author></authors>"), std::string::npos) << comments;
  EXPECT_NE(vml.find("visibility:hidden;"), std::string::npos) << vml;
  EXPECT_NE(vml.find("id=\"_x0000_t202\""), std::string::npos) << vml;
  // Margins are written in whole millimetres: 4 pixels are 1.06 mm, so 1; 5 are 1.32, so 1; 10 are
  // 2.65, so 3.
  EXPECT_NE(vml.find("inset=\"1mm,1mm,3mm,1mm\""), std::string::npos) << vml;
  EXPECT_EQ(vml.find("inset=", vml.find("inset=") + 1), std::string::npos) << vml;  // default margins write none

  Parts parts = Sheet("<legacyDrawing r:id=\"rV\"/>", {{"rV", "vmlDrawing", "../drawings/vml1.vml"}, {"rC", "comments", "../comments1.xml"}},
                      {{"xl/comments1.xml", comments}, {"xl/drawings/vml1.vml", vml}});
  Load(parts);
  const auto& back = S().Containers();
  ASSERT_EQ(back.size(), 3u) << Warnings();
  for (size_t k = 0; k < 3; ++k) {
    const auto& want = view.Containers()[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(back[k].CommentCell, want.CommentCell);
    EXPECT_EQ(back[k].Author, want.Author);
    EXPECT_EQ(back[k].TextBox.Text->Value(), want.TextBox.Text->Value());
    EXPECT_EQ(back[k].Visible, want.Visible);
    EXPECT_EQ(back[k].AnchorType, want.AnchorType);
    // The bounds in pixels are compared and not the anchor points, so it does not matter if a
    // position comes back in another but equal form.
    EXPECT_EQ(S().ContainerBounds(back[k]), view.ContainerBounds(want));
    EXPECT_EQ(back[k].Shape.BrushColor, want.Shape.BrushColor);
    EXPECT_EQ(back[k].Shape.PenStyle, want.Shape.PenStyle);
    EXPECT_EQ(back[k].TextBox.AlignHorz, want.TextBox.AlignHorz);
    // The second comment is left out because rounding changes its top margin: 5 pixels are written
    // as 1 mm, which reads back as 3.78, so 4. The others use the default margins, which are not
    // written and return exactly.
    if (k != 1) { EXPECT_EQ(back[k].TextBox.ContentOffsetTop, want.TextBox.ContentOffsetTop); }  // whole millimetres
  }
}

// --- drawings written ------------------------------------------------------------------------

TEST_F(XlsxObjects, WrittenDrawingsReadBackTheSame) {
  TdxSpreadSheet source;
  TdxSpreadSheetTableView& view = source.AddSheet(u"S");
  const TdxSharedImageHandle image = source.AddImage(std::vector<uint8_t>(kPng, kPng + sizeof kPng - 1));
  TdxSpreadSheetContainer picture;
  picture.Kind = ContainerKind::Picture;
  picture.Name = u"P";
  picture.Visible = false;
  picture.AnchorPoint1 = {{1, 3}, 0, 0, true};
  // The second point is not tied to its cell, so the picture moves without being resized, which
  // the file expresses as editAs="oneCell". The copy below ties it and must give "twoCell".
  picture.AnchorPoint2 = {{2, 4}, 10, 5, false};
  picture.Picture.Image = image;
  picture.Picture.CropLeft = 96;
  picture.Restrictions = crNoChangeAspect;
  // The -1 values stand in for a cell area, as this link belongs to the picture and not to cells.
  picture.Hyperlink = TdxSpreadSheetHyperlink{-1, -1, -1, -1, u"=Sheet1!A1", u"", u"tip"};
  picture.Shape.PenStyle = TdxSpreadSheetPenStyle::None;
  // The copy holds the same image handle, which is what lets the test count how often the picture
  // is stored.
  TdxSpreadSheetContainer again = picture;
  again.AnchorPoint1.Cell = {1, 5};
  again.AnchorPoint2.Cell = {2, 6};
  again.AnchorPoint2.FixedToCell = true;
  again.Visible = true;
  again.Hyperlink.reset();
  // More than a full turn: 450 - 360 = 90 degrees, which must appear in the file as 90 * 60000 =
  // 5400000.
  again.Transform.RotationAngle = 450;
  TdxSpreadSheetContainer shape;
  shape.AnchorType = AnchorType::catOneCell;
  shape.AnchorPoint1 = {{5, 1}, 3, 4, true};
  shape.Width = 80;
  shape.Height = 30;
  shape.Shape = {TdxSpreadSheetShapeType::stEllipse, 0xFF00FF00, nullptr, 0xFF0000FF, 2, TdxSpreadSheetPenStyle::Dot};
  TdxSpreadSheetContainer box;
  box.Kind = ContainerKind::TextBox;
  box.AnchorType = AnchorType::catAbsolute;
  box.AnchorPoint1 = {{0, 0}, 50, 60, true};
  box.Width = 100;
  box.Height = 40;
  box.TextBox.Text = source.AddSharedString(u"one\r\ntwo\r\nthree");
  TdxSpreadSheetFontHandle arial;
  arial.Name = u"Arial";
  arial.Style = fsBold;
  arial.Color = 0x0000FF;
  box.TextBox.Font = source.CellStyles().AddFont(arial);
  box.TextBox.AlignHorz = TAlignment::taCenter;
  box.TextBox.ContentOffsetLeft = 10, box.TextBox.ContentOffsetTop = 5, box.TextBox.ContentOffsetRight = 10, box.TextBox.ContentOffsetBottom = 5;
  view.Containers() = {picture, again, shape, box};

  std::vector<std::array<std::string, 3>> rels;
  std::vector<TdxSharedImageHandle> media;
  TdxXLSXDrawingRelations relations;
  // The callbacks play the part of the package writer: they note each relationship and return its
  // id for the XML. An image already in the list is not added again, but each use gets a
  // relationship of its own, so two pictures give two ids with one target.
  relations.Image = [&](const TdxSharedImageHandle& i) {
    auto it = std::find(media.begin(), media.end(), i);
    if (it == media.end()) it = media.insert(media.end(), i);
    std::string id = "rId" + std::to_string(rels.size() + 1);
    rels.push_back({id, "image", "/xl/media/image" + std::to_string(it - media.begin() + 1) + ".png"});
    return QString::fromStdString(id).toStdU16String();
  };
  // Links are numbered in the same list as images, so an id is unique within the drawing whichever
  // callback made it.
  relations.Hyperlink = [&](const std::u16string& target, bool) {
    std::string id = "rId" + std::to_string(rels.size() + 1);
    rels.push_back({id, "hyperlink", U8(target)});
    return QString::fromStdString(id).toStdU16String();
  };
  std::u16string xml16;
  auto w = ktv::TdxXmlWriter::Create(&xml16);
  w->WriteStartDocument(true);
  dxXLSXWriteDrawing(*w, view, relations);
  w->WriteEndDocument();
  w->Close();
  const std::string xml = U8(xml16);
  EXPECT_EQ(media.size(), 1u);
  EXPECT_EQ(rels.size(), 3u);  // two pictures, one link
  EXPECT_NE(xml.find("editAs=\"oneCell\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("editAs=\"twoCell\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("hidden=\"1\"><a:hlinkClick tooltip=\"tip\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("rot=\"5400000\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<a:prstDash val=\"dot\" />"), std::string::npos) << xml;
  // The text has three lines and still forms a single paragraph, because the line breaks stay
  // inside the text. The search for a second paragraph starts one character after the first.
  EXPECT_EQ(xml.find("<a:p>", xml.find("<a:p>") + 1), std::string::npos) << xml;  // one paragraph

  std::string relsXml = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target] : rels)
    relsXml += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"/>";
  // The relationships gathered by the callbacks are put beside the drawing, so reading back also
  // tests that the ids in the XML and in the list agree.
  Load(Sheet("<drawing r:id=\"rD\"/>", {{"rD", "drawing", "../drawings/drawing1.xml"}},
             {{"xl/drawings/drawing1.xml", xml}, {"xl/drawings/_rels/drawing1.xml.rels", relsXml + "</Relationships>"},
              {"xl/media/image1.png", std::string(kPng, sizeof kPng - 1)}}));
  const auto& back = S().Containers();
  ASSERT_EQ(back.size(), 4u) << Warnings();
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const auto& want = view.Containers()[k];
    EXPECT_EQ(back[k].Kind, want.Kind);
    EXPECT_EQ(back[k].AnchorType, want.AnchorType);
    EXPECT_EQ(S().ContainerBounds(back[k]), view.ContainerBounds(want));
    EXPECT_EQ(back[k].Visible, want.Visible);
    EXPECT_EQ(back[k].Restrictions, want.Restrictions);
    // The angle returns within one turn, so the expected 450 is reduced to 90 before comparing.
    EXPECT_EQ(back[k].Transform.RotationAngle, std::fmod(want.Transform.RotationAngle, 360));
    EXPECT_EQ(back[k].Hyperlink.has_value(), want.Hyperlink.has_value());
    EXPECT_EQ(back[k].Shape.BrushColor, want.Shape.BrushColor);
    EXPECT_EQ(back[k].Shape.PenStyle, want.Shape.PenStyle);
  }
  EXPECT_EQ(back[0].AnchorPoint2.FixedToCell, false);
  EXPECT_EQ(U8(back[0].Hyperlink->Value), "=Sheet1!A1");
  EXPECT_EQ(back[0].Picture.CropLeft, 96);
  // Two relationships with one target must lead to one shared image again after reading.
  EXPECT_EQ(back[0].Picture.Image, back[1].Picture.Image);
  EXPECT_EQ(back[2].Shape.ShapeType, TdxSpreadSheetShapeType::stEllipse);
  EXPECT_EQ(back[2].Shape.PenColor, 0xFF0000FFu);
  // XML reads line ends as line feeds.
  std::string text = U8(back[3].TextBox.Text->Value());
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  EXPECT_EQ(text, "one\ntwo\nthree");
  ASSERT_TRUE(back[3].TextBox.Font);
  // The whole font is compared, so the attributes that the test left at their defaults have to
  // survive the file as well.
  EXPECT_EQ(*back[3].TextBox.Font, arial);
  EXPECT_EQ(back[3].TextBox.AlignHorz, TAlignment::taCenter);
}

}  // namespace
