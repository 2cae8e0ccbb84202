// The codecs of this build, one registration per file type. A codec folder
// offers a function returning its TIECodecAdapter; add its call here and its
// library to LIBS in this folder's CMakeLists.txt.
#include "formats/image/engine/CodecAdapters.h"

void IERegisterBuiltinCodecs() {
}
