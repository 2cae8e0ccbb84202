// The command that bench/cameraraw/compare.sh times beside dcraw_emu:
//   raw_tool decode FILE OUT.ppm   reads the camera file as the viewer does
//                                  (metadata, then LibRaw with the default
//                                  RAW_ settings) and writes a binary PPM
#include <atomic>
#include <cstdio>
#include <cstring>

#include "formats/image/cameraraw/CameraRaw.h"
#include "formats/image/pxm/PXM.h"
#include "formats/image/streams/BufferedStream.h"
#include "formats/image/tiff/TIFF.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "decode") != 0) {
    std::fprintf(stderr, "usage: raw_tool decode FILE OUT.ppm\n");
    return 2;
  }
  IEInstallTiffExifHooks();
  TFileStream file(argv[2], TFileStream::Mode::Read);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIOParams params;
  TIEBitmap bitmap;
  IEReadCameraRAWStream(file, bitmap, params, false, progress, ieenDLL);
  if (aborting || bitmap.PixelFormat() != ie24RGB) {
    std::fprintf(stderr, "%s\n", aborting ? CameraRawLastError().c_str() : "not 24-bit colour");
    return 1;
  }
  TFileStream out(argv[3], TFileStream::Mode::Create);
  TIEBufferedWriteStream buffered(out, 1 << 20, progress.Aborting);
  TIOParams ppm;
  PXMWriteStream(buffered, bitmap, ppm, progress);
  buffered.FlushData();
  return aborting ? 1 : 0;
}
