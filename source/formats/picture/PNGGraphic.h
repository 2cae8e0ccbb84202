// PNG images: every colour type and depth, interlaced or not, with the
// palette, gamma, background and transparency chunks; every chunk read has
// its CRC checked.
#pragma once

#include "formats/picture/PictureGraphic.h"

namespace ktv::picture {

class TPNGGraphic : public TPictureClassGraphic {
 public:
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }

  bool CanLoad(const uint8_t* memory, int64_t size) const override;
  using TPictureClassGraphic::ReadImageProperties;
  bool ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;
  void LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;
};

}  // namespace ktv::picture
