// The command that bench/dicom/compare.sh times beside dcmtk:
//   dicom_tool FILE FRAME OUT.pgm
// decodes one frame (0-based) with the stored samples kept and writes it as
// a binary PGM or PPM (16-bit samples big-endian, as PNM wants them; 1-bit
// frames with maxval 1), or as a grey PFM for float frames.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/metadata/IOParams.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dicom_tool FILE FRAME OUT.pnm\n");
    return 2;
  }
  IEInstallDicomDictionary();
  TFileStream in(argv[1], TFileStream::Mode::Read);
  TIOParams params;
  params.SetImageIndex(std::atoi(argv[2]));
  params.SetDICOM_Range(iedrSetBlackWhite);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIEBitmap bitmap;
  IEDicomRead(in, params, &bitmap, progress, false);
  const TIEPixelFormat format = bitmap.PixelFormat();
  if (aborting || (format != ie16g && format != ie8g && format != ie24RGB && format != ie48RGB && format != ie32f &&
                   format != ie1g))
    return 1;
  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 1;
  const int32_t w = bitmap.Width();
  const bool wide = format == ie16g || format == ie48RGB, colour = format == ie24RGB || format == ie48RGB;
  if (format == ie32f)
    std::fprintf(out, "Pf\n%d %d\n-1.0\n", w, bitmap.Height());
  else
    std::fprintf(out, "%s\n%d %d\n%d\n", colour ? "P6" : "P5", w, bitmap.Height(),
                 format == ie1g ? 1 : wide ? 65535 : 255);
  std::vector<uint8_t> row;
  // PFM stores the bottom row first.
  for (int32_t i = 0; i < bitmap.Height(); ++i) {
    const int32_t y = format == ie32f ? bitmap.Height() - 1 - i : i;
    const uint8_t* s = bitmap.GetScanLine(y);
    row.clear();
    for (int32_t x = 0; x < w; ++x) {
      switch (format) {
        case ie1g: row.push_back(uint8_t(s[x / 8] >> (7 - x % 8) & 1)); break;
        case ie8g: row.push_back(s[x]); break;
        case ie16g: row.insert(row.end(), {s[2 * x + 1], s[2 * x]}); break;
        case ie24RGB: row.insert(row.end(), {s[3 * x + 2], s[3 * x + 1], s[3 * x]}); break;
        case ie48RGB:
          for (int c = 0; c < 3; ++c) row.insert(row.end(), {s[6 * x + 2 * c + 1], s[6 * x + 2 * c]});
          break;
        default: row.insert(row.end(), s + 4 * x, s + 4 * x + 4); break;
      }
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
