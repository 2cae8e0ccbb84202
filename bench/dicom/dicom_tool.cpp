// The command that bench/dicom/compare.sh times beside dcmtk:
//   dicom_tool FILE FRAME OUT.pgm
// decodes one frame (0-based) with the stored samples kept and writes it as
// a binary PGM (16-bit samples big-endian, as PNM wants them).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/metadata/IOParams.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dicom_tool FILE FRAME OUT.pgm\n");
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
  if (aborting || (bitmap.PixelFormat() != ie16g && bitmap.PixelFormat() != ie8g)) return 1;
  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 1;
  const bool wide = bitmap.PixelFormat() == ie16g;
  std::fprintf(out, "P5\n%d %d\n%d\n", bitmap.Width(), bitmap.Height(), wide ? 65535 : 255);
  std::vector<uint8_t> row(size_t(bitmap.Width()) * (wide ? 2 : 1));
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* s = bitmap.GetScanLine(y);
    if (wide)
      for (int32_t x = 0; x < bitmap.Width(); ++x) row[2 * x] = s[2 * x + 1], row[2 * x + 1] = s[2 * x];
    else
      row.assign(s, s + row.size());
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
