// Pictures: a "pict" group's kind, sizes and scales, and its bytes as hex
// digits or binary data.  The finished group gives the picture in the
// model's image cache with its size in model units and its scales.
#pragma once

#include "formats/rtf/RtfAuxiliaryDestinations.h"

#include "components/richedit/model/DocumentModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TdxRtfShapeProperties;

enum class TdxPictureSourceType : uint8_t { Emf = 0, Png, Jpeg, Mac, PmmMetafile, Wmf, WindowsDib, WindowsBmp };

struct TdxPictureDestinationInfo {
  std::vector<uint8_t> FPictureStream;
  TdxPictureSourceType FPictureSourceType = TdxPictureSourceType::WindowsBmp;
  int32_t FPictureWidth = -1, FPictureHeight = -1;
  int32_t FDesiredPictureWidth = -1, FDesiredPictureHeight = -1;
  int32_t FBmpBitsPerPixel = 1, FBmpColorPlanes = 1, FBmpBytesInLine = 0;
  int32_t FScaleX = 100, FScaleY = 100;
  int32_t FWmfMapMode = 1;
  std::shared_ptr<TdxRtfShapeProperties> FProperties;  // the "picprop" group's
  std::u16string FImageUri;                            // the "dximageuri" group's
};

// A decoded picture: its image in the cache, size and scales.
struct TdxRtfImageInfo {
  int32_t ImageIndex = -1;
  richedit::Size32 SizeInModelUnits;
  int32_t ScaleX = 0, ScaleY = 0;
  bool PseudoInline = false;
};

class TdxPictureDestination : public TdxHexContentDestination {
 public:
  explicit TdxPictureDestination(TdxRtfImporter& importer,
                                 std::shared_ptr<TdxPictureDestinationInfo> info = nullptr);
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void BeforePopRtfState() override;
  TdxPictureDestinationInfo& Info() { return *FInfo; }
  const std::shared_ptr<TdxPictureDestinationInfo>& SharedInfo() const { return FInfo; }
  // The picture of the finished group; none without bytes or when they do not decode.
  std::optional<TdxRtfImageInfo> GetImageInfo();

 protected:
  void ProcessBinCharCore(uint8_t ch) override { FInfo->FPictureStream.push_back(ch); }
  void ProcessBinBytesCore(const uint8_t* bytes, size_t count) override {
    FInfo->FPictureStream.insert(FInfo->FPictureStream.end(), bytes, bytes + count);
  }
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;

 private:
  std::shared_ptr<TdxPictureDestinationInfo> FInfo;
  std::shared_ptr<TdxCodePageCharacterDecoder> FOldDecoder;
  bool FIsInfoOwner;
};

// The picture as the model keeps it, with the size in hundredths of a
// millimetre that metafiles state in their header; none for bytes the
// reader cannot take.
struct TdxRtfLoadedPicture {
  richedit::OfficeImage Image;
  richedit::Size32 SizeInHundredthsOfMillimeter;
};
std::optional<TdxRtfLoadedPicture> dxRtfLoadPicture(const TdxPictureDestinationInfo& info);
// Pixel size and density of a raster image through the image engine (its header where
// that tells them); false when it cannot read them.
bool dxRtfDecodeRaster(richedit::OfficeImage& image);

// Inserts a finished picture group into the piece table (a blank when it has no picture).
void dxRtfInsertPicture(TdxRtfImporter& importer, TdxPictureDestination& picture);
// Inserts a picture as an inline picture run (a blank where the model takes none).
void dxRtfInsertImage(TdxRtfImporter& importer, const TdxRtfImageInfo& image);

void dxRtfBuildPictureTables();
