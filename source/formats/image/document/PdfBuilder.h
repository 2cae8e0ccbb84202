// PDF 1.4 documents: TIEPDFBuilder keeps the indirect objects of one
// document, makes its pages, draws on them (images, text, paths, ellipses,
// shapes, opacity states) and writes header, objects, cross-reference table
// and trailer. The same unit holds the paper sizes, the pixel-to-point
// conversion and the parser of PDF dates.
//
// Page coordinates given to the drawing operations are points from the
// top-left corner of the page, y growing downwards. Numbers are written
// with a full stop whatever the locale.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/drawing/IEDrawing.h"
#include "components/imaging/drawing/IEShapes.h"
#include "formats/common/Stream.h"
#include "formats/image/document/PdfObjects.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

class IIEDocumentLayer;

// Paper sizes in points.
enum TIOPDFPaperSize : uint8_t {
  iepA0, iepA1, iepA2, iepA3, iepA4, iepA5, iepA6, iepB5, iepLetter, iepLegal, iepLedger, iepTabloid, iepAuto,
  iepUnknown
};
enum TIEPageLayout : uint8_t { ielPortrait, ielLandscape };

struct TIOPDFPaperSizeRec {
  TIOPDFPaperSize Size;
  const char* Name;
  int32_t Width, Height;
};
// One row per size but iepUnknown, in the order of TIOPDFPaperSize.
extern const std::array<TIOPDFPaperSizeRec, 13> IOPDFPaperSizes;

// Round(pixels / 110 x 72), halves to even.
int32_t IEPixelsToPdfPoints(double pixels);
// The size's points, exchanged for landscape; (0, 0) for iepUnknown.
void IEPaperSizeToPoints(TIOPDFPaperSize size, TIEPageLayout layout, int32_t& width, int32_t& height);
// The first row of exactly that size, else iepUnknown.
TIOPDFPaperSize IEPointsToPaperSize(int32_t width, int32_t height);
// "Automatic" for iepAuto, the row's name, or empty for iepUnknown.
std::string IEPaperSizeToStr(TIOPDFPaperSize size);
// The size named (ignoring case; "Automatic" for iepAuto), else fallback.
TIOPDFPaperSize IEStrToPaperSize(const std::string& text, TIOPDFPaperSize fallback);
// The first of A0..B5 (metric) or US Tabloid, Legal, Letter that holds the
// inches, the smaller side taken as width; iepUnknown when none does.
TIOPDFPaperSize IECalcPaperSize(double widthInches, double heightInches, bool metric);
// The date and time of a PDF date ("D:YYYYMMDDHHmmSS", zone ignored); 0 for
// an empty or invalid text.
TDateTime PdfDateToDateTime(const std::string& text);

// The paper sizes of the parameter block: reading maps width and height
// back to a size; setting stores the size's portrait points (PDF: landscape
// points for a landscape layout, except US Ledger and US Tabloid) and
// ignores iepUnknown.
TIOPDFPaperSize IEGetPSPaperSize(const TIOParams& params);
void IESetPSPaperSize(TIOParams& params, TIOPDFPaperSize size);
TIOPDFPaperSize IEGetPDFPaperSize(const TIOParams& params);
void IESetPDFPaperSize(TIOParams& params, TIOPDFPaperSize size, TIEPageLayout layout = ielPortrait);

enum TIEPDFRenderingMode : uint8_t { iepdfFillText, iepdfStrokeText, iepdfFillStroke };
enum TIEPDFEndingCap : uint8_t { iepdfButtCaps, iepdfRoundCaps, iepdfProjectingSqCaps };

// The fourteen standard fonts, in the order the text operations name them.
extern const std::array<const char*, 14> IEPDFStandardFonts;

class TIEPDFBuilder {
 public:
  TIEPDFBuilder();
  ~TIEPDFBuilder();
  TIEPDFBuilder(const TIEPDFBuilder&) = delete;
  TIEPDFBuilder& operator=(const TIEPDFBuilder&) = delete;

  // Pages. Each returns the new page's index, which becomes the current page.
  int AddPage(int32_t paperWidth, int32_t paperHeight);
  int AddPage(TIOPDFPaperSize size, TIEPageLayout layout);
  // One page holding the bitmap fitted into the paper less the margin
  // (PDF_PaperWidth, PDF_PaperHeight, PDF_PageMargin, PDF_ImageOptions;
  // a paper side below 1 takes the image's size).
  int AddPageWithImage(TIEBitmap& bitmap, TIOParams& params, TProgressRec* progress = nullptr);
  // One page on which every visible layer that is no mask draws itself.
  int AddPageWithLayers(const std::vector<IIEDocumentLayer*>& layers, TIOParams& params,
                        TProgressRec* progress = nullptr);
  TIEPDFStreamObject* GetPageContentStream(int index);
  int GetPageCount() const { return int(pages_.size()); }
  int PageCount() const { return GetPageCount(); }
  int CurrentPageIndex() const { return pageIndex_; }
  void AddContent(int pageIndex, const std::string& text);

  // Document information; an empty text adds no entry. A date of 0 is now.
  void SetInfoTags(const std::u16string& title, const std::u16string& author, const std::u16string& subject,
                   const std::u16string& keywords, const std::u16string& creator, const std::u16string& producer,
                   TDateTime creationDateTime);
  // Writes the whole document at the stream's position; stream errors
  // raise. A builder is written once.
  void SaveToStream(TStream& stream, const std::u16string& title, const std::u16string& author,
                    const std::u16string& subject, const std::u16string& keywords, const std::u16string& creator,
                    const std::u16string& producer, TDateTime creationDateTime);
  // The same into a file, which is replaced only when the whole write
  // succeeded.
  void SaveToFile(const std::string& fileName, const std::u16string& title, const std::u16string& author,
                  const std::u16string& subject, const std::u16string& keywords, const std::u16string& creator,
                  const std::u16string& producer, TDateTime creationDateTime);

  // Content of the current page.

  // The bitmap in the box at (x, y), rotated by rotation degrees about the
  // box centre, with PDF_Compression (a bilevel image asked for JPEG becomes
  // Group 3 2-D, which the block keeps) and a soft mask from its alpha
  // channel. Other pixel formats than ie24RGB and ie1g are drawn from a
  // 24-bit copy. Sets BitsPerSample and SamplesPerPixel.
  void AddImage(double x, double y, int32_t width, int32_t height, TIEBitmap& bitmap, double rotation,
                double opacity, TIOParams& params, TProgressRec& progress);
  void AddImage(double x, double y, int32_t width, int32_t height, TIEBitmap& bitmap, double rotation,
                double opacity, TIOPDFCompression compression);
  // One line of 8-bit (Windows-1252) text whose top is at (x, y). A font
  // that is not one of the standard fonts is drawn as Helvetica.
  void AddText(double x, double y, const std::string& text, double fontSize, const std::string& fontName,
               double rotation, TColor fillColor, double fillOpacity, TColor borderColor, double borderOpacity,
               TIEPDFRenderingMode renderingMode, double lineWidth);
  // The same with the font mapped to a standard font by its name and style.
  void AddText(double x, double y, const std::string& text, double fontSize, const TIEFont& font, double rotation,
               double opacity);
  // Text wrapped into the width of the rectangle, line under line.
  void AddText(const TIERect& rect, const std::string& text, double fontSize, const TIEFont& font, double rotation,
               double opacity);
  // A polyline, or a closed polygon when filled.
  void AddLinePath(std::span<const TIEDPoint> points, TColor lineColor, double lineWidth, double lineOpacity,
                   TIEPDFEndingCap endingCap, bool filled, TColor fillColor, double fillOpacity);
  // The first pointCount points.
  void AddLinePath(std::span<const TIEPoint> points, int pointCount, TColor lineColor, double lineWidth,
                   double lineOpacity, TIEPDFEndingCap endingCap, bool filled, TColor fillColor, double fillOpacity);
  // The ellipse inscribed in the box.
  void AddEllipse(double x1, double y1, double x2, double y2, TColor lineColor, double lineWidth, double lineOpacity,
                  bool filled, TColor fillColor, double fillOpacity);
  // One of the shapes in the box; false (nothing drawn) for a box of zero
  // height or when its outline cannot be made.
  bool AddShape(double x1, double y1, double x2, double y2, TIEShape shape, int32_t angle, TColor lineColor,
                double lineWidth, double lineOpacity, bool filled, TColor fillColor, double fillOpacity);

  // The graphics states of an opacity ("GSF" / "GSS" and 0..255), made on
  // first use.
  std::string GetFillTransparencyID(double opacity);
  std::string GetStrokeTransparencyID(double opacity);
  void AddExternalGraphicState_number(const std::string& name, const std::string& key, double value);

  // For tests: the objects in number order.
  const std::vector<TIEPDFObject*>& IndirectObjects() const { return indirectObjects_; }
  TIEPDFDictionaryObject& Resources() { return *resources_; }
  TIEPDFDictionaryObject& Info() { return *info_; }

 private:
  int32_t AddIndirectObject(TIEPDFObject* object);
  template <typename T>
  T* Own(std::unique_ptr<T> object);
  double PageHeight() const;
  void Append(const std::string& text);
  int FontNumber(const std::string& fontName);
  std::string Transparency(double opacity, bool fill);
  TIEPDFStreamObject* MakeImageData(TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
  void DrawPath(const std::vector<TIEDPoint>& points, TColor lineColor, double lineWidth, double lineOpacity,
                TIEPDFEndingCap endingCap, bool filled, TColor fillColor, double fillOpacity);

  std::vector<std::unique_ptr<TIEPDFObject>> owned_;
  std::vector<TIEPDFObject*> indirectObjects_;
  std::vector<TIEPDFDictionaryObject*> pages_;
  std::vector<TIEPDFStreamObject*> images_;
  std::vector<TIEPDFStreamObject*> contentStreams_;
  std::vector<std::string> fonts_;
  TIEPDFDictionaryObject* catalog_ = nullptr;
  TIEPDFDictionaryObject* resources_ = nullptr;
  TIEPDFDictionaryObject* info_ = nullptr;
  std::array<bool, 256> usedStrokeTransps_{};
  std::array<bool, 256> usedFillTransps_{};
  std::vector<std::pair<double, double>> pagesSizes_;
  int pageIndex_ = -1;
};
