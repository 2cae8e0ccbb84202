// The drawing operations of TIEPDFBuilder: images with their filters, text
// in the standard fonts, polylines, ellipses, shapes and opacity states.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "components/imaging/IEBitmap.h"
#include "formats/image/document/DocumentCommon.h"
#include "formats/image/document/PdfBuilder.h"
#include "formats/image/document/PostScript.h"
#include "formats/image/metadata/TextCodecs.h"
#include "formats/image/tiff/TiffCodecs.h"

// StandardFontOf counts on this order: three families of four from 0, 4 and 8, each as regular,
// bold, italic and bold italic.
const std::array<const char*, 14> IEPDFStandardFonts = {
    "Times-Roman", "Times-Bold",  "Times-Italic",    "Times-BoldItalic", "Helvetica",
    "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier", "Courier-Bold",
    "Courier-Oblique", "Courier-BoldOblique", "Symbol", "ZapfDingbats"};

namespace {

// Image data reaches the temporary file in pieces of this size.
constexpr size_t kImagePiece = size_t(4) << 20;

std::string F(double v) { return IEFormatFixed(v, 2); }

// Each operator string begins with a line feed, so the pieces can be joined in any order without
// separators. A cm operator acts within the system set by those before it, so the last one written
// is applied to the coordinates first.
std::string OpTranslation(double x, double y) { return std::string("\n1. 0. 0. 1. ") + F(x) + " " + F(y) + " cm"; }
std::string OpScaleImage(double w, double h) { return std::string("\n") + F(w) + " 0. 0. " + F(h) + " 0. 0. cm"; }
std::string OpRotate(double degrees) {
  // Without rotation no operator is written. Otherwise the matrix turns counter-clockwise in PDF's
  // upward y axis: 90 degrees gives 0 1 -1 0.
  if (degrees == 0) return "";
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  return std::string("\n") + F(c) + " " + F(s) + " " + F(-s) + " " + F(c) + " 0 0 cm";
}
std::string Rgb(TColor colour) {
  const TRGB c = IEColorToRGB(colour);
  // PDF colour components run from 0 to 1, so a byte of 128 is written as 0.50.
  return F(c.r / 255.0) + " " + F(c.g / 255.0) + " " + F(c.b / 255.0);
}
std::string OpFillColor(TColor colour) { return std::string("\n") + Rgb(colour) + " rg"; }
std::string OpStrokeColor(TColor colour) { return std::string("\n") + Rgb(colour) + " RG"; }
std::string OpStrokeWidth(double width) { return std::string("\n") + F(width) + " w"; }
// The enum values are the codes of the J operator (0 butt, 1 round, 2 projecting square), so their
// order must not change.
std::string OpEndingCap(TIEPDFEndingCap cap) { return std::string("\n") + IEFormatInt(cap) + " J"; }

std::string Escaped(const std::string& text) {
  std::string out;
  // The string object does the escaping and also writes its delimiters. The first and last
  // characters are cut off because AddText writes the parentheses itself.
  TIEPDFStringObject(text).AppendTo(out);
  return out.substr(1, out.size() - 2);
}

std::unique_ptr<TIEPDFObject> Name(const std::string& n) { return std::make_unique<TIEPDFNameObject>(n); }
std::unique_ptr<TIEPDFObject> Int(int32_t v) { return std::make_unique<TIEPDFIntegerObject>(v); }

TIEPDFDictionaryObject& SubDictionary(TIEPDFDictionaryObject& resources, const char* key) {
  // Relies on the constructor having made the dictionary under this key; a key it did not make
  // would be dereferenced as null.
  return *static_cast<TIEPDFDictionaryObject*>(resources.Find(key));
}

// Moves what the encoder produced into the stream once it is large (or at
// the end), so that big images go to the temporary file piece by piece.
void Spill(std::vector<uint8_t>& piece, TIEPDFStreamObject& stream, bool last) {
  // Below 4,194,304 bytes the data waits in memory, unless this is the last call. The vector is
  // emptied and not replaced, because the encoders go on appending to the same one.
  if (!last && piece.size() < kImagePiece) return;
  stream.AddContent(piece.data(), piece.size());
  piece.clear();
  stream.FlushToCache();
}

std::string StandardFontOf(const TIEFont& font) {
  std::string name = Utf16ToUtf8(font.Name);
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Bold adds 1 and italic 2, so a bold italic Courier is 8 + 3 = 11, Courier-BoldOblique. Names
  // match by part and in upper case: "Times New Roman" is found through ROMAN, and an unmatched
  // name falls to the Helvetica family at 4.
  const int variant = (font.Bold() ? 1 : 0) + (font.Italic() ? 2 : 0);
  if (name.find("ROMAN") != std::string::npos) return IEPDFStandardFonts[size_t(variant)];
  if (name.find("SYMBOL") != std::string::npos) return "Symbol";
  if (name.find("COURIER") != std::string::npos) return IEPDFStandardFonts[size_t(8 + variant)];
  return IEPDFStandardFonts[size_t(4 + variant)];
}

}  // namespace

// Opacity states.

std::string TIEPDFBuilder::Transparency(double opacity, bool fill) {
  // Not-a-number and infinities count as opaque; clamp alone would let not-a-number through to the
  // integer conversion.
  if (!std::isfinite(opacity)) opacity = 1;
  opacity = std::clamp(opacity, 0.0, 1.0);
  // Truncated to one of 256 steps: 0.5 gives 127.5, then 127, and the name GSF127. This bounds the
  // number of states a document can collect.
  const int n = std::clamp(int(std::trunc(opacity * 255)), 0, 255);
  const std::string name = (fill ? "GSF" : "GSS") + IEFormatInt(n);
  // Fill and stroke keep separate flags because they are separate states, with the keys ca and CA.
  std::array<bool, 256>& used = fill ? usedFillTransps_ : usedStrokeTransps_;
  if (!used[size_t(n)]) {
    // The state stores the opacity that first reached this step. 0.501 also truncates to 127, so
    // after 0.5 it reuses GSF127 with the value 0.5.
    AddExternalGraphicState_number(name, fill ? "ca" : "CA", opacity);
    used[size_t(n)] = true;
  }
  return name;
}

std::string TIEPDFBuilder::GetFillTransparencyID(double opacity) { return Transparency(opacity, true); }
std::string TIEPDFBuilder::GetStrokeTransparencyID(double opacity) { return Transparency(opacity, false); }

void TIEPDFBuilder::AddExternalGraphicState_number(const std::string& name, const std::string& key, double value) {
  auto state = std::make_unique<TIEPDFDictionaryObject>();
  state->Add(key, std::make_unique<TIEPDFRealObject>(value));
  // Stored directly in the shared resources and not as a numbered object, so content on any page
  // can name it.
  SubDictionary(*resources_, "ExtGState").Add(name, std::move(state));
}

// Images.

TIEPDFStreamObject* TIEPDFBuilder::MakeImageData(TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // 1. The soft mask.
  TIEPDFStreamObject* mask = nullptr;
  // The mask is built before the image so that its number is known when SMask refers to it.
  // Bilevel images get none.
  if (bitmap.HasAlphaChannel() && bitmap.PixelFormat() != ie1g) {
    const TIEBitmap& alpha = *bitmap.GetAlphaChannel();
    mask = Own(std::make_unique<TIEPDFStreamObject>());
    mask->dict.Add("Type", Name("XObject"));
    mask->dict.Add("Subtype", Name("Image"));
    mask->dict.Add("ColorSpace", Name("DeviceGray"));
    mask->dict.Add("BitsPerComponent", Int(8));
    mask->dict.Add("Width", Int(alpha.Width()));
    mask->dict.Add("Height", Int(alpha.Height()));
    std::vector<uint8_t> piece;
    for (int32_t y = 0; y < alpha.Height(); ++y) {
      const uint8_t* row = alpha.GetScanLine(y);
      // One byte per pixel, copied by width, so padding at the end of a bitmap row does not reach
      // the file.
      piece.insert(piece.end(), row, row + alpha.Width());
      Spill(piece, *mask, false);
    }
    Spill(piece, *mask, true);
    AddIndirectObject(mask);
    // The mask takes a place in images_ too, so the name made in AddImage counts masks: a first
    // image with alpha has its mask at 0 and is itself lm1.
    images_.push_back(mask);
  }

  // 2. Depth.
  const bool bilevel = bitmap.PixelFormat() == ie1g;
  // Written into the caller's parameter block, where the values remain after the call.
  params.SetBitsPerSample(bilevel ? 1 : 8);
  params.SetSamplesPerPixel(bilevel ? 1 : 3);

  auto image = Own(std::make_unique<TIEPDFStreamObject>());
  image->dict.Clear();
  image->dict.Add("Type", Name("XObject"));
  image->dict.Add("Subtype", Name("Image"));
  image->dict.Add("Length", Int(0));
  std::vector<uint8_t> piece;
  std::string colorSpace = "DeviceRGB";
  if (bilevel) {
    // 3. Packed rows as the bitmap holds them (1 white); the fax coders take
    // a 1 bit as black, so BlackIs1 gives back the bits.
    if (params.PDF_Compression() == ioPDF_JPEG) params.SetPDF_Compression(ioPDF_G3FAX2D);
    // Eight pixels to a byte, rounded up: a row of 10 pixels takes 2 bytes.
    const size_t rowBytes = size_t(w + 7) / 8;
    // Read after the JPEG replacement above, so that case goes through the fax branch.
    const TIOPDFCompression compression = params.PDF_Compression();
    if (compression == ioPDF_G4FAX || compression == ioPDF_G3FAX2D) {
      const bool g3 = compression == ioPDF_G3FAX2D;
      TIEFaxEncoder encoder(g3 ? TIEFaxMode::G3_2D : TIEFaxMode::G4, w, 1, piece);
      for (int32_t y = 0; y < h; ++y) {
        encoder.EncodeRow(bitmap.GetScanLine(y));
        Spill(piece, *image, false);
      }
      // Completes the coder's output in piece; it must run before the final Spill below, or the
      // end of the data would be missing.
      encoder.Finish();
      image->dict.Add("Filter", Name("CCITTFaxDecode"));
      auto parms = std::make_unique<TIEPDFDictionaryObject>();
      // K tells the decoder the scheme: a positive value for mixed one- and two-dimensional Group
      // 3 rows, a negative one for Group 4. It must agree with the mode given to the encoder.
      parms->Add("K", Int(g3 ? 1 : -1));
      parms->Add("BlackIs1", std::make_unique<TIEPDFBooleanObject>(true));
      // Must be written because a decoder otherwise assumes 1728 columns.
      parms->Add("Columns", Int(w));
      parms->Add("Rows", Int(h));
      parms->Add("EndOfLine", std::make_unique<TIEPDFBooleanObject>(false));
      parms->Add("Uncompressed", std::make_unique<TIEPDFBooleanObject>(true));
      parms->Add("EncodedByteAlign", std::make_unique<TIEPDFBooleanObject>(false));
      // With no end-of-block code expected, the decoder stops after the number of rows given in
      // Rows.
      parms->Add("EndOfBlock", std::make_unique<TIEPDFBooleanObject>(false));
      image->dict.Add("DecodeParms", std::move(parms));
    } else if (compression == ioPDF_LZW) {
      TIETiffLZWEncoder encoder(piece);
      for (int32_t y = 0; y < h; ++y) {
        encoder.Encode(bitmap.GetScanLine(y), rowBytes);
        Spill(piece, *image, false);
      }
      encoder.Finish();
      image->dict.Add("Filter", Name("LZWDecode"));
    } else if (compression == ioPDF_RLE) {
      // The run-length coder takes one buffer, so all rows are collected first and this branch
      // holds the whole image in memory until the final Spill.
      std::vector<uint8_t> rows;
      rows.reserve(rowBytes * size_t(h));
      for (int32_t y = 0; y < h; ++y) rows.insert(rows.end(), bitmap.GetScanLine(y), bitmap.GetScanLine(y) + rowBytes);
      IEPSRunLengthEncode(rows.data(), rows.size(), piece);
      auto filter = std::make_unique<TIEPDFArrayObject>();
      filter->Add(Name("RunLengthDecode"));
      image->dict.Add("Filter", std::move(filter));
    } else {
      // Any other compression value stores the packed rows as they are, with no Filter entry.
      for (int32_t y = 0; y < h; ++y) {
        piece.insert(piece.end(), bitmap.GetScanLine(y), bitmap.GetScanLine(y) + rowBytes);
        Spill(piece, *image, false);
      }
    }
    // In DeviceGray a 1 bit is white, which agrees with the bitmap's own bits, so no Decode entry
    // is needed.
    colorSpace = "DeviceGray";
  } else if (params.PDF_Compression() == ioPDF_JPEG) {
    // 4. The whole bitmap through the JPEG writer.
    bool grey = false;
    if (IEDocumentJpeg(bitmap, params, progress, piece, grey)) image->dict.Add("Filter", Name("DCTDecode"));
    // The writer reports whether it produced a grey image; the colour space must agree with the
    // number of components in the JPEG data.
    if (grey) colorSpace = "DeviceGray";
  } else {
    // 4. Rows as red, green, blue, through LZW when asked.
    const bool lzw = params.PDF_Compression() == ioPDF_LZW;
    // Holds exactly three bytes per pixel, so any row padding of the bitmap stays out of the data.
    std::vector<uint8_t> rgb(size_t(w) * 3);
    std::unique_ptr<TIETiffLZWEncoder> encoder;
    if (lzw) encoder = std::make_unique<TIETiffLZWEncoder>(piece);
    int32_t lastPercent = -1;
    for (int32_t y = 0; y < h; ++y) {
      // Multiplied in 64 bits, since the row number times 100 can pass the 32-bit range. Row 50 of
      // 200 reports 25.
      DoProgress(progress, int32_t(int64_t(y) * 100 / h), lastPercent);
      IESwapRedBlue(bitmap.GetScanLine(y), rgb.data(), size_t(w));
      if (encoder) encoder->Encode(rgb.data(), rgb.size());
      else piece.insert(piece.end(), rgb.begin(), rgb.end());
      Spill(piece, *image, false);
    }
    if (encoder) {
      // Adds the codes the encoder still holds, so it must come before the final Spill.
      encoder->Finish();
      image->dict.Add("Filter", Name("LZWDecode"));
    }
  }
  // Hands over what is left in piece, whichever branch filled it; images under the piece size
  // reach the stream here for the first time.
  Spill(piece, *image, true);

  // 5. The rest of the dictionary.
  image->dict.Add("ColorSpace", Name(colorSpace));
  image->dict.Add("BitsPerComponent", Int(bilevel ? 1 : 8));
  image->dict.Add("Width", Int(w));
  image->dict.Add("Height", Int(h));
  if (mask) image->dict.Add("SMask", std::make_unique<TIEPDFRefObject>(mask->Index));
  // The image gets its number after the mask. With one page and a first image with alpha, the mask
  // is object 6 and the image 7.
  AddIndirectObject(image);
  images_.push_back(image);
  return image;
}

void TIEPDFBuilder::AddImage(double x, double y, int32_t width, int32_t height, TIEBitmap& bitmap,
                             double rotation, double opacity, TIOParams& params, TProgressRec& progress) {
  // Must live as long as source, which may refer to it when the pixels had to be converted.
  TIEBitmap converted;
  TIEBitmap& source = const_cast<TIEBitmap&>(IEDocumentBitmap(bitmap, converted));
  // Tested before MakeImageData, so a failed call leaves no image object in the document.
  if (source.IsEmpty() || pageIndex_ < 0) return progress.Abort();
  MakeImageData(source, params, progress);
  // 6. Named after its place in the image list.
  const std::string name = "lm" + IEFormatInt(int64_t(images_.size()) - 1);
  SubDictionary(*resources_, "XObject").Add(name, std::make_unique<TIEPDFRefObject>(images_.back()->Index));

  // 7. The size against the bitmap's.
  const double aspect = double(source.Width()) / source.Height();
  if (width >= 0 || height >= 0) {
    // Negating the smallest 32-bit value would overflow, so it becomes the largest one.
    auto positive = [](int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; };
    // 0 takes the bitmap's own side, a value below -1 loses its sign (-300 becomes 300), and -1 is
    // left for the aspect step.
    if (width == 0) width = source.Width();
    else if (width < -1) width = positive(width);
    if (height == 0) height = source.Height();
    else if (height < -1) height = positive(height);
    // Runs after both sides are settled, so the known side is final: width -1 with height 50 and
    // aspect 2 gives 100.
    if (width == -1) width = int32_t(std::lround(height * aspect));
    if (height == -1) height = int32_t(std::lround(width / aspect));
    // A very flat or narrow image can round to 0: width 10 at aspect 1000 gives height 0.01, which
    // becomes 1.
    width = std::max(width, 1);
    height = std::max(height, 1);
  }

  // 8. Drawn about the box centre.
  const double top = PageHeight() - y;
  // Read from the last matrix back: the unit square of the image is centred on the origin, scaled
  // to the box, rotated, then moved to the box centre. For x 100, top 800 and a box of 200 x 100
  // that centre is (200, 750). The q and Q pair keeps matrix and opacity from reaching later
  // content.
  Append("\nq" + OpTranslation(x + width / 2.0, top - height / 2.0) + OpRotate(rotation) +
         OpScaleImage(width, height) + OpTranslation(-0.5, -0.5) + "\n/" + GetFillTransparencyID(opacity) + " gs" +
         "\n/" + name + " Do" + "\nQ");
}

void TIEPDFBuilder::AddImage(double x, double y, int32_t width, int32_t height, TIEBitmap& bitmap,
                             double rotation, double opacity, TIOPDFCompression compression) {
  // A fresh block supplies defaults for everything but the compression, and what MakeImageData
  // writes back is dropped with it.
  TIOParams params;
  params.SetPDF_Compression(compression);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  AddImage(x, y, width, height, bitmap, rotation, opacity, params, progress);
}

// Text.

int TIEPDFBuilder::FontNumber(const std::string& fontName) {
  auto registered = [this](const std::string& name) {
    for (size_t i = 0; i < fonts_.size(); ++i)
      if (IESameText(fonts_[i], name)) return int(i);
    return -1;
  };
  // Looked up under the given name first, then under the name it maps to. The second search keeps
  // several unknown names from registering Helvetica more than once.
  int n = registered(fontName);
  if (n >= 0) return n;
  // A font that is not a standard one is drawn as Helvetica.
  std::string name = "Helvetica";
  for (const char* standard : IEPDFStandardFonts)
    if (fontName == standard) name = standard;
  n = registered(name);
  if (n >= 0) return n;
  fonts_.push_back(name);
  // The place in fonts_ is the number in the resource name, so the first font is F0 and entries
  // must not be reordered.
  n = int(fonts_.size()) - 1;
  auto font = std::make_unique<TIEPDFDictionaryObject>();
  font->Add("Type", Name("Font"));
  font->Add("Subtype", Name("Type1"));
  font->Add("BaseFont", Name(name));
  // Matches the Windows-1252 bytes that AddText writes into the string.
  font->Add("Encoding", Name("WinAnsiEncoding"));
  SubDictionary(*resources_, "Font").Add("F" + IEFormatInt(n), std::move(font));
  return n;
}

void TIEPDFBuilder::AddText(double x, double y, const std::string& text, double fontSize, const std::string& fontName,
                            double rotation, TColor fillColor, double fillOpacity, TColor borderColor,
                            double borderOpacity, TIEPDFRenderingMode renderingMode, double lineWidth) {
  if (pageIndex_ < 0) return;
  const int font = FontNumber(fontName);
  // PDF places text by its baseline, here taken one font size below the top: page height 842, y =
  // 42 and size 12 give 788.
  const double baseline = PageHeight() - (y + fontSize);
  // Rotation turns about the left end of the baseline, not the top corner. Fill and stroke opacity
  // need two gs operators; each state holds one key, so the second does not undo the first. The
  // rendering mode is written as its enum value, which is PDF's own code for Tr.
  Append("\nq" + OpTranslation(x, baseline) + OpRotate(rotation) + OpFillColor(fillColor) + "\n/" +
         GetFillTransparencyID(fillOpacity) + " gs" + OpStrokeColor(borderColor) + "\n/" +
         GetStrokeTransparencyID(borderOpacity) + " gs" + OpStrokeWidth(lineWidth) + "\nBT\n/F" + IEFormatInt(font) +
         " " + F(fontSize) + " Tf\n" + IEFormatInt(renderingMode) + " Tr\n(" + Escaped(text) + ") Tj\nET" + "\nQ");
}

void TIEPDFBuilder::AddText(double x, double y, const std::string& text, double fontSize, const TIEFont& font,
                            double rotation, double opacity) {
  // The stroke values are placeholders, since the fill mode draws no outline.
  AddText(x, y, text, fontSize, StandardFontOf(font), rotation, font.Color, opacity, font.Color, opacity,
          iepdfFillText, 1);
}

void TIEPDFBuilder::AddText(const TIERect& rect, const std::string& text, double fontSize, const TIEFont& font,
                            double rotation, double opacity) {
  TIEFont measured = font;
  // The copy takes the drawn size, so lines are measured at that size and not at the font's own
  // height. The original font still decides the name and colour.
  measured.Height = -int32_t(std::lround(fontSize));
  double penY = rect.Top;
  IEWrapText(
      Utf8ToUtf16(Windows1252ToUtf8(text)), rect.Right - rect.Left,
      [&](std::u16string_view piece) { return IEMeasureText(measured, piece); },
      [&](const std::u16string& line, const TIETextExtent& extent) {
        // A blank line draws nothing, but the pen still moves down below, so empty lines keep
        // their space. Each line is rotated about its own start, and the bottom of the rectangle
        // is not consulted.
        if (!IETrimText(line).empty())
          AddText(rect.Left, penY, Utf8ToWindows1252(Utf16ToUtf8(line)), fontSize, font, rotation, opacity);
        penY += extent.Height;
      });
}

// Paths.

void TIEPDFBuilder::DrawPath(const std::vector<TIEDPoint>& points, TColor lineColor, double lineWidth,
                             double lineOpacity, TIEPDFEndingCap endingCap, bool filled, TColor fillColor,
                             double fillOpacity) {
  if (points.empty() || pageIndex_ < 0) return;
  // S and B both stroke, and in PDF a width of 0 means the thinnest line, not none. Zero opacity
  // is what hides the outline.
  if (lineColor == clNone || lineWidth == 0) lineOpacity = 0;
  // Each y is subtracted from this to turn the distance from the top into PDF's distance from the
  // bottom.
  const double h = PageHeight();
  std::string path = "\n" + F(points[0].X) + " " + F(h - points[0].Y) + " m ";
  for (size_t i = 1; i < points.size(); ++i) path += F(points[i].X) + " " + F(h - points[i].Y) + " l ";
  std::string text = "\nq" + OpStrokeColor(lineColor) + "\n/" + GetStrokeTransparencyID(lineOpacity) + " gs" +
                     OpStrokeWidth(lineWidth) + path + OpEndingCap(endingCap);
  // A filled path is closed by h, then filled and stroked by B; without a fill it stays open and S
  // strokes it. A fill colour of clNone counts as no fill.
  if (filled && fillColor != clNone)
    text += OpFillColor(fillColor) + "\n/" + GetFillTransparencyID(fillOpacity) + " gs" + "\nh\nB";
  else
    text += "\nS";
  Append(text + "\nQ");
}

void TIEPDFBuilder::AddLinePath(std::span<const TIEDPoint> points, TColor lineColor, double lineWidth,
                                double lineOpacity, TIEPDFEndingCap endingCap, bool filled, TColor fillColor,
                                double fillOpacity) {
  DrawPath(std::vector<TIEDPoint>(points.begin(), points.end()), lineColor, lineWidth, lineOpacity, endingCap, filled,
           fillColor, fillOpacity);
}

void TIEPDFBuilder::AddLinePath(std::span<const TIEPoint> points, int pointCount, TColor lineColor, double lineWidth,
                                double lineOpacity, TIEPDFEndingCap endingCap, bool filled, TColor fillColor,
                                double fillOpacity) {
  std::vector<TIEDPoint> real;
  // A negative count gives no points, and one beyond the span is cut to its size. With no points
  // DrawPath returns without drawing.
  const size_t n = std::min(points.size(), size_t(std::max(pointCount, 0)));
  for (size_t i = 0; i < n; ++i) real.push_back({double(points[i].X), double(points[i].Y)});
  DrawPath(real, lineColor, lineWidth, lineOpacity, endingCap, filled, fillColor, fillOpacity);
}

void TIEPDFBuilder::AddEllipse(double x1, double y1, double x2, double y2, TColor lineColor, double lineWidth,
                               double lineOpacity, bool filled, TColor fillColor, double fillOpacity) {
  if (pageIndex_ < 0) return;
  if (lineColor == clNone || lineWidth == 0) lineOpacity = 0;
  // Corners may come in any order; after the swaps y1 is the upper edge, which the flip below
  // depends on.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const double h = PageHeight();
  y1 = h - y1;  // the top, now the larger value
  y2 = h - y2;
  // The usual factor for drawing a quarter circle as one Bézier curve: the control points lie this
  // share of the radius from the curve's ends.
  constexpr double kKappa = 0.552284749831;
  const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  // Half the side is the radius, hence the division by 2: a box 100 wide gives 27.61.
  const double kx = std::fabs(x2 - x1) * kKappa / 2, ky = std::fabs(y2 - y1) * kKappa / 2;
  auto curve = [](double a, double b, double c, double d, double e, double f) {
    return std::string("\n") + F(a) + " " + F(b) + " " + F(c) + " " + F(d) + " " + F(e) + " " + F(f) + " c";
  };
  // Four curves from the middle of the left side over the top, right and bottom back to the start.
  // The path ends where it began, so the fill below needs no closing h.
  std::string text = "\nq" + OpStrokeColor(lineColor) + "\n/" + GetStrokeTransparencyID(lineOpacity) + " gs" +
                     OpStrokeWidth(lineWidth) + "\n" + F(x1) + " " + F(cy) + " m" +
                     curve(x1, cy + ky, cx - kx, y1, cx, y1) + curve(cx + kx, y1, x2, cy + ky, x2, cy) +
                     curve(x2, cy - ky, cx + kx, y2, cx, y2) + curve(cx - kx, y2, x1, cy - ky, x1, cy);
  if (filled && fillColor != clNone)
    text += OpFillColor(fillColor) + "\n/" + GetFillTransparencyID(fillOpacity) + " gs" + "\nB";
  else
    text += "\nS";
  Append(text + "\nQ");
}

bool TIEPDFBuilder::AddShape(double x1, double y1, double x2, double y2, TIEShape shape, int32_t angle,
                             TColor lineColor, double lineWidth, double lineOpacity, bool filled, TColor fillColor,
                             double fillOpacity) {
  try {
    // Drawn with true curves instead of a list of points; the angle is not used for it.
    if (shape == iesEllipse) {
      AddEllipse(x1, y1, x2, y2, lineColor, lineWidth, lineOpacity, filled, fillColor, fillOpacity);
      return true;
    }
    // The call below divides by the height, so a flat box must leave here. The ellipse, which has
    // no such division, was handled before.
    if (y2 - y1 == 0) return false;
    // One entry more than the 1000 points asked for below.
    std::vector<TIEPoint> points(1001);
    const int count = IEGetShapePoints(shape, points.data(), 1000, int32_t(std::lround(x1)), int32_t(std::lround(y1)),
                                       int32_t(std::lround(x2 - x1)), int32_t(std::lround(y2 - y1)), angle,
                                       double(std::lround((x2 - x1) / (y2 - y1))), 0);
    if (count <= 0) return false;
    // The vector keeps its full length, so count is what limits the path to the points filled in.
    AddLinePath(points, count, lineColor, lineWidth, lineOpacity, iepdfButtCaps, filled, fillColor, fillOpacity);
    return true;
  } catch (const std::exception&) {
    // An exception from the outline or the drawing is reported to the caller as false.
    return false;
  }
}
