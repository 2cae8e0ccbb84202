// The codec side of the load and save engine: one adapter per file type
// that calls the format's codec with the arguments the engine fixes for it.
// The engine does everything around the call (bitmap checks, notifications,
// parameter reset, resolution, stream header blocks, pixel-format
// preparation, safe file replacement); the adapter only codes.
//
// A codec reports failure by setting the progress record's abort flag
// (progress.Abort()) or by raising; the engine turns either into a failed
// load or save. A type without an adapter fails as unsupported, and the load
// dispatch goes on to the type the content names.
//
// Wiring a codec: add one line to IERegisterBuiltinCodecs (BuiltinCodecs.cpp)
// and the codec's library to that folder's LIBS.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParams;
struct TProgressRec;

// Reads the image at the stream's position into the bitmap and the
// parameter block. A codec that returns an alpha channel sets alpha to a new
// mask, which the engine copies into the bitmap. The stream ends where the
// image ends (a stream header block's length is applied by the engine), so
// a codec that needs the data length takes stream.Size() - position.
// preview is false on loads.
using TIECodecRead = std::function<void(TStream& stream, TIEBitmap& bitmap, TIOParams& params,
                                        TProgressRec& progress, bool preview, std::unique_ptr<TIEMask>& alpha)>;
// Writes the bitmap at the stream's position. alpha is the bitmap's alpha
// channel as a mask for codecs that take one (null when it has none).
using TIECodecWrite = std::function<void(TStream& stream, TIEBitmap& bitmap, TIOParams& params,
                                         TProgressRec& progress, const TIEMask* alpha)>;
// Adds the bitmap as a page or frame to the multi-page file held in the
// stream (at the parameter block's image index where the format places it);
// the stream is empty for a new file. Returns the codec's integer result.
// GIF: the engine has grown GIF_WinWidth / GIF_WinHeight to hold the frame;
// the adapter sets the logical screen to them and marks the file animated.
// DCX: also the writer of a new file (an empty stream).
using TIECodecInsert = std::function<int32_t(TStream& stream, TIEBitmap& bitmap, TIOParams& params,
                                             TProgressRec& progress)>;
// Removes page index from the multi-page file in the stream; returns the
// pages left.
using TIECodecDeletePage = std::function<int32_t(TStream& stream, int32_t index)>;
// A content test that needs the codec (camera RAW); restores the position.
using TIECodecTry = std::function<bool(TStream& stream)>;

struct TIECodecAdapter {
  int32_t FileType = 0;
  TIECodecRead Read;
  TIECodecWrite Write;
  TIECodecInsert Insert;
  TIECodecDeletePage DeletePage;
  TIECodecTry Try;
};

// Registers (or replaces) the adapter of adapter.FileType.
void IERegisterCodecAdapter(TIECodecAdapter adapter);
void IEUnregisterCodecAdapter(int32_t fileType);
// The adapter of a type, null when its codec is not wired.
const TIECodecAdapter* IECodecAdapterOf(int32_t fileType);

// The codecs linked into this build; run once before the first lookup.
void IERegisterBuiltinCodecs();

// The icon sizes and bit depths an icon writer produces: the leading
// entries of ICO_Sizes / ICO_BitCount with a width above 0 (at most 32), or
// the bitmap's own size and depth when there are none.
struct TIEIconEntry {
  int32_t Width = 0, Height = 0, BitCount = 0;
};
std::vector<TIEIconEntry> IEIconWriteEntries(const TIOParams& params, const TIEBitmap& bitmap);
