/*
 * Chooses a JPEG engine and implements the native one on top of libjpeg. Each native call goes to
 * a libjpeg struct held in Impl; calls that can fail inside libjpeg run under Guard, which turns
 * its error exit into an EIEJpegException. Stream trouble travels another way: the source and
 * destination callbacks swallow exceptions and set the caller's abort flag. For either direction
 * the order is: create the struct and the error handler, attach the handler, initialise, attach
 * the stream, then set parameters and run.
 */
#include "formats/image/jpeg/JpegEngine.h"

#include "formats/image/jpeg/JpegTransformCore.h"
#include "formats/image/metadata/IEGlobalSettings.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

std::string IELibNotFoundMessage() {
  return "A required library file (rvvision.dll, rvvision32.dll, rvlib.dll or rvlib32.dll) was not found, or is "
         "outdated (Version expected: 7.0.0.0)";
}

// The support library is absent: every request that would reach it fails.
void TIEGenericJPEG::Missing() { throw EIEJpegException(IELibNotFoundMessage()); }
void TIEGenericJPEG::NewDecompressor() { Missing(); }
void TIEGenericJPEG::NewErrorHandler(std::atomic<bool>*) { Missing(); }
void TIEGenericJPEG::AttachSource(TStream&, std::atomic<bool>*) { Missing(); }
// The non-void requests have no return statement and rely on Missing throwing.
int TIEGenericJPEG::ParseHeader(bool) { Missing(); }
void TIEGenericJPEG::KeepMarkers(int, int) { Missing(); }
bool TIEGenericJPEG::BeginDecompress() { Missing(); }
int TIEGenericJPEG::ReadRows(uint8_t**, int) { Missing(); }
bool TIEGenericJPEG::EndDecompress() { Missing(); }
void TIEGenericJPEG::PutOutColorSpace(int) { Missing(); }
void TIEGenericJPEG::PutDecodeDCT(int) { Missing(); }
void TIEGenericJPEG::PutScale(int, int) { Missing(); }
void TIEGenericJPEG::NewCompressor() { Missing(); }
void TIEGenericJPEG::AttachDestination(TStream&, std::atomic<bool>*) { Missing(); }
void TIEGenericJPEG::PutWidth(int) { Missing(); }
void TIEGenericJPEG::PutHeight(int) { Missing(); }
void TIEGenericJPEG::PutComponents(int) { Missing(); }
void TIEGenericJPEG::PutInColorSpace(int) { Missing(); }
void TIEGenericJPEG::PutJpegColorSpace(int) { Missing(); }
void TIEGenericJPEG::PutDensityUnit(int) { Missing(); }
void TIEGenericJPEG::PutDensityX(int) { Missing(); }
void TIEGenericJPEG::PutDensityY(int) { Missing(); }
void TIEGenericJPEG::PutEncodeDCT(int) { Missing(); }
void TIEGenericJPEG::PutOptimizeCoding(bool) { Missing(); }
void TIEGenericJPEG::PutSmoothing(int) { Missing(); }
void TIEGenericJPEG::PutQuality(int, bool) { Missing(); }
void TIEGenericJPEG::PutSampling(int, int, int) { Missing(); }
void TIEGenericJPEG::PutWriteJFIF(bool) { Missing(); }
void TIEGenericJPEG::BeginCompress(bool) { Missing(); }
void TIEGenericJPEG::EmitMarker(int, const uint8_t*, int) { Missing(); }
int TIEGenericJPEG::WriteRows(uint8_t**, int) { Missing(); }
void TIEGenericJPEG::BeginMarkerCopy(int) { Missing(); }
void TIEGenericJPEG::NewTransform(int, bool, int, int, int, int, bool) { Missing(); }
TIEJpegCoefArrays TIEGenericJPEG::ReadCoefficientArrays() { Missing(); }
TIEJpegCoefArrays TIEGenericJPEG::FitTransformTarget(TIEJpegCoefArrays) { Missing(); }
void TIEGenericJPEG::WriteCoefficientArrays(TIEJpegCoefArrays) { Missing(); }
void TIEGenericJPEG::RunMarkerCopy(int) { Missing(); }
void TIEGenericJPEG::RunTransform(TIEJpegCoefArrays) { Missing(); }

// An explicit ActiveJPEG beats JPEGEngine. If the choice is still automatic or legacy, the
// availability of the library decides; any other value is returned unchanged.
int IEJpegActiveEngine() {
  const TIEGlobalSettings& g = IEGlobalSettings();
  TIEImagingEngine e = g.ActiveJPEG != ieenAuto ? g.ActiveJPEG : g.JPEGEngine;
  if (e == ieenAuto || e == ieenLegacy) e = g.IELibAvailable ? ieenDLL : ieenNative;
  return e;
}

// Every engine value except ieenDLL ends in the native engine.
std::unique_ptr<TIEGenericJPEG> IENewJpegEngine() {
  if (IEJpegActiveEngine() == ieenDLL) return std::make_unique<TIELibJPEG>();
  return std::make_unique<TIENativeJPEG>();
}

namespace {

constexpr size_t kStreamBufferSize = 65536;

// libjpeg's error manager with the program's fields. The error exit unwinds
// with longjmp to the engine call that is running (C frames must not be
// crossed by C++ exceptions); that call raises the exception.
struct ErrorRecord {
  // Must stay the first member: libjpeg knows only this part, and the callbacks cast its address
  // back to the whole record.
  jpeg_error_mgr pub;
  int warningCount = 0;
  std::atomic<bool>* abortFlag = nullptr;
  jmp_buf* jump = nullptr;
  std::string message;
};

// Sets the abort flag for every error, then leaves through the jump buffer of the running Guard.
// The number shown is libjpeg's message code plus one, so code 52 reads "(#53)".
void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorRecord*>(cinfo->err);
  if (err->abortFlag) err->abortFlag->store(true);
  const int code = err->pub.msg_code;
  // Returning lets libjpeg carry on after this one error, which it raises when an image is
  // finished with rows missing. The abort flag set above is then the only sign of it.
  if (code == JERR_TOO_LITTLE_DATA) return;
  char text[64];
  if (code == JERR_SOF_UNSUPPORTED)
    std::snprintf(text, sizeof text, "%s (#%d)", "Unsupported JPEG process", code + 1);
  else
    std::snprintf(text, sizeof text, "JPEG Corrupted (#%d)", code + 1);
  // Stored before the jump, since Guard builds its exception from it once this frame is gone.
  err->message = text;
  if (err->jump) std::longjmp(*err->jump, 1);
  // No engine call is running (cannot happen: every libjpeg call is guarded).
  std::abort();
}

void EmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorRecord*>(cinfo->err);
  // libjpeg passes -1 for a warning about damaged data and 0 or more for trace messages, which are
  // ignored.
  if (level == -1) ++err->warningCount;
}

void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }

// libjpeg calls this at the start of an image, so the warning count and last code are per image.
// The abort flag, jump buffer and message text are left alone.
void ResetErrorRecord(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorRecord*>(cinfo->err);
  err->warningCount = 0;
  err->pub.msg_code = 0;
}

struct SourceRecord {
  jpeg_source_mgr pub;
  TStream* stream = nullptr;
  // True from the start of an image until the first refill, which is how an empty stream is told
  // from a truncated one.
  bool startOfFile = false;
  std::atomic<bool>* abortFlag = nullptr;
  std::vector<JOCTET> buffer;
};

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<SourceRecord*>(cinfo->src)->startOfFile = true; }

// Refills the whole buffer and always returns TRUE, so libjpeg never goes into its suspended
// state. Exceptions from the stream stop here, as they must not cross libjpeg's C frames, and
// count as end of data.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<SourceRecord*>(cinfo->src);
  int64_t n = 0;
  try {
    n = src->stream->Read(src->buffer.data(), int64_t(kStreamBufferSize));
  } catch (...) {
    n = 0;
  }
  if (n <= 0) {
    // Nothing at all could be read, so the load is marked as aborted; a stream that ends later
    // only gets the warning.
    if (src->startOfFile && src->abortFlag) src->abortFlag->store(true);
    // The data ends before its end marker: one is made up, with a warning.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer.data();
  src->pub.bytes_in_buffer = size_t(n);
  src->startOfFile = false;
  return TRUE;
}

// Skips by discarding buffers, without seeking. With 1000 bytes left and a skip of 70000, 69000
// remain after the first pass and 3464 after a full 65536-byte refill; the pointer then moves 3464
// into the next one. Past the end of the data each refill supplies the two made-up bytes, so the
// loop still ends.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<SourceRecord*>(cinfo->src);
  if (count <= 0) return;
  while (count > long(src->pub.bytes_in_buffer)) {
    count -= long(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= size_t(count);
}

// Nothing goes back to the stream: bytes read ahead stay in the buffer, so the stream may stand
// beyond the image's end.
void TermSource(j_decompress_ptr) {}

struct DestinationRecord {
  jpeg_destination_mgr pub;
  TStream* stream = nullptr;
  std::atomic<bool>* abortFlag = nullptr;
  std::vector<JOCTET> buffer;
};

// A short write or an exception only sets the abort flag, and libjpeg goes on compressing. Callers
// learn of a failed write from the flag and not from an exception.
void WriteOut(DestinationRecord* dst, size_t count) {
  int64_t n = 0;
  try {
    n = dst->stream->Write(dst->buffer.data(), int64_t(count));
  } catch (...) {
    n = 0;
  }
  if (n < int64_t(count) && dst->abortFlag) dst->abortFlag->store(true);
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestinationRecord*>(cinfo->dest);
  dst->buffer.resize(kStreamBufferSize);
  dst->pub.next_output_byte = dst->buffer.data();
  dst->pub.free_in_buffer = kStreamBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestinationRecord*>(cinfo->dest);
  // libjpeg's contract is to write the full buffer here and ignore free_in_buffer, which need not
  // be accurate at this point.
  WriteOut(dst, kStreamBufferSize);
  dst->pub.next_output_byte = dst->buffer.data();
  dst->pub.free_in_buffer = kStreamBufferSize;
  return TRUE;
}

// Writes the partly filled last buffer: with 65000 bytes free, 536 go out. libjpeg calls it when
// compression is finished, not when the compressor is destroyed, so skipping EndCompress loses
// this tail.
void TermDestination(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestinationRecord*>(cinfo->dest);
  size_t used = kStreamBufferSize - dst->pub.free_in_buffer;
  if (used > 0) WriteOut(dst, used);
  dst->pub.next_output_byte = dst->buffer.data();
  dst->pub.free_in_buffer = kStreamBufferSize;
}

// The codecs' colour codes to libjpeg's: 3-byte RGB rows are the bitmap's
// blue, green, red.
J_COLOR_SPACE ToLib(int cs) {
  switch (cs) {
    case IEJCS_GRAYSCALE: return JCS_GRAYSCALE;
    case IEJCS_RGB: return JCS_EXT_BGR;
    case IEJCS_YCbCr: return JCS_YCbCr;
    case IEJCS_CMYK: return JCS_CMYK;
    case IEJCS_YCCK: return JCS_YCCK;
    default: return JCS_UNKNOWN;
  }
}

// Not an exact inverse of ToLib: three RGB orders fold into one code, so JCS_RGB comes back from
// ToLib as JCS_EXT_BGR.
int FromLib(J_COLOR_SPACE cs) {
  switch (cs) {
    case JCS_GRAYSCALE: return IEJCS_GRAYSCALE;
    case JCS_RGB:
    case JCS_EXT_RGB:
    case JCS_EXT_BGR: return IEJCS_RGB;
    case JCS_YCbCr: return IEJCS_YCbCr;
    case JCS_CMYK: return IEJCS_CMYK;
    case JCS_YCCK: return IEJCS_YCCK;
    default: return IEJCS_UNKNOWN;
  }
}

}  // namespace

// Owns the libjpeg structs and the records they point to through raw pointers, each null until its
// New or Attach call.
struct TIENativeJPEG::Impl {
  jpeg_decompress_struct* d = nullptr;
  jpeg_compress_struct* c = nullptr;
  ErrorRecord* err = nullptr;
  // Points into the decompressor's own marker list and is never freed here.
  jpeg_saved_marker_ptr cursor = nullptr;
  SourceRecord* src = nullptr;
  DestinationRecord* dst = nullptr;
  TIEJpegTransformRecord* transform = nullptr;
  // Allocation and libjpeg set-up are separate steps: these tell whether a struct has passed its
  // jpeg_Create call and so needs a jpeg_destroy.
  bool dCreated = false, cCreated = false;

  // Runs one libjpeg call; a libjpeg error comes back here through longjmp
  // and leaves as EIEJpegException. f must hold no object with a destructor.
  template <typename F>
  auto Guard(F f) -> decltype(f()) {
    // Without an error record there is nowhere to jump to, so no libjpeg call is started.
    if (!err) throw EIEJpegException("JPEG Corrupted (#0)");
    jmp_buf jump;
    // The previous target is put back on both ways out, because this jmp_buf dies with the frame.
    // It also lets guarded calls nest.
    jmp_buf* volatile saved = err->jump;
    err->jump = &jump;
    if (setjmp(jump) != 0) {
      err->jump = saved;
      throw EIEJpegException(err->message);
    }
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      err->jump = saved;
    } else {
      auto result = f();
      err->jump = saved;
      return result;
    }
  }
  // Throws when NewDecompressor has not run; C() does the same for the compressor.
  jpeg_decompress_struct& D() {
    if (!d) throw EIEJpegException("JPEG Corrupted (#0)");
    return *d;
  }
  jpeg_compress_struct& C() {
    if (!c) throw EIEJpegException("JPEG Corrupted (#0)");
    return *c;
  }
};

TIENativeJPEG::TIENativeJPEG() : d_(std::make_unique<Impl>()) {}

// The libjpeg objects are destroyed while the records they point to still exist, and the error
// handler goes last because both structs refer to it. Each step tolerates having been done
// already.
TIENativeJPEG::~TIENativeJPEG() {
  // Whatever the caller left behind.
  ReleaseDecompressor();
  ReleaseCompressor();
  DetachSource();
  DetachDestination();
  DisposeTransform();
  DisposeDecompressor();
  DisposeCompressor();
  DisposeErrorHandler();
}

void TIENativeJPEG::NewDecompressor() {
  if (!d_->d) d_->d = new jpeg_decompress_struct();
}
void TIENativeJPEG::DisposeDecompressor() {
  // jpeg_destroy frees libjpeg's own memory pools; the delete below frees only the struct.
  ReleaseDecompressor();
  delete d_->d;
  d_->d = nullptr;
}

// Can be called again on an existing record, which is then reset for a new abort flag.
void TIENativeJPEG::NewErrorHandler(std::atomic<bool>* abortFlag) {
  if (!d_->err) d_->err = new ErrorRecord();
  ErrorRecord* e = d_->err;
  // This also leaves libjpeg's message table null, so all five callbacks have to be set here, and
  // FormatMessage must not look up any text.
  std::memset(&e->pub, 0, sizeof e->pub);
  e->pub.error_exit = ErrorExit;
  e->pub.emit_message = EmitMessage;
  e->pub.output_message = OutputMessage;
  e->pub.format_message = FormatMessage;
  e->pub.reset_error_mgr = ResetErrorRecord;
  e->warningCount = 0;
  e->abortFlag = abortFlag;
}
void TIENativeJPEG::DisposeErrorHandler() {
  delete d_->err;
  d_->err = nullptr;
}
// Needed before InitDecompressor, which carries this pointer over. Does nothing if either side has
// not been created yet.
void TIENativeJPEG::AttachErrorHandlerD() {
  if (d_->d && d_->err) d_->d->err = &d_->err->pub;
}
// Lets the caller's flag go out of scope before the engine does. The stream records hold their own
// copies of the pointer, which this leaves in place.
void TIENativeJPEG::DetachAbortFlag() {
  if (d_->err) d_->err->abortFlag = nullptr;
}
int TIENativeJPEG::WarningCount() { return d_->err ? d_->err->warningCount : 0; }
int TIENativeJPEG::LastMessageCode() { return d_->err ? d_->err->pub.msg_code : 0; }

// Does nothing on a struct already set up, so a kept decompressor holds on to its tables.
// Otherwise everything but the error pointer is wiped, the source included, so AttachSource has to
// come afterwards.
void TIENativeJPEG::InitDecompressor() {
  jpeg_decompress_struct* d = &d_->D();
  if (d_->dCreated) return;
  jpeg_error_mgr* e = d->err;
  std::memset(d, 0, sizeof *d);
  d->err = e;
  d_->Guard([d] { jpeg_CreateDecompress(d, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct)); });
  // Set only after success: if the creation throws, a later call tries again.
  d_->dCreated = true;
}
void TIENativeJPEG::ReleaseDecompressor() {
  if (d_->d && d_->dCreated) {
    jpeg_destroy_decompress(d_->d);
    d_->dCreated = false;
    // The saved markers lived in the pools just freed.
    d_->cursor = nullptr;
  }
}

void TIENativeJPEG::AttachSource(TStream& stream, std::atomic<bool>* abortFlag) {
  jpeg_decompress_struct& d = d_->D();
  if (!d_->src) {
    d_->src = new SourceRecord();
    d_->src->buffer.resize(kStreamBufferSize);
  }
  SourceRecord* s = d_->src;
  s->pub.init_source = InitSource;
  s->pub.fill_input_buffer = FillInputBuffer;
  s->pub.skip_input_data = SkipInputData;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.term_source = TermSource;
  // An empty buffer makes libjpeg call FillInputBuffer for its very first byte.
  s->pub.bytes_in_buffer = 0;
  s->pub.next_input_byte = nullptr;
  s->stream = &stream;
  s->abortFlag = abortFlag;
  d.src = &s->pub;
  // A kept decompressor may have stopped anywhere in its last image (a row
  // limit, an error): back to the start state, keeping the tables it read.
  if (d_->dCreated) jpeg_abort_decompress(&d);
}
// Clears the struct's pointer before the record is deleted, and only if it still refers to this
// record.
void TIENativeJPEG::DetachSource() {
  if (d_->d && d_->d->src == (d_->src ? &d_->src->pub : nullptr)) d_->d->src = nullptr;
  delete d_->src;
  d_->src = nullptr;
}

// D() is called outside Guard so that its own exception is not thrown while the jump buffer is
// set; the other guarded calls follow this pattern and capture only pointers and plain values.
// Without requireImage, a stream holding only tables returns its own code; with it, that is an
// error.
int TIENativeJPEG::ParseHeader(bool requireImage) {
  jpeg_decompress_struct* d = &d_->D();
  return d_->Guard([d, requireImage] { return jpeg_read_header(d, requireImage ? TRUE : FALSE); });
}
// Has effect only on markers read later, so it belongs before ParseHeader. Longer markers are cut
// at lengthLimit, and SavedMarkerLength then gives the cut length.
void TIENativeJPEG::KeepMarkers(int code, int lengthLimit) {
  jpeg_decompress_struct* d = &d_->D();
  d_->Guard([d, code, lengthLimit] { jpeg_save_markers(d, code, unsigned(lengthLimit)); });
}
bool TIENativeJPEG::BeginDecompress() {
  jpeg_decompress_struct* d = &d_->D();
  return d_->Guard([d] { return jpeg_start_decompress(d) != 0; });
}
// The output sizes and component count are settled by BeginDecompress, after scaling and colour
// conversion are known; FileWidth and FileHeight are valid from ParseHeader on.
int TIENativeJPEG::OutWidth() { return int(d_->D().output_width); }
int TIENativeJPEG::OutHeight() { return int(d_->D().output_height); }
int TIENativeJPEG::OutComponents() { return d_->D().output_components; }
int TIENativeJPEG::OutScanline() { return int(d_->D().output_scanline); }
// May deliver fewer rows than asked for, so callers go by the result or by OutScanline. Each row
// needs room for OutWidth x OutComponents bytes.
int TIENativeJPEG::ReadRows(uint8_t** rows, int maxLines) {
  jpeg_decompress_struct* d = &d_->D();
  return d_->Guard([d, rows, maxLines] { return int(jpeg_read_scanlines(d, rows, JDIMENSION(maxLines))); });
}
// Ending with rows unread raises the error that ErrorExit lets pass, so it sets the abort flag
// without throwing.
bool TIENativeJPEG::EndDecompress() {
  jpeg_decompress_struct* d = &d_->D();
  return d_->Guard([d] { return jpeg_finish_decompress(d) != 0; });
}
// ParseHeader fills in defaults for colour space, DCT method and scale, so these three setters
// take effect only between it and BeginDecompress.
void TIENativeJPEG::PutOutColorSpace(int cs) { d_->D().out_color_space = ToLib(cs); }
int TIENativeJPEG::OutColorSpace() { return FromLib(d_->D().out_color_space); }
int TIENativeJPEG::FileColorSpace() { return FromLib(d_->D().jpeg_color_space); }
// The number is cast as it stands, so callers must use libjpeg's own J_DCT_METHOD values.
void TIENativeJPEG::PutDecodeDCT(int method) { d_->D().dct_method = J_DCT_METHOD(method); }
int TIENativeJPEG::DensityUnit() { return d_->D().density_unit; }
int TIENativeJPEG::DensityX() { return d_->D().X_density; }
int TIENativeJPEG::DensityY() { return d_->D().Y_density; }
bool TIENativeJPEG::IsProgressive() { return d_->D().progressive_mode != 0; }
int TIENativeJPEG::FileWidth() { return int(d_->D().image_width); }
int TIENativeJPEG::FileHeight() { return int(d_->D().image_height); }
// libjpeg rounds the scaled size up: a width of 4001 at 1/8 gives 501.
void TIENativeJPEG::PutScale(int num, int denom) {
  d_->D().scale_num = unsigned(num);
  d_->D().scale_denom = unsigned(denom);
}
// Starts a walk over the markers kept by KeepMarkers: test HasSavedMarker, read, then
// NextSavedMarker. Past the end the getters give 0 or null. The data belong to the decompressor
// and must be copied to outlive it.
void TIENativeJPEG::FirstSavedMarker() { d_->cursor = d_->D().marker_list; }
int TIENativeJPEG::SavedMarkerCode() { return d_->cursor ? d_->cursor->marker & 0xFF : 0; }
const uint8_t* TIENativeJPEG::SavedMarkerData() { return d_->cursor ? d_->cursor->data : nullptr; }
int TIENativeJPEG::SavedMarkerLength() { return d_->cursor ? int(d_->cursor->data_length) : 0; }
void TIENativeJPEG::NextSavedMarker() {
  if (d_->cursor) d_->cursor = d_->cursor->next;
}
bool TIENativeJPEG::HasSavedMarker() { return d_->cursor != nullptr; }

void TIENativeJPEG::NewCompressor() {
  if (!d_->c) d_->c = new jpeg_compress_struct();
}
void TIENativeJPEG::DisposeCompressor() {
  ReleaseCompressor();
  delete d_->c;
  d_->c = nullptr;
}
void TIENativeJPEG::AttachErrorHandlerC() {
  if (d_->c && d_->err) d_->c->err = &d_->err->pub;
}
// As with the decompressor, only the error pointer survives the wipe, so AttachErrorHandlerC comes
// before this call and AttachDestination after it.
void TIENativeJPEG::InitCompressor() {
  jpeg_compress_struct* c = &d_->C();
  if (d_->cCreated) return;
  jpeg_error_mgr* e = c->err;
  std::memset(c, 0, sizeof *c);
  c->err = e;
  d_->Guard([c] { jpeg_CreateCompress(c, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct)); });
  d_->cCreated = true;
}
void TIENativeJPEG::ReleaseCompressor() {
  if (d_->c && d_->cCreated) {
    jpeg_destroy_compress(d_->c);
    d_->cCreated = false;
  }
}
// The output buffer is not set up here but in InitDestination, which libjpeg calls when
// compression starts.
void TIENativeJPEG::AttachDestination(TStream& stream, std::atomic<bool>* abortFlag) {
  jpeg_compress_struct& c = d_->C();
  if (!d_->dst) d_->dst = new DestinationRecord();
  DestinationRecord* t = d_->dst;
  t->pub.init_destination = InitDestination;
  t->pub.empty_output_buffer = EmptyOutputBuffer;
  t->pub.term_destination = TermDestination;
  t->stream = &stream;
  t->abortFlag = abortFlag;
  c.dest = &t->pub;
}
void TIENativeJPEG::DetachDestination() {
  if (d_->c && d_->c->dest == (d_->dst ? &d_->dst->pub : nullptr)) d_->c->dest = nullptr;
  delete d_->dst;
  d_->dst = nullptr;
}
void TIENativeJPEG::PutWidth(int w) { d_->C().image_width = JDIMENSION(w); }
void TIENativeJPEG::PutHeight(int h) { d_->C().image_height = JDIMENSION(h); }
void TIENativeJPEG::PutComponents(int n) { d_->C().input_components = n; }
// Must be set before PutDefaults, which derives the file's colour space and components from it.
void TIENativeJPEG::PutInColorSpace(int cs) { d_->C().in_color_space = ToLib(cs); }
void TIENativeJPEG::PutJpegColorSpace(int cs) {
  jpeg_compress_struct* c = &d_->C();
  // In the file RGB is plain JCS_RGB; the blue-first order describes only the rows handed in, and
  // jpeg_set_colorspace rejects it.
  J_COLOR_SPACE space = cs == IEJCS_RGB ? JCS_RGB : ToLib(cs);
  // This call also resets the sampling factors and the JFIF switch, so PutSampling and
  // PutWriteJFIF have to follow it.
  d_->Guard([c, space] { jpeg_set_colorspace(c, space); });
}
// Overwrites density, DCT method, smoothing, Huffman optimisation and quality, so their setters
// come after it.
void TIENativeJPEG::PutDefaults() {
  jpeg_compress_struct* c = &d_->C();
  d_->Guard([c] { jpeg_set_defaults(c); });
}
void TIENativeJPEG::PutDensityUnit(int unit) { d_->C().density_unit = UINT8(unit); }
void TIENativeJPEG::PutDensityX(int x) { d_->C().X_density = UINT16(x); }
void TIENativeJPEG::PutDensityY(int y) { d_->C().Y_density = UINT16(y); }
void TIENativeJPEG::PutEncodeDCT(int method) { d_->C().dct_method = J_DCT_METHOD(method); }
void TIENativeJPEG::PutOptimizeCoding(bool on) { d_->C().optimize_coding = on ? TRUE : FALSE; }
void TIENativeJPEG::PutSmoothing(int factor) { d_->C().smoothing_factor = factor; }
// forceBaseline limits the quantisation steps to 255, which baseline decoders require at low
// qualities.
void TIENativeJPEG::PutQuality(int quality, bool forceBaseline) {
  jpeg_compress_struct* c = &d_->C();
  d_->Guard([c, quality, forceBaseline] { jpeg_set_quality(c, quality, forceBaseline ? TRUE : FALSE); });
}
// Ignored for a component the image does not have, or before PutDefaults has allocated the
// component table. Factors 2 x 2 for component 0 and 1 x 1 for the others give 4:2:0.
void TIENativeJPEG::PutSampling(int component, int h, int v) {
  jpeg_compress_struct& c = d_->C();
  if (component < 0 || component >= c.num_components || !c.comp_info) return;
  c.comp_info[component].h_samp_factor = h;
  c.comp_info[component].v_samp_factor = v;
}
void TIENativeJPEG::PutWriteJFIF(bool on) { d_->C().write_JFIF_header = on ? TRUE : FALSE; }
// The scan script depends on the component count and colour space, so these must be final first.
void TIENativeJPEG::MakeProgressive() {
  jpeg_compress_struct* c = &d_->C();
  d_->Guard([c] { jpeg_simple_progression(c); });
}
// With writeAllTables the file is complete in itself; without it, tables already sent by this
// compressor are left out.
void TIENativeJPEG::BeginCompress(bool writeAllTables) {
  jpeg_compress_struct* c = &d_->C();
  d_->Guard([c, writeAllTables] { jpeg_start_compress(c, writeAllTables ? TRUE : FALSE); });
}
// libjpeg accepts markers only after compression has started and before the first row is written.
void TIENativeJPEG::EmitMarker(int code, const uint8_t* data, int length) {
  jpeg_compress_struct* c = &d_->C();
  d_->Guard([c, code, data, length] { jpeg_write_marker(c, code, data, unsigned(length)); });
}
int TIENativeJPEG::NextRowIndex() { return int(d_->C().next_scanline); }
int TIENativeJPEG::WriteRows(uint8_t** rows, int count) {
  jpeg_compress_struct* c = &d_->C();
  return d_->Guard([c, rows, count] { return int(jpeg_write_scanlines(c, rows, JDIMENSION(count))); });
}
// Flushes the last buffer through TermDestination. Missing rows set the abort flag and do not
// throw, as in EndDecompress.
void TIENativeJPEG::EndCompress() {
  jpeg_compress_struct* c = &d_->C();
  d_->Guard([c] { jpeg_finish_compress(c); });
}

void TIENativeJPEG::BeginMarkerCopy(int option) {
  jpeg_decompress_struct* d = &d_->D();
  d_->Guard([d, option] { IEJpegCopyMarkersSetup(d, option); });
}
// Takes height before width and the y offset before the x offset.
void TIENativeJPEG::NewTransform(int transform, bool trim, int newHeight, int newWidth, int yOffset, int xOffset,
                                 bool forceGray) {
  if (!d_->transform) d_->transform = new TIEJpegTransformRecord();
  TIEJpegTransformRecord& t = *d_->transform;
  // Clears whatever an earlier transform left in a reused record.
  t = TIEJpegTransformRecord();
  t.transform = transform;
  t.trim = trim;
  t.forceGray = forceGray;
  t.xOffset = xOffset;
  t.yOffset = yOffset;
  t.newWidth = newWidth;
  t.newHeight = newHeight;
}
void TIENativeJPEG::DisposeTransform() {
  delete d_->transform;
  d_->transform = nullptr;
}
void TIENativeJPEG::RequestTransformWorkspace() {
  jpeg_decompress_struct* d = &d_->D();
  TIEJpegTransformRecord* t = d_->transform;
  if (!t) throw EIEJpegException("JPEG Corrupted (#0)");
  d_->Guard([d, t] { IEJpegTransformRequestWorkspace(d, *t); });
}
// libjpeg allocates the virtual arrays requested on the decompressor during this call, so
// RequestTransformWorkspace has to run earlier. The arrays belong to the decompressor and end with
// it.
TIEJpegCoefArrays TIENativeJPEG::ReadCoefficientArrays() {
  jpeg_decompress_struct* d = &d_->D();
  return d_->Guard([d] { return static_cast<TIEJpegCoefArrays>(jpeg_read_coefficients(d)); });
}
// Starts from jpeg_set_defaults and then copies size, sampling and quantisation tables from the
// source, so compressor settings made earlier are lost.
void TIENativeJPEG::CopyFrameParameters() {
  jpeg_decompress_struct* d = &d_->D();
  jpeg_compress_struct* c = &d_->C();
  d_->Guard([d, c] { jpeg_copy_critical_parameters(d, c); });
}
// Needs the record from NewTransform, and both structs: it works from the source's frame towards
// the target's.
TIEJpegCoefArrays TIENativeJPEG::FitTransformTarget(TIEJpegCoefArrays source) {
  jpeg_decompress_struct* d = &d_->D();
  jpeg_compress_struct* c = &d_->C();
  TIEJpegTransformRecord* t = d_->transform;
  if (!t) throw EIEJpegException("JPEG Corrupted (#0)");
  auto* arrays = static_cast<jvirt_barray_ptr*>(source);
  return d_->Guard(
      [d, c, t, arrays] { return static_cast<TIEJpegCoefArrays>(IEJpegTransformAdjustParameters(d, c, arrays, *t)); });
}
// Only starts the output: libjpeg encodes the coefficients in EndCompress. The arrays can
// therefore still be filled after this call, but must stay alive until then.
void TIENativeJPEG::WriteCoefficientArrays(TIEJpegCoefArrays arrays) {
  jpeg_compress_struct* c = &d_->C();
  auto* a = static_cast<jvirt_barray_ptr*>(arrays);
  d_->Guard([c, a] { jpeg_write_coefficients(c, a); });
}
void TIENativeJPEG::RunMarkerCopy(int option) {
  jpeg_decompress_struct* d = &d_->D();
  jpeg_compress_struct* c = &d_->C();
  d_->Guard([d, c, option] { IEJpegCopyMarkersExecute(d, c, option); });
}
// Has to run before EndCompress, which is when libjpeg reads the target's coefficients.
void TIENativeJPEG::RunTransform(TIEJpegCoefArrays source) {
  jpeg_decompress_struct* d = &d_->D();
  jpeg_compress_struct* c = &d_->C();
  TIEJpegTransformRecord* t = d_->transform;
  if (!t) throw EIEJpegException("JPEG Corrupted (#0)");
  auto* arrays = static_cast<jvirt_barray_ptr*>(source);
  d_->Guard([d, c, t, arrays] { IEJpegTransformExecute(d, c, arrays, *t); });
}
