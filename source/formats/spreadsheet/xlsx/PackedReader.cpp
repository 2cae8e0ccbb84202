/*
 * Supplies the shared groundwork for reading a zipped spreadsheet package: finding and unpacking
 * its parts, and turning the values inside them into sheet settings, colours and brushes. The
 * reader resolves a part name, then either opens the entry as a stream or inflates it whole into
 * memory, and reports trouble through DoError. The helpers after it keep no state of their own;
 * they work on their arguments and on constants. Lengths go through a scale of 96 pixels to the
 * inch, and tints go through hue, saturation and lightness. Pattern names are looked up in a table
 * of 8 × 8 bitmaps, which become ARGB textures that can in turn be encoded as PNG.
 */
#include "formats/spreadsheet/xlsx/PackedReader.h"

#include "formats/common/Utf8.h"
#include "formats/containers/xml/XmlErrors.h"
#include "formats/spreadsheet/xlsx/XLSXVocabulary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <zlib.h>

// --- packed reader -------------------------------------------------------------

namespace {

// The package's directory; a file without a readable one says so.
std::unique_ptr<TdxZIPStreamReader> OpenPackage(TStream& stream) {
  try {
    return std::make_unique<TdxZIPStreamReader>(stream);
  } catch (const EdxPackedStreamReader& e) {
    // An exception that carries its own text passes unchanged; a silent one is replaced by the
    // message below.
    if (*e.what()) throw;
    throw EdxPackedStreamReader("the ZIP directory at the end of the file is missing or damaged");
  }
}

}  // namespace

// The package is opened in the initialiser list, so a failure there leaves the constructor as an
// exception and no reader exists without a directory.
TdxSpreadSheetCustomPackedReader::TdxSpreadSheetCustomPackedReader(TdxSpreadSheet& book, TStream& stream)
    : TdxSpreadSheetCustomReader(book, stream), package_(OpenPackage(stream)) {}

// Drops a single leading dot and nothing more: "./xl/a.xml" is looked up as "/xl/a.xml".
// FileExists, OpenFile and ReadFile all pass names through here, so they agree on which entry a
// name means.
std::string TdxSpreadSheetCustomPackedReader::PartName(std::string_view name) {
  if (!name.empty() && name[0] == '.') name.remove_prefix(1);
  return std::string(name);
}

bool TdxSpreadSheetCustomPackedReader::FileExists(std::u16string_view name) const { return FileExists(dxUtf16ToUtf8(name)); }

bool TdxSpreadSheetCustomPackedReader::FileExists(std::string_view name) const { return package_->Exists(PartName(name)); }

std::unique_ptr<TMemoryStream> TdxSpreadSheetCustomPackedReader::ReadFile(std::u16string_view name) {
  // The temporary UTF-8 string lives until the end of the return statement, so the view into it
  // stays valid for the whole call.
  return ReadFile(std::string_view(dxUtf16ToUtf8(name)));
}

std::u16string TdxSpreadSheetCustomPackedReader::Quoted(std::string_view name) {
  std::u16string quoted = u"\"";
  // Going through unsigned char keeps bytes from 0x80 up in the range 0x80-0xFF; a signed char
  // would be sign-extended to 0xFFxx.
  for (char c : name) quoted += char16_t(static_cast<unsigned char>(c));
  return quoted + u"\"";
}

// Hands out the entry's stream without first copying it to memory, unlike ReadFile. When the entry
// is missing or refused with a message, the caller gets an empty stream if DoError returns, so it
// sees a part with no content.
std::unique_ptr<TStream> TdxSpreadSheetCustomPackedReader::OpenFile(std::u16string_view name) {
  const std::string name8 = dxUtf16ToUtf8(name);
  const TdxZIPFileEntry* entry = package_->Find(PartName(name8));
  if (entry) {
    try {
      // Only exceptions raised while opening are caught here; one raised later, when the caller
      // reads the returned stream, goes to that caller.
      return package_->Open(*entry);
    } catch (const EdxPackedStreamReader& error) {
      // A part refused for its size fails the workbook by its own words,
      // not as damage to the part that named it.
      if (*error.what() == '\0') throw;
      DoError(ktv::Utf8ToUtf16(error.what()), TdxSpreadSheetMessageType::ssmtError);
      return std::make_unique<TMemoryStream>();
    }
  }
  DoError(u"File " + Quoted(name8) + u" cannot be found in the package", TdxSpreadSheetMessageType::ssmtError);
  return std::make_unique<TMemoryStream>();
}

// Inflates the whole part into memory. A missing part is an error and gives an empty stream; a
// damaged one gives what was written before the failure, with a warning, and throws only if
// nothing was written.
std::unique_ptr<TMemoryStream> TdxSpreadSheetCustomPackedReader::ReadFile(std::string_view name) {
  auto stream = std::make_unique<TMemoryStream>();
  const TdxZIPFileEntry* entry = package_->Find(PartName(name));
  const std::u16string quoted = Quoted(name);
  if (!entry) {
    DoError(u"File " + quoted + u" cannot be found in the package", TdxSpreadSheetMessageType::ssmtError);
  } else {
    try {
      package_->Extract(*entry, *stream);
    } catch (const EdxPackedStreamReader&) {
      // Data cut short or corrupted: what inflated so far is read, and said so.
      if (stream->Size() == 0) throw;
      DoError(u"The " + quoted + u" part is damaged and was read only up to the damage", TdxSpreadSheetMessageType::ssmtWarning);
    }
  }
  // Extraction writes into the same stream, so it is rewound for the caller to read from the first
  // byte, also after partial damage.
  stream->SetPosition(0);
  return stream;
}

// --- units -----------------------------------------------------------------------

namespace TdxValueUnitsHelper {

namespace {
int Round(double v) { return int(std::nearbyint(v)); }  // the default mode rounds half to even
}  // namespace

// Every conversion in this group rests on 96 pixels to the inch; with 72 points to the inch, one
// pixel is 0.75 point.
double InchesToPixelsF(double inches) { return inches * 96; }
int InchesToPixels(double inches) { return Round(InchesToPixelsF(inches)); }
double PixelsToInchesF(double pixels) { return pixels / 96; }
// The result is whole inches: 144 pixels are 1.5 and give 2, while 48 pixels are 0.5 and give 0,
// since halves go to the even number.
int PixelsToInches(double pixels) { return Round(PixelsToInchesF(pixels)); }
double PixelsToMillimetersF(double pixels) { return pixels * 25.4 / 96; }
int PixelsToMillimeters(double pixels) { return Round(PixelsToMillimetersF(pixels)); }
double PixelsToPoints(double pixels) { return pixels * 0.75; }
// 11 points are 14.67 pixels and give 15; 1.875 points are exactly 2.5 and give 2.
int PointsToPixels(double points) { return Round(points / 0.75); }

// Splits the text after its last digit or dot: what precedes is the number, what follows the unit.
// "2.54cm" gives 2.54 / 2.54 * 96 = 96. Text without a digit or dot gives 0, and so does a unit
// other than the four below, which must match exactly, in lower case and without a space before
// it. A number that does not parse throws.
double ValueToPixelsF(std::u16string_view value) {
  size_t last = value.find_last_of(u"0123456789.");
  if (last == std::u16string_view::npos) return 0;
  double number = 0;
  if (!dxXLSXTryStringToFloat(value.substr(0, last + 1), number)) throw EdxSpreadSheetError("'" + dxUtf16ToUtf8(value) + "' is not a valid floating point value");
  std::u16string_view unit = value.substr(last + 1);
  if (unit == u"mm") return number / 25.4 * 96;
  if (unit == u"cm") return number / 2.54 * 96;
  if (unit == u"pt") return number / 72 * 96;
  if (unit == u"in") return number * 96;
  return 0;
}

int ValueToPixels(std::u16string_view value) { return Round(ValueToPixelsF(value)); }
double ValueToInchesF(std::u16string_view value) { return PixelsToInchesF(ValueToPixelsF(value)); }
// Rounds twice, first to whole pixels and then to whole inches; ValueToInchesF keeps the fraction.
int ValueToInches(std::u16string_view value) { return PixelsToInches(ValueToPixels(value)); }

}  // namespace TdxValueUnitsHelper

// --- colours -----------------------------------------------------------------------

namespace TdxSpreadSheetColorHelper {

// TColor holds red in its lowest byte, then green, then blue. All three results lie between 0 and
// 1, hue included, which is the scale HSLToColor expects.
void ColorToHSL(TColor color, double& h, double& s, double& l) {
  double r = (color & 0xFF) / 255.0, g = ((color >> 8) & 0xFF) / 255.0, b = ((color >> 16) & 0xFF) / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  l = (mx + mn) / 2;
  h = s = 0;
  // Greys leave with hue and saturation 0. This also protects the divisions below: d is zero only
  // here, and both saturation divisors can be zero only for pure black or pure white.
  if (mx == mn) return;
  double d = mx - mn;
  s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  // Hue is counted in sixths of the circle from the strongest channel. Adding 6 keeps it positive
  // when green is below blue: magenta gives (0 - 1) / 1 + 6 = 5, and 5 / 6 = 0.83 after the
  // division.
  if (mx == r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (mx == g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h /= 6;
}

namespace {
// Gives one channel at position t on the hue circle: it rises from p to q over the first sixth,
// stays at q until a half, falls back to p by two thirds and stays there. Wrapping once is enough,
// because callers shift a hue of 0 to 1 by no more than a third.
double HueToRGB(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}
// Halves round away from zero here, so 0.5 becomes 127.5 and then 128. The clamp absorbs small
// floating-point overshoot, and keeps a channel from spilling into its neighbour's byte.
uint32_t Channel(double v) { return uint32_t(std::clamp(std::lround(v * 255), 0L, 255L)); }
}  // namespace

TColor HSLToColor(double h, double s, double l) {
  double r = l, g = l, b = l;
  if (s != 0) {
    // For values in range, q is the strongest channel and p the weakest, placed evenly about l:
    // with l = 0.5 and s = 1 they are 1 and 0. Zero saturation skips this and keeps all channels
    // at l.
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    double p = 2 * l - q;
    r = HueToRGB(p, q, h + 1.0 / 3);
    g = HueToRGB(p, q, h);
    b = HueToRGB(p, q, h - 1.0 / 3);
  }
  return Channel(r) | Channel(g) << 8 | Channel(b) << 16;
}

TColor ApplyTint(TColor color, double tint) {
  // The two special colours are markers, not RGB values, so they must not be converted; a zero
  // tint returns the exact colour without the rounding of a round trip.
  if (tint == 0 || color == clNone || color == clDefault) return color;
  double h, s, l;
  ColorToHSL(color, h, s, l);
  // A positive tint moves lightness towards white, a negative one scales it towards black: from
  // 0.4, a tint of 0.5 gives 0.4 * 0.5 + 0.5 = 0.7 and -0.5 gives 0.2. The clamp below covers
  // tints beyond -1 to 1.
  l = tint >= 0 ? l * (1 - tint) + tint : l * (1 + tint);
  return HSLToColor(h, s, std::clamp(l, 0.0, 1.0));
}

}  // namespace TdxSpreadSheetColorHelper

// --- header and footer --------------------------------------------------------------

namespace TdxSpreadSheetHeaderFooterHelper {

// Joins the sections in the order left, centre, right, which Parse relies on. An empty section
// leaves out its marker too, so three empty ones give an empty string.
std::u16string Build(const TdxSpreadSheetTableViewOptionsPrintHeaderFooterText& text) {
  std::u16string out;
  if (!text.LeftSection.empty()) out += u"&L" + text.LeftSection;
  if (!text.CenterSection.empty()) out += u"&C" + text.CenterSection;
  if (!text.RightSection.empty()) out += u"&R" + text.RightSection;
  return out;
}

// Cuts the text at the first occurrence of each marker. In "&LPage&CTitle&RDate" the markers stand
// at 0, 6 and 13, which gives "Page", "Title" and "Date". A section without a marker keeps
// whatever text it had before.
void Parse(TdxSpreadSheetTableViewOptionsPrintHeaderFooterText& text, std::u16string_view s) {
  constexpr size_t npos = std::u16string_view::npos;
  size_t l = s.find(u"&L"), c = s.find(u"&C"), r = s.find(u"&R");
  auto section = [&](size_t start, size_t end) {
    start += 2;
    // With no later marker, or one that stands before this section, the section runs to the end of
    // the string; without the second test the length would wrap around.
    if (end == npos || end < start) end = s.size();
    return std::u16string(s.substr(start, end - start));
  };
  // The left section ends at the centre marker or, if there is none, at the right one.
  if (l != npos) text.LeftSection = section(l, c != npos ? c : r);
  if (c != npos) text.CenterSection = section(c, r);
  if (r != npos) text.RightSection = section(r, npos);
}

}  // namespace TdxSpreadSheetHeaderFooterHelper

// --- print areas ---------------------------------------------------------------------

namespace TdxSpreadSheetPrintAreasHelper {

// Gives a reference such as "'Sheet'!$A:$B,'Sheet'!$1:$2", columns first. A negative first index
// means that nothing repeats in that direction.
std::u16string BuildPrintTitlesReference(const TdxSpreadSheetTableView& sheet) {
  const auto& source = sheet.OptionsPrint.Source;
  auto quoted = u"'" + sheet.Caption() + u"'!";
  std::u16string columns, rows;
  if (source.ColumnsToRepeatFirst >= 0)
    columns = quoted + u"$" + ColumnName(source.ColumnsToRepeatFirst) + u":$" + ColumnName(source.ColumnsToRepeatLast);
  if (source.RowsToRepeatFirst >= 0) {
    auto number = [](int row) {
      // Row indexes count from 0 while references count from 1, hence the added one.
      std::u16string out;
      for (char c : std::to_string(row + 1)) out += char16_t(c);
      return out;
    };
    rows = quoted + u"$" + number(source.RowsToRepeatFirst) + u":$" + number(source.RowsToRepeatLast);
  }
  if (!columns.empty() && !rows.empty()) return columns + u"," + rows;
  // At most one of the two is filled here, so joining them yields that one, or an empty string.
  return columns + rows;
}

// Splits a reference list at its commas and drops pieces that do not parse to a valid area.
std::vector<TdxSpreadSheetArea> AreasOfReference(std::u16string_view reference) {
  std::vector<TdxSpreadSheetArea> areas;
  if (!reference.empty() && reference[0] == '=') reference.remove_prefix(1);
  size_t start = 0;
  bool quoted = false;
  // The loop runs one step past the end so that the last piece, which no comma follows, is also
  // taken.
  for (size_t i = 0; i <= reference.size(); ++i) {
    // Commas inside a quoted sheet name do not split: "'A,B'!$A$1,$C$3" has two pieces. A doubled
    // apostrophe within a name toggles twice and leaves the state as it was.
    if (i < reference.size() && reference[i] == '\'') quoted = !quoted;
    if (i == reference.size() || (reference[i] == ',' && !quoted)) {
      TdxSpreadSheetArea area = dxXLSXStringToArea(reference.substr(start, i - start));
      if (area.IsValid()) areas.push_back(area);
      start = i + 1;
    }
  }
  return areas;
}

void ImportPrintArea(TdxSpreadSheetTableView& sheet, std::u16string_view reference) {
  std::vector<TdxSpreadSheetArea> areas = AreasOfReference(reference);
  if (areas.empty()) return;
  // The sheet holds a single print area, so several are merged into the rectangle that encloses
  // them: A1:B2 with D4:E5 becomes A1:E5. With no valid area the function has already returned and
  // the sheet's setting stands.
  TdxSpreadSheetArea u = areas[0];
  for (const auto& a : areas) {
    u.Left = std::min(u.Left, a.Left);
    u.Top = std::min(u.Top, a.Top);
    u.Right = std::max(u.Right, a.Right);
    u.Bottom = std::max(u.Bottom, a.Bottom);
  }
  auto& source = sheet.OptionsPrint.Source;
  source.AreaLeft = u.Left;
  source.AreaTop = u.Top;
  source.AreaRight = u.Right;
  source.AreaBottom = u.Bottom;
}

void ImportPrintTitles(TdxSpreadSheetTableView& sheet, std::u16string_view reference) {
  auto& source = sheet.OptionsPrint.Source;
  for (const auto& a : AreasOfReference(reference)) {
    // An area spanning all rows names the columns to repeat, and one spanning all columns names
    // the rows. Other areas are ignored, and a later match overwrites an earlier one.
    if (a.Top == 0 && a.Bottom >= kMaxSheetRow) {
      source.ColumnsToRepeatFirst = a.Left;
      source.ColumnsToRepeatLast = a.Right;
    }
    if (a.Left == 0 && a.Right >= kMaxSheetColumn) {
      source.RowsToRepeatFirst = a.Top;
      source.RowsToRepeatLast = a.Bottom;
    }
  }
}

}  // namespace TdxSpreadSheetPrintAreasHelper

// --- brushes --------------------------------------------------------------------------

uint32_t dxColorToAlphaColor(TColor color, int alpha) {
  // Both markers give 0, fully transparent, whatever the alpha. Other colours change byte order,
  // from red lowest to ARGB with blue lowest: 0x0000FF with alpha 255 becomes 0xFFFF0000.
  if (color == clNone || color == clDefault) return 0;
  uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  return uint32_t(std::clamp(alpha, 0, 255)) << 24 | r << 16 | g << 8 | b;
}

// Reduces the pixels to two colours by their lowest byte alone: nonzero takes colour A, zero takes
// colour B. Positions beyond the end of the pixel list also take colour B.
void SetPatternBrushBits(TdxGPBrush& brush, int width, int height, uint32_t colorA, uint32_t colorB,
                         const std::vector<uint32_t>& pixels) {
  brush.BrushStyle = TdxGPBrush::Style::Texture;
  brush.TextureWidth = width;
  brush.TextureHeight = height;
  brush.Texture.resize(size_t(std::max(0, width * height)));
  for (size_t i = 0; i < brush.Texture.size(); ++i)
    brush.Texture[i] = (i < pixels.size() && (pixels[i] & 0xFF) != 0) ? colorA : colorB;
}

// Encodes the brush's texture as a PNG file in memory. The result is empty when a dimension is not
// positive, the texture holds fewer than w * h pixels, or zlib fails.
std::vector<uint8_t> dxTextureBrushImage(const TdxGPBrush& brush) {
  const int w = brush.TextureWidth, h = brush.TextureHeight;
  if (w <= 0 || h <= 0 || brush.Texture.size() < size_t(w) * size_t(h)) return {};
  // PNG stores its integers with the highest byte first, whatever the machine's own order.
  auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  };
  auto chunk = [&u32](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    u32(out, uint32_t(data.size()));
    // The length field counts the data alone, but the checksum covers the type and the data, so
    // its start is taken after the length has been written.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    u32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
  };
  // RGBA rows, each after a filter byte of 0
  std::vector<uint8_t> raw;
  raw.reserve(size_t(h) * (size_t(w) * 4 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x) {
      const uint32_t argb = brush.Texture[size_t(y) * size_t(w) + size_t(x)];
      // Reorders each pixel from ARGB to the byte order red, green, blue, alpha.
      raw.insert(raw.end(), {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)});
    }
  }
  // compressBound gives the largest size the output can take; compress then replaces packedSize
  // with the real one, and the buffer is trimmed to it.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())) != Z_OK) return {};
  packed.resize(packedSize);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  u32(header, uint32_t(w)), u32(header, uint32_t(h));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png;
}

namespace {

// Rows run from top to bottom. A row of 0x88 has bits 7 and 3 set, which blackens the pixels at x
// = 0 and x = 4.
struct PatternBitmap {
  const char16_t* Name;
  uint8_t Rows[8];  // bit 7 is the left pixel; a set bit is black
};

// The DrawingML preset patterns, 8 × 8 each.  The last seven are the presets
// whose upper-cased names have no key above.
constexpr PatternBitmap kPatternBitmaps[] = {
    {u"PCT05", {0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
    {u"PCT10", {0x80, 0x00, 0x08, 0x00, 0x80, 0x00, 0x08, 0x00}},
    {u"PCT20", {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00}},
    {u"PCT25", {0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22}},
    {u"PCT30", {0xAA, 0x44, 0xAA, 0x11, 0xAA, 0x44, 0xAA, 0x11}},
    {u"PCT40", {0xAA, 0x55, 0xAA, 0x15, 0xAA, 0x55, 0xAA, 0x51}},
    {u"PCT50", {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}},
    {u"PCT60", {0xEE, 0x55, 0xBB, 0x55, 0xEE, 0x55, 0xBB, 0x55}},
    {u"PCT70", {0x55, 0xBB, 0x55, 0xEE, 0x55, 0xBB, 0x55, 0xEE}},
    {u"PCT75", {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD}},
    {u"PCT80", {0x77, 0xFF, 0xDD, 0xFF, 0x77, 0xFF, 0xDD, 0xFF}},
    {u"PCT90", {0x7F, 0xFF, 0xF7, 0xFF, 0x7F, 0xFF, 0xF7, 0xFF}},
    {u"LTHORZ", {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}},
    {u"DKHORZ", {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
    {u"NARHORZ", {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}},
    {u"DASHHORZ", {0xF0, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00}},
    {u"LTVERT", {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88}},
    {u"DKVERT", {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}},
    {u"NARVERT", {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    {u"DASHVERT", {0x80, 0x80, 0x80, 0x80, 0x08, 0x08, 0x08, 0x08}},
    {u"LTDNDIAG", {0x88, 0x44, 0x22, 0x11, 0x88, 0x44, 0x22, 0x11}},
    {u"LTUPDIAG", {0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88}},
    {u"DKDNDIAG", {0xCC, 0x66, 0x33, 0x99, 0xCC, 0x66, 0x33, 0x99}},
    {u"DKUPDIAG", {0x33, 0x66, 0xCC, 0x99, 0x33, 0x66, 0xCC, 0x99}},
    {u"WDDNDIAG", {0xC1, 0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07, 0x83}},
    {u"WDUPDIAG", {0x83, 0x07, 0x0E, 0x1C, 0x38, 0x70, 0xE0, 0xC1}},
    {u"DASHDNDIAG", {0x88, 0x44, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00}},
    {u"DASHUPDIAG", {0x11, 0x22, 0x44, 0x88, 0x00, 0x00, 0x00, 0x00}},
    {u"SMGRID", {0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88}},
    {u"LGGRID", {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {u"DOTGRID", {0xAA, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00}},
    {u"SMCHECK", {0xCC, 0xCC, 0x33, 0x33, 0xCC, 0xCC, 0x33, 0x33}},
    {u"LGCHECK", {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F}},
    {u"TRELLIS", {0x99, 0xFF, 0x66, 0xFF, 0x99, 0xFF, 0x66, 0xFF}},
    {u"SMCONFETTI", {0x80, 0x10, 0x02, 0x40, 0x04, 0x20, 0x01, 0x08}},
    {u"LGCONFETTI", {0x4C, 0x0C, 0xC0, 0xC4, 0x31, 0x30, 0x03, 0x23}},
    {u"HORZBRICK", {0xFF, 0x80, 0x80, 0x80, 0xFF, 0x08, 0x08, 0x08}},
    {u"DIAGBRICK", {0x80, 0x40, 0x20, 0x10, 0x18, 0x24, 0x42, 0x81}},
    {u"SOLIDDMND", {0x10, 0x38, 0x7C, 0xFE, 0x7C, 0x38, 0x10, 0x00}},
    {u"OPENDMND", {0x80, 0x41, 0x22, 0x14, 0x08, 0x14, 0x22, 0x41}},
    {u"DOTDMND", {0x80, 0x00, 0x22, 0x00, 0x08, 0x00, 0x22, 0x00}},
    {u"PLAID", {0xAA, 0x55, 0xAA, 0x55, 0xF0, 0xF0, 0xF0, 0xF0}},
    {u"SPHERE", {0x77, 0x98, 0xF8, 0xF8, 0x77, 0x89, 0x8F, 0x8F}},
    {u"WEAVE", {0x88, 0x54, 0x22, 0x45, 0x88, 0x14, 0x22, 0x51}},
    {u"DIVOT", {0x00, 0x10, 0x08, 0x10, 0x00, 0x01, 0x80, 0x01}},
    {u"SHINGLE", {0x03, 0x84, 0x48, 0x30, 0x0C, 0x02, 0x01, 0x01}},
    {u"WAVE", {0x00, 0x18, 0xA4, 0x03, 0x00, 0x18, 0xA4, 0x03}},
    {u"ZIGZAG", {0x81, 0x42, 0x24, 0x18, 0x81, 0x42, 0x24, 0x18}},
    {u"PCT5", {0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
    {u"HORZ", {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {u"VERT", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {u"CROSS", {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {u"DNDIAG", {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}},
    {u"UPDIAG", {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}},
    {u"DIAGCROSS", {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}},
};

}  // namespace

// The name must match exactly, in upper case as in the table. On success rows points into the
// constant table, so it stays valid and must not be freed; on failure it is left untouched.
bool dxPatternBitmap(std::u16string_view resourceName, const uint8_t*& rows) {
  for (const auto& bitmap : kPatternBitmaps) {
    if (resourceName == bitmap.Name) {
      rows = bitmap.Rows;
      return true;
    }
  }
  return false;
}

void LoadPatternBrushFromResource(TdxGPBrush& brush, std::u16string_view resourceName, uint32_t background,
                                  uint32_t foreground) {
  const uint8_t* rows = nullptr;
  if (!dxPatternBitmap(resourceName, rows)) {
    // An unknown pattern makes the brush clear and leaves its texture fields as they were.
    brush.BrushStyle = TdxGPBrush::Style::Clear;
    return;
  }
  // Black pixels are 0 (the lowest byte clear), so they take colour B.
  std::vector<uint32_t> pixels(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pixels[size_t(y * 8 + x)] = (rows[y] >> (7 - x)) & 1 ? 0xFF000000u : 0xFFFFFFFFu;
  // The background goes in as colour A and the foreground as colour B, so set bits of the bitmap
  // show the foreground.
  SetPatternBrushBits(brush, 8, 8, background, foreground, pixels);
}
