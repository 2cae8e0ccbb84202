/*
 * Reads and writes the descriptor in front of an inline picture, and turns the shape records of
 * floating objects into model values. On reading, FromStream gathers the images of the blips and
 * CreateDocImages moves them into document objects with percent scales; on writing, the
 * constructor taking an InlinePicture prepares the fields that Write puts out. For floating
 * objects the address and art property methods fill FFormatting and the line and fill fields, a
 * later call replacing what an earlier one set. ApplyShapeProperties and ApplyTextBoxProperties
 * then pass the collected values to the model.
 */
#include "formats/doc/DocPictures.h"

#include <algorithm>
#include <climits>
#include <cmath>

using namespace richedit;

namespace {

constexpr int32_t kMinimumOffset = -1073741824;
// An eighth of an inch, at 914400 EMU to the inch.
constexpr int32_t kDefaultWrapDistance = 114300;  // EMU
// 914400 / 9525 = 96, so this is 1/96 inch, or 0.75 point.
constexpr int32_t kDefaultLineWidth = 9525;       // EMU
constexpr size_t kBordersSize = 16;

// The fraction of an EMU is dropped before the conversion.
int32_t EmuToModel(double emu) { return UnitConverter::EmuToModelUnits(int64_t(emu)); }

// Percent of the image's own size that the goal size and scale make; 100
// for an image without a size.
int32_t PercentScale(int32_t goal, int32_t factor, int32_t imageSize) {
  if (imageSize <= 0) return 100;
  // The factor counts tenths of a percent, hence the 10: a goal of 1440 at factor 1000 for an
  // image of 2880 gives 1440000 / 28800 = 50. The clamp keeps the scale at 1 or more and the cast
  // within range.
  const double scale = std::nearbyint(double(goal) * factor / (double(imageSize) * 10.0));
  return int32_t(std::clamp(scale, 1.0, double(INT32_MAX)));
}

// Codes 1 to 5 are cast directly, so the enum's values have to match the file's codes; 0 and
// anything above 5 mean no alignment.
ShapeHorizontalAlignment HorizontalAlignmentOf(uint8_t code) {
  return code >= 1 && code <= 5 ? ShapeHorizontalAlignment(code) : ShapeHorizontalAlignment::None;
}
ShapeVerticalAlignment VerticalAlignmentOf(uint8_t code) {
  return code >= 1 && code <= 5 ? ShapeVerticalAlignment(code) : ShapeVerticalAlignment::None;
}
// The code is the index into the table; one above 3 falls back to Column, as VerticalType falls
// back to Paragraph.
ShapeHorizontalPositionType HorizontalType(uint8_t code) {
  static const ShapeHorizontalPositionType types[] = {ShapeHorizontalPositionType::Margin, ShapeHorizontalPositionType::Page,
                                                      ShapeHorizontalPositionType::Column,
                                                      ShapeHorizontalPositionType::Character};
  return code <= 3 ? types[code] : ShapeHorizontalPositionType::Column;
}
ShapeVerticalPositionType VerticalType(uint8_t code) {
  static const ShapeVerticalPositionType types[] = {ShapeVerticalPositionType::Margin, ShapeVerticalPositionType::Page,
                                                    ShapeVerticalPositionType::Paragraph, ShapeVerticalPositionType::Line};
  return code <= 3 ? types[code] : ShapeVerticalPositionType::Paragraph;
}

}  // namespace

// --- Picture descriptor ---------------------------------------------------------------------

std::unique_ptr<TdxPictureDescriptor> TdxPictureDescriptor::FromStream(ByteReader& data, int64_t offset,
                                                                       IdxDocOfficeImageCreator& creator) {
  // Each early return below hands back this descriptor without images, not null, so a caller can
  // loop over FImages without a check.
  auto d = std::make_unique<TdxPictureDescriptor>();
  if (offset < 0 || uint64_t(offset) >= data.Size()) return d;
  data.Seek(size_t(offset));
  if (!data.Has(size_t(kHeaderSize))) return d;
  const int64_t lcb = data.I32LE();
  if (data.I16LE() != kHeaderSize) return d;
  // Only the low byte of the 16-bit field is kept.
  d->FDataFormat = uint8_t(data.U16LE());
  data.Skip(20);
  d->FWidth = data.U16LE();
  d->FHeight = data.U16LE();
  d->FHorizontalScaleFactor = data.U16LE();
  d->FVerticalScaleFactor = data.U16LE();
  // Only a picture lacking both sizes stops here; a single zero goes on.
  if (d->FWidth == 0 && d->FHeight == 0) return d;
  // The fields so far take 4 + 2 + 2 + 20 + 8 = 36 bytes; these 32 bring the reader to byte 68,
  // where the name or the shape data starts.
  data.Skip(10 + kBordersSize + 6);
  // The stored length counts the header too, so it is taken off to get the bytes left for name and
  // shape.
  int64_t remaining = lcb - kHeaderSize;
  if (d->FDataFormat == kNamedShapeFormat) {
    const uint8_t n = data.U8();
    // The name is a length byte followed by that many characters, and a byte outside ASCII becomes
    // a question mark. A name of 5 characters therefore takes 6 bytes off the remainder.
    for (uint8_t c : data.View(n)) d->FPictureName.push_back(c < 0x80 ? char16_t(c) : u'?');
    remaining -= n + 1;
  }
  // A descriptor shorter than its header and name holds no picture.
  if (remaining <= 0) return d;
  if (d->FDataFormat != kShapeFormat && d->FDataFormat != kNamedShapeFormat) return d;
  d->FInlineShapeContainer = TdxOfficeArtInlineShapeContainer::FromStream(data, size_t(remaining), creator);
  for (const auto& blip : d->FInlineShapeContainer->Blips) {
    // A blip without an image is passed over together with its metafile header. Since not every
    // image has such a header, an index into FMetafileHeaders need not match the one into FImages.
    if (!blip->Image) continue;
    d->FImages.push_back(*blip->Image);
    if (blip->MetafileHeader) d->FMetafileHeaders.push_back(*blip->MetafileHeader);
  }
  return d;
}

// The result is in thousandths, cut and not rounded: 720 against 1440 gives 500. An image without
// a size gives 0, and the upper end is 32767.
uint16_t TdxPictureDescriptor::ScaleFactor(double size, double imageSize) {
  if (imageSize <= 0) return 0;
  return uint16_t(std::clamp(std::trunc(size / imageSize * 1000.0), 0.0, 32767.0));
}

TdxPictureDescriptor::TdxPictureDescriptor(const InlinePicture& picture, const OfficeImage& image, int32_t pictureIndex,
                                           int32_t shapeIdentifier)
    : FDataFormat(kShapeFormat), FInlineShapeContainer(std::make_unique<TdxOfficeArtInlineShapeContainer>()) {
  // ScaleX and ScaleY are percentages, so 50 halves the original size.
  const double cx = double(picture.OriginalSize.Width) * picture.ScaleX / 100.0;
  const double cy = double(picture.OriginalSize.Height) * picture.ScaleY / 100.0;
  const Size32 twips = image.SizeInTwips();
  FHorizontalScaleFactor = ScaleFactor(cx, twips.Width);
  FVerticalScaleFactor = ScaleFactor(cy, twips.Height);
  TdxOfficeArtShapeContainer& shape = *FInlineShapeContainer->ShapeContainer;
  shape.ShapeRecord->ShapeIdentifier = shapeIdentifier;
  shape.ArtProperties->BlipIndex = pictureIndex;
  shape.ArtProperties->ZOrder = pictureIndex;
  shape.ArtProperties->CreateProperties();
  FInlineShapeContainer->Blips.push_back(std::make_unique<TdxFileBlipStoreEntry>(image, false));
  // CalculateImageSize: a goal size above the format's limit moves into the scale.
  auto fit = [](int32_t size, float scale, uint16_t& goal, uint16_t& factor) {
    // With a size of twice the limit and a scale of 100 the goal becomes the limit and the factor
    // 100 * 2 * 10 = 2000. Within the limit the factor computed above stays, which is why fit has
    // to run after ScaleFactor.
    if (size > kMaxGoalSize) {
      goal = uint16_t(kMaxGoalSize);
      factor = uint16_t(std::clamp(std::trunc(double(scale) * (double(size) / kMaxGoalSize) * 10.0), 0.0, 65535.0));
    } else {
      goal = uint16_t(size);
    }
  };
  fit(twips.Width, picture.ScaleX, FWidth, FHorizontalScaleFactor);
  fit(twips.Height, picture.ScaleY, FHeight, FVerticalScaleFactor);
}

void TdxPictureDescriptor::Write(ByteWriter& data) {
  const size_t start = data.Size();
  // Holds the place of the total length, which is known only after the shape is written. The
  // fields that follow have to keep the order and sizes FromStream reads.
  data.Fill(0, 4);
  data.U16LE(uint16_t(kHeaderSize));
  data.U16LE(kShapeFormat);
  data.Fill(0, 20);
  for (uint16_t v : {FWidth, FHeight, FHorizontalScaleFactor, FVerticalScaleFactor}) data.U16LE(v);
  data.Fill(0, 10);
  data.Fill(0xFF, kBordersSize);  // four nil BRC80
  data.Fill(0, 6);
  if (FInlineShapeContainer) FInlineShapeContainer->Write(data);
  // The length runs from its own first byte, which matches the subtraction of the header size in
  // FromStream.
  data.PatchU32LE(start, uint32_t(data.Size() - start));
}

std::vector<std::unique_ptr<TdxDocImage>> CreateDocImages(const TdxDocObjectInfo& info, TdxPictureDescriptor& d,
                                                          TdxDocPropertyContainer* container) {
  std::vector<std::unique_ptr<TdxDocImage>> images;
  // The images are moved out of the descriptor, so it can serve only one such call. All of them
  // share its goal size and factors, but each percentage is measured against the image's own size.
  for (OfficeImage& image : d.FImages) {
    const Size32 twips = image.SizeInTwips();
    images.push_back(std::make_unique<TdxDocImage>(info, container, std::move(image),
                                                   PercentScale(d.FWidth, d.FHorizontalScaleFactor, twips.Width),
                                                   PercentScale(d.FHeight, d.FVerticalScaleFactor, twips.Height)));
  }
  return images;
}

// --- Floating objects -------------------------------------------------------------------------

void TdxDocFloatingObjectBase::ApplyFileShapeAddress(const TdxFileShapeAddress& a) {
  FFormatting.SetLocked(a.Locked);
  int32_t left = UnitConverter::TwipsToModelUnits(a.Left), top = UnitConverter::TwipsToModelUnits(a.Top);
  // The subtraction is done in 64 bits and before left and top are corrected, so a reset offset
  // does not change the size.
  const int32_t width = int32_t(int64_t(UnitConverter::TwipsToModelUnits(a.Right)) - left);
  const int32_t height = int32_t(int64_t(UnitConverter::TwipsToModelUnits(a.Bottom)) - top);
  // An offset below the minimum goes to 0, not to the minimum.
  if (left < kMinimumOffset) left = 0;
  if (top < kMinimumOffset) top = 0;
  FFormatting.SetOffset({left, top});
  FFormatting.SetActualSize({width, height});
  FFormatting.SetHorizontalPositionType(a.HorisontalPositionType);
  FFormatting.SetVerticalPositionType(a.VericalPositionType);
  FFormatting.SetTextWrapSide(a.TextWrapSide);
  // A code beyond the last enum value, Inline, becomes None instead of being cast.
  FFormatting.SetTextWrapType(a.TextWrapType <= uint8_t(FloatingObjectTextWrapType::Inline)
                                  ? FloatingObjectTextWrapType(a.TextWrapType)
                                  : FloatingObjectTextWrapType::None);
  if (a.UseIsBehindDoc) FFormatting.SetIsBehindDoc(a.IsBehindDoc);
}

void TdxDocFloatingObjectBase::SetOfficeArtProperties(const TdxOfficeArtProperties& p) {
  FName = p.Name;
  // Zero counts as not given here, as it does for the rotation, line width and line colour below,
  // and leaves the present value alone.
  if (p.ZOrder != 0) FFormatting.SetZOrder(p.ZOrder);
  if (p.UseIsBehindDoc) FFormatting.SetIsBehindDoc(p.IsBehindDoc);
  if (const int32_t rotation = UnitConverter::DegreeToModelUnits(float(int32_t(p.Rotation))); rotation != 0)
    FRotation = rotation;
  // The default line applies when the shape turns its line on, or when it says nothing and this
  // kind of object has one by default. It has to come before the explicit width and colour, which
  // replace it.
  if ((UseDefaultLine() && !p.UseLine) || (p.UseLine && p.Line)) {
    FLineWidth = EmuToModel(kDefaultLineWidth);
    FLineColor = 0xFF000000u;
  }
  // Opaque white stands in until a fill colour is found below; a fill switched off gives 0, and
  // that colour is then ignored.
  if (p.UseFilled) FFillColor = p.Filled ? 0xFFFFFFFFu : 0;
  if (const int32_t width = EmuToModel(p.LineWidth); width != 0) FLineWidth = width;
  // Left and right fall back to the default distance, top and bottom to none.
  FFormatting.SetLeftDistance(EmuToModel(p.UseWrapLeftDistance ? p.WrapLeftDistance : kDefaultWrapDistance));
  FFormatting.SetRightDistance(EmuToModel(p.UseWrapRightDistance ? p.WrapRightDistance : kDefaultWrapDistance));
  FFormatting.SetTopDistance(EmuToModel(p.UseWrapTopDistance ? p.WrapTopDistance : 0));
  FFormatting.SetBottomDistance(EmuToModel(p.UseWrapBottomDistance ? p.WrapBottomDistance : 0));
  if (p.LineColor != 0) FLineColor = p.LineColor;
  if (p.FillColor != 0 && p.UseFilled && p.Filled) FFillColor = p.FillColor;
}

void TdxDocFloatingObjectBase::SetOfficeArtTertiaryProperties(const TdxOfficeArtTertiaryProperties& t) {
  // Tenths of a percent to the model's units; a value no file should hold
  // stops at the ends of the range instead of overflowing.
  const auto percent = [](int32_t tenths) {
    // 505 tenths, that is 50.5 percent, becomes 50500; the product is formed in 64 bits so the
    // clamp sees the true value.
    return int32_t(std::clamp<int64_t>(int64_t(tenths) * 100, INT32_MIN, INT32_MAX));
  };
  if (t.UseRelativeWidth) FFormatting.SetRelativeWidthFrom(t.SizeRelH), FFormatting.SetRelativeWidth(percent(t.PctHoriz));
  if (t.UseRelativeHeight) FFormatting.SetRelativeHeightFrom(t.SizeRelV), FFormatting.SetRelativeHeight(percent(t.PctVert));
  int32_t x = 0, y = 0;
  if (t.PctHorizPosValid() || t.PctVertPosValid()) {
    // Each axis is checked by itself, so an invalid one gives 0 without spoiling the other.
    x = t.PctHorizPosValid() ? percent(t.PctHorizPos) : 0;
    y = t.PctVertPosValid() ? percent(t.PctVertPos) : 0;
  }
  // The percent offset is stored only along with an alignment and position type, and these replace
  // the type ApplyFileShapeAddress set if that ran earlier.
  if (t.UsePosH) {
    FFormatting.SetHorizontalPositionAlignment(HorizontalAlignmentOf(t.PosH));
    FFormatting.SetHorizontalPositionType(HorizontalType(t.PosRelH));
    FFormatting.SetPercentOffsetX(x);
  }
  if (t.UsePosV) {
    FFormatting.SetVerticalPositionAlignment(VerticalAlignmentOf(t.PosV));
    FFormatting.SetVerticalPositionType(VerticalType(t.PosRelV));
    FFormatting.SetPercentOffsetY(y);
  }
  // A shape that says nothing about it is laid out in the table cell.
  FFormatting.SetLayoutInTableCell(t.UseLayoutInCell ? t.LayoutInCell : true);
}

void TdxDocFloatingObjectBase::ApplyShapeProperties(Shape& shape) const {
  // A setter is called only where the shape's value differs from the collected one.
  if (shape.Rotation != FRotation) shape.SetRotation(FRotation);
  if (shape.OutlineWidth != FLineWidth) shape.SetOutlineWidth(FLineWidth);
  if (shape.OutlineColor != FLineColor) shape.SetOutlineColor(FLineColor);
  if (shape.FillColor != FFillColor) shape.SetFillColor(FFillColor);
}

void TdxDocTextBoxFloatingObject::SetOfficeArtProperties(const TdxOfficeArtProperties& p) {
  TdxDocFloatingObjectBase::SetOfficeArtProperties(p);
  // Each value has its own flag, so a margin given as 0 can be told from one not given.
  if (p.UseTextTop) FUseTextTop = true, FTextTop = EmuToModel(p.TextTop);
  if (p.UseTextBottom) FUseTextBottom = true, FTextBottom = EmuToModel(p.TextBottom);
  if (p.UseTextLeft) FUseTextLeft = true, FTextLeft = EmuToModel(p.TextLeft);
  if (p.UseTextRight) FUseTextRight = true, FTextRight = EmuToModel(p.TextRight);
  if (p.UseFitShapeToText) FUseFitShapeToText = true, FFitShapeToText = p.FitShapeToText;
}

void TdxDocTextBoxFloatingObject::ApplyTextBoxProperties(TextBoxProperties& properties) const {
  // Margins and the fit setting that the file left out keep what the properties already hold.
  if (FUseTextTop) properties.SetTopMargin(FTextTop);
  if (FUseTextBottom) properties.SetBottomMargin(FTextBottom);
  if (FUseTextLeft) properties.SetLeftMargin(FTextLeft);
  if (FUseTextRight) properties.SetRightMargin(FTextRight);
  if (FUseFitShapeToText) properties.SetResizeShapeToFitText(FFitShapeToText);
}
