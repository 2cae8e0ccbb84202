// The image view's layers and the layers file (type 26) that keeps them.
//
// TIELayersView holds a stack of layers of six kinds (image, shape, line,
// polyline, text, angle) with their properties; layer 0 is the background
// image. It is what an engine attaches to when it reads or writes a layers
// file (IIEIOView::LayersView), and what the document writers draw from
// (IIEDocumentView): each layer draws itself on a PDF page and gives its SVG
// elements.
//
// The file: a 25-byte header ("REDORIVLAYERS", version, compression format,
// layer count), a preamble (largest size, description, layer-0 flag, a JPEG
// thumbnail), then one record a layer: the common part, then the kind's
// part. Records of older writers are read too. Every length and count is
// checked against the bytes the stream holds; a damaged file raises
// EIEException ("File stream is corrupt" and the messages below).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/drawing/IEDrawing.h"
#include "components/imaging/drawing/IEShapes.h"
#include "formats/image/document/DocumentLayers.h"
#include "formats/image/engine/RedorIvIO.h"

class ByteReader;
class ByteWriter;
class TStream;

inline constexpr char IELayers_File_Magic[] = "REDORIVLAYERS";
inline constexpr int32_t kIELayersVersion = 11450;

enum TIELayerKind : uint8_t { ielkImage, ielkShape, ielkLine, ielkPolyline, ielkText, ielkAngle };
enum TIERulerMode : uint8_t { iermNone, iermHintOnly, iermLabel };

// The soft shadow and the inner glow.
struct TIEVSoftShadow {
  bool Enabled = false;
  double Radius = 3;
  double OffsetX = 2, OffsetY = 2;
  int32_t Intensity = 100;
  TRGB ShadowColor = CreateRGB(0, 0, 0);
  friend bool operator==(const TIEVSoftShadow&, const TIEVSoftShadow&) = default;
};

struct TIELayerTextStyling {
  int32_t BorderWidth = 0;
  TColor BorderColor = clBlack;
  uint8_t BorderLineJoin = 0;
  int32_t FillTransparency1 = 255, FillTransparency2 = 255;
  TColor FillColor2 = clNone;
  uint8_t FillGradient = 0;
  friend bool operator==(const TIELayerTextStyling&, const TIELayerTextStyling&) = default;
};

// A font as the file keeps it: Height below 0 is the character height in
// pixels, above 0 the cell height.
struct TIELayerFont {
  std::u16string Name = u"Arial";
  uint8_t Charset = 1;
  TColor Color = clBlack;
  int32_t Height = -13;
  uint8_t Style = 0;  // TIEFontStyle bits
  TIEFont ToFont() const;
  friend bool operator==(const TIELayerFont&, const TIELayerFont&) = default;
};

// The common properties of every layer.
struct TIELayerProps {
  std::array<uint8_t, 16> Guid{};
  double PosX = 0, PosY = 0, Width = 1, Height = 1;
  bool Visible = true, VisibleBox = true, Selectable = true;
  int32_t Transparency = 255;
  double Opacity = 1, FillOpacity = 1;
  TIERect ClientAreaBox;
  bool Cropped = false, Locked = false;
  uint8_t Operation = 0;
  std::vector<uint8_t> UserData;
  std::u16string Name, Hint, URL;
  bool IsMask = false, MaskInverted = false, DrawOuter = false;
  double Rotate = 0, RotateCenterX = 0.5, RotateCenterY = 0.5;
  uint8_t Flip = 0;
  int32_t AlphaEdgeFeathering = 0;
  bool Selected = false;
  int32_t GroupIndex = 0;
  bool AspectRatioLocked = false, AntiAlias = true;
  double OriginalAspectRatio = 0;
  int32_t Tag = 0;
  TColor BorderColor = clBlack;
  int32_t BorderWidth = 1;
  TColor FillColor = clWhite, FillColor2 = clNone;
  uint8_t FillGradient = 0;
  TIEVSoftShadow SoftShadow, InnerGlow;
  TIELayerTextStyling TextStyling;
  uint8_t RulerMode = iermNone, RulerUnits = 0, ScaleLocking = 0;
  double ModifiedDate = 0;
  friend bool operator==(const TIELayerProps&, const TIELayerProps&) = default;
};

class TIELayer : public IIEDocumentLayer {
 public:
  explicit TIELayer(TIELayerKind kind);
  ~TIELayer() override = default;
  TIELayerKind Kind() const { return kind_; }

  TIELayerProps Props;
  // The record size of the last load.
  int32_t LayerSize = 0;

  // The common part and the kind's part; the record size is written last.
  void SaveToStream(TStream& stream, bool metaOnly, int32_t compressionFormat);
  // Reads one record and leaves the stream at its end.
  void LoadFromStream(TStream& stream);
  void SaveMetaToStream(ByteWriter& out) const;
  // The record's version.
  int32_t LoadMetaFromStream(ByteReader& in);
  // A record of a header version below 6400 (every one is an image layer);
  // file holds the whole file, its cursor at the record.
  virtual void LoadFromLegacyStream(ByteReader& file, int32_t headerVersion, int32_t fileFormat);

  // IIEDocumentLayer.
  bool Visible() const override { return Props.Visible; }
  bool IsMask() const override { return Props.IsMask; }
  int32_t Width() const override;
  int32_t Height() const override;
  // The box in pixels (rounded position and size).
  TIERect Rect() const;

 protected:
  virtual void SaveKindToStream(ByteWriter& out, bool metaOnly, int32_t compressionFormat) = 0;
  virtual void LoadKindFromStream(ByteReader& in, int32_t version) = 0;
  // The points of a PDF page of the layer's pixel position.
  static double ToPoints(double pixels);

 private:
  TIELayerKind kind_;
};

struct TIELayerMagnification {
  bool Enabled = false;
  double Rate = 2;
  uint8_t Style = 0, Source = 0;
  friend bool operator==(const TIELayerMagnification&, const TIELayerMagnification&) = default;
};

class TIEImageLayer : public TIELayer {
 public:
  TIEImageLayer() : TIELayer(ielkImage) {}
  TIEBitmap Bitmap;
  TIELayerMagnification Magnify;
  uint8_t ResampleFilter = 0;
  bool UseResampleFilter = false;
  // The compression format the last save or load used for the bitmap.
  int32_t UsedFormat = -1;
  void LoadFromLegacyStream(ByteReader& file, int32_t headerVersion, int32_t fileFormat) override;
  void AddToPDF(TIEPDFBuilder& builder) override;
  std::string GetAsSVG() override;

 protected:
  void SaveKindToStream(ByteWriter& out, bool metaOnly, int32_t compressionFormat) override;
  void LoadKindFromStream(ByteReader& in, int32_t version) override;
};

class TIEShapeLayer : public TIELayer {
 public:
  TIEShapeLayer() : TIELayer(ielkShape) {}
  TIEShape Shape = iesRectangle;
  int32_t ShapeModifier = 0;
  void AddToPDF(TIEPDFBuilder& builder) override;
  std::string GetAsSVG() override;

 protected:
  void SaveKindToStream(ByteWriter& out, bool metaOnly, int32_t compressionFormat) override;
  void LoadKindFromStream(ByteReader& in, int32_t version) override;
};

class TIELineLayer : public TIELayer {
 public:
  TIELineLayer() : TIELayer(ielkLine) {}
  TColor LineColor = clBlack;
  int32_t LineWidth = 1;
  TColor LineFillColor = clWhite;
  TIELayerFont LabelFont;
  std::u16string LabelText;
  uint8_t LabelAlignment = 0, LabelPosition = 0, LabelShape = 0;
  bool ReadOnly = false;
  int32_t ShapeSize = 20;
  uint8_t StartShape = 0, EndShape = 0;
  double Curve = 0, LabelHorzMargin = 0, LabelVertMargin = 0;
  uint8_t TextOverflow = 0;
  TIEDPoint StartPoint, EndPoint;
  TIERect Offset;
  void AddToPDF(TIEPDFBuilder& builder) override;
  std::string GetAsSVG() override;

 protected:
  void SaveKindToStream(ByteWriter& out, bool metaOnly, int32_t compressionFormat) override;
  void LoadKindFromStream(ByteReader& in, int32_t version) override;
};

class TIEPolylineLayer : public TIELayer {
 public:
  TIEPolylineLayer() : TIELayer(ielkPolyline) {}
  // In the layer's relative space: 0..1000 across the layer box.
  std::vector<TIEDPoint> Points;
  bool PolylineClosed = false, AutoSize = true;
  void AddToPDF(TIEPDFBuilder& builder) override;
  std::string GetAsSVG() override;
  // The points in bitmap coordinates.
  std::vector<TIEDPoint> BitmapPoints() const;

 protected:
  void SaveKindToStream(ByteWriter& out, bool metaOnly, int32_t compressionFormat) override;
  void LoadKindFromStream(ByteReader& in, int32_t version) override;
};

class TIEAngleLayer : public TIELayer {
 public:
  TIEAngleLayer() : TIELayer(ielkAngle) {}
  TIELayerFont LabelFont;
  std::u16string LabelText;
  int32_t LabelDecimalPlaces = 1;
  uint8_t AngleMode = 0;
  std::array<TIEPoint, 3> AnglePoints{};
  double RealPosX = 0, RealPosY = 0, RealWidth = 0, RealHeight = 0, WasRotate = 0;
  TIERect Offset;
  double SweepAngle = -999;
  void AddToPDF(TIEPDFBuilder& builder) override;
  std::string GetAsSVG() override;

 protected:
  void SaveKindToStream(ByteWriter& out, bool metaOnly, int32_t compressionFormat) override;
  void LoadKindFromStream(ByteReader& in, int32_t version) override;
};

class TIETextLayer : public TIELayer {
 public:
  TIETextLayer() : TIELayer(ielkText) {}
  std::u16string Text, RichText;
  bool EnableFormatting = false;
  TIEShape BorderShape = iesRectangle;
  TIELayerFont Font;
  bool AutoSize = false, ReadOnly = false;
  TIEAlignment Alignment = iejLeft;
  TIELayout Layout = ielTop;
  bool WordWrap = true;
  double HorzMargin = 0, VertMargin = 0;
  uint8_t TextOverflow = 0;
  double BorderRotate = 0, TextOffsetX = 0, TextOffsetY = 0;
  void AddToPDF(TIEPDFBuilder& builder) override;
  std::string GetAsSVG() override;

 protected:
  void SaveKindToStream(ByteWriter& out, bool metaOnly, int32_t compressionFormat) override;
  void LoadKindFromStream(ByteReader& in, int32_t version) override;
};

std::unique_ptr<TIELayer> IECreateLayer(TIELayerKind kind);

// The header and preamble of a layers file.
struct TLayerHeader {
  char Magic[13] = {};
  int32_t Version = 0;
  int32_t FileFormat = -1;
  int32_t LayersCount = 0;
};

// Reads header and preamble; false when the magic differs, else whether the
// version is above 0. A thumbnail is read into thumbnail when one is given
// (cleared when the file holds none), else skipped.
bool IELayersLoadHeaderFromStream(TStream& stream, TLayerHeader& header, int32_t& width, int32_t& height,
                                  std::u16string& description, bool& layer0Included, TIEBitmap* thumbnail,
                                  bool readThumbnail);
// The record's size, kind and GUID; with restore the stream goes back to
// the record start.
void ReadLayerPropsFromStream(TStream& stream, bool restore, int32_t& layerSize, std::array<uint8_t, 16>& guid,
                              TIELayerKind& kind);

class TIELayersView : public IIEIOView, public IIEDocumentView {
 public:
  // Starts with one empty image layer, the background.
  TIELayersView();
  ~TIELayersView() override;
  TIELayersView(const TIELayersView&) = delete;
  TIELayersView& operator=(const TIELayersView&) = delete;

  TIELayer& Layer0() { return *layers_[0]; }
  TIELayer* LayersAt(int index) { return index >= 0 && index < int(layers_.size()) ? layers_[size_t(index)].get() : nullptr; }
  int LayersCurrent() const { return current_; }
  // Adds a layer of that kind on top; it becomes current.
  TIELayer& LayersAdd(TIELayerKind kind);
  TIELayer& LayersAdd(std::unique_ptr<TIELayer> layer);
  void LayersRemove(int index);  // layer 0 stays
  // The rectangle holding every layer.
  TIERect AllLayersRect() const override;
  // Every visible layer that is no mask drawn into one bitmap of the
  // layers' extent: image layers at their box; the others through their
  // SVG when a GUI application is running.
  void LayersSaveMergedTo(TIEBitmap& target);

  // An engine whose parameter block the file reads and writes
  // (IEN_Description, sizes); none by default.
  void SetEngine(TRedorIvIO* io) { io_ = io; }
  TRedorIvIO* Engine() const { return io_; }

  void LayersSaveToStream(TStream& stream, int32_t compressionFormat, TProgressRec* progress, bool saveThumbnail,
                          bool excludeImageLayers, bool excludeLayer0, bool selectedOnly);
  bool LayersLoadFromStream(TStream& stream, bool append, TProgressRec* progress);

  // IIEIOView.
  TIEBitmap* IOBitmap() override;
  void SetLayersCurrent(int index) override;
  int LayersCount() const override { return int(layers_.size()); }
  void AddBitmapChangeHandler(TRedorIvIO* io) override;
  void RemoveBitmapChangeHandler(TRedorIvIO* io) override;
  IIEDocumentView* DocumentView() override { return this; }
  TIELayersView* LayersView() override { return this; }

  // IIEDocumentView.
  IIEDocumentLayer* Layer(int index) override { return LayersAt(index); }

 private:
  void ReplaceLayer(int index, std::unique_ptr<TIELayer> layer);
  void BitmapChanged();

  std::vector<std::unique_ptr<TIELayer>> layers_;
  int current_ = 0;
  TRedorIvIO* io_ = nullptr;
  std::vector<TRedorIvIO*> handlers_;
};
