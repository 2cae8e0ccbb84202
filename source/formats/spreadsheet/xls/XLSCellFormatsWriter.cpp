/*
 * Gathers the distinct styles, fonts and number formats of a workbook and turns them into the XLS
 * records that describe cell looks. The constructor walks the sheets and fills tables in order of
 * first appearance; AddStyle and AddFont can extend them until writing starts. WriteFonts and
 * WriteFormats must run before WriteXFs, because they replace the placeholder ids that XFBody
 * looks up. XFIndex and FontIndex then give other writers the numbers to store. Colours are mapped
 * to a fixed palette, and exact values that the palette cannot express follow in XFEXT records.
 */
#include "formats/spreadsheet/xls/XLSCellFormatsWriter.h"

#include "formats/common/ByteWriter.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

using namespace xls;

constexpr int kPaletteBase = 8;  // palette index of the first entry
// Among the leading 21 XFs, this position is the only one written as a cell XF; unstyled cells
// refer to it.
constexpr uint16_t kDefaultCellXF = 15;
constexpr int kStyleXFCount = 21;
constexpr size_t kMaxChecksummedXFs = 4050;
constexpr uint16_t kFontAutomatic = 0x7FFF;
constexpr int kFillForegroundAutomatic = 65, kFillBackgroundAutomatic = 64, kBorderAutomatic = 64;
// Ids below this belong to built-in formats; custom ones are numbered from here.
constexpr int kFirstCustomFormat = 164;
// The length of a font name is stored in one byte.
constexpr size_t kMaxFontName = 255;

// Positions 18-20 (Comma, Currency, Percent); the format id goes at offset 2.
constexpr uint8_t kBuiltInXF[20] = {0x05, 0x00, 0x00, 0x00, 0xF5, 0xFF, 0x20, 0x00, 0x00, 0xF8,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x20};
// Position 18 takes format 9, 19 takes 44 and 20 takes 43, matching the XF numbers that
// WriteStyles gives to percent, currency and comma.
constexpr uint16_t kBuiltInXFFormats[3] = {9, 44, 43};

// XFEXT property types.
enum : uint16_t {
  kExtForeColor = 4, kExtBackColor = 5, kExtBorderTop = 7, kExtBorderBottom = 8, kExtBorderLeft = 9,
  kExtBorderRight = 10, kExtTextColor = 13, kExtIndent = 15
};

// Drops the high byte, so clDefault and clNone have to be told apart before colours are compared
// this way.
uint32_t RGB(TColor c) { return c & 0xFFFFFF; }
int Red(TColor c) { return int(c & 0xFF); }
int Green(TColor c) { return int((c >> 8) & 0xFF); }
int Blue(TColor c) { return int((c >> 16) & 0xFF); }

// The MsoCrc32Compute checksum of the XF bodies.
class TdxMsoCrc32Compute {
 public:
  // Each entry is the remainder of one byte, shifted out from the top bit, cut to 16 bits. For i =
  // 1, seven shifts reach 0x80000000 and the eighth leaves 0xAF.
  TdxMsoCrc32Compute() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i << 24;
      for (int bit = 0; bit < 8; ++bit) v = (v & 0x80000000u) ? (v << 1) ^ 0xAF : v << 1;
      cache_[i] = v & 0xFFFF;
    }
  }
  // The value carries over from call to call, so the bodies must be added in the order of their
  // records.
  void Add(const std::vector<uint8_t>& data) {
    for (uint8_t b : data) value_ = cache_[((value_ >> 24) ^ b) & 0xFF] ^ (value_ << 8);
  }
  uint32_t Value() const { return value_; }

 private:
  std::array<uint32_t, 256> cache_{};
  uint32_t value_ = 0;
};

// The code is the position in the table; a style that is not listed becomes 0, which XFBody treats
// as no line.
int BorderCode(TdxSpreadSheetCellBorderStyle style) {
  const auto* it = std::find(std::begin(kXLSBorderStyles), std::end(kXLSBorderStyles), style);
  return it == std::end(kXLSBorderStyles) ? 0 : int(it - std::begin(kXLSBorderStyles));
}

// Codes start at 1 because 0 means no fill, the value XFBody leaves for an automatic brush. An
// unlisted style falls back to 1, a solid fill.
int FillPattern(TdxSpreadSheetCellFillStyle style) {
  const auto* it = std::find(std::begin(kXLSFillStyles), std::end(kXLSFillStyles), style);
  return it == std::end(kXLSFillStyles) ? 1 : int(it - std::begin(kXLSFillStyles)) + 1;
}

bool IsAutomatic(const TdxSpreadSheetBrushHandle& brush) {
  return brush.BackgroundColor == clDefault && brush.ForegroundColor == clDefault;
}

// The pattern's foreground and background colours: a solid fill paints its
// background colour with the pattern colour.
std::pair<TColor, TColor> PatternColors(const TdxSpreadSheetBrushHandle& brush) {
  if (brush.Style == TdxSpreadSheetCellFillStyle::sscfsSolid) return {brush.BackgroundColor, brush.ForegroundColor};
  return {brush.ForegroundColor, brush.BackgroundColor};
}

// A built-in id that stands for the code (any other code, even one that
// came with a file's own id, gets a FORMAT record).
bool IsBuiltIn(const TdxSpreadSheetFormatHandle& format) {
  // An id qualifies only when it has a predefined code and the handle's own code is empty or equal
  // to it, so a changed code under a built-in id is still written out.
  if (format.FormatCodeID < 0 || format.FormatCodeID >= kFirstCustomFormat) return false;
  const std::u16string_view code = PredefinedFormatCode(format.FormatCodeID);
  return !code.empty() && (format.FormatCode.empty() || format.FormatCode == code);
}

xls::TdxXLSRecordData Record(uint16_t id, ByteWriter& w) { return {id, w.Take()}; }

// The header of a future record: its id, no flags, eight reserved bytes.
void FrtHeader(ByteWriter& w, uint16_t id) {
  w.U16LE(id);
  w.U16LE(0);
  w.Fill(0, 8);
}

}  // namespace

TdxXLSCellFormatsWriter::TdxXLSCellFormatsWriter(const TdxSpreadSheet& book) {
  palette_.assign(TdxSpreadSheetCellStyles::Palette(), TdxSpreadSheetCellStyles::Palette() + 56);
  // From the last entry to the first, so that the lower index of a repeated colour wins.
  for (size_t i = palette_.size(); i-- > 0;) colors_[RGB(palette_[i])] = int(i);
  defaultStyle_ = book.CellStyles().DefaultStyle();
  // A default style without a font gets one from the book, since the width measure and the leading
  // FONT records need it.
  defaultFont_ = defaultStyle_->Font ? defaultStyle_->Font : book.CellStyles().AddFont({});
  widths_.SetFont(*defaultFont_);
  AddFont(defaultFont_);
  // Collected before the sheets are walked, so the default style heads the style table.
  Collect(defaultStyle_);
  const TdxSpreadSheetCellStyleHandle* last = nullptr;
  auto add = [&](const TdxCellStyleHandle& style) {
    // Neighbouring cells often share a style; this skips the map lookup for them. Collect would
    // drop the repeats anyway.
    if (style && style.get() != last) {
      last = style.get();
      Collect(style);
    }
  };
  for (int s = 0; s < book.SheetCount(); ++s) {
    const TdxSpreadSheetTableView& sheet = book.Sheet(s);
    for (const auto& [index, column] : sheet.Columns()) add(column.Style);
    add(sheet.DefaultColumnStyle);
    for (const auto& [index, row] : sheet.Rows()) {
      add(row.Style);
      for (const TdxSpreadSheetCell& cell : row.Cells) {
        add(cell.Style());
        if (cell.DataType() != TdxSpreadSheetCellDataType::cdtString) continue;
        const auto* text = dynamic_cast<const TdxSpreadSheetFormattedSharedString*>(cell.SharedString().get());
        // Fonts of rich text runs belong to no cell style, so they have to be added here to get a
        // FONT record.
        if (text)
          for (const auto& run : text->Runs()) AddFont(run.Font);
      }
    }
  }
}

// For styles outside the columns, rows and cells walked by the constructor. It must be called
// before the records are written, or the style's font and format get no id.
void TdxXLSCellFormatsWriter::AddStyle(const TdxCellStyleHandle& style) {
  if (style) Collect(style);
}

// The map removes repeats and the vector keeps the order of first appearance, which decides the
// ids. The 0 is a placeholder until WriteFonts.
void TdxXLSCellFormatsWriter::AddFont(const TdxFontHandle& font) {
  if (font && fonts_.emplace(font, 0).second) fontTable_.push_back(font);
}

void TdxXLSCellFormatsWriter::Collect(const TdxCellStyleHandle& style) {
  // Until WriteXFs assigns the real number, a collected style points to the default cell XF.
  if (!styles_.emplace(style, kDefaultCellXF).second) return;
  styleTable_.push_back(style);
  AddFont(style->Font);
  if (style->DataFormat && formats_.emplace(style->DataFormat, 0).second) formatTable_.push_back(style->DataFormat);
}

// --- colours -------------------------------------------------------------------------------

uint16_t TdxXLSCellFormatsWriter::ColorIndex(TColor color, TColor compare, int none, int automatic) {
  // The order of the tests matters: the special values have no palette entry and must leave before
  // the lookup. Passing clDefault as compare switches the second test off, and a negative none
  // means automatic.
  if (color == clDefault) return uint16_t(automatic);
  if (compare != clDefault && RGB(color) == RGB(compare)) return uint16_t(automatic);
  if (color == clNone) return uint16_t(none >= 0 ? none : automatic);
  auto it = colors_.find(RGB(color));
  if (it == colors_.end()) {
    // The nearest entry, the first one on ties; kept for the next lookup.
    int best = 0, bestDistance = -1;
    for (size_t i = 0; i < palette_.size(); ++i) {
      const int dr = Red(color) - Red(palette_[i]), dg = Green(color) - Green(palette_[i]),
                db = Blue(color) - Blue(palette_[i]);
      // Squared distance: (250,0,0) against an entry (255,0,0) gives 25. The strict comparison
      // below keeps the earlier entry on a tie.
      const int distance = dr * dr + dg * dg + db * db;
      if (bestDistance < 0 || distance < bestDistance) best = int(i), bestDistance = distance;
    }
    it = colors_.emplace(RGB(color), best).first;
  }
  // Entries 0 to 55 become indexes 8 to 63, which fit the seven bits that XFBody reserves for a
  // colour.
  return uint16_t((it->second + kPaletteBase) & 0x7F);
}

void TdxXLSCellFormatsWriter::WritePalette(std::vector<TdxXLSRecordData>& out) {
  ByteWriter w;
  w.U16LE(uint16_t(palette_.size()));
  for (TColor c : palette_) {
    w.U8(uint8_t(Red(c)));
    w.U8(uint8_t(Green(c)));
    w.U8(uint8_t(Blue(c)));
    w.U8(0);
  }
  out.push_back(Record(PALETTE, w));
}

// --- fonts and number formats --------------------------------------------------------------

std::vector<uint8_t> TdxXLSCellFormatsWriter::FontBody(const TdxSpreadSheetFontHandle& font) {
  ByteWriter w;
  // The height is in twentieths of a point, so size 11 is stored as 220.
  w.U16LE(XLSClampWord(int64_t(font.Size) * 20));
  // Bit 0 repeats the weight for readers of older versions.
  w.U16LE(uint16_t((font.Style & fsBold ? 0x01 : 0) | (font.Style & fsItalic ? 0x02 : 0) |
                   (font.Style & fsStrikeOut ? 0x08 : 0)));
  // Black is passed as the compare colour, so black text is written as automatic; ExtBody repeats
  // the same call to see what was lost.
  w.U16LE(ColorIndex(font.Color, 0, kFontAutomatic, kFontAutomatic));
  w.U16LE(font.Style & fsBold ? 700 : 400);
  w.U16LE(uint16_t(font.Script));
  w.U8(font.Style & fsUnderline ? 1 : 0);
  w.U8(0);  // family
  w.U8(font.Charset == 1 ? 0 : font.Charset);
  w.U8(0);
  const std::u16string_view name = std::u16string_view(font.Name).substr(0, kMaxFontName);
  w.U8(uint8_t(name.size()));
  // Marks the characters as 16-bit units, which is how the loop writes them.
  w.U8(0x01);
  for (char16_t c : name) w.U16LE(uint16_t(c));
  return w.Take();
}

void TdxXLSCellFormatsWriter::WriteFonts(std::vector<TdxXLSRecordData>& out) {
  const std::vector<uint8_t> defaultBody = FontBody(*defaultFont_);
  // Five copies of the default font fill positions 0 to 4, so collected fonts start at 5. The
  // default font heads the table and therefore has id 5 as well.
  for (int i = 0; i < 5; ++i) out.push_back({FONT, defaultBody});
  uint16_t id = 5;
  for (const TdxFontHandle& font : fontTable_) {
    out.push_back({FONT, FontBody(*font)});
    fonts_[font] = id++;
  }
}

// An unknown font falls back to the default one. The result is a record position, and a real one
// only after WriteFonts.
uint16_t TdxXLSCellFormatsWriter::FontId(const TdxFontHandle& font) const {
  auto it = fonts_.find(font);
  if (it == fonts_.end()) it = fonts_.find(defaultFont_);
  return it == fonts_.end() ? 0 : it->second;
}

uint16_t TdxXLSCellFormatsWriter::FontIndex(const TdxFontHandle& font) const {
  const uint16_t id = FontId(font);
  // Font numbers in XLS skip 4: the record at position 4 is number 5, so a font with id 5 is
  // referred to as 6.
  return id > 3 ? uint16_t(id + 1) : id;
}

void TdxXLSCellFormatsWriter::WriteFormats(std::vector<TdxXLSRecordData>& out) {
  int next = kFirstCustomFormat;
  for (const TdxFormatHandle& format : formatTable_) {
    if (IsBuiltIn(*format)) {
      // A built-in format keeps its id and needs no FORMAT record; it does not use up a custom
      // number either.
      formats_[format] = XLSClampWord(format->FormatCodeID);
      continue;
    }
    formats_[format] = XLSClampWord(next);
    ByteWriter w;
    w.U16LE(XLSClampWord(next++));
    // The length field has 16 bits, so a longer code is cut.
    const std::u16string_view code = std::u16string_view(format->FormatCode).substr(0, 0xFFFF);
    w.U16LE(uint16_t(code.size()));
    w.U8(0x01);
    for (char16_t c : code) w.U16LE(uint16_t(c));
    out.push_back(Record(FORMAT, w));
  }
}

// --- XF, XFCRC, XFEXT, STYLE ---------------------------------------------------------------

std::vector<uint8_t> TdxXLSCellFormatsWriter::XFBody(const TdxCellStyleHandle& style, bool styleXF, bool first) {
  const TdxSpreadSheetCellStyleHandle& s = *style;
  ByteWriter w;
  const uint16_t font = FontId(s.Font);
  // The first XF names font 0, a copy of the default font. Others apply the same skip of number 4
  // as FontIndex.
  w.U16LE(first ? 0 : font > 4 ? uint16_t(font + 1) : font);
  uint16_t format = 0;
  if (!styleXF && s.DataFormat)
    if (auto it = formats_.find(s.DataFormat); it != formats_.end()) format = it->second;
  w.U16LE(format);
  // For a style XF, 0xFFF4 sets the style flag, 4, and the parent 0xFFF that stands for none. A
  // cell XF leaves the parent at 0, the XF of the Normal style.
  w.U16LE(uint16_t((s.States & csLocked ? 1 : 0) | (s.States & csHidden ? 2 : 0) | (styleXF ? 0xFFF4 : 0)));
  // Apart from distributed, the enumerator's own number is written, so reordering the enumeration
  // would change the alignment in the file.
  const int horizontal = s.AlignHorz == TdxSpreadSheetDataAlignHorz::ssahDistributed ? 7 : int(s.AlignHorz);
  // Rotation: 0-90 degrees up, 91-180 for 1-90 degrees down.
  const int rotation = s.Rotation >= 0 && s.Rotation <= 90 ? s.Rotation : s.Rotation < 0 && s.Rotation >= -90 ? 90 - s.Rotation : 0;
  w.U8(uint8_t(horizontal | (s.States & csWordWrap ? 0x08 : 0) | (int(s.AlignVert) << 4)));
  // A rotation of -45 is stored as 90 + 45 = 135; angles beyond 90 degrees either way are written
  // as 0.
  w.U8(uint8_t(rotation));
  const int indent = widths_.PixelsToSpaces(s.AlignHorzIndent);
  // The indent field has four bits, hence the limit of 15; ExtBody stores the full value for
  // indents that reach it.
  w.U16LE(uint16_t(std::min(indent, 15) | (s.States & csShrinkToFit ? 0x10 : 0) | 0xFC00));
  TdxSpreadSheetBordersHandle borders;
  if (s.Borders) borders = *s.Borders;
  int lines[4], colors[4];
  for (int side = 0; side < 4; ++side) {
    const TdxSpreadSheetBorder& b = borders.Borders[side];
    lines[side] = BorderCode(b.Style);
    // A side without a line ignores its own colour and takes the automatic one.
    colors[side] = lines[side] == 0 ? kBorderAutomatic : ColorIndex(b.Color, clDefault, kBorderAutomatic, kBorderAutomatic);
  }
  // Four bits per side: codes 1 for left and 2 for right give 1 | 2 << 4 = 0x21.
  w.U16LE(uint16_t(lines[bLeft] | lines[bRight] << 4 | lines[bTop] << 8 | lines[bBottom] << 12));
  w.U16LE(uint16_t(colors[bLeft] | colors[bRight] << 7));
  TdxSpreadSheetBrushHandle brush;
  if (s.Brush) brush = *s.Brush;
  uint32_t fill = uint32_t(colors[bTop]) | uint32_t(colors[bBottom]) << 7;
  // The automatic pair: foreground 65 in the low seven bits and background 64 above them, 65 + 64
  // * 128 = 0x2041.
  uint16_t fillColors = 0x2041;
  if (!IsAutomatic(brush)) {
    fill |= uint32_t(FillPattern(brush.Style)) << 26 | 1u << 25;
    const auto [foreground, background] = PatternColors(brush);
    fillColors = uint16_t(ColorIndex(foreground, clDefault, kFillForegroundAutomatic, kFillForegroundAutomatic) |
                          ColorIndex(background, clDefault, kFillBackgroundAutomatic, kFillBackgroundAutomatic) << 7);
  }
  w.U32LE(fill);
  w.U16LE(fillColors);
  return w.Take();
}

// Returns false and leaves body untouched when the XF record already says everything, so that no
// empty XFEXT is written.
bool TdxXLSCellFormatsWriter::ExtBody(const TdxCellStyleHandle& style, size_t position, std::vector<uint8_t>& body) {
  const TdxSpreadSheetCellStyleHandle& s = *style;
  ByteWriter w;
  FrtHeader(w, XFEXT);
  w.U16LE(0);
  w.U16LE(uint16_t(std::min(position, kMaxChecksummedXFs)));
  w.U16LE(0);
  const size_t countAt = w.Size();
  // A placeholder, patched once the properties have been counted.
  w.U16LE(0);
  uint16_t count = 0;
  // A colour the index of its record does not name exactly (black fonts
  // are written automatic).
  auto color = [&](uint16_t type, TColor c, uint16_t recordIndex) {
    if (c == clDefault || c == clNone) return;
    const int index = recordIndex - kPaletteBase;
    // An exact palette match needs no property. Automatic index 64 becomes 56 here, just past the
    // 56 entries, so a real colour written as automatic still gets its property.
    if (index >= 0 && size_t(index) < palette_.size() && RGB(palette_[size_t(index)]) == RGB(c)) return;
    w.U16LE(type);
    // The size counts the whole property: four words, four colour bytes and eight reserved bytes
    // make 20.
    w.U16LE(20);
    w.U16LE(2);  // RGB
    w.U16LE(0);  // tint
    w.U8(uint8_t(Red(c)));
    w.U8(uint8_t(Green(c)));
    w.U8(uint8_t(Blue(c)));
    w.U8(0xFF);
    w.Fill(0, 8);
    ++count;
  };
  auto fill = [&](uint16_t type, TColor c, int automatic) { color(type, c, ColorIndex(c, clDefault, automatic, automatic)); };
  auto border = [&](uint16_t type, const TdxSpreadSheetBorder& b) {
    color(type, b.Color, ColorIndex(b.Color, clDefault, kBorderAutomatic, kBorderAutomatic));
  };
  if (s.Brush) {
    // A solid fill shows only its background colour, which PatternColors puts in the foreground,
    // so it is extended as the foreground here too.
    if (s.Brush->Style == TdxSpreadSheetCellFillStyle::sscfsSolid) {
      fill(kExtForeColor, s.Brush->BackgroundColor, kFillForegroundAutomatic);
    } else {
      fill(kExtForeColor, s.Brush->ForegroundColor, kFillForegroundAutomatic);
      fill(kExtBackColor, s.Brush->BackgroundColor, kFillBackgroundAutomatic);
    }
  }
  if (s.Font) color(kExtTextColor, s.Font->Color, ColorIndex(s.Font->Color, 0, kFontAutomatic, kFontAutomatic));
  if (s.Borders) {
    border(kExtBorderTop, s.Borders->Borders[bTop]);
    border(kExtBorderLeft, s.Borders->Borders[bLeft]);
    border(kExtBorderRight, s.Borders->Borders[bRight]);
    border(kExtBorderBottom, s.Borders->Borders[bBottom]);
  }
  const int indent = widths_.PixelsToSpaces(s.AlignHorzIndent);
  if (indent >= 15) {
    w.U16LE(kExtIndent);
    w.U16LE(6);
    w.U16LE(XLSClampWord(indent));
    ++count;
  }
  if (count == 0) return false;
  w.PatchU16LE(countAt, count);
  body = w.Take();
  return true;
}

// Writes the 21 leading XFs, then one per collected style, then the checksum and the extensions.
// Fonts and formats must already have their ids.
void TdxXLSCellFormatsWriter::WriteXFs(std::vector<TdxXLSRecordData>& out) {
  TdxMsoCrc32Compute crc;
  allStyles_.clear();
  allStyles_.reserve(std::min(kMaxChecksummedXFs, kStyleXFCount + styleTable_.size()));
  auto add = [&](const TdxCellStyleHandle& style, std::vector<uint8_t> body) {
    const size_t id = allStyles_.size();
    // The checksum has to read the body before it is moved into the record.
    if (id <= kMaxChecksummedXFs) crc.Add(body);
    out.push_back({XF, std::move(body)});
    allStyles_.push_back(style);
    // The default style is added many times, for the leading XFs and again from the table, but
    // must keep pointing to 15. The style collected right after it gets 22.
    styles_[style] = style == defaultStyle_ ? kDefaultCellXF : XLSClampWord(int64_t(id));
  };
  for (int position = 0; position < kStyleXFCount; ++position) {
    std::vector<uint8_t> body;
    if (position >= 18) {
      body.assign(std::begin(kBuiltInXF), std::end(kBuiltInXF));
      body[2] = uint8_t(kBuiltInXFFormats[position - 18]);
      body[3] = 0;
    } else {
      // Position 15 alone is built as a cell XF; the others here are style XFs.
      body = XFBody(defaultStyle_, position != kDefaultCellXF, position == 0);
    }
    add(defaultStyle_, std::move(body));
  }
  for (const TdxCellStyleHandle& style : styleTable_) add(style, XFBody(style, false, false));

  ByteWriter w;
  FrtHeader(w, XFCRC);
  w.U16LE(0);
  w.U16LE(uint16_t(std::min(kMaxChecksummedXFs, allStyles_.size())));
  w.U32LE(crc.Value());
  out.push_back(Record(XFCRC, w));

  // The extended colours of the XFs the checksum covers.
  for (size_t i = 0; i < allStyles_.size() && i <= kMaxChecksummedXFs; ++i)
    if (std::vector<uint8_t> body; ExtBody(allStyles_[i], i, body)) out.push_back({XFEXT, std::move(body)});
}

// Gives collected styles their real number only after WriteXFs; a null or unknown style gets the
// default cell XF.
uint16_t TdxXLSCellFormatsWriter::XFIndex(const TdxCellStyleHandle& style) const {
  if (!style) return kDefaultCellXF;
  auto it = styles_.find(style);
  return it == styles_.end() ? kDefaultCellXF : it->second;
}

void TdxXLSCellFormatsWriter::WriteStyles(std::vector<TdxXLSRecordData>& out) {
  // Comma, Comma [0], Currency, Currency [0], Normal, Percent.
  static const std::pair<uint16_t, uint8_t> kStyles[6] = {{20, 3}, {20, 6}, {19, 4}, {19, 7}, {0, 0}, {18, 5}};
  for (const auto& [xf, builtIn] : kStyles) {
    ByteWriter w;
    // The top bit marks a built-in style, which is stored by id instead of by name.
    w.U16LE(uint16_t(xf | 0x8000));
    w.U8(builtIn);
    // The outline level, which has no meaning for these styles.
    w.U8(0xFF);
    out.push_back(Record(STYLE, w));
  }
}
