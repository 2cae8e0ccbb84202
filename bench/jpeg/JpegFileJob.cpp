// One JPEG job on files, for compare.sh to time beside djpeg, cjpeg and
// jpegtran; the same single-threaded work the reference tool does:
//   jpeg_file_job decode IN.jpg OUT.ppm          decode into a bitmap, write a PPM
//   jpeg_file_job encode IN.ppm OUT.jpg [QUALITY] read PPM rows a block at a time
//                                                 into one reused buffer and
//                                                 encode them as read
//   jpeg_file_job rotate IN.jpg OUT.jpg          lossless rotation by 90 degrees
// Exit status 0 on success, 1 on failure, 2 on a bad command line.
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/jpeg/JpegStreamOps.h"
#include "formats/image/jpeg/JpegWriter.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

struct Job {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  Job() { NullProgressRec(aborting, true, progress); }
};

// Copies n bytes of 3-byte pixels from src to dst exchanging the first and
// third byte of each; src and dst may be the same block.
void SwapRedBlueTail(const uint8_t* src, uint8_t* dst, size_t i, size_t n) {
  for (; i + 3 <= n; i += 3) {
    const uint8_t first = src[i];
    dst[i] = src[i + 2];
    dst[i + 1] = src[i + 1];
    dst[i + 2] = first;
  }
}

#if defined(__x86_64__)
// Shuffle masks for 16 pixels (48 bytes, three vectors): m[o][s] picks the
// bytes of output vector o that come from input vector s.
struct SwapMasks {
  alignas(16) uint8_t m[3][3][16];
  constexpr SwapMasks() : m{} {
    for (int o = 0; o < 3; ++o)
      for (int j = 0; j < 16; ++j) {
        int out = 16 * o + j, from = out - out % 3 + 2 - out % 3;
        for (int s = 0; s < 3; ++s) m[o][s][j] = from / 16 == s ? uint8_t(from % 16) : 0x80;
      }
  }
};
constexpr SwapMasks kSwapMasks;

__attribute__((target("ssse3"))) void SwapRedBlueSsse3(const uint8_t* src, uint8_t* dst, size_t n) {
  auto mask = [](int o, int s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kSwapMasks.m[o][s])); };
  const __m128i m00 = mask(0, 0), m01 = mask(0, 1), m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2),
                m21 = mask(2, 1), m22 = mask(2, 2);
  size_t i = 0;
  for (; i + 48 <= n; i += 48) {
    const __m128i* in = reinterpret_cast<const __m128i*>(src + i);
    __m128i* v = reinterpret_cast<__m128i*>(dst + i);
    const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1), c = _mm_loadu_si128(in + 2);
    _mm_storeu_si128(v, _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01)));
    _mm_storeu_si128(v + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)),
                                         _mm_shuffle_epi8(c, m12)));
    _mm_storeu_si128(v + 2, _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22)));
  }
  SwapRedBlueTail(src, dst, i, n);
}
#endif

void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t n) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) return SwapRedBlueSsse3(src, dst, n);
#endif
  SwapRedBlueTail(src, dst, 0, n);
}

// Rows of a 24-bit bitmap whose width fills its 4-byte row alignment lie
// back to back; then the pixel block is written in large pieces.
bool Contiguous(const TIEBitmap& bmp) { return bmp.GetRowLen() == bmp.Width() * 3; }

// Large sequential writes, small enough for each piece to be converted while
// it is in the cache (a multiple of 48 bytes, 16 pixels).
constexpr size_t kPieceBytes = size_t(48) << 13;

bool WritePpm(const TIEBitmap& bmp, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", bmp.Width(), bmp.Height());
  const size_t line = size_t(bmp.Width()) * 3;
  bool ok = true;
  if (Contiguous(bmp)) {
    const uint8_t* pixels = bmp.GetScanLine(0);
    const size_t total = line * size_t(bmp.Height());
    std::vector<uint8_t> piece(std::min(kPieceBytes, total));
    for (size_t done = 0; ok && done < total; done += piece.size()) {
      const size_t n = std::min(piece.size(), total - done);
      SwapRedBlue(pixels + done, piece.data(), n);
      ok = std::fwrite(piece.data(), 1, n, f) == n;
    }
  } else {
    std::vector<uint8_t> row(line);
    for (int y = 0; ok && y < bmp.Height(); ++y) {
      SwapRedBlue(bmp.GetScanLine(y), row.data(), line);
      ok = std::fwrite(row.data(), 1, line, f) == line;
    }
  }
  return std::fclose(f) == 0 && ok;
}

// The rows of a binary PPM (maxval 255), read a block of rows at a time
// into one reused buffer small enough to stay in the cache, and turned blue
// first there.
class PpmRows : public JpegRowSource {
 public:
  // Largest side accepted, as libjpeg's.
  static constexpr int kMaxSide = 65500;
  // Bytes read at a time (at least one row).
  static constexpr size_t kBlockBytes = size_t(256) << 10;

  explicit PpmRows(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {
    int maxval = 0;
    if (!f_ || std::fscanf(f_, "P6 %d %d %d", &width_, &height_, &maxval) != 3 || maxval != 255 ||
        !std::isspace(std::fgetc(f_)) || width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide) {
      width_ = height_ = 0;
      return;
    }
    line_ = size_t(width_) * 3;
    block_.resize(std::max<size_t>(1, kBlockBytes / line_) * line_);
  }
  ~PpmRows() override {
    if (f_) std::fclose(f_);
  }
  PpmRows(const PpmRows&) = delete;
  PpmRows& operator=(const PpmRows&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }

  const uint8_t* Row(int) override {
    if (next_ == count_) {
      if (block_.empty()) return nullptr;
      next_ = 0;
      count_ = std::fread(block_.data(), line_, block_.size() / line_, f_);
      if (count_ == 0) return nullptr;
      SwapRedBlue(block_.data(), block_.data(), count_ * line_);
    }
    return block_.data() + line_ * next_++;
  }

 private:
  FILE* f_;
  int width_ = 0, height_ = 0;
  size_t line_ = 0, next_ = 0, count_ = 0;
  std::vector<uint8_t> block_;
};

int RunJob(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string job = argv[1];
  Job j;
  if (job == "decode") {
    TFileStream in(argv[2], TFileStream::Mode::Read);
    TIEBitmap bmp;
    TIOParams params;
    ReadJpegStream(in, bmp, params, j.progress);
    return !j.aborting.load() && WritePpm(bmp, argv[3]) ? 0 : 1;
  }
  if (job == "encode") {
    PpmRows rows(argv[2]);
    if (rows.Width() == 0) return 1;
    TIOParams params;
    params.SetJPEG_Quality(argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 100) : 75);
    TFileStream out(argv[3], TFileStream::Mode::Create);
    WriteJpegRows(out, rows.Width(), rows.Height(), rows, params, j.progress);
    return j.aborting.load() ? 1 : 0;
  }
  if (job == "rotate") {
    TFileStream in(argv[2], TFileStream::Mode::Read);
    TFileStream out(argv[3], TFileStream::Mode::Create);
    IEJpegLosslessTransform(in, out, j.progress, jtRotate90, false, jcCopyComments, {}, false);
    return j.aborting.load() ? 1 : 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return RunJob(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
