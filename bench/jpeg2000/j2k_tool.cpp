// The command that bench/jpeg2000/compare.sh times beside opj_decompress:
//   j2k_tool decode FILE OUT.ppm   decodes into a bitmap, as the viewer does,
//                                  and writes it as a binary PPM
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/image/jpeg2000/J2K.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "decode") != 0) {
    std::fprintf(stderr, "usage: j2k_tool decode FILE OUT.ppm\n");
    return 2;
  }
  TFileStream file(argv[2], TFileStream::Mode::Read);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIOParams params;
  TIEBitmap bitmap;
  J2KReadStream(file, bitmap, params, progress, false);
  if (aborting || bitmap.PixelFormat() != ie24RGB) {
    std::fprintf(stderr, "%s\n", aborting ? J2KLastError().c_str() : "not 24-bit colour");
    return 1;
  }
  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 1;
  std::fprintf(out, "P6\n%d %d\n255\n", bitmap.Width(), bitmap.Height());
  std::vector<uint8_t> row(size_t(bitmap.Width()) * 3);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* in = bitmap.GetScanLine(y);
    for (size_t x = 0; x < row.size(); x += 3) row[x] = in[x + 2], row[x + 1] = in[x + 1], row[x + 2] = in[x];
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
