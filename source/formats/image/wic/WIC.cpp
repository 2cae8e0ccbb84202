/*
 * Answers the calls of the imaging bridge with fixed failure values and leaves streams, bitmaps
 * and parameters untouched.
 */
#include "formats/image/wic/WIC.h"

#include "formats/image/metadata/ProgressRec.h"

bool IEWICAvailable() { return false; }

bool IEWICRead(TStream&, int32_t, TIEBitmap&, TIOParams&, TProgressRec& progress, bool) {
  progress.Abort();
  return false;
}

// This overload has no progress record, so false is the only sign of failure.
bool IEWICRead(const std::string&, int32_t, TIEBitmap&, TIOParams&) { return false; }

void IEWICWrite(TStream&, int32_t, TIEBitmap&, TProgressRec& progress, TIOParams&) { progress.Abort(); }

int32_t IEWICFrameCount(TStream&, int32_t) { return 0; }

int32_t IEWICFrameCount(const std::string&, int32_t) { return 0; }

bool IETryWIC(TStream&, int32_t) { return false; }

bool IEWICFormatSupported(int32_t, bool) { return false; }

// A negative count can't be mistaken for an empty list of codecs.
int32_t IEWICEnumerateCodecs(int32_t, const TIEWICEnumerateCodecsCallBack&) { return -1; }
