// The JPEG reader on any bytes: the header first, then the pixels when the
// image is of a size worth decoding; the stream probes and the coefficient
// transform on the same bytes. Failures must come back as the abort flag or
// EIEJpegException, never as a crash.
#include <cstdint>
#include <cstdlib>

#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/jpeg/JpegStreamOps.h"

namespace {
// Larger images are legal but only slow the fuzzer down.
constexpr int64_t kMaxFuzzPixels = 4 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);

  TMemoryStream stream(bytes);
  TIEBitmap bitmap;
  TIOParams params;
  TJpegReadOptions info;
  info.InfoOnly = true;
  ReadJpegStream(stream, nullptr, bitmap, params, progress, info);
  const int64_t pixels = int64_t(params.Width()) * params.Height();
  if (!aborting.load() && pixels <= kMaxFuzzPixels) {
    for (bool native : {false, true}) {
      stream.SetPosition(0);
      aborting.store(false);
      TIEBitmap image;
      TIOParams p;
      TJpegReadOptions options;
      options.NativePixelFormat = native;
      const int32_t rows = ReadJpegStream(stream, nullptr, image, p, progress, options);
      if (rows < 0 || (!image.IsEmpty() && rows > image.Height())) std::abort();
    }
    stream.SetPosition(0);
    TMemoryStream out;
    aborting.store(false);
    try {
      IEJpegLosslessTransform(stream, out, progress, jtRotate90, false, jcCopyAll, {}, false);
    } catch (const EIEJpegException&) {
    }
  }
  stream.SetPosition(0);
  if (IEGetJpegLength(stream) > size) std::abort();
  std::vector<int32_t> items;
  stream.SetPosition(0);
  IEGetJpegQuality(stream, items);
  stream.SetPosition(0);
  TMemoryStream copy;
  TIEIPTCInfoList iptc;
  iptc.AddStringItem(2, 120, "x");
  IEJpegInjectIPTC(stream, copy, iptc, progress);
  return 0;
}
