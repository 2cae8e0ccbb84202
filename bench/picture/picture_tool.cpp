// picture_tool decode FILE [OUT]: loads the TIFF file FILE through the TIFF
// picture class and prints its size; OUT, when given, receives the
// bitmap's rows as they are held (to compare two builds). The class is
// used directly, so the tool loads only what the TIFF decode needs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "formats/picture/TIFFGraphic.h"

int main(int argc, char** argv) {
  if ((argc != 3 && argc != 4) || std::strcmp(argv[1], "decode") != 0) {
    std::fputs("usage: picture_tool decode FILE [OUT]\n", stderr);
    return 2;
  }
  try {
    ktv::picture::TTIFFGraphic graphic;
    graphic.LoadFromFile(argv[2]);
    std::printf("%dx%d\n", graphic.Width(), graphic.Height());
    if (argc == 4) {
      FILE* out = std::fopen(argv[3], "wb");
      if (!out) throw std::runtime_error(std::string(argv[3]) + ": " + std::strerror(errno));
      for (int32_t y = 0; y < graphic.Height(); ++y)
        std::fwrite(graphic.ScanLine(y), 1, size_t(graphic.RowBytes()), out);
      if (std::fclose(out) != 0) throw std::runtime_error(std::string(argv[3]) + ": write failed");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picture_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
