// The codecs of this build, one registration per file type. A codec folder
// offers a function that returns its adapter, for example
//
//   TIECodecAdapter JpegCodecAdapter() {
//     TIECodecAdapter a;
//     a.FileType = ioJPEG;
//     a.Read = [](TStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& pr, bool preview,
//                 std::unique_ptr<TIEMask>&) { ReadJpegStream(s, b, p, pr, preview, ...); };
//     a.Write = [](TStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& pr, const TIEMask*) {
//       WriteJpegStream(s, b, p, pr);
//     };
//     return a;
//   }
//
// and wiring it is one line here plus the codec's library in LIBS of this
// folder's CMakeLists.txt.
#include "formats/image/bmp/BMPAdapter.h"
#include "formats/image/cameraraw/CameraRawAdapter.h"
#include "formats/image/dicom/DicomAdapter.h"
#include "formats/image/document/DocumentAdapters.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/ImagingEngines.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/gif/GIFAdapter.h"
#include "formats/image/ico/ICOAdapter.h"
#include "formats/image/jpeg/JpegCodecAdapter.h"
#include "formats/image/jpeg2000/J2KAdapter.h"
#include "formats/image/pcx/PCXAdapter.h"
#include "formats/image/png/PNGAdapter.h"
#include "formats/image/psd/PSDAdapter.h"
#include "formats/image/pxm/PXMAdapter.h"
#include "formats/image/quantizer/IEQuantizer.h"
#include "formats/image/raw/RawBitmapAdapter.h"
#include "formats/image/tga/TGAAdapter.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffAdapter.h"
#include "formats/image/tiff/TiffHandler.h"
#include "formats/image/wbmp/WBMPAdapter.h"

void IERegisterBuiltinCodecs() {
  IERegisterCodecAdapter(IEJpegCodecAdapter());
  IERegisterCodecAdapter(IEGIFCodecAdapter());
  IERegisterCodecAdapter(IEPNGCodecAdapter());
  IERegisterCodecAdapter(IETIFFCodecAdapter());
  IERegisterCodecAdapter(IEPostScriptCodecAdapter());
  IERegisterCodecAdapter(IEPDFCodecAdapter());
  IERegisterCodecAdapter(IESVGCodecAdapter());
  IERegisterCodecAdapter(IEJP2CodecAdapter());
  IERegisterCodecAdapter(IEJ2KCodecAdapter());
  IERegisterCodecAdapter(IECameraRawCodecAdapter(ActiveCameraRawEngine));
  IEInstallTiffExifHooks();
  // The TIFF editor's pages from other image files; a JPEG stays JPEG.
  IESetImageToTIFF([](TStream& image, TStream& tiff) {
    TRedorIvIO io;
    if (!io.LoadFromStream(image)) return false;
    if (io.Params().FileType() == ioJPEG) io.Params().SetTIFF_Compression(ioTIFF_JPEG);
    return io.SaveToStreamTIFF(tiff);
  });
  IERegisterCodecAdapter(IEBMPCodecAdapter());
  IERegisterCodecAdapter(IEICOCodecAdapter());
  IERegisterCodecAdapter(IECURCodecAdapter());
  IERegisterCodecAdapter(IEPXMCodecAdapter());
  IERegisterCodecAdapter(IEWBMPCodecAdapter());
  IERegisterCodecAdapter(IEBMPRAWCodecAdapter());
  IERegisterCodecAdapter(IEDICOMCodecAdapter());
  IERegisterCodecAdapter(IEPCXCodecAdapter());
  IERegisterCodecAdapter(IEDCXCodecAdapter());
  IERegisterCodecAdapter(IETGACodecAdapter());
  IERegisterCodecAdapter(IEPSDCodecAdapter());
  IEInstallQuantizerConversion();
}
