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

#include <cstdio>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <string>
#include <utility>

namespace {

struct Job {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  Job() { NullProgressRec(aborting, true, progress); }
};

// Exchanges the first and third byte of every 3-byte pixel, in place.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) void SwapRedBlueSsse3(uint8_t* p, size_t n) {
  const __m128i mask = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 16 <= n; i += 15) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_shuffle_epi8(v, mask));
  }
  for (; i + 3 <= n; i += 3) std::swap(p[i], p[i + 2]);
}
#endif

void SwapRedBlue(uint8_t* p, size_t n) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) return SwapRedBlueSsse3(p, n);
#endif
  for (size_t i = 0; i + 3 <= n; i += 3) std::swap(p[i], p[i + 2]);
}

// Rows of a 24-bit bitmap whose width fills its 4-byte row alignment lie
// back to back; then the pixel block is converted and written in one go.
bool Contiguous(const TIEBitmap& bmp) { return bmp.GetRowLen() == bmp.Width() * 3; }

bool WritePpm(TIEBitmap& bmp, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", bmp.Width(), bmp.Height());
  if (Contiguous(bmp)) {
    SwapRedBlue(bmp.GetScanLine(0), bmp.BitsSize());
    std::fwrite(bmp.GetScanLine(0), 1, size_t(bmp.GetRowLen()) * size_t(bmp.Height()), f);
  } else {
    std::vector<uint8_t> row(size_t(bmp.Width()) * 3);
    for (int y = 0; y < bmp.Height(); ++y) {
      std::memcpy(row.data(), bmp.GetScanLine(y), row.size());
      SwapRedBlue(row.data(), row.size());
      std::fwrite(row.data(), 1, row.size(), f);
    }
  }
  return std::fclose(f) == 0;
}

bool ReadPpm(const std::string& path, TIEBitmap& bmp) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, maxval = 0;
  bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF &&
            bmp.Allocate(w, h, ie24RGB);
  // Row by row, so that each row is converted while it is in the cache.
  for (int y = 0; ok && y < h; ++y) {
    ok = std::fread(bmp.GetScanLine(y), 1, size_t(w) * 3, f) == size_t(w) * 3;
    SwapRedBlue(bmp.GetScanLine(y), size_t(w) * 3);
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
