// Pictures and floating shapes among the document objects: the picture
// descriptor (PICF) of an inline picture in "Data", read and written, the
// inline images made from it, and the floating picture and text-box
// objects that turn a shape anchor and the shape's property tables into the
// model's floating-object formatting.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/doc/DocObjects.h"
#include "formats/doc/OfficeArtContent.h"
#include "formats/doc/ShapeAnchors.h"

#include <memory>
#include <string>
#include <vector>

class TdxPictureDescriptor {
 public:
  static constexpr int16_t kHeaderSize = 68;
  static constexpr uint8_t kShapeFormat = 0x64, kNamedShapeFormat = 0x66;
  static constexpr int32_t kMaxGoalSize = 31680;

  // A descriptor without pictures when the offset, header, size or mapping
  // mode names none; errors of the OfficeArt readers pass through.
  static std::unique_ptr<TdxPictureDescriptor> FromStream(ByteReader& data, int64_t offset,
                                                          IdxDocOfficeImageCreator& creator);
  // For writing: the picture of an inline picture run.
  TdxPictureDescriptor(const richedit::InlinePicture& picture, const richedit::OfficeImage& image, int32_t pictureIndex,
                       int32_t shapeIdentifier);
  TdxPictureDescriptor() = default;
  void Write(ByteWriter& data);
  static uint16_t ScaleFactor(double size, double imageSize);

  uint8_t FDataFormat = 0;
  uint16_t FWidth = 0, FHeight = 0, FHorizontalScaleFactor = 0, FVerticalScaleFactor = 0;
  std::u16string FPictureName;
  std::unique_ptr<TdxOfficeArtInlineShapeContainer> FInlineShapeContainer;
  std::vector<TdxDocMetafileHeader> FMetafileHeaders;
  std::vector<richedit::OfficeImage> FImages;
};

class TdxDocImage : public TdxDocObjectBase {
 public:
  TdxDocImage(const TdxDocObjectInfo& info, TdxDocPropertyContainer* container, richedit::OfficeImage image,
              int32_t scaleX, int32_t scaleY)
      : TdxDocObjectBase(info, container), FImage(std::move(image)), FScaleX(scaleX), FScaleY(scaleY) {}
  TdxDocObjectType DocObjectType() const override { return TdxDocObjectType::InlineImage; }
  richedit::OfficeImage FImage;
  int32_t FScaleX, FScaleY;  // percent
};

// The inline images of a descriptor, each scaled to its goal size; the
// descriptor's images are moved into them.
std::vector<std::unique_ptr<TdxDocImage>> CreateDocImages(const TdxDocObjectInfo& info, TdxPictureDescriptor& descriptor,
                                                          TdxDocPropertyContainer* container);

class TdxDocFloatingObjectBase : public TdxDocObjectBase {
 public:
  using TdxDocObjectBase::TdxDocObjectBase;
  virtual bool UseDefaultLine() const = 0;
  void ApplyFileShapeAddress(const TdxFileShapeAddress& address);
  virtual void SetOfficeArtProperties(const TdxOfficeArtProperties& properties);
  void SetOfficeArtTertiaryProperties(const TdxOfficeArtTertiaryProperties& properties);
  void ApplyShapeProperties(richedit::Shape& shape) const;
  void SetFormatting(const richedit::FloatingObjectProperties& formatting) { FFormatting = formatting; }

  richedit::FloatingObjectProperties FFormatting;
  int32_t FRotation = 0, FLineWidth = 0;
  richedit::Color FFillColor = 0, FLineColor = 0;
  std::u16string FName;
};

class TdxDocPictureFloatingObject : public TdxDocFloatingObjectBase {
 public:
  TdxDocPictureFloatingObject(const TdxDocObjectInfo& info, richedit::OfficeImage image, TdxDocPropertyContainer* container)
      : TdxDocFloatingObjectBase(info, container), FImage(std::move(image)) {}
  TdxDocObjectType DocObjectType() const override { return TdxDocObjectType::PictureFloatingObject; }
  bool UseDefaultLine() const override { return false; }
  richedit::OfficeImage FImage;
};

class TdxDocTextBoxFloatingObject : public TdxDocFloatingObjectBase {
 public:
  TdxDocTextBoxFloatingObject(const TdxDocObjectInfo& info, int32_t shapeId, TdxDocPropertyContainer* container)
      : TdxDocFloatingObjectBase(info, container), FShapeId(shapeId) {}
  TdxDocObjectType DocObjectType() const override { return TdxDocObjectType::TextBoxFloatingObject; }
  bool UseDefaultLine() const override { return true; }
  void SetOfficeArtProperties(const TdxOfficeArtProperties& properties) override;
  void ApplyTextBoxProperties(richedit::TextBoxProperties& properties) const;

  int32_t FShapeId;
  bool FUseTextTop = false, FUseTextBottom = false, FUseTextRight = false, FUseTextLeft = false;
  bool FUseFitShapeToText = false, FFitShapeToText = false;
  int32_t FTextTop = 0, FTextBottom = 0, FTextLeft = 0, FTextRight = 0;
};
