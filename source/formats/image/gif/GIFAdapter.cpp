/*
 * Fills a codec adapter with captureless lambdas that forward to the GIF functions. Read, Write
 * and DeletePage are thin wrappers, while Insert also chooses between starting a file and
 * extending one.
 */
#include "formats/image/gif/GIFAdapter.h"

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/gif/GIF.h"

TIECodecAdapter IEGIFCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioGIF;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>& alpha) {
    int32_t frames = 0;
    // A preview reads only the header data and builds no mask. The local count is dropped, as the
    // reader also stores it in params.
    ReadGIFStream(stream, bitmap, frames, params, progress, preview, alpha, preview);
  };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    WriteGIFStream(stream, bitmap, params, progress);
  };
  // A new file is its first frame; every insert leaves the file looping over
  // a logical screen that holds every frame.
  a.Insert = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) -> int32_t {
    const int64_t start = stream.Position();
    int32_t count = 1;
    if (stream.Size() - start <= 0) WriteGIFStream(stream, bitmap, params, progress);
    else count = InsertGIFImStream(stream, bitmap, params, progress);
    if (progress.IsAborting()) return count;
    // The write or insert has moved the stream, and the looping step starts from the GIF's first
    // byte.
    stream.SetPosition(start);
    GIFMakeAnimateStream(stream, 0, params.GIF_WinWidth(), params.GIF_WinHeight());
    return count;
  };
  a.DeletePage = [](TStream& stream, int32_t index) { return DeleteGIFImStream(stream, index, true); };
  return a;
}
