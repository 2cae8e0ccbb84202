// `ktvtool sheet convert` to HTML, TXT and XML as independent readers see
// the results: xmllint and python's html.parser on the page, ImageMagick on
// its pictures, iconv on the text, xsltproc on the XML with its stylesheet;
// and a hostile workbook whose page holds no markup of its own.
#include "formats/common/Stream.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "support/ExternalTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;

// Runs the built ktvtool on sample workbooks and lets outside programs read what it wrote, so the
// exporter is not judged by its own code. Expected texts come from the tool's sheet dump, read by
// DumpTexts; ParsePage turns a page into JSON through a Python script, and PageCells, TextsOf and
// RuleOf pick cells, texts and style rules out of it. Both sides are keyed by cell name, so they
// compare as maps. A test is skipped when a program it needs is absent, and each works in its own
// scratch folder.
const std::string kData = std::string(KTV_TEST_DATA) + "/xlsx/";
const std::string kTool = std::string(KTV_BIN_DIR) + "/ktvtool";
const std::string kCells = std::string(KTV_TEST_DATA) + "/../formats/spreadsheet/text/html_cells.py";

// The display texts of the active (first) sheet in a dump, by cell name.
std::map<std::string, std::string> DumpTexts(const std::string& file) {
  std::map<std::string, std::string> texts;
  const QStringList lines = QString::fromStdString(CommandOutput(kTool + " sheet dump " + file)).split('\n');
  // A cell line has four tab-separated fields: name, kind, value and quoted display text. From A1,
  // float, 1, "1" the first and last are captured, without the quotes.
  const QRegularExpression cell("^([A-Z]+[0-9]+)\t[a-z]+\t[^\t]*\t\"([^\"]*)\"");
  int sheets = 0;
  for (const QString& line : lines) {
    if (line.startsWith("sheet\t")) ++sheets;
    const auto m = cell.match(line);
    // The cells of a sheet follow its "sheet" line, so a count of exactly 1 means the first sheet;
    // later sheets reuse the same names and would overwrite its texts.
    if (sheets == 1 && m.hasMatch()) texts[m.captured(1).toStdString()] = m.captured(2).toStdString();
  }
  return texts;
}

std::string CellName(int row, int column) {
  std::string name;
  // Column letters have no zero digit, hence the 1 taken off before each division. Column 27
  // starts as c = 28: 27 % 26 gives B, then c = 1 gives A, so the name is AB.
  for (int c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), char('A' + (c - 1) % 26));
  return name + std::to_string(row + 1);
}

// If the script prints no valid JSON, the result is an empty object, so the checks that follow
// fail on missing cells.
QJsonObject ParsePage(const std::string& file) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(CommandOutput("/usr/bin/python3 " + kCells + " " + file))).object();
}

// The page's non-empty cell texts by cell name, and the cells themselves.
std::map<std::string, QJsonObject> PageCells(const QJsonObject& page) {
  std::map<std::string, QJsonObject> cells;
  for (const QJsonValue& v : page["cells"].toArray()) {
    const QJsonObject c = v.toObject();
    // Rows and columns in the JSON count from 0, as CellName expects, so row 4, column 0 is stored
    // as A5.
    cells[CellName(c["row"].toInt(), c["column"].toInt())] = c;
  }
  return cells;
}

// Drops the blank cells, since a page needs a td for empty places as well, and these would have no
// text to match in the dump.
std::map<std::string, std::string> TextsOf(const std::map<std::string, QJsonObject>& cells) {
  std::map<std::string, std::string> texts;
  for (const auto& [name, c] : cells)
    if (!c["text"].toString().isEmpty()) texts[name] = c["text"].toString().toStdString();
  return texts;
}

// The declarations of a class in the page's style text.
std::string RuleOf(const QJsonObject& page, const QString& name) {
  const QString styles = page["styles"].toArray().first().toString();
  // Demanding the brace right after the name, blanks aside, keeps cs1 from matching the rule of
  // cs10. Without a match the caller gets a sentence naming the class, which then shows up in the
  // failure message.
  const auto m = QRegularExpression("\\." + QRegularExpression::escape(name) + "\\s*\\{([^}]*)\\}").match(styles);
  return m.hasMatch() ? m.captured(1).toStdString() : "no rule ." + name.toStdString();
}

bool HaveTools() { return HaveTool("/usr/bin/python3") && HaveTool("xmllint"); }

// xmllint's complaints, without those about nobr, which HTML 4 lacks and the page keeps.
std::string HtmlComplaints(const std::string& file) {
  // The shell adds xmllint's exit status as a last line, so a page without complaints yields
  // exactly "status 0".
  const QStringList lines = QString::fromStdString(CommandOutput("xmllint --html --noout " + file + " 2>&1; echo status $?")).split('\n');
  QStringList kept;
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].contains("Tag nobr invalid")) {
      // Together with the loop's own step this passes over three lines: the complaint, the quoted
      // source and the caret.
      i += 2;  // the quoted line and its caret
      continue;
    }
    if (!lines[i].isEmpty()) kept << lines[i];
  }
  return kept.join('\n').toStdString();
}

TEST(TextExportTool, PageOfTheBookShowsTheDumpsTexts) {
  if (!HaveTools()) GTEST_SKIP() << "python3 or xmllint is not installed";
  ktv_test::ScratchDir dir("ktv_export_tool");
  // The page goes into a folder of its own, and the && makes a failed mkdir as well as a failed
  // conversion end in a nonzero status.
  ASSERT_EQ(ktv_test::RunShell("mkdir " + dir / "out" + " && " + kTool + " sheet convert " + kData + "book.xlsx " + dir / "out/book.html"), 0);
  EXPECT_EQ(HtmlComplaints(dir / "out/book.html"), "status 0");
  const QJsonObject page = ParsePage(dir / "out/book.html");
  const auto cells = PageCells(page);
  // Comparing whole maps catches texts that are missing from the page as well as extra ones.
  EXPECT_EQ(TextsOf(cells), DumpTexts(kData + "book.xlsx"));
  // at() throws for a missing key, so the cell's presence is asserted first.
  ASSERT_TRUE(cells.count("A5"));
  EXPECT_EQ(cells.at("A5")["colspan"].toInt(), 2);
  EXPECT_EQ(cells.at("A5")["rowspan"].toInt(), 2);
  ASSERT_TRUE(cells.count("B1"));
  const std::string b1 = RuleOf(page, cells.at("B1")["class"].toString());
  for (const char* part : {"font-weight: bold;", "color: #FF0000;", "background-color: #FFFF00;"}) EXPECT_NE(b1.find(part), std::string::npos) << b1;
  // The whole list is compared, so a second link on the page would fail too.
  EXPECT_EQ(page["links"].toArray(), QJsonArray({"https://example.com/"}));
}

TEST(TextExportTool, PageOfObjectsHasItsPicturesAndRuleStyles) {
  if (!HaveTools() || !HaveTool("identify")) GTEST_SKIP() << "python3, xmllint or ImageMagick is not installed";
  ktv_test::ScratchDir dir("ktv_export_tool");
  ASSERT_EQ(ktv_test::RunShell("mkdir " + dir / "out" + " && " + kTool + " sheet convert " + kData + "objs.xlsx " + dir / "out/objs.html"), 0);
  EXPECT_EQ(HtmlComplaints(dir / "out/objs.html"), "status 0");
  for (const char* name : {"0.png", "1.png"})
    EXPECT_EQ(CommandOutput("identify -format '%wx%h' " + dir / "out/objs.images/" + name), "40x20") << name;
  const QJsonObject page = ParsePage(dir / "out/objs.html");
  const QJsonArray images = page["images"].toArray();
  // Guards the two indexes below; the page may hold further pictures.
  ASSERT_GE(images.size(), 2);
  EXPECT_EQ(images[0].toString(), "objs.images/0.png");
  EXPECT_EQ(images[1].toString(), "objs.images/1.png");
  // The cell-is rule "> 5" of A1:A10 and its colour scale.
  const auto cells = PageCells(page);
  for (int row = 0; row < 10; ++row) {
    const std::string name = CellName(row, 0);
    ASSERT_TRUE(cells.count(name)) << name;
    const std::string rule = RuleOf(page, cells.at(name)["class"].toString());
    const bool styled = rule.find("font-weight: bold;") != std::string::npos && rule.find("color: #FF0000;") != std::string::npos;
    // The rule's result is expected from the row number: A5 must stay plain and A6 is the first to
    // be bold and red.
    EXPECT_EQ(styled, row + 1 > 5) << name << " " << rule;
    // The three-colour scale's ends fill the lowest and the highest cell.
    const char* fill = row == 0 ? "background-color: #F8696B;" : row == 9 ? "background-color: #63BE7B;" : "background-color: #";
    EXPECT_NE(rule.find(fill), std::string::npos) << name << " " << rule;
  }
}

TEST(TextExportTool, TextOfTheBookIsPaddedUtf16) {
  if (!HaveTool("iconv")) GTEST_SKIP() << "iconv is not installed";
  ktv_test::ScratchDir dir("ktv_export_tool");
  ASSERT_EQ(ktv_test::RunShell(kTool + " sheet convert " + kData + "book.xlsx " + dir / "out.txt"), 0);
  const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(dir / "out.txt");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  // The tail skips the two bytes of the mark; with the byte order named outright, iconv would keep
  // it as a character at the start of the text.
  const std::string text = CommandOutput("tail -c +3 " + dir / "out.txt" + " | iconv -f UTF-16LE -t UTF-8");
  // The used area A1:D5; each column as wide as its longest text, the
  // merged A5:B6 counting half its text in A and in B, then two blanks.
  const auto texts = DumpTexts(kData + "book.xlsx");
  // Gives an empty string for a cell the dump does not list, so blank cells count as width 0 and
  // are padded like the others.
  auto at = [&](int r, int c) { auto it = texts.find(CellName(r, c)); return it == texts.end() ? std::string() : it->second; };
  size_t widths[4] = {};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) widths[c] = std::max(widths[c], r == 4 && c < 2 ? at(4, 0).size() / 2 : at(r, c).size());
  std::string expected;
  for (int r = 0; r < 5; ++r) {
    if (r) expected += "\r\n";
    // The min keeps the blank count from going below zero, which would wrap round to a huge
    // unsigned number. It matters for A5, whose merged text may be longer than column A with its
    // two blanks.
    for (int c = 0; c < 4; ++c) expected += at(r, c) + std::string(widths[c] + 2 - std::min(at(r, c).size(), widths[c] + 2), ' ');
  }
  EXPECT_EQ(text, expected);
}

TEST(TextExportTool, XmlOfTheBookTurnsIntoTheSameTable) {
  if (!HaveTool("/usr/bin/python3") || !HaveTool("xsltproc")) GTEST_SKIP() << "python3 or xsltproc is not installed";
  ktv_test::ScratchDir dir("ktv_export_tool");
  ASSERT_EQ(ktv_test::RunShell(kTool + " sheet convert " + kData + "book.xlsx " + dir / "out.xml"), 0);
  // Runs inside the folder so that the bare names resolve; out.xsl was written by the conversion
  // beside out.xml.
  ASSERT_EQ(ktv_test::RunShell("cd " + dir.Path() + " && xsltproc out.xsl out.xml > table.html"), 0);
  const QJsonObject page = ParsePage(dir / "table.html");
  const auto cells = PageCells(page);
  EXPECT_EQ(TextsOf(cells), DumpTexts(kData + "book.xlsx"));
  ASSERT_TRUE(cells.count("A5"));
  EXPECT_EQ(cells.at("A5")["colspan"].toInt(), 2);
  EXPECT_EQ(cells.at("A5")["rowspan"].toInt(), 2);
  const std::string b1 = RuleOf(page, cells.at("B1")["class"].toString());
  // The stylesheet writes colours as rgb() values, where the HTML export uses hexadecimal ones.
  for (const char* part : {"font-weight: bold;", "background-color:rgb(255,255,0);", "color:rgb(255,0,0);"})
    EXPECT_NE(b1.find(part), std::string::npos) << b1;
  // The full list of tags is fixed, so any element that a cell text managed to add would show up
  // here.
  EXPECT_EQ(page["tags"].toArray(), QJsonArray({"body", "head", "html", "meta", "style", "table", "td", "title", "tr"}));
}

TEST(TextExportTool, HostileNamesAndLinksStayText) {
  if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  // This test saves from its own process instead of running ktvtool, so it has to register the
  // formats itself.
  RegisterSpreadSheetFormats();
  ktv_test::ScratchDir dir("ktv_export_tool");
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet(u"<script>");
  sheet.CreateCell(0, 0).SetAsSharedString(book.AddSharedString(u"<img src=x onerror=alert(1)>"));
  sheet.CreateCell(1, 0).SetAsSharedString(book.AddSharedString(u"click"));
  sheet.Hyperlinks().push_back({1, 0, 1, 0, u"javascript:alert(2)", u"click", u"\"><script>alert(3)</script>"});
  TdxSpreadSheetCellStyleHandle style = *book.CellStyles().DefaultStyle();
  TdxSpreadSheetFontHandle font = *style.Font;
  // The font name tries to end the page's style block and open a script. It is given to a cell
  // without text, because the style alone is enough to bring the name into the output.
  font.Name = u"x</style><script>alert(4)</script>";
  style.Font = book.CellStyles().AddFont(font);
  sheet.CreateCell(2, 0).SetStyle(book.CellStyles().AddStyle(style));
  for (const char* name : {"evil.html", "evil.xml"}) TdxSpreadSheetFiler::SaveToFile(book, dir / name);

  const QJsonObject page = ParsePage(dir / "evil.html");
  // The list has no a, img or script: the unsafe link was written as plain text and the markup in
  // the texts opened no element.
  EXPECT_EQ(page["tags"].toArray(), QJsonArray({"body", "col", "div", "head", "html", "meta", "nobr", "style", "table", "td", "title", "tr"}))
      << QJsonDocument(page).toJson().toStdString();
  EXPECT_TRUE(page["links"].toArray().isEmpty());
  const auto cells = PageCells(page);
  ASSERT_TRUE(cells.count("A1"));
  // The parser undoes the escaping, so getting the original text back shows that nothing was cut
  // out of it.
  EXPECT_EQ(cells.at("A1")["text"].toString(), "<img src=x onerror=alert(1)>");
  // Comes only now so that the checks on the HTML page still run without xsltproc.
  if (!HaveTool("xsltproc")) GTEST_SKIP() << "xsltproc is not installed";
  ASSERT_EQ(ktv_test::RunShell("cd " + dir.Path() + " && xsltproc evil.xsl evil.xml > table.html"), 0);
  const QJsonObject table = ParsePage(dir / "table.html");
  // The names pass through a second conversion here, from XML to HTML by the stylesheet, and must
  // come out as text again.
  EXPECT_EQ(table["tags"].toArray(), QJsonArray({"body", "head", "html", "meta", "style", "table", "td", "title", "tr"}));
}

}  // namespace
