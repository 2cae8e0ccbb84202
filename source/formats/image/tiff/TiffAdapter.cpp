/*
 * Connects the TIFF codec to the image engine and to the EXIF block. The adapter's functions work
 * on the caller's stream and report failure through its progress record. The EXIF hooks work on
 * bytes in memory with a private abort flag, and turn the outcome into a plain true or false.
 */
#include "formats/image/tiff/TiffAdapter.h"

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/tiff/TIFF.h"

TIECodecAdapter IETIFFCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioTIFF;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>& alpha) {
    int32_t pages = 0;
    TIFFReadStream(&bitmap, stream, pages, params, progress, preview, &alpha, true, false, false, false);
    // A page past the last one is a failed load, not an empty picture.
    if (!preview && !progress.IsAborting() && bitmap.IsEmpty()) progress.Abort();
  };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask* alpha) {
    TIFFWriteStream(stream, false, &bitmap, params, progress, alpha);
  };
  a.Insert = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) -> int32_t {
    // An empty stream has no page chain to extend, so the first insertion writes a new file.
    // Otherwise the page goes in at params.TIFF_ImageIndex().
    const bool empty = stream.Size() == 0;
    stream.SetPosition(0);
    const TIEMask* alpha = nullptr;
    return TIFFWriteStream(stream, !empty, &bitmap, params, progress, alpha);
  };
  a.DeletePage = [](TStream& stream, int32_t index) { return TIFFDeleteImStream(stream, index); };
  return a;
}

void IEInstallTiffExifHooks() {
  TIEExifTiffHooks hooks;
  hooks.Write = [](std::string& tiff, bool isInsertion, const TIEBitmap* bitmap, TIOParams& params) {
    TMemoryStream m(std::vector<uint8_t>(tiff.begin(), tiff.end()));
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    m.SetPosition(0);
    const int32_t r = TIFFWriteStream(m, isInsertion, bitmap, params, progress);
    // The caller's string is replaced only after success, so a failed write leaves the EXIF bytes
    // as they were.
    if (r == 0 || aborting) return false;
    tiff.assign(m.Bytes().begin(), m.Bytes().end());
    return true;
  };
  hooks.Read = [](const uint8_t* data, size_t size, TIEBitmap* bitmap, TIOParams& params, bool isExifData) {
    TTiffBytes bytes{data, size, 0};
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    int32_t pages = 0;
    // The bitmap decides the mode: without one only tags are read, with one the thumbnail size
    // limit applies.
    TIFFReadBytes(bitmap, bytes, pages, params, progress, bitmap == nullptr, nullptr, true, bitmap != nullptr,
                  isExifData);
    return !aborting.load() && (bitmap == nullptr || !bitmap->IsEmpty() || pages > 0);
  };
  IESetExifTiffHooks(std::move(hooks));
}
