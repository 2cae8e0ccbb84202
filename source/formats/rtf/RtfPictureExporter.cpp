/*
 * Writes images as RTF "pict" groups. CreateRtfPictureExporter picks the metafile or bitmap
 * exporter for a format and fetches the bytes, converting to PNG where needed; the exporter's
 * Export then writes keywords, sizes and hex data. TdxRtfPictureExportStrategy::Export drives this
 * and calls open and close hooks around it, which the inline and floating-object strategies use to
 * write their own wrapper groups. A separate helper computes the origin of a shape whose sides are
 * swapped.
 */
#include "formats/rtf/RtfPictureExporter.h"

#include "formats/common/Stream.h"
#include "formats/image/engine/RedorIvIO.h"

#include <algorithm>
#include <cmath>

using namespace richedit;

namespace {

using ImageFormat = OfficeImageFormat;

// Both sizes come from the source's OriginalSize in model units: the picture size in hundredths of
// a millimetre, the goal size in twips.
class TdxRtfMetafilePictureExporter : public TdxRtfPictureExporter {
 public:
  TdxRtfMetafilePictureExporter(TdxRtfBuilder& builder, const TdxRtfPictureSource& source, bool emf)
      : TdxRtfPictureExporter(builder, source), FEmf(emf) {}

 protected:
  Size32 PictureSize() const override {
    return {UnitConverter::ModelUnitsToHundredthsOfMillimeter(FSource.OriginalSize.Width),
            UnitConverter::ModelUnitsToHundredthsOfMillimeter(FSource.OriginalSize.Height)};
  }
  Size32 GoalSize() const override {
    return {UnitConverter::ModelUnitsToTwips(FSource.OriginalSize.Width),
            UnitConverter::ModelUnitsToTwips(FSource.OriginalSize.Height)};
  }
  // The 8 is the anisotropic mapping mode, written as the keyword's parameter.
  const char* BlipKeyword() const override { return FEmf ? "\\emfblip" : "\\wmetafile8"; }

 private:
  bool FEmf;
};

// Sizes come from the image itself here, not from the source's OriginalSize.
class TdxRtfBitmapPictureExporter : public TdxRtfPictureExporter {
 public:
  TdxRtfBitmapPictureExporter(TdxRtfBuilder& builder, const TdxRtfPictureSource& source, bool jpeg)
      : TdxRtfPictureExporter(builder, source), FJpeg(jpeg) {}

 protected:
  Size32 PictureSize() const override { return FSource.Image->SizeInHundredthsOfMillimeter(); }
  Size32 GoalSize() const override { return FSource.Image->SizeInTwips(); }
  const char* BlipKeyword() const override { return FJpeg ? "\\jpegblip" : "\\pngblip"; }

 private:
  bool FJpeg;
};

// Keeps the scale within 1 and the 32-bit maximum: 0.3 becomes 1, 12.5 becomes 12 and 13.5 becomes
// 14.
int32_t RoundScale(float scale) {
  const double rounded = std::nearbyint(double(scale));  // halves to even
  return int32_t(std::clamp(rounded, 1.0, 2147483647.0));
}

}  // namespace

// An empty result means the image cannot be given in that format; CreateRtfPictureExporter then
// returns null.
std::vector<uint8_t> dxRtfImageBytes(const OfficeImage& image, ImageFormat format) {
  if (image.RawFormat == format) return image.Bytes;
  // Only PNG is made from another format, and only from a raster the engine reads.
  if (format != ImageFormat::Png || image.RawFormat == ImageFormat::Wmf || image.RawFormat == ImageFormat::Emf ||
      image.Bytes.empty())
    return {};
  TRedorIvIO io;
  // The width test also rejects a load that reports success but yields no picture.
  if (!io.LoadFromBuffer(image.Bytes.data(), int64_t(image.Bytes.size())) || io.Params().Width() <= 0) return {};
  TMemoryStream png;
  if (!io.SaveToStreamPNG(png)) return {};
  return png.Bytes();
}

std::unique_ptr<TdxRtfPictureExporter> TdxRtfPictureExporter::CreateRtfPictureExporter(TdxRtfBuilder& builder,
                                                                                       const TdxRtfPictureSource& source,
                                                                                       ImageFormat format) {
  if (!source.Image) return nullptr;
  std::unique_ptr<TdxRtfPictureExporter> exporter;
  switch (format) {
    case ImageFormat::Wmf:
    case ImageFormat::Emf:
      exporter = std::make_unique<TdxRtfMetafilePictureExporter>(builder, source, format == ImageFormat::Emf);
      break;
    case ImageFormat::Jpeg: exporter = std::make_unique<TdxRtfBitmapPictureExporter>(builder, source, true); break;
    default:
      // The format is rewritten so that the bytes fetched below match the "\pngblip" keyword; a
      // BMP, for example, is converted to PNG.
      format = ImageFormat::Png;
      exporter = std::make_unique<TdxRtfBitmapPictureExporter>(builder, source, false);
      break;
  }
  exporter->FBytes = dxRtfImageBytes(*source.Image, format);
  if (exporter->FBytes.empty()) return nullptr;
  return exporter;
}

void TdxRtfPictureExporter::Export() {
  TdxRtfBuilder& b = FRtfBuilder;
  b.OpenGroup();
  Size32 picture = PictureSize(), goal = GoalSize();
  double scaleX = FSource.ScaleX, scaleY = FSource.ScaleY;
  // The goal size stays within 16 bits; the shown size is kept through the scale.
  while (goal.Width > 32767 || goal.Height > 32767) {
    // Both sides are halved together to keep the proportions. A goal of 40000 by 10000 at scale
    // 100 becomes 20000 by 5000 at scale 200, which shows at the same size.
    goal.Width /= 2;
    goal.Height /= 2;
    picture.Width /= 2;
    picture.Height /= 2;
    scaleX *= 2;
    scaleY *= 2;
  }
  b.WriteCommand("\\pict");
  b.WriteCommand(BlipKeyword());
  // Halving or a tiny image can bring a side to 0, so each written size is at least 1.
  b.WriteCommand("\\picw", std::max(1, picture.Width));
  b.WriteCommand("\\pich", std::max(1, picture.Height));
  b.WriteCommand("\\picwgoal", std::max(1, goal.Width));
  b.WriteCommand("\\pichgoal", std::max(1, goal.Height));
  b.WriteCommand("\\picscalex", RoundScale(float(scaleX)));
  b.WriteCommand("\\picscaley", RoundScale(float(scaleY)));
  if (!FSource.Image->Uri.empty()) {
    b.OpenGroup();
    // The "\*" prefix lets readers that do not know the keyword skip the whole group.
    b.WriteCommand("\\*\\dximageuri");
    b.WriteText(FSource.Image->Uri);
    b.CloseGroup();
  }
  b.WriteBytesAsHex(FBytes);
  b.CloseGroup();
}

// Returns false before anything is written when there is no image or no bytes for it, so the
// output holds no half-open group.
bool TdxRtfPictureExportStrategy::Export(TdxRtfBuilder& builder, const TdxRtfPictureSource& source,
                                         bool duplicateAsMetafile) {
  if (!source.Image) return false;
  const ImageFormat raw = source.Image->RawFormat;
  auto exporter = TdxRtfPictureExporter::CreateRtfPictureExporter(builder, source, raw);
  if (!exporter) return false;
  // A WMF is written as a bare "pict" group, without the strategy's hooks; other formats, EMF
  // included, are wrapped.
  if (raw == ImageFormat::Wmf) {
    exporter->Export();
    return true;
  }
  OpenPicture(builder);
  exporter->Export();
  ClosePicture(builder);
  // Only a metafile could give metafile bytes; rasters are written once.
  if (duplicateAsMetafile)
    if (auto copy = TdxRtfPictureExporter::CreateRtfPictureExporter(builder, source, ImageFormat::Wmf)) {
      OpenCopy(builder);
      copy->Export();
      CloseCopy(builder);
    }
  return true;
}

// Leaves one group open, which has to be closed after the picture is written.
void TdxRtfInlinePictureExportStrategy::OpenPicture(TdxRtfBuilder& builder) {
  builder.OpenGroup();
  builder.WriteCommand("\\*\\shppict");
}

void TdxRtfInlinePictureExportStrategy::OpenCopy(TdxRtfBuilder& builder) {
  builder.OpenGroup();
  builder.WriteCommand("\\nonshppict");
}

// Leaves two groups open, the property and its value, so that the picture becomes the value of
// "pib".
void TdxRtfFloatingObjectPictureExportStrategy::OpenPicture(TdxRtfBuilder& builder) {
  builder.OpenGroup();
  builder.WriteCommand("\\sp");
  builder.WriteShapePropertyName("pib");
  builder.OpenGroup();
  builder.WriteCommand("\\sv");
}

// Closes the value group first, then the property group, matching the two that OpenPicture opened.
void TdxRtfFloatingObjectPictureExportStrategy::ClosePicture(TdxRtfBuilder& builder) {
  builder.CloseGroup();
  builder.CloseGroup();
}

// Opens a single group, unlike OpenPicture, so one close ends it.
void TdxRtfFloatingObjectPictureExportStrategy::OpenCopy(TdxRtfBuilder& builder) {
  builder.OpenGroup();
  builder.WriteCommand("\\shprslt");
  builder.WriteCommand("\\par");
  builder.WriteCommand("\\pard");
}

// Gives the top-left corner of a box with width and height swapped around the same centre. Offset
// (0, 0) with size 400 by 200 gives (100, -100): the 200 by 400 box there is still centred on
// (200, 100). The sums use 64 bits and are clamped on return.
Point32 dxRtfRotatedShapeOrigin(Point32 offset, Size32 size) {
  const int64_t x = int64_t(offset.X) + (int64_t(size.Width) - size.Height) / 2;
  const int64_t y = int64_t(offset.Y) + (int64_t(size.Height) - size.Width) / 2;
  return {int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX))};
}
