// The codecs of this build, one registration per file type. A codec folder
// offers a function returning its TIECodecAdapter; add its call here and its
// library to LIBS in this folder's CMakeLists.txt.
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/gif/GIFAdapter.h"
#include "formats/image/png/PNGAdapter.h"
#include "formats/image/quantizer/IEQuantizer.h"

void IERegisterBuiltinCodecs() {
  IERegisterCodecAdapter(IEGIFCodecAdapter());
  IERegisterCodecAdapter(IEPNGCodecAdapter());
  IEInstallQuantizerConversion();
}
