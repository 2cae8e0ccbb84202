// What the JPEG 2000 reader and writer share: OpenJPEG objects that free
// themselves, streams over the engine's buffered streams, the error text of
// the running call, and the YCbCr tables.
#pragma once

#include <openjpeg.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/image/streams/BufferedStream.h"

namespace j2k {

struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecDeleter>;
using Stream = std::unique_ptr<opj_stream_t, StreamDeleter>;
using Image = std::unique_ptr<opj_image_t, ImageDeleter>;

// The stream and the position its byte 0 stands at.
struct StreamPlace {
  TStream* stream = nullptr;
  int64_t base = 0;
  int64_t size = 0;  // bytes from base to the end (reading)
};

// OpenJPEG streams over a buffered stream; place must outlive them.
Stream MakeReadStream(StreamPlace& place);
Stream MakeWriteStream(StreamPlace& place, TIEBufferedWriteStream& output);

// Routes the codec's errors into the running call's error text.
void CatchMessages(opj_codec_t* codec);
void SetError(const std::string& message);
void ClearError();
// The library's message when it gave one, else the fallback.
std::string ErrorOr(const std::string& fallback);

inline uint32_t CeilDiv(uint32_t a, uint32_t b) { return b == 0 ? a : uint32_t((uint64_t(a) + b - 1) / b); }
inline uint32_t CeilDivPow2(uint32_t a, uint32_t r) { return uint32_t((uint64_t(a) + (uint64_t(1) << r) - 1) >> r); }

// YCbCr to RGB of 8-bit samples (Kr 0.299, Kg 0.587, Kb 0.114), built once.
struct YCbCrTables {
  std::array<int32_t, 256> CrToR, CbToB, CrToG, CbToG;
};
const YCbCrTables& YCbCr();

}  // namespace j2k
