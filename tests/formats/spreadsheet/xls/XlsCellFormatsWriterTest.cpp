// Cell-format records written from the model's style handles: read back by
// the XLS reader in a workbook built around them, and the bytes of the
// record fields (palette lookups, the built-in XFs, FORMAT ids, XFEXT).
#include "formats/spreadsheet/xls/XLSCellFormatsWriter.h"
#include "formats/spreadsheet/xls/XLSFormat.h"

#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "support/ExternalTools.h"
#include "XlsTestWorkbook.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;
using xls_test::Records;

constexpr TColor RGBColor(int r, int g, int b) { return TColor(r | g << 8 | b << 16); }
constexpr TColor kRed = RGBColor(255, 0, 0), kBlue = RGBColor(0, 0, 255), kYellow = RGBColor(255, 255, 0);

uint16_t Word(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t DWord(const Bytes& b, size_t at) { return Word(b, at) | uint32_t(Word(b, at + 2)) << 16; }

// Every cell-format record the writer gives, in the globals order.
Records WriteAll(TdxXLSCellFormatsWriter& writer) {
  Records out;
  writer.WriteFonts(out);
  writer.WriteFormats(out);
  writer.WriteXFs(out);
  writer.WriteStyles(out);
  writer.WritePalette(out);
  return out;
}

Records Only(const Records& records, uint16_t id) {
  Records out;
  for (const auto& r : records)
    if (r.Id == id) out.push_back(r);
  return out;
}

// A workbook of one sheet "Sheet1": the globals hold the records, the
// sheet one NUMBER per (row, column, XF).
std::unique_ptr<TMemoryStream> Workbook(const Records& globals, const std::vector<std::array<int, 3>>& cells) {
  xls_test::Sheet sheet{"Sheet1", {}};
  for (const auto& [row, column, xf] : cells) {
    ByteWriter c;
    c.U16LE(uint16_t(row)), c.U16LE(uint16_t(column)), c.U16LE(uint16_t(xf));
    c.Fill(0, 8);
    sheet.Cells.push_back({xls::NUMBER, c.Take()});
  }
  return xls_test::Workbook(globals, {sheet});
}

TdxCellStyleHandle Style(TdxSpreadSheet& book, const std::function<void(TdxSpreadSheetCellStyleHandle&)>& change) {
  TdxSpreadSheetCellStyleHandle s = *book.CellStyles().DefaultStyle();
  change(s);
  return book.CellStyles().AddStyle(s);
}
TdxFontHandle Font(TdxSpreadSheet& book, const std::function<void(TdxSpreadSheetFontHandle&)>& change) {
  TdxSpreadSheetFontHandle f = *book.CellStyles().DefaultStyle()->Font;
  change(f);
  return book.CellStyles().AddFont(f);
}
TdxBrushHandle Brush(TdxSpreadSheet& book, TdxSpreadSheetCellFillStyle style, TColor background, TColor foreground) {
  return book.CellStyles().AddBrush({style, background, foreground});
}

// Fonts, fills, borders, alignments and number formats, one style per row
// of column A of a sheet "Sheet1".
std::vector<TdxCellStyleHandle> StyleTable(TdxSpreadSheet& book) {
  using F = TdxSpreadSheetCellFillStyle;
  using B = TdxSpreadSheetCellBorderStyle;
  TdxSpreadSheetCellStyles& styles = book.CellStyles();
  const TdxSpreadSheetExcelColumnWidthHelper widths(*styles.DefaultStyle()->Font);
  TdxSpreadSheetBordersHandle borders;
  borders.Borders[bLeft] = {B::sscbsThin, kRed};
  borders.Borders[bTop] = {B::sscbsMediumDashDotDot, RGBColor(10, 20, 30)};
  borders.Borders[bRight] = {B::sscbsDouble, clDefault};
  borders.Borders[bBottom] = {B::sscbsHair, kBlue};
  std::vector<TdxCellStyleHandle> table = {
      Style(book, [&](auto& s) {
        s.Font = Font(book, [](auto& f) { f.Name = u"Arial", f.Size = 14, f.Style = fsBold | fsUnderline; });
      }),
      Style(book, [&](auto& s) {
        s.Font = Font(book, [](auto& f) {
          f.Style = fsItalic | fsStrikeOut, f.Color = kRed, f.Script = TdxSpreadSheetFontScript::Superscript;
        });
      }),
      Style(book, [&](auto& s) { s.Font = Font(book, [](auto& f) { f.Color = RGBColor(10, 20, 30), f.Charset = 204; }); }),
      Style(book, [&](auto& s) { s.Brush = Brush(book, F::sscfsSolid, kRed, clDefault); }),
      Style(book, [&](auto& s) { s.Brush = Brush(book, F::sscfsSolid, kYellow, kBlue); }),
      Style(book, [&](auto& s) { s.Brush = Brush(book, F::sscfsThinDiagCrossHatch, clDefault, kRed); }),
      Style(book, [&](auto& s) { s.Brush = Brush(book, F::sscfsGray6, RGBColor(1, 2, 3), RGBColor(200, 100, 50)); }),
      Style(book, [&](auto& s) { s.Borders = styles.AddBorders(borders); }),
      Style(book, [&](auto& s) {
        s.AlignHorz = TdxSpreadSheetDataAlignHorz::ssahRight, s.AlignVert = TdxSpreadSheetDataAlignVert::ssavTop;
        s.States = csWordWrap | csHidden, s.Rotation = 45;
      }),
      Style(book, [&](auto& s) {
        s.AlignHorz = TdxSpreadSheetDataAlignHorz::ssahLeft, s.AlignVert = TdxSpreadSheetDataAlignVert::ssavJustify;
        s.AlignHorzIndent = widths.SpacesToPixels(3), s.States = csLocked | csShrinkToFit, s.Rotation = -30;
      }),
      Style(book, [&](auto& s) {
        s.AlignHorz = TdxSpreadSheetDataAlignHorz::ssahFill, s.AlignHorzIndent = widths.SpacesToPixels(20);
      }),
      Style(book, [&](auto& s) { s.DataFormat = styles.AddFormat(u"0.000%;[Red]-0.000%"); }),
      Style(book, [&](auto& s) { s.DataFormat = styles.PredefinedFormat(10); }),
      Style(book, [&](auto& s) { s.DataFormat = styles.AddFormat(u"yyyy-mm-dd", 164); }),
      Style(book, [&](auto& s) { s.Font = Font(book, [](auto& f) { f.Color = 0; }); }),
  };
  TdxSpreadSheetTableView& sheet = book.AddSheet(u"Sheet1");
  for (size_t i = 0; i < table.size(); ++i) sheet.CreateCell(int(i), 0).SetStyle(table[i]);
  return table;
}

// The workbook of the table: the writer's records and one cell per style.
std::unique_ptr<TMemoryStream> StyleTableWorkbook(TdxSpreadSheet& book, std::vector<TdxCellStyleHandle>& table) {
  table = StyleTable(book);
  TdxXLSCellFormatsWriter writer(book);
  const Records records = WriteAll(writer);
  std::vector<std::array<int, 3>> cells;
  for (size_t i = 0; i < table.size(); ++i) cells.push_back({int(i), 0, writer.XFIndex(table[i])});
  return Workbook(records, cells);
}

TEST(XlsCellFormatsWriter, StylesReadBackThroughTheReader) {
  RegisterSpreadSheetFormats();
  TdxSpreadSheet book;
  std::vector<TdxCellStyleHandle> table;
  auto stream = StyleTableWorkbook(book, table);
  TdxSpreadSheet read;
  TdxSpreadSheetXLSFormat format;
  TdxSpreadSheetFiler::LoadFromStream(read, *stream, &format);

  for (size_t i = 0; i < table.size(); ++i) {
    const TdxSpreadSheetCell* cell = read.Sheet(0).FindCell(int(i), 0);
    ASSERT_TRUE(cell && cell->Style()) << i;
    const TdxSpreadSheetCellStyleHandle &got = *cell->Style(), &want = *table[i];
    EXPECT_EQ(*got.Font, *want.Font) << i;
    EXPECT_EQ(*got.Brush, *want.Brush) << i;
    EXPECT_EQ(*got.Borders, *want.Borders) << i;
    EXPECT_EQ(got.DataFormat->FormatCode, want.DataFormat->FormatCode) << i;
    EXPECT_EQ(got.AlignHorz, want.AlignHorz) << i;
    EXPECT_EQ(got.AlignVert, want.AlignVert) << i;
    EXPECT_EQ(got.AlignHorzIndent, want.AlignHorzIndent) << i;
    EXPECT_EQ(got.Rotation, want.Rotation) << i;
    EXPECT_EQ(got.States, want.States) << i;
  }
}

// What python3-xlrd reads of the same workbook, one line per cell: font
// (name, height, bold, italic, underline, struck out, escapement, colour
// RGB), fill (pattern, pattern and background RGB), borders (line style
// and RGB of left, right, top, bottom), alignment (horizontal, vertical,
// wrap, rotation, indent, shrink), protection, format string.
const char kXlrdView[] = R"PY(
import sys, xlrd
wb = xlrd.open_workbook(sys.argv[1], formatting_info=True)
def rgb(i):
    c = wb.colour_map.get(i)
    return "auto" if c is None else "%02X%02X%02X" % c
s = wb.sheet_by_index(0)
for r in range(s.nrows):
    xf = wb.xf_list[s.cell_xf_index(r, 0)]
    f, g, b, a, p = wb.font_list[xf.font_index], xf.background, xf.border, xf.alignment, xf.protection
    print("%s/%d/%d%d%d%d/%d/%s | %d/%s/%s | %d%s %d%s %d%s %d%s | %d/%d/%d/%d/%d/%d | %d%d | %s" % (
        f.name, f.height, f.bold, f.italic, f.underline_type, f.struck_out, f.escapement, rgb(f.colour_index),
        g.fill_pattern, rgb(g.pattern_colour_index), rgb(g.background_colour_index),
        b.left_line_style, rgb(b.left_colour_index), b.right_line_style, rgb(b.right_colour_index),
        b.top_line_style, rgb(b.top_colour_index), b.bottom_line_style, rgb(b.bottom_colour_index),
        a.hor_align, a.vert_align, a.text_wrapped, a.rotation, a.indent_level, a.shrink_to_fit,
        p.cell_locked, p.formula_hidden, wb.format_map[xf.format_key].format_str))
)PY";

TEST(XlsCellFormatsWriter, XlrdReadsTheRecords) {
  if (ktv_test::RunShell("/usr/bin/python3 -c 'import xlrd' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-xlrd is not installed";
  TdxSpreadSheet book;
  std::vector<TdxCellStyleHandle> table;
  auto stream = StyleTableWorkbook(book, table);
  ktv_test::ScratchDir dir("ktv_xls_formats");
  ktv_test::WriteFileBytes(dir / "styles.xls", Bytes(stream->Memory(), stream->Memory() + stream->Size()));
  {
    std::ofstream script(dir / "view.py");
    script << kXlrdView;
  }
  const std::string got = ktv_test::CommandOutput("/usr/bin/python3 " + (dir / "view.py") + " " + (dir / "styles.xls"));
  const std::string expected =
      "Arial/280/1010/0/auto | 0/auto/auto | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | General\n"  // bold, underlined
      "Calibri/220/0101/1/FF0000 | 0/auto/auto | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | General\n"  // italic, struck out, superscript, red
      "Calibri/220/0000/0/000000 | 0/auto/auto | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | General\n"  // nearest palette colour of RGB 10,20,30
      "Calibri/220/0000/0/auto | 1/FF0000/auto | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | General\n"  // solid red
      "Calibri/220/0000/0/auto | 1/FFFF00/0000FF | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | General\n"  // solid yellow over blue
      "Calibri/220/0000/0/auto | 16/FF0000/auto | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | General\n"  // pattern 16 in red
      "Calibri/220/0000/0/auto | 18/FF6600/000000 | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | General\n"  // pattern 18, nearest colours
      "Calibri/220/0000/0/auto | 0/auto/auto | 1FF0000 6auto 12000000 70000FF | 0/2/0/0/0/0 | 10 | General\n"  // borders: thin, double, dash-dot-dot, hair
      "Calibri/220/0000/0/auto | 0/auto/auto | 0auto 0auto 0auto 0auto | 3/0/1/45/0/0 | 01 | General\n"  // right, top, wrapped, 45 degrees up, hidden
      "Calibri/220/0000/0/auto | 0/auto/auto | 0auto 0auto 0auto 0auto | 1/3/0/120/3/1 | 10 | General\n"  // left, justified, 30 degrees down, indent 3, shrink
      "Calibri/220/0000/0/auto | 0/auto/auto | 0auto 0auto 0auto 0auto | 4/2/0/0/15/0 | 10 | General\n"  // fill, indent capped at 15 (XFEXT holds 20)
      "Calibri/220/0000/0/auto | 0/auto/auto | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | 0.000%;[Red]-0.000%\n"  // custom FORMAT
      "Calibri/220/0000/0/auto | 0/auto/auto | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | 0.00%\n"  // built-in 10
      "Calibri/220/0000/0/auto | 0/auto/auto | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | yyyy-mm-dd\n"  // a file's id
      "Calibri/220/0000/0/auto | 0/auto/auto | 0auto 0auto 0auto 0auto | 0/2/0/0/0/0 | 10 | General\n";  // black, automatic
  EXPECT_EQ(got, expected);
}

TEST(XlsCellFormatsWriter, RecordFields) {
  using F = TdxSpreadSheetCellFillStyle;
  TdxSpreadSheet book;
  TdxSpreadSheetCellStyles& styles = book.CellStyles();
  {
    // Only the default font: five copies and the table's own; XFs name it 6.
    TdxXLSCellFormatsWriter writer(book);
    const Records records = WriteAll(writer);
    EXPECT_EQ(Only(records, xls::FONT).size(), 6u);
    const Records xfs = Only(records, xls::XF);
    ASSERT_EQ(xfs.size(), 22u);  // 21 built in and the default style's own
    EXPECT_EQ(Word(xfs[0].Body, 0), 0);
    EXPECT_EQ(Word(xfs[15].Body, 0), 6);
    EXPECT_EQ(Word(xfs[15].Body, 4) & 0xFFF4, 0);  // a cell XF
    EXPECT_EQ(Word(xfs[1].Body, 4) & 0xFFF4, 0xFFF4);
    EXPECT_EQ(Word(xfs[19].Body, 2), 44);
    EXPECT_EQ(writer.XFIndex(nullptr), 15);
    EXPECT_EQ(writer.XFIndex(styles.DefaultStyle()), 15);
    EXPECT_EQ(writer.FontId(styles.DefaultStyle()->Font), 5);
    EXPECT_EQ(writer.FontIndex(styles.DefaultStyle()->Font), 6);
    EXPECT_TRUE(Only(records, xls::XFEXT).empty());
    EXPECT_TRUE(Only(records, xls::FORMAT).empty());
    const Records crc = Only(records, xls::XFCRC);
    ASSERT_EQ(crc.size(), 1u);
    EXPECT_EQ(Word(crc[0].Body, 0), xls::XFCRC);
    EXPECT_EQ(Word(crc[0].Body, 14), 22);
    const Records styleRecords = Only(records, xls::STYLE);
    ASSERT_EQ(styleRecords.size(), 6u);
    EXPECT_EQ(styleRecords[4].Body, (Bytes{0x00, 0x80, 0x00, 0xFF}));
    EXPECT_EQ(styleRecords[5].Body, (Bytes{0x12, 0x80, 0x05, 0xFF}));
    const Records palette = Only(records, xls::PALETTE);
    ASSERT_EQ(palette.size(), 1u);
    ASSERT_EQ(palette[0].Body.size(), 2u + 56 * 4);
    EXPECT_EQ(Bytes(palette[0].Body.begin(), palette[0].Body.begin() + 10), (Bytes{56, 0, 0, 0, 0, 0, 255, 255, 255, 0}));
  }

  const auto solidRed = Style(book, [&](auto& s) { s.Brush = Brush(book, F::sscfsSolid, kRed, clDefault); });
  const auto offPalette = Style(book, [&](auto& s) { s.Brush = Brush(book, F::sscfsSolid, RGBColor(10, 20, 30), clDefault); });
  const auto custom1 = Style(book, [&](auto& s) { s.DataFormat = styles.AddFormat(u"0.0\"kg\""); });
  const auto custom2 = Style(book, [&](auto& s) {
    s.DataFormat = styles.AddFormat(u"0.0\"kg\"");
    s.States = 0;
  });
  const auto predefined = Style(book, [&](auto& s) { s.DataFormat = styles.PredefinedFormat(14); });
  // Codes that came with ids of their own: a file's custom id, a built-in id of another code.
  const auto fileId = Style(book, [&](auto& s) { s.DataFormat = styles.AddFormat(u"yyyy-mm-dd", 164); });
  const auto otherCode = Style(book, [&](auto& s) { s.DataFormat = styles.AddFormat(u"0.0", 2); });
  const auto distributed = Style(book, [&](auto& s) { s.AlignHorz = TdxSpreadSheetDataAlignHorz::ssahDistributed; });
  const auto blackFont = Style(book, [&](auto& s) { s.Font = Font(book, [](auto& f) { f.Color = 0; }); });
  const auto redFont = Style(book, [&](auto& s) { s.Font = Font(book, [](auto& f) { f.Color = kRed; }); });
  TdxSpreadSheetTableView& sheet = book.AddSheet(u"Sheet1");
  int row = 0;
  for (const auto& s : {solidRed, offPalette, custom1, custom2, predefined, fileId, otherCode, distributed}) sheet.CreateCell(row++, 0).SetStyle(s);
  sheet.CreateRow(20).Style = blackFont;
  sheet.CreateColumn(3).Style = redFont;

  TdxXLSCellFormatsWriter writer(book);
  const Records records = WriteAll(writer);
  const Records xfs = Only(records, xls::XF), fonts = Only(records, xls::FONT);
  auto xf = [&](const TdxCellStyleHandle& s) { return xfs.at(writer.XFIndex(s)).Body; };

  Bytes body = xf(solidRed);
  EXPECT_EQ(DWord(body, 14) >> 26, 1u);
  EXPECT_EQ(Word(body, 18), 10 | 64 << 7);
  // The nearest palette entry in the XF, the exact colour in its XFEXT.
  body = xf(offPalette);
  EXPECT_EQ(Word(body, 18) & 0x7F, writer.ColorIndex(RGBColor(10, 20, 30), clDefault, -1, 64));
  EXPECT_EQ(Word(body, 18) & 0x7F, 8 + 0);  // black is nearest
  const Records ext = Only(records, xls::XFEXT);
  // Colours that their index names exactly need none; a black font is
  // written automatic, so its XFEXT holds the black.
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(Word(ext[0].Body, 14), writer.XFIndex(offPalette));
  EXPECT_EQ(Word(ext[0].Body, 18), 1);
  EXPECT_EQ(Bytes(ext[0].Body.begin() + 20, ext[0].Body.end()),
            (Bytes{4, 0, 20, 0, 2, 0, 0, 0, 10, 20, 30, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Word(ext[1].Body, 14), writer.XFIndex(blackFont));
  EXPECT_EQ(Bytes(ext[1].Body.begin() + 20, ext[1].Body.end()),
            (Bytes{13, 0, 20, 0, 2, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
  // One FORMAT for a custom code used twice; a built-in code writes none.
  const Records formats = Only(records, xls::FORMAT);
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(Word(formats[0].Body, 0), 164);
  EXPECT_EQ(Word(formats[0].Body, 2), 7);
  EXPECT_EQ(Word(xf(custom1), 2), 164);
  EXPECT_EQ(Word(xf(custom2), 2), 164);
  EXPECT_EQ(Word(xf(fileId), 2), 165);
  EXPECT_EQ(Word(formats[1].Body, 0), 165);
  EXPECT_EQ(Word(formats[1].Body, 2), 10);
  EXPECT_EQ(Word(xf(otherCode), 2), 166);
  EXPECT_EQ(Word(xf(custom2), 4) & 3, 0);  // unlocked
  EXPECT_EQ(Word(xf(predefined), 2), 14);
  EXPECT_EQ(xf(distributed)[6] & 7, 7);
  // Font colours: black is automatic, red its palette index.
  auto font = [&](const TdxCellStyleHandle& s) { return fonts.at(writer.FontId(s->Font)).Body; };
  EXPECT_EQ(Word(font(blackFont), 4), 0x7FFF);
  EXPECT_EQ(Word(font(redFont), 4), 10);
  EXPECT_EQ(Word(xf(redFont), 0), writer.FontId(redFont->Font) + 1);
}

TEST(XlsCellFormatsWriter, ColorIndex) {
  TdxSpreadSheet book;
  TdxXLSCellFormatsWriter writer(book);
  struct Case {
    TColor color, compare;
    int none, automatic, expected;
  };
  const Case cases[] = {
      {clDefault, clDefault, 1, 64, 64},
      {clNone, clDefault, 1, 64, 1},
      {clNone, clDefault, -1, 64, 64},
      {0, 0, -1, 0x7FFF, 0x7FFF},                    // the comparison colour is automatic
      {kRed, clDefault, -1, 64, 10},
      {RGBColor(0x80, 0, 0x80), clDefault, -1, 64, 20},  // twice in the palette: the first
      {RGBColor(250, 5, 0), clDefault, -1, 64, 10},   // nearest
      {RGBColor(250, 5, 0), clDefault, -1, 64, 10},   // again, from the cache
      {RGBColor(0x99, 0x99, 0xFE), clDefault, -1, 64, 24},
  };
  for (const Case& c : cases)
    EXPECT_EQ(writer.ColorIndex(c.color, c.compare, c.none, c.automatic), c.expected) << std::hex << c.color;
}

}  // namespace
