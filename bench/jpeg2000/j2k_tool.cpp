// The command that bench/jpeg2000/compare.sh times beside opj_decompress:
//   j2k_tool decode FILE OUT.ppm   decodes into a bitmap, as the viewer does,
//                                  and writes it as a binary PPM
#include <atomic>
#include <cstdio>
#include <cstring>

#include "formats/image/jpeg2000/J2K.h"
#include "formats/image/pxm/PXM.h"
#include "formats/image/streams/BufferedStream.h"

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
  TFileStream out(argv[3], TFileStream::Mode::Create);
  TIEBufferedWriteStream buffered(out, 1 << 20, progress.Aborting);
  TIOParams ppm;
  PXMWriteStream(buffered, bitmap, ppm, progress);
  buffered.FlushData();
  return aborting ? 1 : 0;
}
