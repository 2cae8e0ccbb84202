#include "formats/image/ico/ICOAdapter.h"

#include <vector>

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/ico/ICO.h"

// Loads read the transparency; header-only reads ignore it.
TIECodecAdapter IEICOCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioICO;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>& alpha) {
    ICOReadStream(stream, bitmap, params, preview, progress, alpha, preview, ijiaIgnore);
  };
  // The sizes and depths of IEIconWriteEntries.
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    std::vector<TIOICOSize> sizes;
    std::vector<int32_t> bits;
    for (const TIEIconEntry& e : IEIconWriteEntries(params, bitmap)) {
      sizes.push_back({e.Width, e.Height});
      bits.push_back(e.BitCount);
    }
    ICOWriteStream(stream, bitmap, params, progress, sizes, bits);
  };
  return a;
}

TIECodecAdapter IECURCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioCUR;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>& alpha) {
    CurReadStream(stream, bitmap, params, preview, progress, alpha, preview);
  };
  return a;
}
