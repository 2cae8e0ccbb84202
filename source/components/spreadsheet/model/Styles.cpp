/*
 * Interns cell styles and their parts, so that equal values share one handle. A Hash selects the
 * candidates in a TdxHandleCache and operator== picks the match among them. Parts have to be
 * interned before the style that refers to them, because a style hashes and compares its parts by
 * address. Number formats also pass through a fixed table of built-in codes, which is searched by
 * id and by code.
 */
#include "components/spreadsheet/model/Styles.h"

#include <array>

namespace {

// The shifted seed makes order count: the same values mixed in another order normally give another
// hash. Unsigned arithmetic wraps, so overflow is well defined.
size_t Mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

template <class P>
size_t PointerHash(const P& p) {
  return std::hash<const void*>()(p.get());
}

struct PredefinedFormat {
  int id;
  const char16_t* code;
};
constexpr PredefinedFormat kPredefinedFormats[] = {
    {0, u"General"},
    {1, u"0"},
    {2, u"0.00"},
    {3, u"#,##0"},
    {4, u"#,##0.00"},
    {5, u"$#,##0_);($#,##0)"},
    {6, u"$#,##0_);[Red]($#,##0)"},
    {7, u"$#,##0.00_);($#,##0.00)"},
    {8, u"$#,##0.00_);[Red]($#,##0.00)"},
    {9, u"0%"},
    {10, u"0.00%"},
    {11, u"0.00E+00"},
    {12, u"# ?/?"},
    {13, u"# ?\?/?\?"},
    {14, u"m/d/yyyy"},
    {15, u"d-mmm-yy"},
    {16, u"d-mmm"},
    {17, u"mmm-yy"},
    {18, u"h:mm AM/PM"},
    {19, u"h:mm:ss AM/PM"},
    {20, u"h:mm"},
    {21, u"h:mm:ss"},
    {22, u"m/d/yyyy h:mm"},
    // East Asian dates and times, whose text depends on the locale: the short date
    {27, u"m/d/yyyy"}, {28, u"m/d/yyyy"}, {29, u"m/d/yyyy"}, {30, u"m/d/yyyy"}, {31, u"m/d/yyyy"},
    {32, u"m/d/yyyy"}, {33, u"m/d/yyyy"}, {34, u"m/d/yyyy"}, {35, u"m/d/yyyy"}, {36, u"m/d/yyyy"},
    {37, u"#,##0_);(#,##0)"},
    {38, u"#,##0_);[Red](#,##0)"},
    {39, u"#,##0.00_);(#,##0.00)"},
    {40, u"#,##0.00_);[Red](#,##0.00)"},
    {41, u"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
    {42, u"_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)"},
    {43, u"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)"},
    {44, u"_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"?\?_);_(@_)"},
    {45, u"mm:ss"},
    {46, u"[h]:mm:ss"},
    {47, u"mm:ss.0"},
    {48, u"##0.0E+0"},
    {49, u"@"},
    {50, u"m/d/yyyy"}, {51, u"m/d/yyyy"}, {52, u"m/d/yyyy"}, {53, u"m/d/yyyy"}, {54, u"m/d/yyyy"},
    {55, u"m/d/yyyy"}, {56, u"m/d/yyyy"}, {57, u"m/d/yyyy"}, {58, u"m/d/yyyy"},
};

constexpr uint32_t kPaletteRgb[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
    0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};

}  // namespace

size_t TdxSpreadSheetFontHandle::Hash() const {
  size_t h = std::hash<std::u16string>()(Name);
  h = Mix(h, size_t(Size));
  h = Mix(h, Style);
  h = Mix(h, Color);
  h = Mix(h, Charset);
  h = Mix(h, size_t(Script));
  return Mix(h, size_t(Pitch));
}

size_t TdxSpreadSheetBrushHandle::Hash() const {
  return Mix(Mix(size_t(Style), BackgroundColor), ForegroundColor);
}

size_t TdxSpreadSheetBordersHandle::Hash() const {
  size_t h = 0;
  for (const auto& b : Borders) h = Mix(Mix(h, size_t(b.Style)), b.Color);
  return h;
}

size_t TdxSpreadSheetFormatHandle::Hash() const {
  return Mix(std::hash<std::u16string>()(FormatCode), size_t(FormatCodeID));
}

// Holders is not hashed. Leaving a field out can only add collisions, but hashing something
// operator== ignores would give equal styles different hashes and so two handles.
size_t TdxSpreadSheetCellStyleHandle::Hash() const {
  size_t h = PointerHash(Font);
  h = Mix(h, PointerHash(DataFormat));
  h = Mix(h, PointerHash(Borders));
  h = Mix(h, PointerHash(Brush));
  h = Mix(h, size_t(AlignHorz));
  h = Mix(h, size_t(AlignHorzIndent));
  h = Mix(h, size_t(AlignVert));
  h = Mix(h, size_t(Rotation));
  return Mix(h, States);
}

const char16_t* PredefinedFormatCode(int id) {
  for (const auto& f : kPredefinedFormats)
    if (f.id == id) return f.code;
  return u"";
}

int PredefinedFormatId(std::u16string_view code) {
  for (const auto& f : kPredefinedFormats)
    if (code == f.code) return f.id;
  return -1;
}

TdxSpreadSheetCellStyles::TdxSpreadSheetCellStyles() {
  TdxSpreadSheetCellStyleHandle style;
  style.Font = AddFont({});
  style.DataFormat = PredefinedFormat(0);
  style.Borders = AddBorders({});
  style.Brush = AddBrush({});
  default_ = AddStyle(style);
}

// Cells that hold the old default handle keep the old font, since only default_ is replaced. A
// null font changes nothing.
void TdxSpreadSheetCellStyles::SetDefaultFont(const TdxFontHandle& font) {
  if (!font) return;
  TdxSpreadSheetCellStyleHandle style = *default_;
  style.Font = AddFont(*font);
  default_ = AddStyle(style);
}

// An id of 0 or more is stored unchecked; a negative one is looked up, so "0.00" gets 2 and
// "0.000" stays -1. The id is part of the value: "m/d/yyyy" under 14 and under 27 are two handles.
TdxFormatHandle TdxSpreadSheetCellStyles::AddFormat(const std::u16string& code, int id) {
  if (id < 0) id = PredefinedFormatId(code);
  return formats_.Add({code, id});
}

// An id without a code, such as 23, becomes General with id 0; the requested id is not kept.
TdxFormatHandle TdxSpreadSheetCellStyles::PredefinedFormat(int id) {
  std::u16string_view code = PredefinedFormatCode(id);
  if (code.empty()) return formats_.Add({u"General", 0});
  return formats_.Add({std::u16string(code), id});
}

// Null parts are filled in before the lookup, so a style without a font equals one with the plain
// default font. That font is the struct's own default, not the one given to SetDefaultFont.
TdxCellStyleHandle TdxSpreadSheetCellStyles::AddStyle(TdxSpreadSheetCellStyleHandle style) {
  if (!style.Font) style.Font = AddFont({});
  if (!style.DataFormat) style.DataFormat = PredefinedFormat(0);
  if (!style.Borders) style.Borders = AddBorders({});
  if (!style.Brush) style.Brush = AddBrush({});
  return styles_.Add(style);
}

// A null base means the default style.
TdxCellStyleHandle TdxSpreadSheetCellStyles::StyleWithFormat(const TdxCellStyleHandle& base, const std::u16string& code) {
  TdxSpreadSheetCellStyleHandle style = base ? *base : *default_;
  style.DataFormat = AddFormat(code);
  return AddStyle(style);
}

const TColor* TdxSpreadSheetCellStyles::Palette() {
  static const std::array<TColor, 56> palette = [] {
    std::array<TColor, 56> p{};
    for (size_t i = 0; i < 56; ++i) {
      uint32_t rgb = kPaletteRgb[i];
      // Swaps red and blue: 0xFF9900 becomes 0x0099FF. Entry 0 here is palette index 8.
      p[i] = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);  // TColor is 0x00BBGGRR
    }
    return p;
  }();
  return palette.data();
}
