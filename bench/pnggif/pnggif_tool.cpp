// The work the PNG/GIF benchmarks time, as a command:
//   pnggif_tool png-decode FILE      decode a PNG (read from the file as the engine does)
//   pnggif_tool gif-decode FILE      decode the first frame of a GIF
//   pnggif_tool quantize IN.ppm OUT.gif   256-colour GIF of a binary PPM
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "formats/image/gif/GIF.h"
#include "formats/image/png/PNG.h"

namespace {

std::vector<uint8_t> Slurp(const char* path) {
  TFileStream file(path, TFileStream::Mode::Read);
  return file.ReadAll();
}

// A binary PPM (P6, maxval 255) into a 24-bit bitmap.
bool ReadPpm(const std::vector<uint8_t>& d, TIEBitmap& bmp) {
  size_t pos = 0;
  auto token = [&]() {
    while (pos < d.size() && (isspace(d[pos]) || d[pos] == '#')) {
      if (d[pos] == '#')
        while (pos < d.size() && d[pos] != '\n') ++pos;
      else
        ++pos;
    }
    std::string t;
    while (pos < d.size() && !isspace(d[pos])) t += char(d[pos++]);
    return t;
  };
  if (token() != "P6") return false;
  const int w = std::stoi(token()), h = std::stoi(token());
  if (token() != "255") return false;
  ++pos;
  if (d.size() - pos < size_t(w) * size_t(h) * 3 || !bmp.Allocate(w, h, ie24RGB)) return false;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.GetScanLine(y);
    const uint8_t* in = d.data() + pos + size_t(y) * size_t(w) * 3;
    for (int x = 0; x < w; ++x, in += 3, row += 3) {
      row[0] = in[2];
      row[1] = in[1];
      row[2] = in[0];
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: pnggif_tool png-decode|gif-decode FILE | quantize IN.ppm OUT.gif\n", stderr);
    return 2;
  }
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIOParams params;
  TIEBitmap bitmap;
  const std::string command = argv[1];
  if (command == "png-decode") {
    TFileStream in(argv[2], TFileStream::Mode::Read);
    ReadPNGStream(in, bitmap, params, progress, false);
  } else if (command == "gif-decode") {
    TFileStream in(argv[2], TFileStream::Mode::Read);
    std::unique_ptr<TIEMask> mask;
    int32_t frames = 0;
    ReadGIFStream(in, bitmap, frames, params, progress, false, mask, false);
  } else if (command == "quantize" && argc == 4) {
    if (!ReadPpm(Slurp(argv[2]), bitmap)) return 1;
    TMemoryStream out;
    WriteGIFStream(out, bitmap, params, progress);
    TFileStream file(argv[3], TFileStream::Mode::Create);
    file.WriteBuffer(out.Memory(), out.Size());
  } else {
    return 2;
  }
  if (aborting) return 1;
  std::printf("%dx%d\n", bitmap.Width(), bitmap.Height());
  return 0;
}
