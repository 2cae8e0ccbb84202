/*
 * Turns a "pict" group into an image in the model's cache and an inline picture run. While the
 * group is read, keyword handlers and the hex or binary content fill one
 * TdxPictureDestinationInfo, which clones and nested destinations share. GetImageInfo then has
 * dxRtfLoadPicture build an image from the bytes, works out size and scales, and empties the byte
 * stream, so it gives a picture at most once. dxRtfInsertPicture and dxRtfInsertImage put the
 * result into the piece table, or a blank when there is nothing to insert.
 */
#include "formats/rtf/RtfPictureDestination.h"

#include "formats/common/Limits.h"
#include "formats/image/engine/PictureGeometry.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfShapeDestinations.h"

#include <algorithm>
#include <cmath>

using namespace richedit;

namespace {

// Null when the importer's current destination is not a picture; the handlers below then leave the
// keyword without effect.
TdxPictureDestinationInfo* CurrentInfo(TdxRtfImporter& importer) {
  auto* d = dynamic_cast<TdxPictureDestination*>(&importer.Destination());
  return d ? &d->Info() : nullptr;
}

template <TdxPictureSourceType Type>
void SourceHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (auto* info = CurrentInfo(importer)) info->FPictureSourceType = Type;
}

// A keyword whose parameter is required.
template <int32_t TdxPictureDestinationInfo::*Field>
void RequiredHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  // The check comes before the destination lookup, so a missing parameter ends the load even where
  // the value would not be stored.
  if (!hasParameter) TdxRtfImporter::ThrowInvalidRtfFile();
  if (auto* info = CurrentInfo(importer)) info->*Field = value;
}

template <int32_t TdxPictureDestinationInfo::*Field>
void PictureSizeHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (!hasParameter) TdxRtfImporter::ThrowInvalidRtfFile();
  // Values from -128 to -1 are taken as the top of the unsigned 16-bit range: -1 becomes 65535 and
  // -128 becomes 65408. Other values are stored as they come, and the later code treats zero or
  // less as not stated.
  if (auto* info = CurrentInfo(importer)) info->*Field = value >= -128 && value <= -1 ? value + 65536 : value;
}

void Ignore(TdxRtfImporter&, int32_t, bool) {}

// The text of a "dximageuri" group becomes the picture's address.
class TdxDxImageUriDestination : public TdxStringValueDestination {
 public:
  // Holds the picture's info by shared pointer, so the address can still be stored when this group
  // closes, whatever happens to the picture destination meanwhile.
  TdxDxImageUriDestination(TdxRtfImporter& importer, std::shared_ptr<TdxPictureDestinationInfo> info)
      : TdxStringValueDestination(importer), FInfo(std::move(info)) {}
  void AfterPopRtfState() override { FInfo->FImageUri = FullValue(); }

 protected:
  // The clone writes to the same info as the original.
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override {
    return std::make_shared<TdxDxImageUriDestination>(Importer(), FInfo);
  }

 private:
  std::shared_ptr<TdxPictureDestinationInfo> FInfo;
};

// The table is built on the first call and then stays unchanged; handlers find their picture
// through the importer, so they hold no state of their own.
const TdxKeywordTranslatorTable& PictureKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    using I = TdxPictureDestinationInfo;
    using S = TdxPictureSourceType;
    TdxKeywordTranslatorTable t;
    t.Add("emfblip", SourceHandler<S::Emf>);
    t.Add("pngblip", SourceHandler<S::Png>);
    t.Add("jpegblip", SourceHandler<S::Jpeg>);
    t.Add("macpict", SourceHandler<S::Mac>);
    // Sets the type even when the map mode is missing or out of range; the mode then keeps its
    // earlier value, 1 by default.
    t.Add("wmetafile", [](TdxRtfImporter& i, int32_t v, bool h) {
      auto* info = CurrentInfo(i);
      if (!info) return;
      info->FPictureSourceType = S::Wmf;
      // Mapping modes run from 1 (text) to 8 (anisotropic); other values are ignored.
      if (h && v >= 1 && v <= 8) info->FWmfMapMode = v;
    });
    t.Add("dibitmap", [](TdxRtfImporter& i, int32_t v, bool h) {
      // A missing parameter counts as 0; any other number ends the load.
      if (h && v != 0) TdxRtfImporter::ThrowInvalidRtfFile();
      SourceHandler<S::WindowsDib>(i, v, h);
    });
    t.Add("wbitmap", [](TdxRtfImporter& i, int32_t v, bool h) {
      if (h && v != 0) TdxRtfImporter::ThrowInvalidRtfFile();
      SourceHandler<S::WindowsBmp>(i, v, h);
    });
    t.Add("wbmbitspixel", [](TdxRtfImporter& i, int32_t v, bool h) {
      // Without a parameter the bitmap is taken as monochrome. Limiting the depth here lets
      // WrapBitmap use it without checking again.
      const int32_t bits = h ? v : 1;
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) TdxRtfImporter::ThrowInvalidRtfFile();
      if (auto* info = CurrentInfo(i)) info->FBmpBitsPerPixel = bits;
    });
    t.Add("wbmplanes", [](TdxRtfImporter& i, int32_t v, bool h) {
      if (!h || v != 1) TdxRtfImporter::ThrowInvalidRtfFile();
      if (auto* info = CurrentInfo(i)) info->FBmpColorPlanes = 1;
    });
    t.Add("wbmwidthbytes", RequiredHandler<&I::FBmpBytesInLine>);
    t.Add("picw", PictureSizeHandler<&I::FPictureWidth>);
    t.Add("pich", PictureSizeHandler<&I::FPictureHeight>);
    t.Add("picwgoal", RequiredHandler<&I::FDesiredPictureWidth>);
    t.Add("pichgoal", RequiredHandler<&I::FDesiredPictureHeight>);
    t.Add("picscalex", RequiredHandler<&I::FScaleX>);
    t.Add("picscaley", RequiredHandler<&I::FScaleY>);
    // Known but without effect: cropping, for instance, is dropped.
    for (const char* keyword : {"picscaled", "piccropt", "piccropb", "piccropr", "piccropl", "picbmp", "picbpp"})
      t.Add(keyword, Ignore);
    // The property set is made on first use and kept in the shared info, so a repeated group adds
    // to the same set. GetImageInfo reads it later.
    t.Add("picprop", [](TdxRtfImporter& i, int32_t, bool) {
      auto* picture = dynamic_cast<TdxPictureDestination*>(&i.Destination());
      if (!picture) return;
      auto& properties = picture->SharedInfo()->FProperties;
      if (!properties) properties = std::make_shared<TdxRtfShapeProperties>();
      i.SetDestination(std::make_shared<TdxShapePropertyDestination>(i, properties));
    });
    t.Add("dximageuri", [](TdxRtfImporter& i, int32_t, bool) {
      if (auto* picture = dynamic_cast<TdxPictureDestination*>(&i.Destination()))
        i.SetDestination(std::make_shared<TdxDxImageUriDestination>(i, picture->SharedInfo()));
    });
    return t;
  }();
  return table;
}

// Little-endian read without a bounds check: the caller must make sure that at + 3 lies inside the
// buffer.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
int32_t I32(const std::vector<uint8_t>& b, size_t at) { return int32_t(U32(b, at)); }
int16_t I16(const std::vector<uint8_t>& b, size_t at) { return int16_t(uint16_t(b[at] | b[at + 1] << 8)); }
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Saturates instead of wrapping, so an oversized result stays at the 32-bit limit with its sign.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }


// Size of a metafile from its own header: the placeable WMF bounds or the EMF frame.
Size32 MetafileSize(const std::vector<uint8_t>& b, OfficeImageFormat& format) {
  // The placeable header is 22 bytes: the bounds are four 16-bit values from offset 6, followed by
  // the units per inch at offset 14. Bounds 2880 units wide at 1440 units per inch give 2880 *
  // 2540 / 1440 = 5080 hundredths of a millimetre.
  if (b.size() >= 22 && U32(b, 0) == 0x9AC6CDD7u) {
    format = OfficeImageFormat::Wmf;
    const int64_t inch = uint16_t(b[14] | b[15] << 8);
    // Zero units per inch would divide by zero, so the size stays empty while the format is still
    // set.
    if (inch == 0) return {};
    // Widened to 64 bits before subtracting and scaling; abs accepts bounds whose corners are
    // swapped.
    const int64_t w = int64_t(I16(b, 10)) - I16(b, 6), h = int64_t(I16(b, 12)) - I16(b, 8);
    return {Clamp32(std::abs(w) * 2540 / inch), Clamp32(std::abs(h) * 2540 / inch)};
  }
  // An EMF starts with record type 1 and carries its signature at offset 40, hence the minimum of
  // 44 bytes.
  if (b.size() >= 44 && U32(b, 0) == 1 && U32(b, 40) == 0x464D4520u) {
    format = OfficeImageFormat::Emf;
    // The frame (hundredths of a millimetre), not the device bounds before it.
    const int64_t w = int64_t(I32(b, 32)) - I32(b, 24), h = int64_t(I32(b, 36)) - I32(b, 28);
    return {Clamp32(std::abs(w)), Clamp32(std::abs(h))};
  }
  // A plain WMF header states no size, so only the format is corrected. For unrecognized bytes the
  // format keeps the value the caller set.
  if (b.size() >= 18 && (U32(b, 0) == 0x00090001u || U32(b, 0) == 0x00090002u)) format = OfficeImageFormat::Wmf;
  return {};
}

// A BMP file around a device-independent bitmap (header and bits).
std::optional<std::vector<uint8_t>> WrapDib(const std::vector<uint8_t>& dib) {
  // 40 bytes is the shortest header accepted, and it covers each fixed offset read below.
  if (dib.size() < 40) return std::nullopt;
  const uint32_t headerSize = U32(dib, 0);
  if (headerSize < 40 || headerSize > dib.size()) return std::nullopt;
  // A negative height marks rows stored top first. The 64-bit conversion comes before abs because
  // the smallest 32-bit value has no positive counterpart in 32 bits.
  const int64_t width = I32(dib, 4), height = std::abs(int64_t(I32(dib, 8)));
  const int64_t bits = uint16_t(dib[14] | dib[15] << 8);
  const uint32_t compression = U32(dib, 16);
  if (width <= 0 || height <= 0 || width > limits::kIEMaxBitmapSide || height > limits::kIEMaxBitmapSide) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  int64_t colors = U32(dib, 32);
  // Zero means a full palette for indexed depths: 8 bits give 256 entries, so with a 40-byte
  // header the pixels start at 40 + 1024 = 1064.
  if (colors == 0 && bits <= 8) colors = int64_t(1) << bits;
  if (colors > 256) return std::nullopt;
  int64_t offset = int64_t(headerSize) + colors * 4;
  // With bit-field compression, three 4-byte colour masks follow a 40-byte header; longer headers
  // already contain them.
  if (compression == 3 && headerSize == 40) offset += 12;
  if (offset > int64_t(dib.size())) return std::nullopt;
  // Uncompressed bits must all be there.
  const int64_t stride = (width * bits + 31) / 32 * 4;
  // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, giving a stride of 12. Other
  // compressions have no computable length, so they skip this test and are left to the decoder.
  if ((compression == 0 || compression == 3) &&
      (uint64_t(stride) * uint64_t(height) > limits::kIEMaxBitmapBytes || offset + stride * height > int64_t(dib.size())))
    return std::nullopt;
  std::vector<uint8_t> file{'B', 'M'};
  // The added file header is 14 bytes, so both the total size and the pixel offset grow by 14.
  Put32(file, uint32_t(14 + dib.size()));
  Put32(file, 0);
  Put32(file, uint32_t(14 + offset));
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

// A BMP file around device-dependent rows of the given geometry, top row first.
std::optional<std::vector<uint8_t>> WrapBitmap(const TdxPictureDestinationInfo& info) {
  const int64_t width = info.FPictureWidth, height = info.FPictureHeight, bits = info.FBmpBitsPerPixel;
  const int64_t line = info.FBmpBytesInLine;
  if (width <= 0 || height <= 0 || width > limits::kIEMaxBitmapSide || height > limits::kIEMaxBitmapSide) return std::nullopt;
  // A row must hold all its pixels and the stream must hold all rows; surplus bytes after the last
  // row are ignored.
  if (line < (width * bits + 7) / 8 || uint64_t(line) * uint64_t(height) > info.FPictureStream.size()) return std::nullopt;
  const int64_t stride = (width * bits + 31) / 32 * 4;
  if (uint64_t(stride) * uint64_t(height) > limits::kIEMaxBitmapBytes) return std::nullopt;
  const int64_t colors = bits <= 8 ? int64_t(1) << bits : 0;
  const int64_t offset = 14 + 40 + colors * 4;
  std::vector<uint8_t> file{'B', 'M'};
  file.reserve(size_t(offset + stride * height));
  Put32(file, uint32_t(offset + stride * height));
  Put32(file, 0);
  Put32(file, uint32_t(offset));
  Put32(file, 40);
  Put32(file, uint32_t(width));
  // A negative height tells readers that the top row comes first, matching the order in which the
  // rows are copied below.
  Put32(file, uint32_t(-height));
  Put16(file, 1);
  Put16(file, uint16_t(bits));
  // Six zero fields finish the 40-byte header: no compression, then image size, two resolutions
  // and two colour counts left unstated.
  for (int i = 0; i < 6; ++i) Put32(file, 0);
  // A grey ramp stands for the device palette.
  for (int64_t c = 0; c < colors; ++c) {
    // Spreads the entries evenly from black to white: 16 colours step by 17, so entry 1 is 17 and
    // entry 15 is 255.
    const uint8_t v = uint8_t(colors > 1 ? c * 255 / (colors - 1) : 0);
    file.insert(file.end(), {v, v, v, 0});
  }
  for (int64_t y = 0; y < height; ++y) {
    const auto row = info.FPictureStream.begin() + y * line;
    // Source rows may be padded differently from BMP rows. Ten pixels at 1 bit with 2 bytes per
    // line get 2 zero bytes to reach the stride of 4; a source row longer than the stride loses
    // its tail.
    const int64_t copy = std::min(line, stride);
    file.insert(file.end(), row, row + copy);
    file.insert(file.end(), size_t(stride - copy), 0);
  }
  return file;
}

// Folds the goal size into the percentage, so that the picture's own size times the result gives
// the wanted size. Scale 50 with goal 2880 and size 1440 gives 100. If either size is not
// positive, the scale is returned as it is.
int32_t Scale(int32_t scale, int32_t goal, int64_t size) {
  if (size <= 0 || goal <= 0) return scale;
  return Clamp32(std::llround(double(scale) * double(goal) / double(size)));
}

}  // namespace

bool dxRtfDecodeRaster(OfficeImage& image) {
  const auto geometry = IEPictureGeometry(image.Bytes.data(), image.Bytes.size());
  if (!geometry) return false;
  image.SizeInPixels = {geometry->Width, geometry->Height};
  // A density the header does not state leaves the image's existing value in place.
  if (geometry->DpiX > 0) image.DpiX = geometry->DpiX;
  if (geometry->DpiY > 0) image.DpiY = geometry->DpiY;
  return true;
}

std::optional<TdxRtfLoadedPicture> dxRtfLoadPicture(const TdxPictureDestinationInfo& info) {
  using S = TdxPictureSourceType;
  TdxRtfLoadedPicture picture;
  OfficeImage& image = picture.Image;
  // Metafiles return from inside the switch without being decoded; the other kinds must pass
  // dxRtfDecodeRaster at the end.
  switch (info.FPictureSourceType) {
    case S::Emf:
    case S::Wmf: {
      image.Bytes = info.FPictureStream;
      image.RawFormat = info.FPictureSourceType == S::Emf ? OfficeImageFormat::Emf : OfficeImageFormat::Wmf;
      // RawFormat is passed by reference and may change: WMF bytes under "emfblip" end up marked
      // as Wmf.
      picture.SizeInHundredthsOfMillimeter = MetafileSize(image.Bytes, image.RawFormat);
      // Sizes the group states replace those of the header.
      if (info.FPictureWidth > 0) picture.SizeInHundredthsOfMillimeter.Width = info.FPictureWidth;
      if (info.FPictureHeight > 0) picture.SizeInHundredthsOfMillimeter.Height = info.FPictureHeight;
      image.MetafileSizeInHundredthsOfMillimeter = picture.SizeInHundredthsOfMillimeter;
      return picture;
    }
    case S::WindowsDib:
    case S::WindowsBmp: {
      auto file = info.FPictureSourceType == S::WindowsDib ? WrapDib(info.FPictureStream) : WrapBitmap(info);
      if (!file) return std::nullopt;
      image.Bytes = std::move(*file);
      image.RawFormat = OfficeImageFormat::Bmp;
      break;
    }
    case S::Png: image.RawFormat = OfficeImageFormat::Png; image.Bytes = info.FPictureStream; break;
    case S::Jpeg: image.RawFormat = OfficeImageFormat::Jpeg; image.Bytes = info.FPictureStream; break;
    // Reached by Mac and PmmMetafile: the bytes go on unchanged, and the raster reader decides
    // whether they are usable.
    default: image.Bytes = info.FPictureStream; break;
  }
  if (!dxRtfDecodeRaster(image)) return std::nullopt;
  return picture;
}

TdxPictureDestination::TdxPictureDestination(TdxRtfImporter& importer, std::shared_ptr<TdxPictureDestinationInfo> info)
    : TdxHexContentDestination(importer), FInfo(info ? std::move(info) : std::make_shared<TdxPictureDestinationInfo>()) {}

// The clone shares the info, so bytes and keywords from nested groups reach the same picture.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxPictureDestination::CreateClone() {
  return std::make_shared<TdxPictureDestination>(Importer(), FInfo);
}

// Closing a group decodes nothing; that waits until GetImageInfo is called.
void TdxPictureDestination::BeforePopRtfState() {}

const TdxKeywordTranslatorTable* TdxPictureDestination::GetKeywordHT() const { return &PictureKeywordTable(); }

std::optional<TdxRtfImageInfo> TdxPictureDestination::GetImageInfo() {
  TdxPictureDestinationInfo& info = *FInfo;
  if (info.FPictureStream.empty()) return std::nullopt;
  std::optional<TdxRtfLoadedPicture> picture = dxRtfLoadPicture(info);
  // Frees the source bytes on success and failure alike, so a later call finds an empty stream and
  // returns nothing.
  info.FPictureStream = {};
  if (!picture) return std::nullopt;
  DocumentModel& model = Importer().DocumentModel();
  const OfficeImage& image = picture->Image;
  TdxRtfImageInfo result;
  int64_t width = info.FPictureWidth, height = info.FPictureHeight;
  int32_t goalWidth = info.FDesiredPictureWidth, goalHeight = info.FDesiredPictureHeight;
  // Zero or negative scales count as 100 percent.
  int32_t scaleX = info.FScaleX > 0 ? info.FScaleX : 100, scaleY = info.FScaleY > 0 ? info.FScaleY : 100;
  const bool metafile = image.RawFormat == OfficeImageFormat::Emf || image.RawFormat == OfficeImageFormat::Wmf;
  if (metafile) {
    // Sizes in hundredths of a millimetre; the header fills what the group does not state.
    if (width <= 0) width = picture->SizeInHundredthsOfMillimeter.Width;
    if (height <= 0) height = picture->SizeInHundredthsOfMillimeter.Height;
    // 2540 hundredths of a millimetre are 1440 twips, one inch. A width of 2540 with goal 720 and
    // scale 100 therefore gives ScaleX 50.
    const int64_t twipsWidth = std::llround(double(width) * 1440 / 2540), twipsHeight = std::llround(double(height) * 1440 / 2540);
    if (goalWidth < 1) goalWidth = Clamp32(twipsWidth);
    if (goalHeight < 1) goalHeight = Clamp32(twipsHeight);
    result.ScaleX = Scale(scaleX, goalWidth, twipsWidth);
    result.ScaleY = Scale(scaleY, goalHeight, twipsHeight);
    result.SizeInModelUnits = {std::max(1, UnitConverter::HundredthsOfMillimeterToModelUnitsRound(Clamp32(width))),
                               std::max(1, UnitConverter::HundredthsOfMillimeterToModelUnitsRound(Clamp32(height)))};
  } else {
    // A raster takes its size from its own pixels and density; the group's stated width and height
    // play no part here.
    const Size32 twips = image.SizeInTwips();
    if (goalWidth <= 0) goalWidth = twips.Width;
    if (goalHeight <= 0) goalHeight = twips.Height;
    result.ScaleX = Scale(scaleX, goalWidth, twips.Width);
    result.ScaleY = Scale(scaleY, goalHeight, twips.Height);
    result.SizeInModelUnits = {std::max(1, twips.Width), std::max(1, twips.Height)};
  }
  if (picture->Image.Uri.empty()) picture->Image.Uri = info.FImageUri;
  if (info.FProperties && info.FProperties->HasBoolProperty(u"fPseudoInline"))
    result.PseudoInline = info.FProperties->GetBoolPropertyValue(u"fPseudoInline");
  // Must come after the last use of `image`, which refers to the object moved away here.
  result.ImageIndex = model.Images.AddImage(std::move(picture->Image));
  return result;
}

void dxRtfInsertPicture(TdxRtfImporter& importer, TdxPictureDestination& picture) {
  std::optional<TdxRtfImageInfo> info = picture.GetImageInfo();
  if (!info) {
    importer.ParseCharWithoutDecoding(u' ');
    return;
  }
  dxRtfInsertImage(importer, *info);
}

void dxRtfInsertImage(TdxRtfImporter& importer, const TdxRtfImageInfo& info) {
  DocumentModel& model = importer.DocumentModel();
  TdxRtfInputPosition& position = importer.Position();
  // The blank keeps a character in the text where the picture would have stood.
  if (!model.DocumentCapabilities.InlinePicturesAllowed) {
    importer.ParseCharWithoutDecoding(u' ');
    return;
  }
  // The flush precedes the insertion so that text still held by the decoder lands before the
  // picture.
  importer.FlushDecoder();
  InlinePicture inline_;
  inline_.ImageIndex = info.ImageIndex;
  inline_.ScaleX = float(info.ScaleX);
  inline_.ScaleY = float(info.ScaleY);
  inline_.OriginalSize = info.SizeInModelUnits;
  inline_.PseudoInline = info.PseudoInline;
  model.InlinePictures.push_back(inline_);
  // The run refers to the picture by its index in InlinePictures, so the entry has to be appended
  // first.
  importer.PieceTable().InsertObjectRun(RunKind::InlinePicture, int32_t(model.InlinePictures.size()) - 1,
                                        position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
}

// Builds the keyword table ahead of its first use in parsing.
void dxRtfBuildPictureTables() { (void)PictureKeywordTable(); }
