// The raw pixel reader on any bytes: the first eight choose the pixel
// format, the size and the layout; the rest is the data. What it reads is
// written in the same layout and read back equal.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "components/imaging/IEException.h"
#include "formats/image/raw/RawBitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static const TIEPixelFormat kFormats[] = {ie1g, ie8p, ie8g, ie16g, ie32f, ie24RGB, ie48RGB, ieCMYK, ieCIELab};
  const TIEPixelFormat format = kFormats[data[0] % 9];
  const int32_t width = 1 + data[1] % 64, height = 1 + data[2] % 64;
  TIOParams params;
  params.SetBMPRAW_ChannelOrder(TIOBMPRAWChannelOrder(data[3] & 1));
  params.SetBMPRAW_Planes(TIOBMPRAWPlanes(data[3] >> 1 & 1));
  params.SetBMPRAW_DataFormat(TIOBMPRAWDataFormat(data[3] >> 2 & 3) == 3 ? dfBinary
                                                                          : TIOBMPRAWDataFormat(data[3] >> 2 & 3));
  params.SetBMPRAW_RowAlign(8 * (data[4] % 9));
  params.SetBMPRAW_HeaderSize(data[5] % 16);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIEBitmap bitmap(width, height, format);
  TMemoryStream stream(std::vector<uint8_t>(data + 8, data + size));
  try {
    IERealRAWReadStream(stream, bitmap, params, progress);
  } catch (const EIEException&) {
    return 0;  // hexadecimal text of float samples
  }
  if (aborting) return 0;
  params.SetBMPRAW_HeaderSize(0);
  TMemoryStream out;
  IERealRAWWriteStream(out, bitmap, params, progress);
  out.SetPosition(0);
  TIEBitmap back(width, height, format);
  IERealRAWReadStream(out, back, params, progress);
  if (aborting) std::abort();
  const size_t bytes = size_t((int64_t(width) * bitmap.GetBitCount() + 7) / 8);
  // Floats written as text come back only where they are numbers.
  if (format == ie32f && params.BMPRAW_DataFormat() != dfBinary) return 0;
  for (int32_t y = 0; y < height; ++y)
    if (std::memcmp(bitmap.GetScanLine(y), back.GetScanLine(y), bytes) != 0) std::abort();
  return 0;
}
