// Truevision Targa images (tga, vst, vda, win, icb): 8, 15, 16, 24 and 32
// bits per pixel, colour-mapped, true-colour or grey, raw or run-length
// coded; and the Targa writer, the only picture class that saves.
#pragma once

#include "formats/picture/PictureGraphic.h"

namespace ktv::picture {

class TTargaGraphic : public TPictureClassGraphic {
 public:
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }

  bool CanLoad(const uint8_t* memory, int64_t size) const override;
  using TPictureClassGraphic::ReadImageProperties;
  bool ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;
  void LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;

  // Run-length coded rows, stored top first. 1- and 4-bit bitmaps become
  // 8-bit first; an empty bitmap writes nothing.
  void SaveToStream(TStream& stream) override { SaveToStream(stream, true); }
  void SaveToStream(TStream& stream, bool compressed);
};

}  // namespace ktv::picture
