// Shared helpers of the JPEG tests: a scratch folder, the reference tools
// (djpeg, cjpeg, jpegtran, ImageMagick, exiftool) run through the shell, and
// PNM files read back as top-down R, G, B (or grey) bytes.
#pragma once

#include <gtest/gtest.h>

#include "components/imaging/IEBitmap.h"
#include "support/ExternalTools.h"
#include "formats/common/Stream.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace jpegtest {

using ktv_test::HaveTool;

#define KTV_REQUIRE_TOOLS(...)                                        \
  for (const char* tool : {__VA_ARGS__})                              \
    if (!jpegtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";

inline int Shell(const std::string& command) { return ktv_test::RunShell(command); }

inline std::string Output(const std::string& command) { return ktv_test::CommandOutput(command); }

class ScratchDir : public ktv_test::ScratchDir {
 public:
  ScratchDir() : ktv_test::ScratchDir("ktv_jpeg") {}
};

inline std::vector<uint8_t> ReadFile(const std::string& path) { return ktv_test::ReadFileBytes(path); }

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  ktv_test::WriteFileBytes(path, bytes);
}

struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;  // top-down, R G B or grey
};

inline Pnm ReadPnm(const std::vector<uint8_t>& bytes) {
  Pnm p;
  std::string header(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  std::istringstream in(header);
  std::string magic;
  int maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  p.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  size_t offset = size_t(in.tellg()) + 1;
  size_t n = size_t(p.width) * size_t(p.height) * size_t(p.channels);
  if (p.channels && offset + n <= bytes.size()) p.pixels.assign(bytes.begin() + long(offset), bytes.begin() + long(offset + n));
  return p;
}

inline Pnm ReadPnmFile(const std::string& path) { return ReadPnm(ReadFile(path)); }

// The bitmap as PNM pixels: ie24RGB as R, G, B; ie8g as grey.
inline Pnm FromBitmap(const TIEBitmap& bmp) {
  Pnm p;
  p.width = bmp.Width();
  p.height = bmp.Height();
  p.channels = bmp.PixelFormat() == ie8g ? 1 : 3;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* row = bmp.GetScanLine(y);
    for (int x = 0; x < p.width; ++x) {
      if (p.channels == 1) {
        p.pixels.push_back(row[x]);
      } else {
        p.pixels.push_back(row[3 * x + 2]);
        p.pixels.push_back(row[3 * x + 1]);
        p.pixels.push_back(row[3 * x]);
      }
    }
  }
  return p;
}

// A bitmap from PNM pixels (grey is spread to B, G, R).
inline TIEBitmap ToBitmap(const Pnm& p) {
  TIEBitmap bmp(p.width, p.height, ie24RGB);
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = bmp.GetScanLine(y);
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* s = &p.pixels[(size_t(y) * size_t(p.width) + size_t(x)) * size_t(p.channels)];
      row[3 * x + 2] = s[0];
      row[3 * x + 1] = p.channels == 3 ? s[1] : s[0];
      row[3 * x] = p.channels == 3 ? s[2] : s[0];
    }
  }
  return bmp;
}

inline bool SamePixels(const Pnm& a, const Pnm& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels && a.pixels == b.pixels;
}

inline TMemoryStream StreamOf(const std::vector<uint8_t>& bytes) { return TMemoryStream(bytes); }

}  // namespace jpegtest

namespace jpegtest {
// djpeg's decode of a file as PNM pixels.
inline Pnm Djpeg(const std::string& path, const std::string& options = "") {
  const std::string out = Output("djpeg -pnm " + options + " " + path);
  return ReadPnm(std::vector<uint8_t>(out.begin(), out.end()));
}
}  // namespace jpegtest

#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/metadata/IOParams.h"

namespace jpegtest {

// A stand-in for the TIFF code behind the EXIF block. Written blocks are
// "II*\0" + the make (and ";O<orientation>" when set, "|thumb WxH" for a
// thumbnail page); read blocks are "II*\0" + fields separated by ';':
// "R<dpi>" resolution, "U<unit>", "O<orientation>", "T" a 8 x 6 thumbnail.
class FakeExifTiff {
 public:
  FakeExifTiff() {
    TIEExifTiffHooks hooks;
    hooks.Write = [](std::string& tiff, bool insertion, const TIEBitmap* bmp, TIOParams& p) {
      if (insertion) {
        tiff += "|thumb " + std::to_string(bmp->Width()) + "x" + std::to_string(bmp->Height());
        return true;
      }
      tiff = std::string("II*\0", 4) + p.EXIF_Make();
      if (p.EXIF_Orientation() != 0) tiff += ";O" + std::to_string(p.EXIF_Orientation());
      return true;
    };
    hooks.Read = [](const uint8_t* d, size_t n, TIEBitmap* bmp, TIOParams& p, bool) {
      std::string text(reinterpret_cast<const char*>(d), n);
      if (text.compare(0, 4, std::string("II*\0", 4)) != 0) return false;
      std::istringstream fields(text.substr(4));
      std::string f;
      bool thumb = false;
      while (std::getline(fields, f, ';')) {
        if (f.empty()) continue;
        if (f[0] == 'R') p.SetEXIF_XResolution(std::stod(f.substr(1))), p.SetEXIF_YResolution(std::stod(f.substr(1)));
        if (f[0] == 'U') p.SetEXIF_ResolutionUnit(std::stoi(f.substr(1)));
        if (f[0] == 'O') p.SetEXIF_Orientation(std::stoi(f.substr(1)));
        if (f[0] == 'T') thumb = true;
      }
      if (bmp) {
        if (p.ImageIndex() != 1 || !thumb) return false;
        bmp->Allocate(8, 6, ie24RGB);
        bmp->Fill(CreateRGB(255, 0, 0));
      }
      return true;
    };
    IESetExifTiffHooks(hooks);
  }
  ~FakeExifTiff() { IESetExifTiffHooks({}); }
};

}  // namespace jpegtest
