// The picture writer: one "\pict" group (blip keyword, sizes, scale, the
// address group, hex bytes) inside the wrapper of where the picture stands:
// "\*\shppict" inline, the "pib" shape property in a floating object.
// Formats without a blip keyword of their own go out as PNG.
#pragma once

#include "formats/rtf/RtfBuilder.h"

#include "components/richedit/model/DocumentModel.h"

#include <memory>
#include <optional>
#include <vector>

// What a picture group needs of a picture, inline or floating.
struct TdxRtfPictureSource {
  const richedit::OfficeImage* Image = nullptr;
  richedit::Size32 OriginalSize;  // model units; metafiles
  float ScaleX = 100.0f, ScaleY = 100.0f;
};

// The image's bytes in a format, re-encoded through the image engine when
// its own format differs; empty when that cannot be done.
std::vector<uint8_t> dxRtfImageBytes(const richedit::OfficeImage& image, richedit::OfficeImageFormat format);

class TdxRtfPictureExporter {
 public:
  TdxRtfPictureExporter(TdxRtfBuilder& builder, const TdxRtfPictureSource& source) : FRtfBuilder(builder), FSource(source) {}
  virtual ~TdxRtfPictureExporter() = default;

  // None when the picture cannot be given in that format (or in PNG for a
  // format without a keyword).
  static std::unique_ptr<TdxRtfPictureExporter> CreateRtfPictureExporter(TdxRtfBuilder& builder,
                                                                         const TdxRtfPictureSource& source,
                                                                         richedit::OfficeImageFormat format);
  void Export();

 protected:
  virtual richedit::Size32 PictureSize() const = 0;
  virtual richedit::Size32 GoalSize() const = 0;
  virtual const char* BlipKeyword() const = 0;

  TdxRtfBuilder& FRtfBuilder;
  TdxRtfPictureSource FSource;
  std::vector<uint8_t> FBytes;
};

class TdxRtfPictureExportStrategy {
 public:
  virtual ~TdxRtfPictureExportStrategy() = default;
  // False when nothing could be written (the picture is left out with its wrapper).
  bool Export(TdxRtfBuilder& builder, const TdxRtfPictureSource& source, bool duplicateAsMetafile);

 protected:
  virtual void OpenPicture(TdxRtfBuilder& builder) = 0;
  virtual void ClosePicture(TdxRtfBuilder& builder) = 0;
  virtual void OpenCopy(TdxRtfBuilder& builder) = 0;
  virtual void CloseCopy(TdxRtfBuilder& builder) = 0;
};

class TdxRtfInlinePictureExportStrategy : public TdxRtfPictureExportStrategy {
 protected:
  void OpenPicture(TdxRtfBuilder& builder) override;
  void ClosePicture(TdxRtfBuilder& builder) override { builder.CloseGroup(); }
  void OpenCopy(TdxRtfBuilder& builder) override;
  void CloseCopy(TdxRtfBuilder& builder) override { builder.CloseGroup(); }
};

class TdxRtfFloatingObjectPictureExportStrategy : public TdxRtfPictureExportStrategy {
 protected:
  void OpenPicture(TdxRtfBuilder& builder) override;
  void ClosePicture(TdxRtfBuilder& builder) override;
  void OpenCopy(TdxRtfBuilder& builder) override;
  void CloseCopy(TdxRtfBuilder& builder) override { builder.CloseGroup(); }
};

// The left and top of the rectangle written for an object of a rotation
// that exchanges width and height: centred on the object's centre.
richedit::Point32 dxRtfRotatedShapeOrigin(richedit::Point32 offset, richedit::Size32 size);
