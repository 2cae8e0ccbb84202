// JPEG reading: the decoder into a TIEBitmap and its parameter block, the
// content test, the ICC profile reader, the length measure, and the XMP and
// annotation marker recognisers the reader shares with the writer side.
#pragma once

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/jpeg/JpegEngine.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

#include <cstdint>
#include <memory>
#include <string>

// A JPEG start (FF D8 FF) is looked for at this many positions.
inline constexpr int kJpegStartSearch = 150;
// The namespace identifier that precedes an XMP packet in an APP1 marker.
inline constexpr char kXmpJpegNamespace[] = "http://ns.adobe.com/xap/1.0/";

struct TJpegReadOptions {
  bool InfoOnly = false;
  bool KeepYCbCr = false;
  bool ReadMetadata = true;
  bool InvertCMYK = false;
  bool DropAppliedProfile = true;
  bool ReadICC = true;
  int32_t MaxRows = -1;  // negative: the whole height
  bool NativePixelFormat = false;
};

// Decodes one JPEG image; answers the rows decoded. Failure is reported
// through progress.Aborting. tables: an abbreviated table stream or null.
// With an engine handed in it is reused; with keepEngine it is handed back.
int32_t ReadJpegStream(TStream& stream, TStream* tables, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       const TJpegReadOptions& options, std::unique_ptr<TIEGenericJPEG>& engine, bool keepEngine);
int32_t ReadJpegStream(TStream& stream, TStream* tables, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       const TJpegReadOptions& options);
// As the image load engine calls it: metadata and ICC read, the pixel format
// from params.NativePixelFormat().
int32_t ReadJpegStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Decoders of the support library (12-bit samples, arithmetic coding): the
// library is absent, so both raise EIEJpegException with its message.
int32_t ReadJpeg12Stream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                         bool nativePixelFormat);
int32_t ReadJpeg8ArithStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                             bool nativePixelFormat);

// The absolute position of FF D8 FF: at the current position only (answers
// 0 or -1), or with scan within kJpegStartSearch bytes (-1 when absent). The
// position is restored.
int64_t JpegTryStream(TStream& stream, bool scan);
// Loads the ICC profile carried by the APP2 chunks into the input profile.
// The profile is built only when every chunk 1..n arrived. Position restored.
void IEGetJpegICC(TStream& stream, TIOParams& params);
// Bytes from the position to the end of the EOI marker (or of the stream).
uint32_t IEGetJpegLength(TStream& stream);

// XMP in an APP1 marker: the packet's offset in data, or -1.
int64_t IEFindXMPFromJpegTag(const uint8_t* data, size_t length);
bool IELoadXMPFromJpegTag(const uint8_t* data, size_t length, TIOParams& params);
std::string IESaveXMPToJpegTag(const TIOParams& params);
// The image pack's own annotation block; isVectorObjects for "REDORIVANNOT"
// (the vector component's objects), not for "RIVVIEWANNOT" (a view's layers).
bool BufferContainsRedorIvAnnot(const uint8_t* data, size_t length, bool& isVectorObjects);
