// The HTML importer from page to document model: text, formatting, links,
// bookmarks, lists, tables and pictures, checked against w3m's rendering and
// html5lib's tree where those tools are installed.
#include "HtmlTestSupport.h"

#include "components/richedit/model/Dump.h"
#include "formats/html/HtmlClipboard.h"
#include "formats/html/HtmlImporter.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace richedit;
using html_test::Bytes;

// Imports a page held in memory. The sourceUri is what relative links such as "a.css" are resolved
// against; a test that needs no neighbouring files can leave it empty or name a file that does not
// exist. The caller owns the model, and references taken from it end with it.
std::unique_ptr<DocumentModel> Load(const std::string& page, const std::string& sourceUri = "") {
  auto model = std::make_unique<DocumentModel>();
  auto options = std::make_shared<TdxHtmlDocumentImporterOptions>();
  options->SourceUri = QString::fromStdString(sourceUri).toStdU16String();
  TMemoryStream stream(Bytes(page));
  ImportHtmlDocument(*model, stream, options);
  return model;
}

// The visible text of each paragraph of the main story (field codes left out).
std::vector<std::string> Paragraphs(const DocumentModel& model) {
  const PieceTable& table = model.MainPieceTable();
  std::vector<std::string> out;
  // The depth is kept outside the paragraph loop, so a field code that runs over a paragraph end
  // stays hidden, and it is a count so that nested fields work too. For a link, the instruction is
  // left out and the visible result kept.
  int code = 0;
  for (const Paragraph& p : table.Paragraphs()) {
    std::u16string text;
    // The run at LastRunIndex is the paragraph mark, so the loop stops before it. Pictures are not
    // text runs: a paragraph with nothing but a picture comes out as an empty string.
    for (int32_t r = p.FirstRunIndex; r < p.LastRunIndex; ++r) {
      const Run& run = table.Runs()[size_t(r)];
      if (run.Kind == RunKind::FieldCodeStart) ++code;
      else if (run.Kind == RunKind::FieldCodeEnd) --code;
      else if (run.Kind == RunKind::Text && code == 0) text += table.GetPlainText(run);
    }
    out.push_back(ToUtf8(text));
  }
  return out;
}

// The formatting of the first text run holding the text.
CharacterProperties RunWith(const DocumentModel& model, const std::u16string& text) {
  const PieceTable& table = model.MainPieceTable();
  // This is a substring search that stops at the first hit, so a test must pass text that occurs
  // nowhere earlier in the page. The result holds the run's own properties; for sizes that may
  // come from elsewhere, tests use MergedCharacterProperties.
  for (const Run& run : table.Runs())
    if (run.Kind == RunKind::Text && table.GetPlainText(run).find(text) != std::u16string_view::npos)
      return model.CharacterPropertiesCache[run.CharacterPropertiesIndex];
  // The failure is recorded but does not stop the test. The caller gets default properties, so
  // further checks on them may fail as a consequence.
  ADD_FAILURE() << "no run holds " << ToUtf8(text);
  return {};
}

// Splits at any whitespace and drops the line structure, so two texts that break their lines
// differently can still be compared word by word.
std::vector<std::string> Words(const std::vector<std::string>& lines) {
  std::vector<std::string> words;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
  }
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Empty lines in the middle are kept, but a final newline adds no empty line at the end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// w3m's words with list markers, bullets, rules and superscript marks left out.
std::vector<std::string> W3mWords(const std::string& file) {
  std::vector<std::string> words;
  // The very wide column setting keeps w3m from wrapping paragraphs.
  for (std::string w : Words(Lines(ktv_test::CommandOutput("w3m -dump -cols 10000 -O UTF-8 '" + file + "'")))) {
    // The superscript mark is removed before the marker test, so that test sees the bare word.
    std::erase(w, '^');  // w3m's mark of a superscript
    // Digits with a final full stop, such as "12.", count as a list number, and the size test
    // keeps a lone "." as text. A sentence that ends in a number would lose that word here, while
    // our side keeps it. Words starting with E2 94 are box-drawing characters, which w3m uses for
    // rules and table borders.
    const bool marker = (w.size() >= 2 && w.back() == '.' && std::all_of(w.begin(), w.end() - 1, ::isdigit)) ||
                        w == "\xE2\x80\xA2" || w == "\xE2\x96\xA1" || w == "\xE2\x97\x8B" || w == "\xE2\x96\xA0" ||
                        w.rfind("\xE2\x94", 0) == 0 || w.rfind("\xE2\x94\x81", 0) == 0;
    if (!marker) words.push_back(w);
  }
  return words;
}

// The temporary stream is closed at the end of the statement, so the file is complete before an
// outside tool is started on it. Binary mode keeps the bytes as given, which matters for pages
// that are not UTF-8.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(HtmlImporter, PageWithMetaCharsetLinkedSheetLinksAndBookmarks) {
  ktv_test::ScratchDir dir("html_import");
  WriteFile(dir / "a.css", "p {color:#0000ff}");
  const std::string page =
      "<html><head><meta charset=\"windows-1252\"><link rel=\"stylesheet\" type=\"text/css\" href=\"a.css\"></head>"
      "<body bgcolor=\"#FFFF00\"><h1>Title</h1><p>caf&eacute; &lt;b&gt; \xE9t\xE9</p>"
      "<p><b>bold <i>both</b> it</i></p>"
      "<p><a href=\"http://example.com/#x\">link</a> <a name=\"top\">top</a></p></body></html>";
  WriteFile(dir / "a.html", page);
  // Both the sheet and the page must be on disk first: the sheet because the import opens it
  // through the path given here, the page because w3m reads it at the end.
  const auto model = Load(page, dir / "a.html");
  const std::vector<std::string> expected{"Title", "caf\xC3\xA9 <b> \xC3\xA9t\xC3\xA9", "bold both it", "link top"};
  EXPECT_EQ(Paragraphs(*model), expected);

  const CharacterProperties title = RunWith(*model, u"Title");
  // UseFontBold() tells whether the run sets the property at all, and FontBold holds its value, so
  // both are needed to say that the run itself is bold. Sizes are in half-points: 48 is 24 points.
  EXPECT_TRUE(title.UseFontBold() && title.FontBold);
  EXPECT_EQ(title.DoubleFontSize, 48);
  const auto& paragraphs = model->MainPieceTable().Paragraphs();
  EXPECT_EQ(model->ParagraphPropertiesCache[paragraphs[0].ParagraphPropertiesIndex].OutlineLevel, 1);
  EXPECT_EQ(model->ParagraphPropertiesCache[paragraphs[1].ParagraphPropertiesIndex].OutlineLevel, 0);

  // The page closes b before i although i was opened last. The text " it" must lose the bold and
  // keep the italic; the leading space keeps the search from matching an earlier run.
  const CharacterProperties both = RunWith(*model, u"both"), it = RunWith(*model, u" it");
  EXPECT_TRUE(both.FontBold && both.FontItalic);
  EXPECT_TRUE(it.FontItalic);
  EXPECT_FALSE(it.UseFontBold() && it.FontBold);
  // The blue comes only from the linked sheet, so this shows that a.css was found and applied. Its
  // rule names p, so the heading must have no colour of its own.
  EXPECT_EQ(RunWith(*model, u"caf").ForeColor, 0xFF0000FFu);
  EXPECT_FALSE(title.UseForeColor());

  const PieceTable& main = model->MainPieceTable();
  ASSERT_EQ(main.Fields.size(), 1u);
  ASSERT_TRUE(main.Fields[0].Hyperlink);
  // The address is split at "#", and the anchor is stored without that sign.
  EXPECT_EQ(main.Fields[0].Hyperlink->NavigateUri, u"http://example.com/");
  EXPECT_EQ(main.Fields[0].Hyperlink->Anchor, u"x");
  ASSERT_NE(main.FindBookmark(u"top"), nullptr);
  const Bookmark& top = *main.FindBookmark(u"top");
  // Start and End are positions in the text of the piece table, with End just past the last
  // character, so their difference is the length.
  EXPECT_EQ(std::u16string(main.Text().substr(size_t(top.Start), size_t(top.End - top.Start))), u"top");
  EXPECT_EQ(model->DocumentProperties.PageBackColor, 0xFFFFFF00u);
  EXPECT_TRUE(model->DocumentProperties.DisplayBackgroundShape);

  // A skip leaves the test at once, so the comparison with w3m comes after all the checks that
  // need no outside tool.
  if (!ktv_test::HaveTool("w3m")) GTEST_SKIP() << "w3m is not installed";
  std::vector<std::string> w3m;
  // The input encoding is given to w3m explicitly. Blank lines and leading spaces are layout of
  // its dump, so they are dropped before its lines are matched with the paragraphs.
  for (const std::string& line :
       Lines(ktv_test::CommandOutput("w3m -dump -cols 10000 -I CP1252 -O UTF-8 '" + (dir / "a.html") + "'")))
    if (line.find_first_not_of(' ') != std::string::npos) w3m.push_back(line.substr(line.find_first_not_of(' ')));
  EXPECT_EQ(w3m, expected);
}

TEST(HtmlImporter, TablesListsAndPicture) {
  if (!ktv_test::HaveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  ktv_test::ScratchDir dir("html_import");
  ASSERT_EQ(ktv_test::RunShell("convert -size 40x30 xc:red '" + (dir / "red.png") + "'"), 0);
  const std::string page =
      "<table><td>x</table><ol start=3><li>a<li>b</ol><ul><li>p<ul><li>q</ul></ul>"
      "<table border=1><tr><td colspan=2>w</td></tr><tr><td>y</td><td>z</td></tr></table>"
      "<p><img src=\"red.png\" width=80></p>";
  WriteFile(dir / "s.html", page);
  const auto model = Load(page, dir / "s.html");
  const PieceTable& main = model->MainPieceTable();
  // The first table has a cell but no row element, and a row must be made for it. The final empty
  // string is the paragraph of the picture. The paragraph indexes used below follow this list: 1
  // and 2 are the ordered items, 3 and 4 the bullets.
  EXPECT_EQ(Paragraphs(*model), (std::vector<std::string>{"x", "a", "b", "p", "q", "w", "y", "z", ""}));

  ASSERT_EQ(main.Tables.size(), 2u);
  const Table& first = *main.Tables[0];
  ASSERT_EQ(first.Rows.size(), 1u);
  EXPECT_EQ(first.Rows[0]->Cells.size(), 1u);
  const Table& grid = *main.Tables[1];
  ASSERT_EQ(grid.Rows.size(), 2u);
  ASSERT_EQ(grid.Rows[0]->Cells.size(), 1u);
  // A cell over two columns stays one cell with a span of 2, so the rows of this grid hold 1 and 2
  // cells.
  EXPECT_EQ(grid.Rows[0]->Cells[0]->Properties().ColumnSpan, 2);
  EXPECT_EQ(grid.Rows[1]->Cells.size(), 2u);
  EXPECT_EQ(grid.Properties().TopBorder.Style, BorderLineStyle::Single);
  EXPECT_EQ(grid.Rows[1]->Cells[0]->Properties().LeftBorder.Style, BorderLineStyle::Single);

  const auto& p = main.Paragraphs();
  ASSERT_TRUE(p[1].IsInList() && p[2].IsInList());
  // Items of one list share a list index, while the bullets after it must get another. The nested
  // bullet is a deeper level, counted from 0.
  EXPECT_EQ(p[1].NumberingListIndex, p[2].NumberingListIndex);
  EXPECT_EQ(model->GetListLevelStart(p[1].NumberingListIndex, 0), 3);
  EXPECT_EQ(model->GetListLevel(p[1].NumberingListIndex, 0).ListLevelProperties.Format, NumberingFormat::Decimal);
  ASSERT_TRUE(p[3].IsInList() && p[4].IsInList());
  EXPECT_NE(p[3].NumberingListIndex, p[1].NumberingListIndex);
  EXPECT_EQ(p[3].ListLevelIndex, 0);
  EXPECT_EQ(p[4].ListLevelIndex, 1);
  EXPECT_EQ(model->GetListLevel(p[4].NumberingListIndex, 1).ListLevelProperties.Format, NumberingFormat::Bullet);
  EXPECT_EQ(model->GetListLevel(p[4].NumberingListIndex, 1).ListLevelProperties.DisplayFormatString, u"o");

  ASSERT_EQ(model->InlinePictures.size(), 1u);
  const InlinePicture& picture = model->InlinePictures[0];
  // Only the width is given: 80 over the natural 40 pixels is 200 percent, and the height takes
  // the same scale to keep the proportions. The original size is in twentieths of a point, 15 to a
  // pixel: 40 * 15 = 600 and 30 * 15 = 450.
  EXPECT_FLOAT_EQ(picture.ScaleX, 200);
  EXPECT_FLOAT_EQ(picture.ScaleY, 200);
  EXPECT_EQ(picture.OriginalSize, (Size32{600, 450}));  // 40 x 30 pixels
  ASSERT_GE(picture.ImageIndex, 0);
  EXPECT_EQ(model->Images[picture.ImageIndex].SizeInPixels, (Size32{40, 30}));
  EXPECT_NE(DumpDocument(*model).find("picture 0 image=0 scale=200x200 size=600x450"), std::string::npos);

  if (!html_test::HavePythonModule("html5lib")) GTEST_SKIP() << "python3-html5lib is not installed";
  const std::string counts = ktv_test::CommandOutput(std::string(html_test::kPython) + " '" +
                                                     html_test::ScriptPath("table_cells.py") + "' '" + (dir / "s.html") + "'");
  // One line per table with its number of cells, in document order, to match the script's output
  // exactly. For this page that is 1 and then 1 + 2 = 3.
  std::string ours;
  for (const auto& table : main.Tables) {
    size_t cells = 0;
    for (const auto& row : table->Rows) cells += row->Cells.size();
    ours += std::to_string(cells) + "\n";
  }
  EXPECT_EQ(ours, counts);
}

TEST(HtmlImporter, CharacterReferences) {
  // Unknown names and bare ampersands stay as text. &#150; is read as its windows-1252 character,
  // U+2013. Zero, a surrogate and a number above 10FFFF each become U+FFFD. A name may lack its
  // semicolon, and a soft hyphen leaves nothing in the text.
  const struct {
    const char* page;
    const char16_t* text;
  } cases[] = {
      {"&lt;b&gt; AT&T a && b &", u"<b> AT&T a && b &"},
      {"&foo; &amp;x", u"&foo; &x"},
      {"&#233;&#xE9;&#150;&eacute", u"\u00E9\u00E9\u2013\u00E9"},
      {"&thetasym;&thinsp;&sbquo;&lrm;&rlm;&apos;", u"\u03D1\u2009\u201A\u200E\u200F'"},
      {"&#x1F600;&#0;&#xD800;&#x110000;", u"\U0001F600\uFFFD\uFFFD\uFFFD"},
      {"&Yuml;&yuml;a&shy;b", u"\u0178\u00FFab"},
  };
  for (const auto& c : cases) {
    const auto model = Load(std::string("<p>") + c.page + "</p>");
    EXPECT_EQ(Paragraphs(*model).at(0), ToUtf8(c.text)) << c.page;
  }
  EXPECT_EQ(HtmlSpecialSymbolTable().Count(), 253u);
}

// Entities in a page of a declared single-byte code page stand for their
// Unicode characters, whatever form the declaration takes; w3m reads the
// same text.
TEST(HtmlImporter, EntitiesInAPageOfADeclaredCodePage) {
  const std::string body = "<body><p>caf&eacute; &lt;b&gt; &#233;t&eacute;</p></body></html>";
  const char* const heads[] = {
      "<html><head><meta charset=\"windows-1252\"></head>",
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>",
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></head>",
      "<html><head><title>t&eacute;</title><meta charset=\"windows-1252\"></head>",
  };
  const std::string expected = "caf\xC3\xA9 <b> \xC3\xA9t\xC3\xA9";
  ktv_test::ScratchDir dir("html_entities");
  for (const char* head : heads) {
    const std::string page = head + body;
    EXPECT_EQ(Paragraphs(*Load(page)).at(0), expected) << head;
    // Without w3m the loop goes on instead of skipping, so our own reading is checked for every
    // head; the skip is reported once after the loop.
    if (!ktv_test::HaveTool("w3m")) continue;
    WriteFile(dir / "p.html", page);
    const std::vector<std::string> w3m =
        Lines(ktv_test::CommandOutput("w3m -dump -cols 10000 -O UTF-8 -T text/html '" + (dir / "p.html") + "'"));
    // The whole line must match, and it may stand anywhere in the dump. No input encoding is
    // passed here, so w3m has to take it from the declaration in the page.
    EXPECT_NE(std::find(w3m.begin(), w3m.end(), expected), w3m.end()) << head;
  }
  if (!ktv_test::HaveTool("w3m")) GTEST_SKIP() << "w3m is not installed: only our reading was checked";
}

// A table's caption is its first row, one borderless cell over the columns
// of the first real row; the rows after it keep their cells.
TEST(HtmlImporter, CaptionIsTheTablesFirstRow) {
  const auto model = Load("<table><caption>Cap</caption><tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>"
                          "<p>after</p>");
  EXPECT_EQ(Paragraphs(*model), (std::vector<std::string>{"Cap", "1", "2", "3", "4", "after"}));
  const PieceTable& main = model->MainPieceTable();
  ASSERT_EQ(main.Tables.size(), 1u);
  const Table& table = *main.Tables[0];
  ASSERT_EQ(table.Rows.size(), 3u);
  ASSERT_EQ(table.Rows[0]->Cells.size(), 1u);
  const TableCell& caption = *table.Rows[0]->Cells[0];
  EXPECT_EQ(caption.Properties().ColumnSpan, 2);
  EXPECT_EQ(caption.Properties().TopBorder.Style, BorderLineStyle::None);
  EXPECT_EQ(table.Rows[1]->Cells.size(), 2u);
  EXPECT_EQ(table.Rows[2]->Cells.size(), 2u);
  // This compares addresses: the paragraph must point at the very cell object the table holds. The
  // paragraph after the table has a null Cell.
  EXPECT_EQ(main.Paragraphs()[0].Cell, &caption);
  EXPECT_FALSE(main.Paragraphs()[5].Cell);
}

TEST(HtmlImporter, ListStartBigSmallAndRuleOrder) {
  // A start value that is not a number, is negative or is empty falls back to 1.
  for (const char* start : {"x", "-2", ""}) {
    const auto model = Load(std::string("<ol start=\"") + start + "\"><li>a</ol>");
    const Paragraph& p = model->MainPieceTable().Paragraphs()[0];
    ASSERT_TRUE(p.IsInList()) << start;
    EXPECT_EQ(model->GetListLevelStart(p.NumberingListIndex, 0), 1) << start;
  }
  // A deeper level of its own format, met first inside an open list, stays in
  // that list: the items after it count on ("y" is 2., "c" is 3.).
  const auto nested = Load("<ol><li>a<li>b<ol><li>x<ol type=i><li>deep</ol><li>y</ol><li>c</ol>");
  const auto& items = nested->MainPieceTable().Paragraphs();
  ASSERT_GE(items.size(), 6u);
  // The paragraphs are a, b, x, deep, y, c, and all six must share one list. The paragraph "deep"
  // is index 3 and sits on the third level, which is level 2 counted from 0.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(items[i].NumberingListIndex, items[0].NumberingListIndex) << i;
  EXPECT_EQ(nested->GetListLevel(items[3].NumberingListIndex, 2).ListLevelProperties.Format, NumberingFormat::LowerRoman);
  const auto sizes = Load("<p><big>a</big> <big>b</big> <small>c</small> d</p>");
  // The second big element gives 27 half-points like the first, so the size returns to its base
  // between them and does not add up.
  EXPECT_EQ(RunWith(*sizes, u"a").DoubleFontSize, 27);
  EXPECT_EQ(RunWith(*sizes, u"b").DoubleFontSize, 27);
  EXPECT_EQ(RunWith(*sizes, u"c").DoubleFontSize, 20);
  // Equal specificity over two style elements: the later rule wins.
  const auto rules = Load("<style>p {color:red}</style><style>p {color:blue}</style><p>t</p>"
                          "<style>.a {color:red} .b {color:green}</style><p class=\"b a\">u</p>");
  EXPECT_EQ(RunWith(*rules, u"t").ForeColor, 0xFF0000FFu);
  // The class attribute names b before a, but the order of names in it does not count. Both rules
  // are equally specific, so the later one, green, wins.
  EXPECT_EQ(RunWith(*rules, u"u").ForeColor, 0xFF008000u);
  // Descendant rules reach only elements inside their ancestors; classes match without regard to case.
  const auto descendants = Load("<style>div.A p b {color:red} .Q {font-style:italic}</style>"
                                "<div class=a><p><b>x</b></p></div><p><b>y</b></p><p class=q>z</p>");
  EXPECT_EQ(RunWith(*descendants, u"x").ForeColor, 0xFFFF0000u);
  EXPECT_FALSE(RunWith(*descendants, u"y").UseForeColor());
  EXPECT_TRUE(RunWith(*descendants, u"z").FontItalic);
}

TEST(HtmlImporter, BlocksBreaksAndIgnoredTags) {
  // A title and a script leave no text, while noscript content is kept. A br at the end of a
  // paragraph vanishes, but one between text becomes a vertical tab inside the same paragraph. Two
  // tables in a row get an empty paragraph between them, and one follows the last.
  const struct {
    const char* page;
    std::vector<std::string> paragraphs;
  } cases[] = {
      {"<p>a<p>b", {"a", "b"}},
      {"a</p>b", {"a", "b"}},
      {"<title>t</title><script>s</script>x<noscript>n</noscript>", {"xn"}},
      {"<p>a<br></p><p>b</p>", {"a", "b"}},
      {"<p>a<br>b</p>", {"a\vb"}},
      {"<b>x<i>y</b>z</i>", {"xyz"}},
      {"<table><tr><td>1</td></tr></table><table><tr><td>2</td></tr></table>", {"1", "", "2", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(Paragraphs(*Load(c.page)), c.paragraphs) << c.page;
  const auto nested = Load("<b>x<i>y</b>z</i>");
  // The b element closes while i is still open, so "z" must have only the italic.
  EXPECT_FALSE(RunWith(*nested, u"z").FontBold);
  EXPECT_TRUE(RunWith(*nested, u"z").FontItalic);
}

TEST(HtmlImporter, PagesOfOtherProgramsAgainstW3mAndHtml5lib) {
  for (const char* name : {"lo_page.html", "pandoc_page.html"}) {
    const std::string path = html_test::DataPath(name);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator are needed, as without them the line would
    // declare a function. The page is read in binary so that its bytes reach the importer
    // unchanged.
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto model = Load(page, path);
    const PieceTable& main = model->MainPieceTable();
    if (ktv_test::HaveTool("w3m")) {
      // w3m shows a picture as text; the document holds the picture, so w3m reads the page without it.
      ktv_test::ScratchDir dir("html_import");
      std::string copy = page;
      // After a tag is erased, the following text moves to the same position, so the search
      // resumes at that position and not after it.
      for (size_t at = copy.find("<img"); at != std::string::npos; at = copy.find("<img", at))
        copy.erase(at, copy.find('>', at) + 1 - at);
      WriteFile(dir / name, copy);
      // Words are compared rather than lines, because paragraphs and the lines of w3m need not
      // break in the same places. The words are joined so that a lost or extra one shows up in its
      // context.
      EXPECT_EQ(Joined(Words(Paragraphs(*model))), Joined(W3mWords(dir / name))) << name;
    }
    if (html_test::HavePythonModule("html5lib")) {
      const std::string counts = ktv_test::CommandOutput(std::string(html_test::kPython) + " '" +
                                                         html_test::ScriptPath("table_cells.py") + "' '" + path + "'");
      std::string ours;
      for (const auto& table : main.Tables) {
        size_t cells = 0;
        for (const auto& row : table->Rows) cells += row->Cells.size();
        ours += std::to_string(cells) + "\n";
      }
      EXPECT_EQ(ours, counts) << name;
    }
    size_t images = 0;
    for (size_t at = page.find("<img"); at != std::string::npos; at = page.find("<img", at + 1)) ++images;
    // A picture becomes either an inline one or a floating object, so only the sum of both can
    // equal the number of img tags.
    EXPECT_EQ(model->InlinePictures.size() + model->FloatingObjects.size(), images) << name;
  }
}

TEST(HtmlImporter, AParagraphsFirstCharacterIsTestedForABlankInThePagesCodePage) {
  struct Case {
    const char* charset;
    std::string body;
    std::vector<std::string> paragraphs;
  };
  // Literals are split where a letter after a hex escape would be taken as part of it, as with "b"
  // after 85. In the Latin-1 row the leading A0 is a blank and is dropped from the start of the
  // paragraph.
  const Case cases[] = {
      // 0x85 is an ellipsis in windows-1252 (as Word saves its pages), a blank in Latin-1.
      {"windows-1252", "<p>\x85..x</p><p>a\x85" "b</p>", {"\xE2\x80\xA6..x", "a\xE2\x80\xA6" "b"}},
      {"iso-8859-1", "<p>\xA0x</p><p>\xE9t\xE9</p>", {"x", "\xC3\xA9t\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    const auto model = Load(std::string("<html><head><meta http-equiv=Content-Type content=\"text/html; charset=") +
                            c.charset + "\"></head><body>" + c.body + "</body></html>");
    EXPECT_EQ(Paragraphs(*model), c.paragraphs) << c.charset;
  }
}

TEST(HtmlImporter, RelativeFontSizesCountFromTheTextAroundThem) {
  // Each element after the one before it ends: a relative size does not drift on.
  const auto model = Load("<p>d<font size=+2>a</font><font size=-1>b</font><font size=9>c</font><font size=x>e</font>"
                          "<big><big>g</big></big><small>s</small></p>");
  // Sizes are in half-points, with 24 as the base. A size of +2 gives 36, the same as two nested
  // big elements; -1 gives 20, the same as small. A size of 9 is above the HTML scale, which ends
  // at 7, and gives 72; the unreadable "x" leaves 24.
  const std::pair<const char16_t*, int32_t> sizes[] = {{u"d", 24}, {u"a", 36}, {u"b", 20}, {u"c", 72},
                                                       {u"e", 24}, {u"g", 36}, {u"s", 20}};
  const PieceTable& main = model->MainPieceTable();
  // A text that is not found runs no check at all, so the hits are counted. The match is on the
  // whole run, and each of the seven texts must be hit exactly once.
  size_t found = 0;
  for (const auto& [text, size] : sizes)
    for (const richedit::Run& run : main.Runs())
      if (run.Kind == RunKind::Text && main.GetPlainText(run) == text) {
        ++found;
        EXPECT_EQ(model->MergedCharacterProperties(main, run).DoubleFontSize, size) << ToUtf8(text);
      }
  EXPECT_EQ(found, std::size(sizes));
}

TEST(HtmlImporter, ALinkToAnIdFindsTheBookmarkOfThatId) {
  // pandoc's note references and tables of contents link to ids in any letter case.
  const auto model = Load("<p><a href=\"#fn1\">1</a> <a href=\"#Sec-A\">s</a></p><h2 id=\"Sec-A\">x</h2>"
                          "<p id=fn1>note</p><a id=Top>t</a>");
  const PieceTable& main = model->MainPieceTable();
  for (const char16_t* name : {u"fn1", u"Sec-A", u"Top"}) EXPECT_NE(main.FindBookmark(name), nullptr) << ToUtf8(name);
  ASSERT_EQ(main.Fields.size(), 2u);
  const std::string dump = DumpDocument(*model);
  // The dump escapes backslashes and quotes, and the C++ literal escapes them again. The field
  // code itself is HYPERLINK \l "fn1", where \l marks a target inside the document.
  EXPECT_NE(dump.find("code=\"HYPERLINK \\\\l \\\"fn1\\\"\""), std::string::npos) << dump;
}

TEST(HtmlImporter, RowHeightLimitsTheFontOfEmptyCellsOnly) {
  // 10 pixels are 7.5 points: an empty cell's mark may be at most 7 points (14 half-points) high.
  const auto model = Load("<table border=1><tr height=10><td>x</td><td></td></tr></table>");
  const PieceTable& main = model->MainPieceTable();
  ASSERT_EQ(main.Tables.size(), 1u);
  const TableRow& row = *main.Tables[0]->Rows[0];
  ASSERT_EQ(row.Cells.size(), 2u);
  // Gives the size of a cell's paragraph mark, which is the run at LastRunIndex. An empty cell has
  // no other run to ask, and this size decides how tall its line is.
  auto markSize = [&](const TableCell& cell) {
    const Paragraph& p = main.Paragraphs()[size_t(cell.StartParagraphIndex)];
    return model->MergedCharacterProperties(main, main.Runs()[size_t(p.LastRunIndex)]).DoubleFontSize;
  };
  const richedit::Run& x = main.Runs()[size_t(main.Paragraphs()[size_t(row.Cells[0]->StartParagraphIndex)].FirstRunIndex)];
  ASSERT_EQ(main.GetPlainText(x), u"x");
  EXPECT_EQ(model->MergedCharacterProperties(main, x).DoubleFontSize, 24);
  // The filled cell keeps 24 for both its text and its mark although the row is lower than that.
  // Only the empty cell is cut: 7.5 points go down to 7, which is 14 half-points.
  EXPECT_EQ(markSize(*row.Cells[0]), 24);
  EXPECT_EQ(markSize(*row.Cells[1]), 14);
}

TEST(HtmlImporter, AFloatingPictureThatDidNotLoadIsMarkedOfInvalidSize) {
  const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
  const auto model = Load("<p><img align=left src=\"http://127.0.0.1:9/i.png\" width=20 height=10>"
                          "<img align=right src=\"data:image/png;base64," + png + "\"></p>", "/tmp/page.html");
  ASSERT_EQ(model->FloatingObjects.size(), 2u);
  const FloatingObjectProperties& remote = model->FloatingObjects[0].Properties;
  // The flag is false because no picture was loaded, yet the size is still set from the
  // attributes: 20 * 15 = 300 and 10 * 15 = 150. The second picture is carried in the page itself,
  // so it loads and has its own size of 15 by 15, one pixel each way.
  EXPECT_FALSE(remote.UseActualSize());
  EXPECT_EQ(remote.ActualSize, (Size32{300, 150}));  // the given 20 x 10 pixels
  const FloatingObjectProperties& inlineData = model->FloatingObjects[1].Properties;
  EXPECT_TRUE(inlineData.UseActualSize());
  EXPECT_EQ(inlineData.ActualSize, (Size32{15, 15}));
}

TEST(HtmlImporter, RemoteResourcesOpenNoConnection) {
  const std::string page =
      "<link rel=stylesheet type=text/css href=\"http://127.0.0.1:9/s.css\">"
      "<p>r<img src=\"http://127.0.0.1:9/i.png\" width=20 height=10></p>";
  const auto model = Load(page, "/tmp/page.html");
  ASSERT_EQ(model->InlinePictures.size(), 1u);
  const OfficeImage& image = model->Images[model->InlinePictures[0].ImageIndex];
  // A remote picture keeps its place in the document: an image with no bytes, its address in Uri
  // and the size given in the page. The address can thus still be used later although nothing was
  // fetched.
  EXPECT_TRUE(image.Bytes.empty());
  EXPECT_EQ(image.Uri, u"http://127.0.0.1:9/i.png");
  EXPECT_EQ(model->InlinePictures[0].OriginalSize, (Size32{300, 150}));

  if (!ktv_test::HaveTool("strace")) GTEST_SKIP() << "strace is not installed";
  ktv_test::ScratchDir dir("html_import");
  WriteFile(dir / "r.html", page);
  const std::string log = dir / "trace.txt";
  // Child processes and threads are followed too, so a connection made by a helper would be seen.
  // The output of the tool is thrown away; only the trace file counts.
  const int rc = ktv_test::RunShell("strace -f -e trace=connect,socket -o '" + log + "' '" + std::string(KTV_BIN_DIR) +
                                    "/ktvtool' doc dump '" + (dir / "r.html") + "' >/dev/null 2>&1");
  std::ifstream in(log);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Some systems do not let a process be traced, and then strace fails without writing anything.
  // An error with a trace present is not skipped, and that trace is still checked.
  if (rc != 0 && trace.empty()) GTEST_SKIP() << "ptrace is refused here";
  // The search also finds AF_INET6, as it begins with the same letters. Local sockets of other
  // families are allowed.
  EXPECT_EQ(trace.find("AF_INET"), std::string::npos) << trace;
}

}  // namespace

namespace {

// A clipboard block around a page, its offsets counted in bytes.
std::string ClipboardBlock(const std::string& before, const std::string& fragment, const std::string& after) {
  const std::string head = "Version:0.9\r\nStartHTML:%010d\r\nEndHTML:%010d\r\nStartFragment:%010d\r\nEndFragment:%010d\r\n";
  // The offsets are part of the header, so its length has to be known before they are printed.
  // Each %010d is 5 characters in the format and 10 digits in the result, hence plus 40 and minus
  // 20. This gives 105 bytes, so the HTML starts at 105.
  const size_t headSize = head.size() + 4 * 10 - 4 * 5;
  const size_t start = headSize, fragmentStart = start + before.size(), fragmentEnd = fragmentStart + fragment.size(),
               end = fragmentEnd + after.size();
  char buffer[256];
  // The arguments must follow the order of the fields in the header, where both HTML offsets come
  // before the fragment ones. All four count from the first byte of the block, and the ends point
  // just past their last byte.
  std::snprintf(buffer, sizeof buffer, head.c_str(), int(start), int(end), int(fragmentStart), int(fragmentEnd));
  return buffer + before + fragment + after;
}

// The model lives only for this call; the returned strings are copies and stay valid.
std::vector<std::string> Pasted(const std::string& bytes) {
  DocumentModel model;
  ImportHtmlClipboardContent(model, Bytes(bytes));
  return Paragraphs(model);
}

// Offsets written by hand in the inputs must match their headers: the 27 below is the 13 bytes of
// the version line plus the 14 of the StartHTML line, line ends included. Changing either line
// means changing the number.
TEST(HtmlClipboard, FragmentOfABlockOrTheWholeText) {
  const std::string block = ClipboardBlock("<html><body><p>before</p><!--StartFragment-->", "<p>in <b>side</b></p><p>two</p>",
                                           "<!--EndFragment--><p>after</p></body></html>");
  EXPECT_EQ(Pasted(block), (std::vector<std::string>{"in side", "two"}));
  const TdxHtmlClipboardData data(Bytes(block));
  ASSERT_FALSE(data.IsEmpty());
  // The fragment positions are used as indexes into HtmlContent(), the text taken from the block,
  // and not into the bytes of the block with its header.
  EXPECT_EQ(data.HtmlContent().substr(size_t(data.StartFragment()), size_t(data.EndFragment() - data.StartFragment())),
            u"<p>in <b>side</b></p><p>two</p>");
  // Plain text/html pastes whole; NULs end the text.
  EXPECT_EQ(Pasted(std::string("<p>a</p><p>b</p>\0\0\0", 19)), (std::vector<std::string>{"a", "b"}));
  // The explicit lengths keep the NULs in the strings. Here 12 is one NUL and the 11 characters of
  // the junk paragraph, which must not appear in the result.
  EXPECT_EQ(Pasted(block + std::string("\0<p>junk</p>", 12)), (std::vector<std::string>{"in side", "two"}));
  // StartHTML alone: from there to the end.
  EXPECT_EQ(Pasted("Version:0.9\r\nStartHTML:27\r\n<p>x</p>"), (std::vector<std::string>{"x"}));
  // Neither StartHTML nor StartFragment: nothing.
  EXPECT_TRUE(TdxHtmlClipboardData(Bytes("Version:0.9\r\nEndHTML:10\r\n<p>x</p>")).IsEmpty());
}

}  // namespace
