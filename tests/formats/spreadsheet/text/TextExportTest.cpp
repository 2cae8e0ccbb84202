// The HTML, TXT and XML exports of the active sheet: one table of small
// workbooks and the text each export must (or must not) hold, the safety
// of links and of names that carry markup, and the pictures and the
// stylesheet written beside a file.
#include "formats/spreadsheet/text/HTMLFormat.h"
#include "formats/spreadsheet/text/XMLExportFormat.h"

#include "formats/common/Stream.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "support/ExternalTools.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds small workbooks in memory, saves them through the same filer that serves real files, and
// looks for exact pieces of text in the result. The table test and the markup test go through
// Export, which saves to a memory stream and hands back a byte string; the last test saves to a
// scratch folder, because pictures and the stylesheet are written only beside a file. Formats are
// looked up by file name, so they must be registered before the first save. Each test, and each
// row of the table, starts from a new workbook, so class and picture numbers begin at 0.
std::u16string U16(const char* s) { return QString::fromUtf8(s).toStdU16String(); }

class TextExport : public ::testing::Test {
 protected:
  // Runs once, ahead of the first test of the suite, since both Export and the saves by file name
  // depend on the registered formats.
  static void SetUpTestSuite() { RegisterSpreadSheetFormats(); }
};

// The export's bytes; TXT decoded from UTF-16 to UTF-8 after its mark.
std::string Export(TdxSpreadSheet& book, const char* ext) {
  TMemoryStream stream;
  // The lookup takes a file name, so the bare extension is given a dummy stem: ".xml" is asked for
  // as "x.xml".
  TdxSpreadSheetFiler::SaveToStream(book, stream, *TdxSpreadSheetFormatsRepository::Find(std::string("x") + ext));
  const auto& bytes = stream.Bytes();
  if (std::string(ext) != ".txt") return std::string(bytes.begin(), bytes.end());
  // The sentence returned here equals no expected text, so a missing mark fails the comparison and
  // shows its reason in the message.
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return "no byte-order mark";
  std::u16string text;
  // Starts after the two bytes of the mark and joins each pair with the low byte first: 0x61 0x00
  // becomes the letter a. Testing i + 1 keeps the second read inside the buffer.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += char16_t(bytes[i] | bytes[i + 1] << 8);
  return QString::fromStdU16String(text).toStdString();
}

// Copies the default style and its font, lets the callback edit both copies, then adds the font
// before the style, because the style refers to its font by handle. Font edits belong in the
// callback's second argument: whatever it puts in style.Font is overwritten by the added font.
TdxCellStyleHandle StyleOf(TdxSpreadSheet& book, const std::function<void(TdxSpreadSheetCellStyleHandle&, TdxSpreadSheetFontHandle&)>& change) {
  TdxSpreadSheetCellStyles& styles = book.CellStyles();
  TdxSpreadSheetCellStyleHandle style = *styles.DefaultStyle();
  TdxSpreadSheetFontHandle font = *style.Font;
  change(style, font);
  style.Font = styles.AddFont(font);
  return styles.AddStyle(style);
}

// Stores the text through the workbook's shared strings and returns the cell, so that a caller can
// chain SetStyle. Row and column count from 0, row first.
TdxSpreadSheetCell& Text(TdxSpreadSheetTableView& sheet, int row, int column, const char* text) {
  TdxSpreadSheetCell& cell = sheet.CreateCell(row, column);
  cell.SetAsSharedString(sheet.SpreadSheet().AddSharedString(U16(text)));
  return cell;
}

// Searches again one character after each hit, so overlapping hits count too: "aa" is found twice
// in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(TextExport, WritesEachCaseAsTheFormatSays) {
  using Build = std::function<void(TdxSpreadSheet&, TdxSpreadSheetTableView&)>;
  // One workbook and its checks. The checks are independent: a null whole or a null count.first
  // turns that check off, and empty lists check nothing, so a row states only what matters to it.
  struct Case {
    const char* name;
    const char* ext;
    Build build;
    std::vector<std::string> present;
    std::vector<std::string> absent = {};
    const char* whole = nullptr;  // the entire text
    std::pair<const char*, size_t> count = {nullptr, 0};
  };
  // Makes a new but equal bold style at each call, so two cells can share a class only if equal
  // styles are recognised as one.
  auto bold = [](TdxSpreadSheet& b) { return StyleOf(b, [](auto&, auto& f) { f.Style = fsBold; }); };
  const Case cases[] = {
      {"classes are shared and numbered across styles and fonts", ".html",
       [&](TdxSpreadSheet& b, TdxSpreadSheetTableView& s) {
         Text(s, 0, 0, "one").SetStyle(bold(b));
         // Starts from the default font, not the bold one, so the rule for the run holds italic
         // alone. Styles and run fonts draw on one counter: the bold style takes cs0, this font f1
         // and the centred style cs2.
         TdxSpreadSheetFontHandle italic = *b.CellStyles().DefaultStyle()->Font;
         italic.Style = fsItalic;
         TdxSpreadSheetCell& rich = s.CreateCell(1, 0);
         // The run's position counts from 1: a run at 2 in "ab" leaves "a" in the cell's own font
         // and puts "b" in the span.
         rich.SetAsSharedString(b.AddSharedString(u"ab", {{2, b.CellStyles().AddFont(italic)}}));
         rich.SetStyle(bold(b));
         Text(s, 2, 0, "three").SetStyle(StyleOf(b, [](auto& st, auto&) { st.AlignHorz = TdxSpreadSheetDataAlignHorz::ssahCenter; }));
       },
       {"<td class=\"cs0\"><div class=\"cell\" style=\"max-height: 20px; \"><nobr>one</nobr></div></td>\r\n",
        "<nobr>a<span class=\"f1\">b</span></nobr>", "<td class=\"cs2\">",
        "div.cell { width: 100%; overflow: hidden; position: relative;}\r\n"
        ".cs0{ font-weight: bold;}\r.f1{ font-style: italic;}\r.cs2{ text-align: center;}\r--></style>\r\n"},
       {},
       nullptr,
       {"<td class=\"cs0\">", 2}},
      {"blanks at the ends become non-breaking", ".html", [](auto&, auto& s) { Text(s, 0, 0, " a<b "); },
       {"<nobr>&nbsp;a&lt;b&nbsp;</nobr>"}},
      {"a line break inside a cell that does not wrap", ".html", [](auto&, auto& s) { Text(s, 0, 0, "x\r\ny\nz"); },
       {"<nobr>x<br/>y<br/>z</nobr>"}},
      {"a general number aligns right", ".html", [](auto&, auto& s) { s.CreateCell(0, 0).SetAsFloat(1.5); },
       {"<td class=\"cs0\" style=\"text-align: right;\"><div class=\"cell\" style=\"max-height: 20px; \"><nobr>1.5</nobr></div></td>"}},
      {"a merged area is one cell", ".html",
       [](auto&, auto& s) {
         Text(s, 0, 0, "m");
         Text(s, 2, 2, "z");
         // The area is given column first: left 0, top 0, right 1, bottom 2, hence colspan 2 and
         // rowspan 3. The "z" in C3 makes the table 3 by 3, and 9 places less the 5 covered ones
         // leave 4 cells.
         s.MergedCells().push_back({0, 0, 1, 2});
       },
       {" colspan=\"2\" rowspan=\"3\"><div class=\"cell\"><nobr>m</nobr></div></td>"}, {}, nullptr, {"<td ", 4}},
      {"a web link without a tip", ".html",
       [](auto&, auto& s) {
         Text(s, 0, 0, "site");
         // The last string is the tip. When it is empty the title is made from the address and a
         // prompt, with the ampersand escaped there as well as in href.
         s.Hyperlinks().push_back({0, 0, 0, 0, u"https://example.com/?a=1&b=2", u"site", u""});
       },
       {"<a href=\"https://example.com/?a=1&amp;b=2\" target=\"_blank\" title=\"https://example.com/?a=1&amp;b=2 - Click once to "
        "follow.\">site</a>"}},
      {"a link into the workbook is text", ".html",
       [](auto&, auto& s) {
         Text(s, 0, 0, "there");
         s.Hyperlinks().push_back({0, 0, 0, 0, u"Sheet2!A1", u"there", u""});
       },
       {"<nobr>there</nobr>"}, {"<a "}},
      {"an empty cell with a style", ".html",
       [&](auto& b, auto& s) {
         // A cell with a style but no text still needs its class, yet gets no inner div; the
         // unstyled neighbour then takes the next number, cs1.
         s.CreateCell(0, 0).SetStyle(bold(b));
         Text(s, 0, 1, "b");
       },
       {"<td class=\"cs0\"></td>\r\n<td class=\"cs1\"><div"}},
      {"a fill hides the grid line it touches", ".html",
       [&](auto& b, auto& s) {
         Text(s, 0, 0, "a").SetStyle(StyleOf(b, [&](auto& st, auto&) {
           // The brush colour holds red in its lowest byte, so 0x00FFFF is red FF, green FF, blue
           // 00 and comes out as #FFFF00. The filled cell loses its right and bottom lines, and B1
           // loses the left line they share.
           st.Brush = b.CellStyles().AddBrush({TdxSpreadSheetCellFillStyle::sscfsSolid, 0x00FFFF, clDefault});
         }));
         Text(s, 0, 1, "b");
       },
       {".cs0{  border-right: 0px; border-bottom: 0px;background-color: #FFFF00;}",
        ".cs1{  border-left: 0px;}", " border-left: 1px solid #A0A0A0; border-top: 1px solid #A0A0A0;"}},
      {"padded columns", ".txt",
       [](auto&, auto& s) {
         // Column A is 2 wide and B is 3, each with 2 blanks added: "a" gets 3 blanks, "bbb" gets
         // 2, and the empty B2 becomes 5. There is a line break between rows but none after the
         // last.
         Text(s, 0, 0, "a");
         Text(s, 0, 1, "bbb");
         Text(s, 1, 0, "cc");
       },
       {}, {}, "a   bbb  \r\ncc       "},
      {"a merged text spreads over its columns", ".txt",
       [](auto&, auto& s) {
         Text(s, 0, 0, "0123456789");
         Text(s, 1, 0, "x");
         Text(s, 1, 2, "e");
         // Ten characters over two columns count as 5 for each. The text is already longer than
         // A's padded width of 7, so it gets no blanks, while the covered B1 still adds its own 7.
         s.MergedCells().push_back({0, 0, 1, 0});
       },
       // A and B are 5 wide, C 1; every cell is padded by its width + 2.
       {}, {}, "0123456789" "       " "   " "\r\n" "x" "      " "       " "e" "  "},
      {"plain XML text stays, other text is references", ".xml",
       [](auto&, auto& s) {
         // One character outside the plain set turns the entire text into references, letters and
         // digits included: "5%" becomes &#53;&#37;. The last text shows that a character outside
         // the 16-bit range gives one reference, 128512, and not one for each surrogate.
         Text(s, 0, 0, "Plain (text): 1, 2!");
         Text(s, 1, 0, "a&b");
         Text(s, 2, 0, "5%");
         Text(s, 3, 0, "\xC3\xA9\xF0\x9F\x98\x80");
       },
       {">Plain (text): 1, 2!</CELL>", ">&#97;&#38;&#98;</CELL>", ">&#53;&#37;</CELL>", ">&#233;&#128512;</CELL>"}},
      {"XML alignment and one style for equal cells", ".xml",
       [](auto&, auto& s) {
         // The number and the text differ in alignment, but that is written on the CELL, so all
         // three cells share style 0 and no style 1 may appear. The blank B1 has no Align. A save
         // to a stream has no file beside it, hence no stylesheet line.
         s.CreateCell(0, 0).SetAsFloat(1.5);
         Text(s, 0, 2, "x");
       },
       {"<LINES ColCount=\"3\" RowCount=\"1\">\r\n<LINE Height=\"20\">\r\n<CELL StyleClass=\"0\" Width=\"64\" Align=\"Right\">1.5</CELL>\r\n"
        "<CELL StyleClass=\"0\" Width=\"64\"></CELL>\r\n<CELL StyleClass=\"0\" Width=\"64\" Align=\"Left\">x</CELL>\r\n</LINE>\r\n",
        "<STYLES>\r\n<STYLE Id=\"0\" AlignText=\"Left\" FontName=\"Calibri\" FontCharset=\"1\" Bold=\"False\" Italic=\"False\" "
        "Underline=\"False\" StrikeOut=\"False\" FontColor=\"rgb(0,0,0)\" FontSize=\"11\" BrushStyle=\"Solid\" "
        "BrushBkColor=\"rgb(255,255,255)\" BrushFgColor=\"rgb(0,0,0)\">\r\n<BORDER_LEFT IsDefault=\"False\" Color=\"rgb(160,160,160)\" "
        "Width=\"1\"/><BORDER_UP",
        "</STYLE>\r\n\r</STYLES>"},
       {"<STYLE Id=\"1\"", "xml-stylesheet"}},
      {"XML merged spans", ".xml",
       [](auto&, auto& s) {
         Text(s, 0, 0, "m");
         Text(s, 1, 2, "z");
         // Columns 0 to 1 and rows 0 to 1 are merged. The "z" in C2 makes the table 3 by 2, so 6
         // places less 3 covered ones leave 3 cells.
         s.MergedCells().push_back({0, 0, 1, 1});
       },
       {"Align=\"Left\" ColSpan=\"2\" RowSpan=\"2\">m</CELL>"}, {}, nullptr, {"<CELL ", 3}},
      {"a caption with markup characters", ".xml", [](auto&, auto& s) { s.SetCaption(u"R&D"); },
       {"<CACHE>\r\n<TITLE>&#82;&#38;&#68;</TITLE>\r\n"}},
      {"a caption in the page title", ".html", [](auto&, auto& s) { s.SetCaption(u"R&D <1>"); },
       {"<title>R&amp;D &lt;1&gt;</title>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new workbook for each row keeps the styles of one case from shifting the class numbers
    // expected by the next.
    TdxSpreadSheet book;
    TdxSpreadSheetTableView& sheet = book.AddSheet(u"Sheet1");
    c.build(book, sheet);
    const std::string out = Export(book, c.ext);
    if (c.whole) {
      EXPECT_EQ(out, c.whole);
    }
    for (const std::string& part : c.present) EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    for (const std::string& part : c.absent) EXPECT_EQ(out.find(part), std::string::npos) << part << "\n" << out;
    if (c.count.first) {
      EXPECT_EQ(Count(out, c.count.first), c.count.second) << out;
    }
  }
}

// Puts markup and script into each place where a workbook's own text reaches the page: sheet name,
// cell text, font name, link address and link tip. The table at the end then asks the link check
// directly.
TEST_F(TextExport, NamesAndLinksCannotAddMarkupOrScript) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet(u"<script>");
  Text(sheet, 0, 0, "<script>alert(1)</script>");
  TdxSpreadSheetCell& styled = Text(sheet, 1, 0, "font");
  // The font name lands inside the style element, where a literal </style> would end the block and
  // let the script tag after it take effect.
  styled.SetStyle(StyleOf(book, [](auto&, auto& f) { f.Name = u"x</style><script>alert(2)</script>"; }));
  int row = 2;
  // The addresses vary a script scheme by letter case and by a tab inside it, which browsers drop.
  // The last has no scheme but starts with a quote, to try to close the href attribute.
  for (const char16_t* value : {u"javascript:alert(3)", u"JaVaScRiPt:alert(4)", u"java\tscript:alert(5)", u"data:text/html,<b>6</b>",
                                u"\" onmouseover=\"alert(7)"}) {
    Text(sheet, row, 0, "link");
    // A link's area is given row first, unlike a merged area, which is column first.
    sheet.Hyperlinks().push_back({row, 0, row, 0, value, u"", u"tip\"><script>"});
    ++row;
  }
  const std::string html = Export(book, ".html");
  // Lower-casing the page lets one search find every spelling of a tag or scheme.
  const QString lower = QString::fromStdString(html).toLower();
  EXPECT_FALSE(lower.contains("<script")) << html;
  EXPECT_FALSE(lower.contains("href=\"java")) << html;
  EXPECT_FALSE(lower.contains("href=\"data")) << html;
  // Only a real quote after the equals sign would make an attribute. The escaped address still
  // contains the word, followed by &quot;, and must not trip this check.
  EXPECT_FALSE(lower.contains("onmouseover=\"")) << html;
  EXPECT_NE(html.find("<a href=\"&quot; onmouseover=&quot;alert(7)\" target=\"_blank\" title=\"tip&quot;&gt;&lt;script&gt;\">"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<title>&lt;script&gt;</title>"), std::string::npos) << html;
  // Inside the CSS string, special characters are hexadecimal escapes, each ended by a blank:
  // "(2)" is written as \28 2\29 with a blank after it. The blank keeps the next character from
  // being read as another hex digit.
  EXPECT_NE(html.find("font-family: \"x\\3c \\2f style\\3e \\3c script\\3e alert\\28 2\\29 \\3c \\2f script\\3e \";"), std::string::npos) << html;

  const std::string xml = Export(book, ".xml");
  EXPECT_EQ(xml.find("<script"), std::string::npos) << xml;

  // The near misses matter here: a colon after a slash, as in docs/a:b.txt, and a drive letter are
  // not schemes, while a leading blank or a line break inside "javascript" must not hide one. An
  // empty address is no link.
  struct Link {
    const char16_t* value;
    bool safe;
  } links[] = {
      {u"http://a.example/", true},   {u"HTTPS://a.example/x?y#z", true}, {u"mailto:ann@example.com", true},
      {u"file:///tmp/a.xlsx", true},  {u"other.xlsx", true},              {u"docs/a:b.txt", true},
      {u"C:\\work\\a.xlsx", true},    {u"javascript:alert(1)", false},    {u" javascript:alert(1)", false},
      {u"vbscript:x", false},         {u"data:text/html,x", false},       {u"jav\nascript:x", false},
      {u"", false},
  };
  for (const Link& l : links) EXPECT_EQ(TdxSpreadSheetHTMLWriter::IsSafeLink(l.value), l.safe) << QString::fromStdU16String(l.value).toStdString();
}

TEST_F(TextExport, WritesPicturesAndTheStylesheetBesideTheFile) {
  ktv_test::ScratchDir dir("ktv_text_export");
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet(u"Sheet1");
  Text(sheet, 0, 0, "a");
  Text(sheet, 2, 0, "c");
  // Inside D2 (it ends on the next row's edge), and one placed freely.
  TdxSpreadSheetContainer inside;
  // Shape colours hold alpha, red, green and blue from the top byte down, so this is opaque red,
  // as the pixel check below expects. Cell brushes have red at the low end instead.
  inside.Shape.BrushColor = 0xFFFF0000;
  inside.Shape.PenStyle = TdxSpreadSheetPenStyle::None;
  inside.AnchorPoint1 = {{1, 3}, 4, 0};
  // The anchors give the size: 44 less 4 is 40 wide, and from the top of row 2 to the top of row 3
  // is one row, 20 high.
  inside.AnchorPoint2 = {{2, 3}, 44, 0};
  TdxSpreadSheetContainer free = inside;
  free.AnchorType = TdxSpreadSheetContainerAnchorType::catAbsolute;
  // An absolute anchor measures from the sheet's corner and takes its size from Width and Height.
  // The page adds 8 to both offsets, so 300,100 is expected as 308,108.
  free.AnchorPoint1 = {{0, 0}, 300, 100};
  free.Width = 30, free.Height = 10;
  free.Hyperlink = TdxSpreadSheetHyperlink{0, 0, 0, 0, u"https://example.com/", u"", u"Go"};
  // The order here sets the file numbers: the picture inside D2 is 0.png, the free one 1.png.
  sheet.Containers() = {inside, free};

  TdxSpreadSheetFiler::SaveToFile(book, dir / "book.html");
  const std::vector<uint8_t> htmlBytes = ktv_test::ReadFileBytes(dir / "book.html");
  const std::string html(htmlBytes.begin(), htmlBytes.end());
  EXPECT_EQ(html.rfind("<!DOCTYPE", 0), 0u);
  EXPECT_NE(html.find("<div class=\"cell\" style=\"min-height: 20px; max-height: 20px; \">"
                      "<img src=\"book.images/0.png\" style=\"position: absolute; left: 4px; top: 0px\"></div>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("</table>\r\n<a href=\"https://example.com/\" target=\"_blank\" title=\"Go\">"
                      "<img src=\"book.images/1.png\" style=\"position: absolute; left: 308px; top: 108px\"></a>\r\n</body>"),
            std::string::npos)
      << html;
  // The free picture widens the table to the column under its right edge (F).
  EXPECT_EQ(Count(html, "<col width="), 6u);
  QImage first(QString::fromStdString(dir / "book.images/0.png")), second(QString::fromStdString(dir / "book.images/1.png"));
  EXPECT_EQ(first.size(), QSize(40, 20));
  EXPECT_EQ(first.pixelColor(20, 10), QColor(255, 0, 0));
  EXPECT_EQ(second.size(), QSize(30, 10));

  // A picture that cannot be written fails the save and keeps the page it would replace.
  ASSERT_EQ(ktv_test::RunShell("echo old > " + dir / "keep.html" + " && echo file > " + dir / "keep.images"), 0);
  // keep.images exists as a plain file, so no folder of that name can be made for the pictures.
  // The error must come before the old page is touched, which the next check confirms byte by
  // byte.
  EXPECT_THROW(TdxSpreadSheetFiler::SaveToFile(book, dir / "keep.html"), EdxSpreadSheetError);
  EXPECT_EQ(ktv_test::ReadFileBytes(dir / "keep.html"), std::vector<uint8_t>({'o', 'l', 'd', '\n'}));

  TdxSpreadSheetFiler::SaveToFile(book, dir / "book.xml");
  const std::vector<uint8_t> xsl = ktv_test::ReadFileBytes(dir / "book.xsl");
  // Guards the iterator arithmetic below, which needs at least the three bytes of the UTF-8 mark.
  ASSERT_GE(xsl.size(), 3u);
  EXPECT_EQ(std::string(xsl.begin(), xsl.begin() + 3), "\xEF\xBB\xBF");
  EXPECT_EQ(std::string(xsl.begin() + 3, xsl.end()), dxXMLExportStylesheet());
  const std::vector<uint8_t> xmlBytes = ktv_test::ReadFileBytes(dir / "book.xml");
  const std::string xml(xmlBytes.begin(), xmlBytes.end());
  // The stylesheet is named without a folder, so the XML and its XSL can be moved together. The
  // next check makes sure the scratch folder's path appears nowhere in the file.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?xml-stylesheet type=\"text/xsl\" href=\"book.xsl\"?>\r\n", 0), 0u) << xml;
  EXPECT_EQ(xml.find(dir.Path()), std::string::npos) << xml;
  EXPECT_NE(xml.find("<IMAGE Src=\"book.images/0.png\"></IMAGE></CELL>"), std::string::npos) << xml;
}

}  // namespace
