// GIF images (87a and 89a): the first image of the file into an 8-bit
// palette bitmap, with the transparent colour of its graphic control
// extension.
#pragma once

#include "formats/picture/PictureGraphic.h"

namespace ktv::picture {

class TBlockCursor;

class TGIFGraphic : public TPictureClassGraphic {
 public:
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }

  bool CanLoad(const uint8_t* memory, int64_t size) const override;
  using TPictureClassGraphic::ReadImageProperties;
  bool ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;
  void LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;

 private:
  // Reads blocks up to an image separator or the trailer and answers it.
  uint8_t SkipExtensions(TBlockCursor& cursor);
  uint8_t transparentIndex_ = 0;
};

}  // namespace ktv::picture
