/*
 * Lets OpenJPEG read and write through the engine's buffered streams and keeps the error text of
 * the running call. The library's callbacks receive a side struct and add the base position to its
 * offsets, so an image may start anywhere in the stream. OpenJPEG's own message and the reason
 * shown to the caller are kept apart; ClearError empties both at the start of a call, and ErrorOr
 * joins them.
 */
#include "formats/image/jpeg2000/J2KCommon.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "formats/image/jpeg2000/J2K.h"

namespace j2k {
namespace {

// OpenJPEG asks for this much at a time; our buffered stream sits below.
constexpr OPJ_SIZE_T kChunk = 1 << 16;
constexpr int32_t kBufferSize = 8192;

// Both texts are per thread, so parallel reads and writes don't mix their reasons. This one is
// what J2KLastError returns.
thread_local std::string tError;
thread_local std::string tLibraryError;

struct ReadSide {
  StreamPlace* place;
  std::unique_ptr<TIEBufferedReadStream> buffered;
};

OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* side = static_cast<ReadSide*>(user);
  const int64_t got = side->buffered->Read(buffer, int64_t(count));
  // OpenJPEG takes -1 as the end of the data, so a read that got nothing must not answer 0.
  return got > 0 ? OPJ_SIZE_T(got) : OPJ_SIZE_T(-1);
}

OPJ_OFF_T SkipRead(OPJ_OFF_T count, void* user) {
  auto* side = static_cast<ReadSide*>(user);
  TIEBufferedReadStream& s = *side->buffered;
  const int64_t here = s.Position(), end = side->place->base + side->place->size;
  // A skip must stay inside the image's bytes. With base 100, size 50 and the position at 140, a
  // skip of 10 reaches the end and passes, one of 11 gives -1. Comparing with end - here also
  // keeps a huge count from overflowing the sum.
  if (count < 0 ? here + count < side->place->base : count > end - here) return -1;
  s.Seek(count, TSeekOrigin::soCurrent);
  return count;
}

OPJ_BOOL SeekRead(OPJ_OFF_T position, void* user) {
  auto* side = static_cast<ReadSide*>(user);
  if (position < 0 || position > side->place->size) return OPJ_FALSE;
  side->buffered->Seek(side->place->base + position, TSeekOrigin::soBeginning);
  return OPJ_TRUE;
}

void FreeReadSide(void* user) { delete static_cast<ReadSide*>(user); }

struct WriteSide {
  StreamPlace* place;
  // Borrowed: the writer owns and flushes it, so FreeWriteSide leaves it alone.
  TIEBufferedWriteStream* output;
};

OPJ_SIZE_T Write(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* side = static_cast<WriteSide*>(user);
  side->output->Write(buffer, int64_t(count));
  return side->output->WriteFailed() ? OPJ_SIZE_T(-1) : count;
}

// The writer skips only at the end of what it wrote, to reserve a box
// header that it fills in later: reserve zeros.
OPJ_OFF_T SkipWrite(OPJ_OFF_T count, void* user) {
  auto* side = static_cast<WriteSide*>(user);
  if (count < 0) return -1;
  const std::vector<uint8_t> zeros(size_t(count), 0);
  side->output->Write(zeros.data(), count);
  return side->output->WriteFailed() ? -1 : count;
}

OPJ_BOOL SeekWrite(OPJ_OFF_T position, void* user) {
  auto* side = static_cast<WriteSide*>(user);
  if (position < 0) return OPJ_FALSE;
  // OpenJPEG goes back this way to fill in a box header it reserved through SkipWrite.
  side->output->Seek(side->place->base + position, TSeekOrigin::soBeginning);
  return side->output->WriteFailed() ? OPJ_FALSE : OPJ_TRUE;
}

void FreeWriteSide(void* user) { delete static_cast<WriteSide*>(user); }

void OnError(const char* message, void*) {
  if (!tLibraryError.empty()) return;  // the first error says most
  tLibraryError = message ? message : "";
  while (!tLibraryError.empty() && (tLibraryError.back() == '\n' || tLibraryError.back() == ' '))
    tLibraryError.pop_back();
}

void Ignore(const char*, void*) {}

}  // namespace

Stream MakeReadStream(StreamPlace& place) {
  Stream s(opj_stream_create(kChunk, OPJ_TRUE));
  if (!s) return s;
  auto* side = new ReadSide{&place, std::make_unique<TIEBufferedReadStream>(*place.stream, kBufferSize)};
  side->buffered->Seek(place.base, TSeekOrigin::soBeginning);
  // From here the OpenJPEG stream owns side and frees it, with its buffered reader, when it is
  // destroyed.
  opj_stream_set_user_data(s.get(), side, FreeReadSide);
  // The library works out how many bytes are left from this length, so it counts from base and not
  // from the stream's start.
  opj_stream_set_user_data_length(s.get(), OPJ_UINT64(place.size));
  opj_stream_set_read_function(s.get(), Read);
  opj_stream_set_skip_function(s.get(), SkipRead);
  opj_stream_set_seek_function(s.get(), SeekRead);
  return s;
}

Stream MakeWriteStream(StreamPlace& place, TIEBufferedWriteStream& output) {
  Stream s(opj_stream_create(kChunk, OPJ_FALSE));
  if (!s) return s;
  opj_stream_set_user_data(s.get(), new WriteSide{&place, &output}, FreeWriteSide);
  opj_stream_set_write_function(s.get(), Write);
  opj_stream_set_skip_function(s.get(), SkipWrite);
  opj_stream_set_seek_function(s.get(), SeekWrite);
  return s;
}

void CatchMessages(opj_codec_t* codec) {
  opj_set_error_handler(codec, OnError, nullptr);
  opj_set_warning_handler(codec, Ignore, nullptr);
  opj_set_info_handler(codec, Ignore, nullptr);
}

void SetError(const std::string& message) { tError = message; }

void ClearError() {
  tError.clear();
  tLibraryError.clear();
}

std::string ErrorOr(const std::string& fallback) {
  return tLibraryError.empty() ? fallback : fallback + ": " + tLibraryError;
}

const YCbCrTables& YCbCr() {
  static YCbCrTables tables;
  static std::once_flag once;
  // Entry i stands for the chroma value i - 128, so entry 128 is 0. For i = 255, CrToR is 1.402 *
  // 127 = 178 and CrToG is -91; the green tables hold negative factors so that the reader can
  // simply add all four.
  std::call_once(once, [] {
    const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
    const float crToR = 2 - 2 * kr, cbToB = 2 - 2 * kb;
    const float crToG = kr * (2 - 2 * kr) / kg, cbToG = kb * (2 - 2 * kb) / kg;
    for (int i = 0; i < 256; ++i) {
      const float c = float(i - 128);
      tables.CrToR[size_t(i)] = int32_t(std::nearbyint(crToR * c));
      tables.CbToB[size_t(i)] = int32_t(std::nearbyint(cbToB * c));
      tables.CrToG[size_t(i)] = -int32_t(std::nearbyint(crToG * c));
      tables.CbToG[size_t(i)] = -int32_t(std::nearbyint(cbToG * c));
    }
  });
  return tables;
}

}  // namespace j2k

const std::string& J2KLastError() { return j2k::tError; }
