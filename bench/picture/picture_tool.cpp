// picture_tool decode FILE [OUT]: loads FILE through the picture class of
// its extension (SGI, PCX, else TIFF) and prints its size; OUT, when given,
// receives the bitmap's rows as they are held (to compare two builds). The
// classes are used directly, so the tool loads only what the decode needs.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "formats/picture/PCXGraphic.h"
#include "formats/picture/SGIGraphic.h"
#include "formats/picture/TIFFGraphic.h"

namespace {

std::unique_ptr<ktv::picture::TPictureClassGraphic> GraphicFor(const std::string& file) {
  const auto dot = file.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "sgi" || extension == "rgb" || extension == "rgba" || extension == "bw")
    return std::make_unique<ktv::picture::TSGIGraphic>();
  if (extension == "pcx") return std::make_unique<ktv::picture::TPCXGraphic>();
  return std::make_unique<ktv::picture::TTIFFGraphic>();
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 3 && argc != 4) || std::strcmp(argv[1], "decode") != 0) {
    std::fputs("usage: picture_tool decode FILE [OUT]\n", stderr);
    return 2;
  }
  try {
    const auto picture = GraphicFor(argv[2]);
    ktv::picture::TPictureClassGraphic& graphic = *picture;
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
