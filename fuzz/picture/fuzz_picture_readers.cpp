// The picture-class readers on any bytes: the content tests of the format
// list, then each reader's properties and load.
#include <cstdint>
#include <exception>

#include <QImage>

#include "formats/common/Stream.h"
#include "formats/picture/FileFormatList.h"
#include "formats/picture/ColorManager.h"
#include "formats/picture/CUTGraphic.h"
#include "formats/picture/Decoders.h"
#include "formats/picture/GIFGraphic.h"
#include "formats/picture/PCDGraphic.h"
#include "formats/picture/PCXGraphic.h"
#include "formats/picture/PNGGraphic.h"
#include "formats/picture/PPMGraphic.h"
#include "formats/picture/PSDGraphic.h"
#include "formats/picture/PSPGraphic.h"
#include "formats/picture/RLAGraphic.h"
#include "formats/picture/SGIGraphic.h"
#include "formats/picture/TIFFGraphic.h"
#include "formats/picture/TargaGraphic.h"

namespace {

// A reader's content test, header read and load; its failures are the
// clear errors a damaged file gives.
template <class Reader>
void Exercise(const uint8_t* data, int64_t length) {
  Reader reader;
  reader.CanLoad(data, length);
  try {
    reader.ReadImageProperties(data, length, 0);
    reader.LoadFromMemory(data, length, 0);
    if (int64_t(reader.Width()) * reader.Height() <= (int64_t(1) << 26)) reader.toQImage();
  } catch (const ktv::picture::EInvalidGraphic&) {
  } catch (const ktv::picture::EColorConversionError&) {
  } catch (const ktv::picture::EGraphicCompression&) {
  }
}

}  // namespace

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
  Exercise<TPNGGraphic>(data, length);
  Exercise<TGIFGraphic>(data, length);
  Exercise<TTargaGraphic>(data, length);
  Exercise<TPSDGraphic>(data, length);
  Exercise<TPCXGraphic>(data, length);
  Exercise<TPPMGraphic>(data, length);
  Exercise<TSGIGraphic>(data, length);
  Exercise<TPSPGraphic>(data, length);
  Exercise<TPCDGraphic>(data, length);
  Exercise<TCUTGraphic>(data, length);
  Exercise<TAutodeskGraphic>(data, length);
  Exercise<TGEDGraphic>(data, length);
  Exercise<TRLAGraphic>(data, length);
  return 0;
}
