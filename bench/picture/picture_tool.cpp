// picture_tool decode FILE: loads FILE through the picture class registered
// for its extension and prints its size (nothing is written).
#include <cstdio>
#include <cstring>
#include <exception>

#include "formats/picture/FileFormatList.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "decode") != 0) {
    std::fputs("usage: picture_tool decode FILE\n", stderr);
    return 2;
  }
  ktv::picture::InitializePictureClasses();
  try {
    ktv::picture::TPicture picture;
    picture.LoadFromFile(argv[2]);
    std::printf("%dx%d\n", picture.Graphic()->Width(), picture.Graphic()->Height());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picture_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
