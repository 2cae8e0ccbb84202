// The command that bench/tiff/compare.sh times beside libtiff's tiffcp:
//   tiff_tool decode FILE   decodes every page into a bitmap, as the viewer does
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/image/tiff/TIFF.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "decode") != 0) {
    std::fprintf(stderr, "usage: tiff_tool decode FILE\n");
    return 2;
  }
  TFileStream file(argv[2], TFileStream::Mode::Read);
  TMemoryStream stream(file.ReadAll());
  int32_t pages = 1;
  for (int32_t i = 0; i < pages; ++i) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    TIOParams params;
    params.SetImageIndex(i);
    TIEBitmap bitmap;
    stream.SetPosition(0);
    TIFFReadStream(&bitmap, stream, pages, params, progress, false, nullptr, true, true, false, false);
    if (aborting || bitmap.IsEmpty()) {
      std::fprintf(stderr, "page %d: %s\n", i, TIFFLastError().c_str());
      return 1;
    }
  }
  return 0;
}
