// inject_tool FILE MAKE: the header read and EXIF injection of ktvtool image
// inject (EXIF_Make set), without the rest of ktvtool, for compare.sh.
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/RedorIvIO.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: inject_tool FILE MAKE\n", stderr);
    return 2;
  }
  TRedorIvIO io;
  if (!io.ParamsFromFile(argv[1], int32_t(ioUnknown)) || io.Params().FileType() != ioJPEG) return 1;
  io.Params().SetEXIF_Make(argv[2]);
  io.Params().SetEXIF_HasEXIFData(true);
  return io.InjectJpegEXIF(argv[1]) ? 0 : 1;
}
