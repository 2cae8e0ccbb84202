/*
 * Turns a dcraw-style argument list into decoder options, applies options to a LibRaw object and
 * feeds that object from memory or from a TStream. The constructor copies the options into
 * LibRaw's parameters, so they are in force before the data is opened. A caller then opens a
 * buffer or stream, checks the code, and asks for the processed image or the preview; both unpack
 * first and hand back memory that LibRaw's own deleter frees. The stream adapter counts positions
 * from where the stream stood when it was wrapped.
 */
#include "formats/image/cameraraw/LibRawDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cameraraw {
namespace {

constexpr int32_t kReadAhead = 65536;

// The whole text must parse: "2.5" passes, "2.5x" and an empty string fail. out may be overwritten
// on failure, so look at the result first.
bool Number(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end && *end == 0;
}

}  // namespace

TRawOptions ParseLegacyArguments(const std::vector<std::string>& args) {
  TRawOptions o;
  const size_t n = args.size();
  // The numbers that follow switch i; false (nothing taken) when any is not one.
  auto numbers = [&](size_t i, size_t count, double* out) {
    // The last number needed sits at index i + count: with n = 3, "-g" at index 0 finds its two
    // numbers at 1 and 2, but at index 1 it is refused.
    if (i + count >= n) return false;
    for (size_t k = 0; k < count; ++k)
      if (!Number(args[i + 1 + k], out[k])) return false;
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    const std::string& a = args[i];
    double v[4] = {};
    // A switch whose numbers are missing or malformed matches no branch, so i stays put and the
    // next word is examined by itself. Later switches win: "-4 -g 2.4 12" keeps 16 bits but
    // replaces the linear gamma.
    if (a == "-i") o.identifyOnly = true;
    else if (a == "-e") o.thumbnail = true;
    else if (a == "-6") o.outputBits = 16;
    else if (a == "-4") o.outputBits = 16, o.gamma = std::array<double, 2>{1, 1}, o.noAutoBright = true;
    else if (a == "-h") o.halfSize = true;
    else if (a == "-a") o.autoWB = true;
    else if (a == "-w") o.cameraWB = true;
    else if (a == "-f") o.fourColor = true;
    else if (a == "-W") o.noAutoBright = true;
    else if (a == "-j") o.fujiRotate = false;
    else if (a == "-q" && numbers(i, 1, v)) o.quality = int(v[0]), i += 1;
    else if (a == "-b" && numbers(i, 1, v)) o.bright = v[0], i += 1;
    else if (a == "-g" && numbers(i, 2, v)) o.gamma = std::array<double, 2>{v[0], v[1]}, i += 2;
    else if (a == "-C" && numbers(i, 2, v)) o.aberrationRed = v[0], o.aberrationBlue = v[1], i += 2;
    else if (a == "-o" && numbers(i, 1, v)) o.outputColor = int(v[0]), i += 1;
    else if (a == "-t" && numbers(i, 1, v)) o.userFlip = int(v[0]), i += 1;
    else if (a == "-H" && numbers(i, 1, v)) o.highlight = int(v[0]), i += 1;
    else if (a == "-n" && numbers(i, 1, v)) o.threshold = float(v[0]), i += 1;
    else if (a == "-k" && numbers(i, 1, v)) o.userBlack = int(v[0]), i += 1;
    else if (a == "-S" && numbers(i, 1, v)) o.userSat = int(v[0]), i += 1;
    else if (a == "-m" && numbers(i, 1, v)) o.medianPasses = int(v[0]), i += 1;
    else if (a == "-s" && numbers(i, 1, v)) o.shot = unsigned(std::max(0.0, v[0])), i += 1;
    else if (a == "-r" && numbers(i, 4, v))
      o.userMul = std::array<float, 4>{float(v[0]), float(v[1]), float(v[2]), float(v[3])}, i += 4;
  }
  return o;
}

TStreamRawDataStream::TStreamRawDataStream(TStream& stream) : buffered_(stream, kReadAhead) {
  // A stream of 1000 bytes standing at 100 gives base_ 100 and size_ 900.
  base_ = buffered_.Position();
  size_ = std::max<int64_t>(0, buffered_.Size() - base_);
}

int TStreamRawDataStream::read(void* buffer, size_t size, size_t count) {
  if (size == 0 || count == 0) return 0;
  // The product is formed in 64 bits and capped at the whole data size, not at the bytes left; a
  // shortfall at the end shows up in got.
  const int64_t want = int64_t(std::min<uint64_t>(uint64_t(size) * count, uint64_t(size_)));
  const int64_t got = buffered_.Read(buffer, want);
  // The result counts items, and a partial last one is rounded up: 10 bytes of 4-byte items give
  // 3.
  return got <= 0 ? 0 : int((uint64_t(got) + size - 1) / size);
}

int TStreamRawDataStream::seek(INT64 offset, int whence) {
  int64_t target = 0;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = tell() + offset; break;
    case SEEK_END: target = size_ + offset; break;
    default: return -1;
  }
  // Targets outside the data are not an error: they land on the first byte or just past the last,
  // where eof() holds.
  target = std::clamp<int64_t>(target, 0, size_);
  buffered_.Seek(base_ + target, TSeekOrigin::soBeginning);
  return 0;
}

INT64 TStreamRawDataStream::tell() { return buffered_.Position() - base_; }

int TStreamRawDataStream::get_char() { return buffered_.ReadByte(); }

// Works like fgets: the newline is kept, the text is terminated, and null means that nothing was
// read.
char* TStreamRawDataStream::gets(char* buffer, int size) {
  if (size <= 0) return nullptr;
  int i = 0;
  while (i < size - 1) {
    const int c = buffered_.ReadByte();
    if (c < 0) break;
    buffer[i++] = char(c);
    if (c == '\n') break;
  }
  buffer[i] = 0;
  return i > 0 ? buffer : nullptr;
}

// One word (at most 24 characters) scanned with the format, as LibRaw's
// own buffer stream does, but never past the data.
int TStreamRawDataStream::scanf_one(const char* format, void* value) {
  const int64_t start = tell();
  char word[32] = {};
  const int got = read(word, 1, 25);
  int result = got > 0 ? std::sscanf(word, format, value) : 0;
  int used = 0;
  if (result > 0) {
    // Counts the bytes to consume, leaving the separator unread: "123 456" gives 3. When the scan
    // fails, used stays 0 and the seek below restores the start.
    while (used < got) {
      ++used;
      const char c = word[used];
      if (c == 0 || c == ' ' || c == '\t' || c == '\n' || used > 24) break;
    }
  }
  seek(start + used, SEEK_SET);
  return result;
}

int TStreamRawDataStream::eof() { return tell() >= size_; }

TRawDecoder::TRawDecoder(const TRawOptions& o, Progress progress)
    : raw_(std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE)), progress_(std::move(progress)) {
  libraw_output_params_t& p = raw_->imgdata.params;
  p.output_bps = o.outputBits;
  p.half_size = o.halfSize;
  if (o.quality) p.user_qual = *o.quality;
  p.use_auto_wb = o.autoWB;
  p.use_camera_wb = o.cameraWB;
  if (o.bright) p.bright = float(*o.bright);
  p.no_auto_bright = o.noAutoBright;
  if (o.gamma) {
    // LibRaw takes the inverse of the power, so 2.5 is stored as 0.4; zero or a negative power
    // becomes 1 instead of dividing by zero.
    p.gamm[0] = (*o.gamma)[0] > 0 ? 1 / (*o.gamma)[0] : 1;
    p.gamm[1] = (*o.gamma)[1];
  }
  p.aber[0] = o.aberrationRed > 0 ? 1 / o.aberrationRed : 1;
  p.aber[2] = o.aberrationBlue > 0 ? 1 / o.aberrationBlue : 1;
  p.four_color_rgb = o.fourColor;
  if (o.outputColor) p.output_color = std::clamp(*o.outputColor, 0, 5);
  if (o.userFlip) p.user_flip = *o.userFlip;
  if (o.highlight) p.highlight = std::clamp(*o.highlight, 0, 9);
  if (o.userMul) std::copy(o.userMul->begin(), o.userMul->end(), p.user_mul);
  if (o.threshold) p.threshold = *o.threshold;
  if (o.userBlack) p.user_black = *o.userBlack;
  if (o.userSat) p.user_sat = *o.userSat;
  if (o.medianPasses) p.med_passes = *o.medianPasses;
  p.use_fuji_rotate = o.fujiRotate ? 1 : 0;
  p.shot_select = o.shot;
  // LibRaw keeps this pointer for its callbacks, so the decoder must stay at one address; the
  // deleted copy operations ensure that.
  raw_->set_progress_handler(OnProgress, this);
  // Damaged data is reported through the result codes, not on stderr.
  raw_->set_dataerror_handler([](void*, const char*, int) {}, nullptr);
}

TRawDecoder::~TRawDecoder() {
  // Members are destroyed in reverse order, which would free input_ before raw_; the explicit
  // teardown turns that round.
  raw_->recycle();  // before the data stream it reads goes
  raw_.reset();
}

// LibRaw reads the caller's memory in place, so the vector must stay alive and unresized until
// decoding is over.
int TRawDecoder::OpenBuffer(std::vector<uint8_t>& data) {
  if (data.empty()) return LIBRAW_IO_ERROR;
  return raw_->open_buffer(data.data(), data.size());
}

int TRawDecoder::OpenStream(TStream& stream) {
  input_ = std::make_unique<TStreamRawDataStream>(stream);
  return raw_->open_datastream(input_.get());
}

int TRawDecoder::OnProgress(void* self, LibRaw_progress, int, int) {
  auto* d = static_cast<TRawDecoder*>(self);
  // A nonzero answer makes LibRaw cancel the running step; an empty callback lets it go on.
  return d->progress_ && d->progress_() ? 1 : 0;
}

TRawDecoder::Image TRawDecoder::ProcessImage(int& error) {
  // Each step needs the success of the one before, and error keeps the first failing code.
  error = raw_->unpack();
  if (error == LIBRAW_SUCCESS) error = raw_->dcraw_process();
  if (error != LIBRAW_SUCCESS) return Image(nullptr, LibRaw::dcraw_clear_mem);
  return Image(raw_->dcraw_make_mem_image(&error), LibRaw::dcraw_clear_mem);
}

TRawDecoder::Image TRawDecoder::Preview(int& error) {
  // The preview needs no dcraw_process, so this path skips the costly development of the image.
  error = raw_->unpack_thumb();
  if (error != LIBRAW_SUCCESS) return Image(nullptr, LibRaw::dcraw_clear_mem);
  return Image(raw_->dcraw_make_mem_thumb(&error), LibRaw::dcraw_clear_mem);
}

std::string RawError(int code) { return libraw_strerror(code); }

}  // namespace cameraraw
