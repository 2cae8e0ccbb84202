// JPEG decode, encode and lossless rotation of a picture in memory, and the
// same decode and encode done on libjpeg directly (the file jobs that
// compare.sh times are jpeg_file_job).
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/jpeg/JpegStreamOps.h"
#include "formats/image/jpeg/JpegWriter.h"

#include <cstdlib>
#include <vector>

namespace {

// The codec calls take their progress record from here, and it is tied to the abort flag beside
// it, so a Job has to outlive the call. Each timed codec run builds its own, so a flag raised in
// one iteration does not carry into the next.
struct Job {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  Job() { NullProgressRec(aborting, true, progress); }
};

// A 3000 x 2000 test picture: smooth gradients with some texture.
TIEBitmap Picture() {
  TIEBitmap bmp(3000, 2000, ie24RGB);
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.GetScanLine(y);
    for (int x = 0; x < bmp.Width(); ++x) {
      // The cast keeps the low 8 bits, so the sums may wrap: at x = 2999 the gradient gives 249,
      // and a texture of 15 makes 264, stored as 8.
      row[3 * x] = uint8_t(x / 12 + ((x * y) & 15));
      row[3 * x + 1] = uint8_t(y / 8 + ((x ^ y) & 7));
      row[3 * x + 2] = uint8_t((x + y) / 20);
    }
  }
  return bmp;
}

// Quality stays at the TIOParams default here, unlike the 75 set in the encode benchmarks. The
// picture is computed without randomness, so both decoders and the rotation get the same input.
std::vector<uint8_t> EncodedPicture() {
  TIEBitmap bmp = Picture();
  TIOParams params;
  Job j;
  TMemoryStream out;
  WriteJpegStream(out, bmp, params, j.progress);
  return out.Bytes();
}

// The bitmap is created inside the loop, so its allocation is part of the time; the libjpeg
// counterpart reuses one block.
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
  // An item is one pixel, 6,000,000 per iteration, so the rates of all benchmarks here compare
  // directly.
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
    // The error handler must be in place before the create call, which may already report an error
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null pointer and zero size make libjpeg allocate the output itself. The final address is
    // stored by jpeg_finish_compress, and destroying the compressor does not release the block,
    // hence the free below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(bmp.Width());
    c.image_height = JDIMENSION(bmp.Height());
    c.input_components = 3;
    // Bitmap rows hold blue first. This must precede jpeg_set_defaults, which derives the file's
    // colour space from it.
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
    // jpeg_read_header sets a default output colour space, so the override has to come after it
    // and before decompression starts.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      // A row is 3000 * 3 = 9000 bytes; the last, row 1999, ends at 18,000,000, exactly the
      // block's size.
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

BENCHMARK_MAIN();
