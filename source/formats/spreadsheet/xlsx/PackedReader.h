// The ZIP-package reader base of the packed workbook formats (XLSX, ODS)
// and the helpers their readers and writers share: 96-dpi units, colour
// tints, header/footer sections, print areas and titles, and the brushes
// of pattern, gradient and picture fills.
#pragma once

#include "formats/containers/zip/ZipPackage.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A reader over a ZIP package; the package directory is read when the
// reader is created (a stream that is no ZIP raises EdxPackedStreamReader).
class TdxSpreadSheetCustomPackedReader : public TdxSpreadSheetCustomReader {
 public:
  TdxSpreadSheetCustomPackedReader(TdxSpreadSheet& book, TStream& stream);
  bool FileExists(std::u16string_view name) const;
  bool FileExists(std::string_view name) const;
  // A new memory stream at 0 with the part's bytes.  A missing part is the
  // error "File "%s" cannot be found in the package" (an empty stream when
  // errors are ignored).
  std::unique_ptr<TMemoryStream> ReadFile(std::u16string_view name);
  virtual std::unique_ptr<TMemoryStream> ReadFile(std::string_view name);
  // The part as a stream inflated while it is read (a TdxZIPEntryReadStream),
  // for parts read once front to back; a missing part is ReadFile's error (an
  // empty memory stream when errors are ignored).
  std::unique_ptr<TStream> OpenFile(std::u16string_view name);
  TdxZIPStreamReader& PackageReader() { return *package_; }

 private:
  static std::string PartName(std::string_view name);
  static std::u16string Quoted(std::string_view name);
  std::unique_ptr<TdxZIPStreamReader> package_;
};

// Conversions at 96 pixels per inch; integer results round half to even.
namespace TdxValueUnitsHelper {
int InchesToPixels(double inches);
double InchesToPixelsF(double inches);
int PixelsToInches(double pixels);
double PixelsToInchesF(double pixels);
int PixelsToMillimeters(double pixels);
double PixelsToMillimetersF(double pixels);
double PixelsToPoints(double pixels);
int PointsToPixels(double points);
// A length with a unit ("2.54cm", "72pt", "1in", "25.4mm"); 0 for any other unit.
double ValueToPixelsF(std::u16string_view value);
int ValueToPixels(std::u16string_view value);
double ValueToInchesF(std::u16string_view value);
int ValueToInches(std::u16string_view value);
}  // namespace TdxValueUnitsHelper

namespace TdxSpreadSheetColorHelper {
// Luminance L becomes L × (1 − tint) + tint for a tint ≥ 0 and L × (1 + tint) below.
TColor ApplyTint(TColor color, double tint);
// Hue, saturation and luminance (each 0..1) of a colour and back.
void ColorToHSL(TColor color, double& h, double& s, double& l);
TColor HSLToColor(double h, double s, double l);
}  // namespace TdxSpreadSheetColorHelper

namespace TdxSpreadSheetHeaderFooterHelper {
std::u16string Build(const TdxSpreadSheetTableViewOptionsPrintHeaderFooterText& text);
void Parse(TdxSpreadSheetTableViewOptionsPrintHeaderFooterText& text, std::u16string_view s);
}  // namespace TdxSpreadSheetHeaderFooterHelper

namespace TdxSpreadSheetPrintAreasHelper {
// "$A:$B,$1:$3" of the sheet's repeated columns and rows.
std::u16string BuildPrintTitlesReference(const TdxSpreadSheetTableView& sheet);
// The areas of a defined name's reference text ("Sheet1!$A$1:$B$2,Sheet1!$D$4").
std::vector<TdxSpreadSheetArea> AreasOfReference(std::u16string_view reference);
// The union of the areas becomes the sheet's print area.
void ImportPrintArea(TdxSpreadSheetTableView& sheet, std::u16string_view reference);
// Areas of whole columns become the columns to repeat, of whole rows the rows to repeat.
void ImportPrintTitles(TdxSpreadSheetTableView& sheet, std::u16string_view reference);
}  // namespace TdxSpreadSheetPrintAreasHelper

// The brushes and pens of fills and lines of drawings and themes (a small
// stand-in for the platform's GDI+ brush): clear, solid, an ARGB texture or
// a gradient.  Colours are 0xAARRGGBB.
struct TdxGPBrush {
  enum class Style : uint8_t { Clear, Solid, Texture, Gradient };
  enum class GradientMode : uint8_t { Horizontal, Vertical, ForwardDiagonal, BackwardDiagonal };
  struct Stop {
    double Offset = 0;  // 0..1
    uint32_t Color = 0;
  };
  Style BrushStyle = Style::Solid;
  uint32_t Color = 0xFF000000;
  int TextureWidth = 0, TextureHeight = 0;
  std::vector<uint32_t> Texture;  // rows top to bottom
  std::vector<uint8_t> TextureImage;  // a picture fill's encoded image
  GradientMode Mode = GradientMode::Horizontal;
  std::vector<Stop> Stops;
};

struct TdxGPPen {
  TdxGPBrush Brush;
  double Width = 1;  // pixels
  TdxSpreadSheetPenStyle Style = TdxSpreadSheetPenStyle::Solid;
};

// An ARGB colour of a model colour and an alpha (clNone/clDefault: transparent).
uint32_t dxColorToAlphaColor(TColor color, int alpha = 255);

// Pixels whose lowest byte is non-zero take colour A, the others colour B.
void SetPatternBrushBits(TdxGPBrush& brush, int width, int height, uint32_t colorA, uint32_t colorB,
                         const std::vector<uint32_t>& pixels);
// A texture brush's pixels as a PNG image (empty for another brush).
std::vector<uint8_t> dxTextureBrushImage(const TdxGPBrush& brush);
// The 8 × 8 pattern bitmap of the name (an upper-cased DrawingML preset key):
// its black pixels take the foreground colour; no such bitmap gives a clear brush.
void LoadPatternBrushFromResource(TdxGPBrush& brush, std::u16string_view resourceName, uint32_t background,
                                  uint32_t foreground);
// Whether there is a pattern bitmap of the name, and its 8 rows (bit 7 is the left pixel, set: black).
bool dxPatternBitmap(std::u16string_view resourceName, const uint8_t*& rows);
