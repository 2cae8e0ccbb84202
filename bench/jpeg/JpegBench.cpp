// JPEG decode, encode and lossless rotation. With arguments it does one job
// on files, for compare.sh to time beside djpeg, cjpeg and jpegtran:
//   jpeg_bench decode IN.jpg OUT.ppm
//   jpeg_bench encode IN.ppm OUT.jpg [QUALITY]
//   jpeg_bench rotate IN.jpg OUT.jpg
// Without arguments it runs the in-memory benchmarks.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/jpeg/JpegStreamOps.h"
#include "formats/image/jpeg/JpegWriter.h"

#include <algorithm>
#include <sys/mman.h>
#include <sys/stat.h>
#include <cstdio>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
// Shuffle masks for 16 pixels (48 bytes, three vectors): kSwapMasks[o][s]
// picks the bytes of output vector o that come from input vector s.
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
// back to back; then the pixel block is read and written in large pieces.
bool Contiguous(const TIEBitmap& bmp) { return bmp.GetRowLen() == bmp.Width() * 3; }

// Large sequential reads and writes, small enough for each piece to be
// converted while it is in the cache (a multiple of 48 bytes, 16 pixels).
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

// Converts the pixel block of a mapped file into the bitmap in one pass
// (no read copy in between); false when the file cannot be mapped.
bool ReadMappedPixels(FILE* f, size_t total, uint8_t* pixels) {
  const long start = std::ftell(f);
  struct stat st {};
  if (start < 0 || fstat(fileno(f), &st) != 0 || uint64_t(st.st_size) < uint64_t(start) + total) return false;
  void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fileno(f), 0);
  if (map == MAP_FAILED) return false;
  const uint8_t* src = static_cast<const uint8_t*>(map) + start;
  for (size_t done = 0; done < total; done += kPieceBytes)
    SwapRedBlue(src + done, pixels + done, std::min(kPieceBytes, total - done));
  munmap(map, size_t(st.st_size));
  return true;
}

// Reads into the bitmap's rows: from a mapping of the file when the rows lie
// back to back, else with large reads converted in place.
bool ReadPpm(const std::string& path, TIEBitmap& bmp) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, maxval = 0;
  bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF &&
            bmp.Allocate(w, h, ie24RGB);
  const size_t line = size_t(w) * 3;
  if (ok && Contiguous(bmp)) {
    uint8_t* pixels = bmp.GetScanLine(0);
    const size_t total = line * size_t(h);
    if (!ReadMappedPixels(f, total, pixels)) {
      for (size_t done = 0; ok && done < total; done += kPieceBytes) {
        const size_t n = std::min(kPieceBytes, total - done);
        ok = std::fread(pixels + done, 1, n, f) == n;
        SwapRedBlue(pixels + done, pixels + done, n);
      }
    }
  } else {
    for (int y = 0; ok && y < h; ++y) {
      ok = std::fread(bmp.GetScanLine(y), 1, line, f) == line;
      SwapRedBlue(bmp.GetScanLine(y), bmp.GetScanLine(y), line);
    }
  }
  std::fclose(f);
  return ok;
}

int RunJob(int argc, char** argv) {
  const std::string job = argv[1];
  if (argc < 4) return 2;
  Job j;
  if (job == "decode") {
    TFileStream in(argv[2], TFileStream::Mode::Read);
    TIEBitmap bmp;
    TIOParams params;
    ReadJpegStream(in, bmp, params, j.progress);
    return !j.aborting.load() && WritePpm(bmp, argv[3]) ? 0 : 1;
  }
  if (job == "encode") {
    TIEBitmap bmp;
    if (!ReadPpm(argv[2], bmp)) return 1;
    TIOParams params;
    params.SetJPEG_Quality(argc > 4 ? std::atoi(argv[4]) : 75);
    TFileStream out(argv[3], TFileStream::Mode::Create);
    WriteJpegStream(out, bmp, params, j.progress);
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

// A 3000 x 2000 test picture: smooth gradients with some texture.
TIEBitmap Picture() {
  TIEBitmap bmp(3000, 2000, ie24RGB);
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.GetScanLine(y);
    for (int x = 0; x < bmp.Width(); ++x) {
      row[3 * x] = uint8_t(x / 12 + ((x * y) & 15));
      row[3 * x + 1] = uint8_t(y / 8 + ((x ^ y) & 7));
      row[3 * x + 2] = uint8_t((x + y) / 20);
    }
  }
  return bmp;
}

std::vector<uint8_t> EncodedPicture() {
  TIEBitmap bmp = Picture();
  TIOParams params;
  Job j;
  TMemoryStream out;
  WriteJpegStream(out, bmp, params, j.progress);
  return out.Bytes();
}

void BM_Decode(benchmark::State& state) {
  const std::vector<uint8_t> jpeg = EncodedPicture();
  for (auto _ : state) {
    TMemoryStream in(jpeg);
    TIEBitmap bmp;
    TIOParams params;
    Job j;
    ReadJpegStream(in, bmp, params, j.progress);
    benchmark::DoNotOptimize(bmp.Bits());
  }
  state.SetItemsProcessed(state.iterations() * 3000 * 2000);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  TIEBitmap bmp = Picture();
  for (auto _ : state) {
    TIOParams params;
    params.SetJPEG_Quality(75);
    Job j;
    TMemoryStream out;
    WriteJpegStream(out, bmp, params, j.progress);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * 3000 * 2000);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// The same encode done on libjpeg directly, from the same rows: what our
// codec adds on top of the library.
void BM_EncodeLibjpegDirect(benchmark::State& state) {
  TIEBitmap bmp = Picture();
  for (auto _ : state) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(bmp.Width());
    c.image_height = JDIMENSION(bmp.Height());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = bmp.GetScanLine(int32_t(c.next_scanline));
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  state.SetItemsProcessed(state.iterations() * 3000 * 2000);
}
BENCHMARK(BM_EncodeLibjpegDirect)->Unit(benchmark::kMillisecond);

// The same decode on libjpeg directly into one preallocated block.
void BM_DecodeLibjpegDirect(benchmark::State& state) {
  std::vector<uint8_t> jpeg = EncodedPicture();
  std::vector<uint8_t> pixels(size_t(3000) * 2000 * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = pixels.data() + size_t(d.output_scanline) * 9000;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * 3000 * 2000);
}
BENCHMARK(BM_DecodeLibjpegDirect)->Unit(benchmark::kMillisecond);

void BM_Rotate90(benchmark::State& state) {
  const std::vector<uint8_t> jpeg = EncodedPicture();
  for (auto _ : state) {
    TMemoryStream in(jpeg), out;
    Job j;
    IEJpegLosslessTransform(in, out, j.progress, jtRotate90, false, jcCopyNone, {}, false);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * 3000 * 2000);
}
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-') return RunJob(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
