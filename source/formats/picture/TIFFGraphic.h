// TIFF images (tif, tiff, fax) and the TIFF preview of a binary EPS file:
// the first image of the file, in strips or tiles, chunky or planar,
// through the picture-class decoders and the colour manager.
#pragma once

#include "formats/picture/PictureGraphic.h"

namespace ktv::picture {

class TTIFFGraphic : public TPictureClassGraphic {
 public:
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }

  bool CanLoad(const uint8_t* memory, int64_t size) const override;
  void LoadFromFileByIndex(const std::string& fileName, uint32_t imageIndex) override;
  void LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;
  // Decodes the first image from the stream's position (the base position).
  void LoadFromStream(TStream& stream) override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  using TPictureClassGraphic::ReadImageProperties;
  void SaveToStream(TStream&) override {}

 protected:
  // The header at bytes[0] and the directory of image imageIndex.
  bool ReadTIFFProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex);
  void DecodeTIFF(const uint8_t* memory, int64_t size);

 private:
  void DecodeOwn(const uint8_t* memory, int64_t size);
  int64_t compressionTag_ = 0;
};

class TEPSGraphic : public TTIFFGraphic {
 public:
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }

  bool CanLoad(const uint8_t* memory, int64_t size) const override;
  void LoadFromFileByIndex(const std::string& fileName, uint32_t imageIndex) override;
  void LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
};

}  // namespace ktv::picture
