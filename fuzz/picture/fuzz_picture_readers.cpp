// The picture-class readers on any bytes: the content tests of the format
// list, then each reader's properties and load.
#include <cstdint>
#include <exception>

#include <QImage>

#include "formats/common/Stream.h"
#include "formats/picture/FileFormatList.h"
#include "formats/picture/TIFFGraphic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ktv::picture;
  InitializePictureClasses();
  const int64_t length = static_cast<int64_t>(size);
  ReaderFormatList()->GraphicFromContent(data, length);
  TTIFFGraphic tiff;
  TEPSGraphic eps;
  for (TTIFFGraphic* reader : {&tiff, static_cast<TTIFFGraphic*>(&eps)}) {
    reader->CanLoad(data, length);
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    stream.SetPosition(0);
    reader->ReadImageProperties(stream, 0);
    reader->ReadImageProperties(stream, 1);
    try {
      reader->LoadFromMemory(data, length, 0);
      // The display image is a plain copy of the bitmap: made for images up
      // to 64 megapixels, so that a small file declaring a huge picture
      // does not spend the run copying blank rows.
      if (int64_t(reader->Width()) * reader->Height() <= (int64_t(1) << 26)) reader->toQImage();
    } catch (const EInvalidGraphic&) {
    }
  }
  return 0;
}
