#include "formats/image/ico/ICOAdapter.h"

#include <vector>

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/ico/ICO.h"

std::vector<TIEIconEntry> IEIconWriteEntries(const TIOParams& params, const TIEBitmap& bitmap) {
  std::vector<TIEIconEntry> entries;
  const TIOICOSizes& sizes = params.ICO_Sizes();
  const TIOICOBitCount& bits = params.ICO_BitCount();
  for (size_t i = 0; i < sizes.size() && sizes[i].width > 0; ++i)
    entries.push_back({sizes[i].width, sizes[i].height, bits[i]});
  // No size given: the bitmap at its own size, 32 bits when its alpha is
  // partial (as a multi-image icon save writes it), else its own depth.
  if (entries.empty())
    entries.push_back({bitmap.Width(), bitmap.Height(), IEIconHasPartialAlpha(bitmap) ? 32 : bitmap.GetBitCount()});
  return entries;
}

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
