// Small 8-bit palette images: Dr. Halo CUT (cut, its palette in the ".pal"
// file beside it), Autodesk animator cells and pictures (cel, pic) and GED
// pictures (ged, a device-independent bitmap behind a short header).
#pragma once

#include <string>

#include "formats/picture/ReaderDeclaration.h"

namespace ktv::picture {

class TCUTGraphic : public TPictureClassGraphic {
 public:
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }
  // Never: CUT files have no signature and are found by extension.
  bool CanLoad(const uint8_t* memory, int64_t size) const override;
  // Remembers the palette file beside the image, then loads.
  void LoadFromFileByIndex(const std::string& fileName, uint32_t imageIndex) override;
  using TPictureClassGraphic::ReadImageProperties;
  bool ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;
  void LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;

  const std::string& PaletteFile() const { return FPaletteFile; }

 private:
  std::string FPaletteFile;
};

KTV_DECLARE_PICTURE_READER(TAutodeskGraphic);
KTV_DECLARE_PICTURE_READER(TGEDGraphic);

// The palette of a Dr. Halo ".pal" file (at most 256 entries); empty when
// the data is no such palette.
std::vector<TPaletteEntry> ReadHaloPalette(const uint8_t* data, int64_t size);

}  // namespace ktv::picture
