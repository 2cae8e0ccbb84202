// The work the Targa and Photoshop benchmarks time, as a command:
//   tga_tool decode-tga IN.tga OUT.ppm        decode a Targa file and write it as PPM
//   tga_tool make-tga WIDTH HEIGHT OUT        write a run-length 24-bit Targa of runs and grain
// and, built as psd_tool (KTV_PSD_TOOL):
//   psd_tool decode-psd IN.psd OUT.ppm        decode a Photoshop file's merged image as PPM
//   psd_tool make-psd WIDTH HEIGHT LAYERS OUT write a document of that many full-size layers
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#ifdef KTV_PSD_TOOL
#include "formats/image/psd/PSD.h"
#endif
#include "formats/image/pxm/PXM.h"
#include "formats/image/streams/BufferedStream.h"
#include "formats/image/tga/TGA.h"

namespace {

int WritePpm(TIEBitmap& bitmap, const char* out, TProgressRec& progress) {
  TFileStream file(out, TFileStream::Mode::Create);
  TIEBufferedWriteStream buffered(file, 1 << 20, progress.Aborting);
  TIOParams ppm;
  PXMWriteStream(buffered, bitmap, ppm, progress);
  buffered.FlushData();
  return progress.IsAborting() ? 1 : 0;
}

// Runs of 1 to 60 pixels of one colour, with grain between them.
TIEBitmap Picture(int32_t width, int32_t height, uint32_t seed) {
  TIEBitmap bitmap(width, height, ie24RGB);
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    for (int32_t x = 0; x < width;) {
      const bool grain = next() % 4 == 0;
      const int32_t n = std::min<int32_t>(width - x, grain ? 2 + next() % 6 : 1 + next() % 60);
      const uint8_t r = uint8_t(next()), g = uint8_t(x), b = uint8_t(y);
      for (int32_t i = 0; i < n; ++i, ++x) {
        row[x * 3] = b, row[x * 3 + 1] = g, row[x * 3 + 2] = grain ? uint8_t(r + i * 17) : r;
      }
    }
  }
  return bitmap;
}

}  // namespace

int main(int argc, char** argv) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  const std::string verb = argc > 1 ? argv[1] : "";
  if ((verb == "decode-tga" || verb == "decode-psd") && argc == 4) {
    TIEBitmap bitmap;
    TIOParams params;
    {
      TFileStream file(argv[2], TFileStream::Mode::Read);
      if (verb == "decode-tga") {
        std::unique_ptr<TIEMask> mask;
        ReadTGAStream(file, bitmap, params, progress, false, mask, true);
      } else {
#ifdef KTV_PSD_TOOL
        IEReadPSD(file, &bitmap, params, progress, false, nullptr);
#else
        return 2;
#endif
      }
    }
    return aborting ? 1 : WritePpm(bitmap, argv[3], progress);
  }
  if (verb == "make-tga" && argc == 5) {
    TIEBitmap bitmap = Picture(std::atoi(argv[2]), std::atoi(argv[3]), 7);
    TIOParams params;
    TFileStream file(argv[4], TFileStream::Mode::Create);
    TIEBufferedWriteStream buffered(file, 1 << 20, progress.Aborting);
    WriteTGAStream(buffered, bitmap, params, progress, nullptr);
    buffered.FlushData();
    return aborting ? 1 : 0;
  }
#ifdef KTV_PSD_TOOL
  if (verb == "make-psd" && argc == 6) {
    const int32_t w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    std::vector<std::unique_ptr<TIEImageLayer>> own;
    std::vector<const TIEImageLayer*> list;
    for (int i = 0; i < std::atoi(argv[4]); ++i) {
      auto l = std::make_unique<TIEImageLayer>();
      l->Bitmap = Picture(w, h, uint32_t(100 + i));
      l->Props.Width = w, l->Props.Height = h;
      list.push_back(l.get());
      own.push_back(std::move(l));
    }
    TIEBitmap merged = Picture(w, h, 1);
    TIOParams params;
    TFileStream file(argv[5], TFileStream::Mode::Create);
    IEWritePSD(file, params, progress, &merged, list);
    return aborting ? 1 : 0;
  }
#endif
  return 2;
}
