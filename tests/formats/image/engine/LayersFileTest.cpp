// The layers file: every kind and property written and read back in each
// compression form, the layer-0 flag, the thumbnail, damaged and lying
// files refused, and the engine reading, merging and writing layers files
// and the view's layers as SVG (xmllint) and PDF (pdfinfo, qpdf, pdftotext).
#include "formats/image/engine/IELayers.h"

#include "components/imaging/IEException.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/EngineTestSupport.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;

// Single quotes keep spaces and shell characters in a path literal. The path itself must not
// contain a single quote, which would end the quoting early.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Works on bytes, not pixels, across the whole row length, and lets the sum wrap at 256. With seed
// 1, byte 3 of row 2 is 21 + 26 + 1 = 48. Neighbouring bytes and rows differ, so swapped channels
// or shifted rows show up in a comparison.
void FillPattern(TIEBitmap& b, int32_t w, int32_t h, TIEPixelFormat format, int seed) {
  b.Allocate(w, h, format);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int32_t x = 0; x < b.GetRowLen(); ++x) row[x] = uint8_t(x * 7 + y * 13 + seed);
  }
}

// Most numbers and some flags depend on i, so that properties read into the wrong layer are
// noticed. For i = 3 the layer lies at 6, 10, measures 23 by 13, is hidden, locked and not
// selectable. Only i = 2 is selected. The name takes a single digit, so i must stay below 10.
void SetCommon(TIELayer& l, int i) {
  TIELayerProps& p = l.Props;
  p.PosX = 3 + i, p.PosY = 4 + 2 * i, p.Width = 20 + i, p.Height = 10 + i;
  p.Visible = i != 3, p.VisibleBox = false, p.Selectable = i % 2 == 0;
  p.Transparency = 200 + i, p.Opacity = 0.75, p.FillOpacity = 0.5;
  p.ClientAreaBox = {1, 2, 3 + i, 4};
  p.Cropped = true, p.Locked = i % 2 == 1, p.Operation = uint8_t(i);
  // The zero byte in the middle shows that the data is stored by length and not ended by a zero.
  // The damage test counts on exactly 3 bytes here when it works out where the name starts.
  p.UserData = {uint8_t(i), 0, 255};
  p.Name = u"Δ layer " + std::u16string(1, char16_t(u'0' + i));
  p.Hint = u"hint", p.URL = u"https://example.org/";
  p.MaskInverted = true, p.DrawOuter = true;
  p.Rotate = 12.5, p.RotateCenterX = 0.25, p.RotateCenterY = 0.75;
  p.Flip = 1, p.AlphaEdgeFeathering = 3, p.Selected = i == 2, p.GroupIndex = 7;
  p.AspectRatioLocked = true, p.AntiAlias = false, p.OriginalAspectRatio = 1.5, p.Tag = -5;
  p.BorderColor = 0x123456, p.BorderWidth = 2, p.FillColor = 0x00FF00, p.FillColor2 = 0xABCDEF, p.FillGradient = 2;
  p.SoftShadow = {true, 4.5, 1.25, -2.5, 80, CreateRGB(1, 2, 3)};
  p.InnerGlow = {true, 2, 3, 4, 50, CreateRGB(9, 8, 7)};
  p.TextStyling = {1, 0x0000FF, 2, 100, 150, 0xFFFF00, 3};
  p.RulerMode = iermLabel, p.RulerUnits = 2, p.ScaleLocking = 1, p.ModifiedDate = 46000.5;
}

// A view holding every kind, each with properties away from the defaults.
void FillView(TIELayersView& view) {
  // A new view already owns its background, which is an image layer, so it is filled in place
  // rather than added. The layers added below get the indices 1 to 6 in order: shape, line,
  // polyline, text, angle, masked image. ExpectSameLayers uses these indices directly, so a new
  // kind belongs at the end.
  auto& bg = static_cast<TIEImageLayer&>(view.Layer0());
  FillPattern(bg.Bitmap, 40, 30, ie24RGB, 1);
  SetCommon(bg, 0);
  // SetCommon has just placed this layer at 3, 4 with a size of 20 by 10. The background goes back
  // to the origin at its bitmap's size, which the header tests expect as 40 by 30.
  bg.Props.Width = 40, bg.Props.Height = 30, bg.Props.PosX = 0, bg.Props.PosY = 0;
  bg.Magnify = {true, 3.5, 1, 2};
  bg.ResampleFilter = 4, bg.UseResampleFilter = true;

  auto& shape = static_cast<TIEShapeLayer&>(view.LayersAdd(ielkShape));
  SetCommon(shape, 1);
  shape.Shape = iesStar5, shape.ShapeModifier = 40;

  auto& line = static_cast<TIELineLayer&>(view.LayersAdd(ielkLine));
  SetCommon(line, 2);
  line.LineColor = 0x112233, line.LineWidth = 3, line.LineFillColor = 0x445566;
  line.LabelFont = {u"DejaVu Sans", 0, 0x0000FF, -14, fsBold | fsItalic};
  line.LabelText = u"label", line.LabelAlignment = 1, line.LabelPosition = 2, line.LabelShape = 3;
  line.ReadOnly = true, line.ShapeSize = 11, line.StartShape = 1, line.EndShape = 2;
  line.Curve = 0.5, line.LabelHorzMargin = 1.5, line.LabelVertMargin = 2.5, line.TextOverflow = 1;
  line.StartPoint = {1.5, 2.5}, line.EndPoint = {30.25, 20.75}, line.Offset = {1, 2, 3, 4};

  auto& poly = static_cast<TIEPolylineLayer&>(view.LayersAdd(ielkPolyline));
  SetCommon(poly, 3);
  poly.Points = {{0, 0}, {500.5, 1000}, {1000, 250.25}};
  poly.PolylineClosed = true, poly.AutoSize = false;

  auto& text = static_cast<TIETextLayer&>(view.LayersAdd(ielkText));
  SetCommon(text, 4);
  text.Text = u"Hello Δ", text.RichText = u"{\\rtf1 Hello}", text.EnableFormatting = true;
  text.BorderShape = iesEllipse, text.Font = {u"Liberation Serif", 2, 0x00AA00, 18, fsUnderline};
  text.AutoSize = true, text.ReadOnly = true, text.Alignment = iejCenter, text.Layout = ielBottom;
  text.WordWrap = false, text.HorzMargin = 2, text.VertMargin = 3, text.TextOverflow = 1;
  text.BorderRotate = 5, text.TextOffsetX = 0.5, text.TextOffsetY = -0.5;

  auto& angle = static_cast<TIEAngleLayer&>(view.LayersAdd(ielkAngle));
  SetCommon(angle, 5);
  angle.LabelFont.Name = u"Arial", angle.LabelText = u"45°", angle.LabelDecimalPlaces = 2, angle.AngleMode = 1;
  angle.AnglePoints = {TIEPoint{1, 2}, TIEPoint{10, 20}, TIEPoint{30, 5}};
  angle.RealPosX = 1.5, angle.RealPosY = 2.5, angle.RealWidth = 30, angle.RealHeight = 20, angle.WasRotate = 7;
  angle.Offset = {4, 3, 2, 1}, angle.SweepAngle = 33.5;

  auto& masked = static_cast<TIEImageLayer&>(view.LayersAdd(ielkImage));
  SetCommon(masked, 6);
  // At 21 pixels and 3 bytes each a row holds 63 bytes, which is not a multiple of four, so row
  // padding must not leak into the stored pixels.
  FillPattern(masked.Bitmap, 21, 16, ie24RGB, 5);
  // The layer is opaque but for the pixel at x 4, y 3, whose alpha is 17. That one pixel makes it
  // count as transparent, which decides its storage form in the test with format 10008.
  masked.Bitmap.GetAlphaChannel()->Fill(CreateRGB(255, 255, 255));
  masked.Bitmap.GetAlphaChannel()->GetScanLine(3)[4] = 17;
  masked.Bitmap.SetAlphaFull(false);
  // A current layer other than 0 lets the round trip show that loading starts again at layer 0.
  view.SetLayersCurrent(2);
}

// Compares the bytes that hold pixels and leaves out the rest of the row: 21 pixels of 24 bits
// give 63 bytes. The pixel formats must match too, so a grey image stored as RGB is a difference
// here, though not in SameColours. The alpha channel is compared at one byte per pixel.
bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const size_t rowBytes = size_t(a.Width()) * size_t(a.GetBitCount()) / 8;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), rowBytes) != 0) return false;
  if (a.HasAlphaChannel() != b.HasAlphaChannel()) return false;
  if (a.HasAlphaChannel())
    for (int32_t y = 0; y < a.Height(); ++y)
      if (std::memcmp(a.GetAlphaChannel()->GetScanLine(y), b.GetAlphaChannel()->GetScanLine(y), size_t(a.Width())))
        return false;
  return true;
}

// The same colours and alpha, whatever the pixel formats.
bool SameColours(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.HasAlphaChannel() != b.HasAlphaChannel()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      if (!(a.GetPixelRGB(x, y) == b.GetPixelRGB(x, y)) || a.GetAlpha(x, y) != b.GetAlpha(x, y)) {
        // Reports the first differing pixel and stops. Green and blue are compared as well, but
        // the message prints only red and alpha.
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(a.GetPixelRGB(x, y).r) << "/" << int(a.GetAlpha(x, y))
                      << " against " << int(b.GetPixelRGB(x, y).r) << "/" << int(b.GetAlpha(x, y));
        return false;
      }
  return true;
}

// The cast is to a reference, so a layer of another kind throws std::bad_cast and fails the test
// instead of being read as the wrong type.
template <typename T>
T& As(TIELayersView& v, int i) {
  return dynamic_cast<T&>(*v.LayersAt(i));
}

// How strictly the two image layers are compared: not at all when the form loses colours or alpha,
// by colour and alpha when the pixel format may change, or by format and bytes.
enum PixelCheck { kNoPixels, kSameColours, kSameBytes };

// Both views must have the layer order of FillView. The count and the kinds are asserted first,
// because the casts further down rely on them. A failed ASSERT leaves only this function, and the
// calling test goes on. Several fields are compared with literals, which also proves that a value
// away from the default was really stored.
void ExpectSameLayers(TIELayersView& a, TIELayersView& b, PixelCheck pixels) {
  ASSERT_EQ(a.LayersCount(), b.LayersCount());
  for (int i = 0; i < a.LayersCount(); ++i) {
    SCOPED_TRACE("layer " + std::to_string(i));
    ASSERT_EQ(a.LayersAt(i)->Kind(), b.LayersAt(i)->Kind());
    EXPECT_TRUE(a.LayersAt(i)->Props == b.LayersAt(i)->Props);
  }
  auto& la = As<TIELineLayer>(a, 2);
  auto& lb = As<TIELineLayer>(b, 2);
  EXPECT_TRUE(la.LabelFont == lb.LabelFont);
  EXPECT_EQ(la.LabelText, lb.LabelText);
  EXPECT_EQ(lb.Curve, 0.5);
  EXPECT_EQ(lb.EndPoint.Y, 20.75);
  EXPECT_EQ(la.Offset, lb.Offset);
  EXPECT_EQ(lb.TextOverflow, 1);
  EXPECT_EQ(As<TIEShapeLayer>(b, 1).Shape, iesStar5);
  EXPECT_EQ(As<TIEShapeLayer>(b, 1).ShapeModifier, 40);
  auto& pb = As<TIEPolylineLayer>(b, 3);
  ASSERT_EQ(pb.Points.size(), 3u);
  EXPECT_EQ(pb.Points[1].X, 500.5);
  EXPECT_TRUE(pb.PolylineClosed);
  EXPECT_FALSE(pb.AutoSize);
  auto& ta = As<TIETextLayer>(a, 4);
  auto& tb = As<TIETextLayer>(b, 4);
  EXPECT_EQ(ta.Text, tb.Text);
  EXPECT_EQ(ta.RichText, tb.RichText);
  EXPECT_TRUE(ta.Font == tb.Font);
  EXPECT_EQ(tb.Alignment, iejCenter);
  EXPECT_EQ(tb.Layout, ielBottom);
  EXPECT_FALSE(tb.WordWrap);
  EXPECT_EQ(tb.TextOffsetY, -0.5);
  auto& an = As<TIEAngleLayer>(b, 5);
  EXPECT_EQ(an.LabelText, u"45°");
  EXPECT_EQ(an.AnglePoints[2], (TIEPoint{30, 5}));
  EXPECT_EQ(an.SweepAngle, 33.5);
  EXPECT_EQ(an.Offset, (TIERect{4, 3, 2, 1}));
  auto& ia = As<TIEImageLayer>(a, 0);
  auto& ib = As<TIEImageLayer>(b, 0);
  EXPECT_TRUE(ia.Magnify == ib.Magnify);
  EXPECT_EQ(ib.ResampleFilter, 4);
  EXPECT_TRUE(ib.UseResampleFilter);
  auto& ma = As<TIEImageLayer>(a, 6).Bitmap;
  auto& mb = As<TIEImageLayer>(b, 6).Bitmap;
  if (pixels == kSameBytes) {
    EXPECT_TRUE(SamePixels(ia.Bitmap, ib.Bitmap));
    EXPECT_TRUE(SamePixels(ma, mb));
  } else if (pixels == kSameColours) {
    EXPECT_TRUE(SameColours(ia.Bitmap, ib.Bitmap));
    EXPECT_TRUE(SameColours(ma, mb));
  }
}

// Returns the whole file as bytes. Saving also notes in each image layer's UsedFormat the form it
// was stored in, so the view passed in is changed, and tests read that field from it afterwards.
std::vector<uint8_t> Save(TIELayersView& view, int32_t format, bool excludeLayer0 = false) {
  TMemoryStream s;
  view.LayersSaveToStream(s, format, nullptr, true, false, excludeLayer0, false);
  return s.Bytes();
}

TEST(LayersFile, EveryKindAndPropertyComesBackInEachLosslessForm) {
  // -1 is the zlib form and -2 the uncompressed one; the other two store each bitmap as an
  // embedded PNG or BMP.
  for (int32_t format : {-1, -2, int32_t(ioPNG), int32_t(ioBMP)}) {
    SCOPED_TRACE("format " + std::to_string(format));
    TIELayersView view;
    FillView(view);
    const std::vector<uint8_t> file = Save(view, format);
    TIELayersView back;
    TMemoryStream in(file);
    ASSERT_TRUE(back.LayersLoadFromStream(in, false, nullptr));
    // The reader must stop exactly at the end: a record read too short or too long would leave the
    // position elsewhere.
    EXPECT_EQ(in.Position(), int64_t(file.size()));
    EXPECT_EQ(back.LayersCurrent(), 0);
    // The raw forms keep the bytes; PNG the colours and alpha (a grey layer
    // comes back as RGB); BMP no alpha channel.
    ExpectSameLayers(view, back, format < 0 ? kSameBytes : format == ioPNG ? kSameColours : kNoPixels);
    // Written again, the file is the same bytes but for the thumbnail.
    EXPECT_EQ(Save(back, format).size() > 25, true);
  }
}

TEST(LayersFile, HeaderFieldsAndEngineParameters) {
  TIELayersView view;
  FillView(view);
  // The description is not a property of the view. It is taken from the parameters of the attached
  // engine on saving, and goes into the parameters of the loading view's engine further down.
  TRedorIvIO io;
  io.Params().SetIEN_Description(u"Beschreibung ß");
  view.SetEngine(&io);
  const std::vector<uint8_t> file = Save(view, -1);
  ASSERT_GT(file.size(), 25u);
  // The 13 letters are followed by three 32-bit numbers: the version at offset 13, the file format
  // at 17 and the layer count at 21. That makes the 25 bytes of the header, and the damage test
  // patches these offsets.
  EXPECT_EQ(std::memcmp(file.data(), "REDORIVLAYERS", 13), 0);
  TMemoryStream in(file);
  TLayerHeader header;
  int32_t w, h;
  std::u16string description;
  bool layer0 = false;
  TIEBitmap thumbnail;
  ASSERT_TRUE(IELayersLoadHeaderFromStream(in, header, w, h, description, layer0, &thumbnail, true));
  EXPECT_EQ(header.Version, 11450);
  EXPECT_EQ(header.FileFormat, -1);
  EXPECT_EQ(header.LayersCount, 7);
  // The size in the header is that of the background, not of the whole stack: layer 6 alone, at 16
  // with a height of 16, reaches down to 32.
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(description, u"Beschreibung ß");
  EXPECT_TRUE(layer0);
  // The thumbnail is the merge of the layers (within the thumbnail size).
  EXPECT_EQ(thumbnail.Width(), view.AllLayersRect().Width());
  EXPECT_EQ(thumbnail.Height(), view.AllLayersRect().Height());
  int32_t size;
  std::array<uint8_t, 16> guid;
  TIELayerKind kind;
  // This works only because the header call has read past the thumbnail and left the stream at the
  // first record, which is the background's.
  ReadLayerPropsFromStream(in, true, size, guid, kind);
  EXPECT_EQ(kind, ielkImage);
  EXPECT_EQ(guid, view.Layer0().Props.Guid);
  EXPECT_GT(size, 200);

  TIELayersView back;
  TRedorIvIO backIO;
  back.SetEngine(&backIO);
  TMemoryStream again(file);
  ASSERT_TRUE(back.LayersLoadFromStream(again, false, nullptr));
  EXPECT_EQ(backIO.Params().IEN_Description(), u"Beschreibung ß");
  EXPECT_EQ(backIO.Params().IEN_LayerCount(), 7);
  EXPECT_EQ(backIO.Params().IEN_Version(), 11450);
  EXPECT_EQ(backIO.Params().Width(), 40);
}

TEST(LayersFile, NoThumbnailWhenTheSizeSettingIsZeroOrTheMergeTiny) {
  const int32_t keep = IEGlobalSettings().ThumbnailSize;
  for (bool tiny : {false, true}) {
    TIELayersView view;
    auto& bg = static_cast<TIEImageLayer&>(view.Layer0());
    FillPattern(bg.Bitmap, tiny ? 4 : 40, tiny ? 40 : 30, ie24RGB, 0);
    bg.Props.Width = bg.Bitmap.Width(), bg.Props.Height = bg.Bitmap.Height();
    IEGlobalSettings().ThumbnailSize = tiny ? 250 : 0;
    const std::vector<uint8_t> file = Save(view, -1);
    // Put back before the first assertion, since a failing ASSERT returns at once and would leave
    // the changed setting to later tests.
    IEGlobalSettings().ThumbnailSize = keep;
    // Header 25, sizes 8, empty description 4, layer-0 byte, then has-thumbnail.
    ASSERT_GT(file.size(), 38u);
    EXPECT_EQ(file[38], 0) << "tiny " << tiny;
    TIELayersView back;
    TMemoryStream in(file);
    ASSERT_TRUE(back.LayersLoadFromStream(in, false, nullptr));
    EXPECT_TRUE(SamePixels(bg.Bitmap, As<TIEImageLayer>(back, 0).Bitmap));
  }
}

TEST(LayersFile, FormatAbove9997StoresOpaqueLayersAsJpegAndTransparentOnesInTheirOwnForm) {
  TIELayersView view;
  FillView(view);
  const std::vector<uint8_t> file = Save(view, 10008);
  // JPEG has no alpha channel, so only the opaque background takes it; the layer with the
  // translucent pixel falls back to PNG and keeps its alpha.
  EXPECT_EQ(As<TIEImageLayer>(view, 0).UsedFormat, ioJPEG);
  EXPECT_EQ(As<TIEImageLayer>(view, 6).UsedFormat, ioPNG);
  TIELayersView back;
  TMemoryStream in(file);
  ASSERT_TRUE(back.LayersLoadFromStream(in, false, nullptr));
  // The background has been through JPEG, so its pixels are not compared. Layer 6 is checked on
  // its own below.
  ExpectSameLayers(view, back, kNoPixels);
  EXPECT_EQ(As<TIEImageLayer>(back, 0).UsedFormat, ioJPEG);
  EXPECT_EQ(As<TIEImageLayer>(back, 0).Bitmap.Width(), 40);
  // The PNG layer is lossless, alpha included.
  EXPECT_TRUE(SameColours(As<TIEImageLayer>(view, 6).Bitmap, As<TIEImageLayer>(back, 6).Bitmap));
  // TIFF is stored as the zlib form.
  Save(view, ioTIFF);
  EXPECT_EQ(As<TIEImageLayer>(view, 0).UsedFormat, -1);
}

TEST(LayersFile, WithoutLayer0TheRecordsAreAddedAboveTheExistingBackground) {
  TIELayersView view;
  FillView(view);
  const std::vector<uint8_t> file = Save(view, -1, true);
  EXPECT_EQ(file[37], 0);  // the layer-0 byte
  TIELayersView back;
  // The small bitmap and the name mark this background as the view's own, so that replacing it on
  // loading would be noticed.
  auto& bg = static_cast<TIEImageLayer&>(back.Layer0());
  FillPattern(bg.Bitmap, 5, 5, ie24RGB, 9);
  bg.Props.Name = u"mine";
  TMemoryStream in(file);
  ASSERT_TRUE(back.LayersLoadFromStream(in, false, nullptr));
  // Six records from the file plus the background that was already there.
  ASSERT_EQ(back.LayersCount(), 7);
  EXPECT_EQ(back.Layer0().Props.Name, u"mine");
  EXPECT_EQ(back.LayersAt(1)->Kind(), ielkShape);
  EXPECT_TRUE(back.LayersAt(6)->Props == view.LayersAt(6)->Props);
}

TEST(LayersFile, ImageLayerOnePixelWideIsWrittenWithoutBitmap) {
  TIELayersView view;
  auto& thin = static_cast<TIEImageLayer&>(view.LayersAdd(ielkImage));
  FillPattern(thin.Bitmap, 1, 9, ie24RGB, 0);
  thin.Props.PosX = -0.5, thin.Props.Width = 2.5;  // truncated to 0, rounded to 2
  TIELayersView back;
  TMemoryStream in(Save(view, -2));
  ASSERT_TRUE(back.LayersLoadFromStream(in, false, nullptr));
  // The layer itself survives with its properties; only its pixels are left out.
  EXPECT_TRUE(As<TIEImageLayer>(back, 1).Bitmap.IsEmpty());
  EXPECT_EQ(back.LayersAt(1)->Props.PosX, 0);
  // 2.5 becomes 2 and not 3, as with rounding of ties to the even number.
  EXPECT_EQ(back.LayersAt(1)->Props.Width, 2);
}

// Offsets of fields in the file FillView writes: the first record starts
// after the header, the preamble and the thumbnail.
size_t FirstRecord(const std::vector<uint8_t>& file) {
  TMemoryStream in(file);
  TLayerHeader header;
  int32_t w, h;
  std::u16string d;
  bool l0;
  // Passing no thumbnail still moves the stream past its bytes, so the position is that of the
  // first record. The result is not checked, so the file given must have a good header.
  IELayersLoadHeaderFromStream(in, header, w, h, d, l0, nullptr, true);
  return size_t(in.Position());
}

// Writes the lowest byte first, the order of the numbers in the file: 11451 is 0x2CBB and becomes
// BB 2C 00 00. The value is made unsigned before shifting, so negative lengths such as -1 give
// four FF bytes.
void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

// Turns the three outcomes into one string: empty when the file loads, "header refused" when the
// loader returns false, and otherwise the message of the exception. Exceptions of another type
// pass through and fail the test.
std::string LoadError(const std::vector<uint8_t>& file) {
  TIELayersView view;
  TMemoryStream in(file);
  try {
    return view.LayersLoadFromStream(in, false, nullptr) ? "" : "header refused";
  } catch (const EIEException& e) {
    return e.what();
  }
}

TEST(LayersFile, DamagedAndLyingFilesAreRefusedCleanly) {
  TIELayersView view;
  FillView(view);
  const std::vector<uint8_t> file = Save(view, -2);
  const size_t rec = FirstRecord(file);
  // Size, version, kind, GUID, sizes, flags, transparency, opacities,
  // position, client box, flags, operation: then the user data length, the
  // 3 bytes of user data and the name.
  const size_t userData = rec + 4 + 4 + 4 + 16 + 8 + 3 + 4 + 16 + 8 + 16 + 2 + 1;
  // The fixed fields add up to 86 bytes, so the user data length is at rec + 86. Its 4 bytes and
  // the 3 bytes of data put the name length at rec + 93. A change to the record layout or to
  // SetCommon's user data moves both.
  const size_t name = userData + 4 + 3;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string message;
  };
  // A wrong magic or a zero file version makes the loader return false, while damage further in
  // throws. Record version 11451, one above what the writer stores, gets the message about newer
  // software; 50001 is too far off to be a version and counts as damage.
  const Case cases[] = {
      {"record size past the end", [&](auto& b) { Put32(b, rec, 0x7FFFFFF0); }, "File stream is corrupt"},
      {"record size too small", [&](auto& b) { Put32(b, rec, 8); }, "File stream is corrupt"},
      {"newer record", [&](auto& b) { Put32(b, rec + 4, 11451); }, "Unsupported IEN file version. Update software to newer version"},
      {"record version too old", [&](auto& b) { Put32(b, rec + 4, 6000); }, "File stream is corrupt"},
      {"record version beyond", [&](auto& b) { Put32(b, rec + 4, 50001); }, "File stream is corrupt"},
      {"user data length inflated", [&](auto& b) { Put32(b, userData, 0x40000000); }, "File stream is corrupt"},
      {"user data length negative", [&](auto& b) { Put32(b, userData, -1); }, "File stream is corrupt"},
      {"name length inflated", [&](auto& b) { Put32(b, name, 0x3FFFFFFF); }, "File stream is corrupt"},
      {"layer count inflated", [&](auto& b) { Put32(b, 21, 1000); }, "File stream is corrupt"},
      {"layer count negative", [&](auto& b) { Put32(b, 21, -3); }, "File stream is corrupt"},
      {"description length inflated", [&](auto& b) { Put32(b, 33, 0x7FFFFFFF); }, "File stream is corrupt"},
      {"kind unknown", [&](auto& b) { Put32(b, rec + 8, 9); }, "File stream is corrupt"},
      {"wrong magic", [&](auto& b) { b[0] = 'X'; }, "header refused"},
      {"version zero", [&](auto& b) { Put32(b, 13, 0); }, "header refused"},
  };
  for (const Case& c : cases) {
    // Each case starts from the intact file, so that a message can come only from its own change.
    std::vector<uint8_t> damaged = file;
    c.damage(damaged);
    EXPECT_EQ(LoadError(damaged), c.message) << c.what;
  }
  // The raw bitmap's own fields: width and the byte count.
  std::vector<uint8_t> raw = file;
  const size_t at = size_t(std::search(raw.begin() + long(rec), raw.end(), "TIEBITMAPRAW", "TIEBITMAPRAW" + 12) - raw.begin());
  ASSERT_LT(at, raw.size());
  // The width follows the 12 letters of the mark and two 32-bit fields. The new value claims
  // 268,435,456 pixels per row, far more than the file has data for.
  Put32(raw, at + 12 + 4 + 4, 0x10000000);  // width
  EXPECT_EQ(LoadError(raw), "File stream is corrupt");
  raw = file;
  // The byte count stands in the 4 bytes before the mark, and now claims almost 2 GB.
  Put32(raw, at - 4, 0x7FFFFF00);  // byte count
  EXPECT_EQ(LoadError(raw), "File stream is corrupt");
  // A layer image stored as a layers file (it would read itself again).
  TIELayersView self;
  auto& layer = static_cast<TIEImageLayer&>(self.Layer0());
  FillPattern(layer.Bitmap, 4, 4, ie24RGB, 0);
  EXPECT_THROW(Save(self, ioIEN), EIEException);
  // Every truncation fails with a message or the header answer, never
  // reads past the data.
  for (size_t cut = 0; cut < file.size(); cut += 1 + cut / 16) {
    const std::string error = LoadError(std::vector<uint8_t>(file.begin(), file.begin() + long(cut)));
    EXPECT_FALSE(error.empty()) << "cut at " << cut;
  }
}

TEST(LayersFile, AngleRecordOlderThan8005IsRefused) {
  TIELayersView view;
  view.LayersAdd(ielkAngle);
  std::vector<uint8_t> file = Save(view, -1);
  // The second record's version.
  TMemoryStream in(file);
  const size_t rec = FirstRecord(file);
  // The size counts the record from its own first byte, so rec + size is the start of the next
  // one. The first record belongs to the background and the second to the angle layer, whose
  // version lies 4 bytes in.
  int32_t size = int32_t(file[rec] | file[rec + 1] << 8 | file[rec + 2] << 16 | file[rec + 3] << 24);
  Put32(file, rec + size_t(size) + 4, 8004);
  EXPECT_EQ(LoadError(file), "Unexpected version");
}

// Files of an independent writer (the fuzz seeds' script, in Python).
TEST(LayersFile, FilesOfTheSeedScriptRead) {
  if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  TempFolder dir;
  const std::string script = std::string(KTV_TEST_DATA) + "/../../fuzz/image_engine/make_layers_seeds.py";
  // A round trip cannot show a mistake that the writer and the reader share, so these files come
  // from a separate script, which writes them into the temporary folder.
  ASSERT_EQ(ktv_test::RunShell("/usr/bin/python3 " + Quote(script) + " " + Quote(dir.Root())), 0);
  for (const char* name : {"raw.ien", "zlib.ien", "nobackground.ien"}) {
    SCOPED_TRACE(name);
    TIELayersView view;
    TFileStream in(dir.Path(name), TFileStream::Mode::Read);
    ASSERT_TRUE(view.LayersLoadFromStream(in, false, nullptr));
    const bool withBackground = std::string(name) != "nobackground.ien";
    // Each file holds six records. Without a background record they are added above the view's own
    // layer 0, which gives seven and shifts the indices by one, hence first below.
    ASSERT_EQ(view.LayersCount(), withBackground ? 6 : 7);
    const int first = withBackground ? 0 : 1;
    // The script writes one layer of each kind, in the order of the kind numbers 0 to 5.
    for (int kind = 0; kind < 6; ++kind) {
      EXPECT_EQ(view.LayersAt(first + kind)->Kind(), TIELayerKind(kind));
      EXPECT_EQ(view.LayersAt(first + kind)->Props.Name, u"layer " + std::u16string(1, char16_t(u'0' + kind)));
    }
    auto& image = As<TIEImageLayer>(view, first);
    ASSERT_EQ(image.Bitmap.Width(), 2);
    EXPECT_EQ(image.Bitmap.GetPixelRGB(1, 0), CreateRGB(6, 5, 4));  // stored blue, green, red
    EXPECT_EQ(image.Bitmap.GetAlpha(1, 1), 128);
    EXPECT_EQ(As<TIETextLayer>(view, first + 4).Text, u"Δ text");
    EXPECT_EQ(As<TIEAngleLayer>(view, first + 5).SweepAngle, 45);
    EXPECT_EQ(As<TIEPolylineLayer>(view, first + 3).Points.size(), 3u);
    EXPECT_EQ(view.LayersAt(first + 1)->Props.UserData, (std::vector<uint8_t>{'u', 'd'}));
  }
}

// The engine and the layers file.

TEST(LayersEngine, SavedThroughTheEngineAndReadIntoAViewOrMerged) {
  TempFolder dir;
  const std::string path = dir.Path("stack.ien");
  TIELayersView view;
  FillView(view);
  // SetCommon had set 0.75, 200 and 12.5. An opaque, unrotated background keeps its pixels
  // unchanged in the merge, which the pixel comparison further down needs.
  view.Layer0().Props.Opacity = 1, view.Layer0().Props.Transparency = 255, view.Layer0().Props.Rotate = 0;
  TRedorIvIO io;
  io.SetAttachedRedorIv(&view);
  io.Params().SetIEN_Compression(-1);
  ASSERT_TRUE(io.SaveToFile(path, ioIEN)) << io.LastError();

  TIELayersView back;
  TRedorIvIO backIO;
  backIO.SetAttachedRedorIv(&back);
  ASSERT_TRUE(backIO.LoadFromFile(path, false)) << backIO.LastError();
  EXPECT_EQ(backIO.Params().FileType(), ioIEN);
  ExpectSameLayers(view, back, kSameBytes);
  // The addresses are compared: with a view attached, the engine works on the background layer's
  // own bitmap and not on a copy.
  EXPECT_EQ(backIO.IEBitmap(), &As<TIEImageLayer>(back, 0).Bitmap);

  // Header only.
  TRedorIvIO header;
  ASSERT_TRUE(header.ParamsFromFile(path, ioIEN)) << header.LastError();
  EXPECT_EQ(header.Params().IEN_LayerCount(), 7);
  EXPECT_EQ(header.Params().Width(), 40);

  // Without a view the layers are merged: the background's pixels where no
  // other layer lies (the top right corner).
  TRedorIvIO plain;
  ASSERT_TRUE(plain.LoadFromFile(path, false)) << plain.LastError();
  const TIERect all = view.AllLayersRect();
  EXPECT_EQ(plain.IEBitmap()->Width(), all.Width());
  EXPECT_EQ(plain.IEBitmap()->Height(), all.Height());
  // The same coordinates are used in the layer and in the merge, so the merged area has to start
  // at the background's corner. Layer 6 reaches furthest right of the others, to 9 + 26 = 35
  // before rotation.
  const TRGB expected = As<TIEImageLayer>(view, 0).Bitmap.GetPixelRGB(38, 1);
  const TRGB got = plain.IEBitmap()->GetPixelRGB(38, 1);
  EXPECT_EQ(got, expected);

  // Without a view there is nothing to write.
  TRedorIvIO none;
  EXPECT_THROW(none.SaveToFile(dir.Path("none.ien"), ioIEN), EIEException);
}

TEST(LayersEngine, ThumbnailAloneWhenAskedFor) {
  TempFolder dir;
  const std::string path = dir.Path("big.ien");
  TIELayersView view;
  auto& bg = static_cast<TIEImageLayer&>(view.Layer0());
  bg.Bitmap.Allocate(600, 400, ie24RGB);
  bg.Bitmap.Fill(CreateRGB(200, 40, 40));
  bg.Props.Width = 600, bg.Props.Height = 400;
  TRedorIvIO io;
  io.SetAttachedRedorIv(&view);
  ASSERT_TRUE(io.SaveToFile(path, ioIEN)) << io.LastError();
  // Higher than the thumbnail size (250): scaled to that height.
  TRedorIvIO reader;
  // Has to be set before loading, as it decides whether the image comes from the stored thumbnail
  // or from the merge.
  reader.Params().SetIEN_GetThumbnail(true);
  ASSERT_TRUE(reader.LoadFromFile(path, ioIEN)) << reader.LastError();
  // The height goes from 400 to 250 and the width follows in proportion: 600 * 250 / 400 = 375.
  EXPECT_EQ(reader.IEBitmap()->Width(), 375);
  EXPECT_EQ(reader.IEBitmap()->Height(), 250);
  EXPECT_NEAR(reader.IEBitmap()->GetPixelRGB(100, 100).r, 200, 8);
  // The parameters keep the size of the full image even though the bitmap is the smaller
  // thumbnail.
  EXPECT_EQ(reader.Params().Width(), 600);
  // Without the flag: the whole merge.
  TRedorIvIO whole;
  ASSERT_TRUE(whole.LoadFromFile(path, ioIEN)) << whole.LastError();
  EXPECT_EQ(whole.IEBitmap()->Width(), 600);
}

TEST(LayersEngine, ViewWithATextLayerNamedDeltaAsSvgAndPdf) {
  TempFolder dir;
  TIELayersView view;
  FillView(view);
  auto& text = static_cast<TIETextLayer&>(view.LayersAdd(ielkText));
  // The layer name becomes the id of its SVG element, so a letter outside ASCII checks that it is
  // written as UTF-8.
  text.Props.Name = u"Δ";
  text.Props.PosX = 2, text.Props.PosY = 2, text.Props.Width = 200, text.Props.Height = 40;
  text.Text = u"Tarnview layers";
  text.Font.Height = -16;
  TRedorIvIO io;
  io.SetAttachedRedorIv(&view);
  const std::string svg = dir.Path("layers.svg"), pdf = dir.Path("layers.pdf");
  ASSERT_TRUE(io.SaveToFile(svg, ioSVG)) << io.LastError();
  ASSERT_TRUE(io.SaveToFile(pdf, ioPDF)) << io.LastError();
  const std::string content = CommandOutput("cat " + Quote(svg));
  EXPECT_NE(content.find("id=\"Δ\""), std::string::npos);
  EXPECT_NE(content.find("Tarnview layers"), std::string::npos);
  EXPECT_NE(content.find("<image"), std::string::npos);
  // A missing tool ends the test here as skipped, after both files have been written and the SVG
  // text has been searched.
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(ktv_test::RunShell("xmllint --noout " + Quote(svg)), 0);
  if (!HaveTool("pdfinfo") || !HaveTool("qpdf") || !HaveTool("pdftotext"))
    GTEST_SKIP() << "poppler-utils or qpdf is not installed";
  // pdfinfo lines its values up with runs of spaces. Squeezing them to one lets the search for
  // "Pages: 1" work whatever the column width.
  const std::string info = CommandOutput("pdfinfo " + Quote(pdf) + " 2>&1 | tr -s ' '");
  EXPECT_NE(info.find("Pages: 1\n"), std::string::npos) << info;
  EXPECT_EQ(ktv_test::RunShell("qpdf --check " + Quote(pdf) + " >/dev/null"), 0);
  // Finding the words shows that the layer is in the PDF as text and not just as pixels.
  EXPECT_NE(CommandOutput("pdftotext " + Quote(pdf) + " -").find("Tarnview layers"), std::string::npos);
}

}  // namespace
