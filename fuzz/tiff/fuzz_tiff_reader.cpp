// The TIFF reader on any bytes: every page (tags, then pixels in both
// pixel-format modes when small), the tag dump, the file editor and the page
// operations, the maker-note decoder, and each strip decoder fed the bytes
// directly.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffCodecs.h"
#include "formats/image/tiff/TiffHandler.h"
#include "formats/image/tiff/TiffMakerNote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  int32_t pages = 1;
  for (int32_t index = 0; index < pages && index < 4; ++index) {
    for (bool native : {false, true}) {
      std::atomic<bool> aborting{false};
      TProgressRec progress;
      NullProgressRec(aborting, true, progress);
      TMemoryStream stream(bytes);
      TIOParams params;
      params.SetImageIndex(index);
      params.SetNativePixelFormat(native);
      int32_t count = 0;
      TIFFReadStream(nullptr, stream, count, params, progress, true, nullptr, true, false, false, false);
      if (index == 0) pages = count;
      if (aborting || int64_t(params.Width()) * params.Height() > (1 << 22)) continue;
      TIEBitmap bitmap;
      std::unique_ptr<TIEMask> mask;
      TIFFReadStream(&bitmap, stream, count, params, progress, false, &mask, true, false, false, false);
      if (mask && !bitmap.IsEmpty() && (mask->Width() != bitmap.Width() || mask->Height() != bitmap.Height()))
        std::abort();
    }
  }
  {
    TMemoryStream stream(bytes);
    std::vector<TIETiffDirectoryDump> dirs;
    bool little = true, big = false;
    TIFFDumpDirectories(stream, dirs, little, big);
    TMemoryStream out;
    TIFFExtractImStream(stream, 0, out);
    TMemoryStream other(bytes), merged;
    TIFFInsertImStream(stream, other, 1, merged);
    TIFFDeleteImStream(other, 0);
    // The editor: what it reads it writes back, and reads again.
    TMemoryStream in(bytes), written;
    TIETIFFHandler h;
    if (h.ReadStream(in) && h.WriteStream(written)) {
      written.SetPosition(0);
      TIETIFFHandler again;
      if (!again.ReadStream(written) || again.GetPagesCount() != h.GetPagesCount()) std::abort();
    }
  }
  // The bytes as a maker note, decoded, written elsewhere and relocated.
  for (bool little : {true, false}) {
    TIETagsHandler note;
    note.ReadFromBuffer(data, size, 100, little, 100, false);
    TMemoryStream out(std::vector<uint8_t>(40, 0));
    out.SetPosition(40);
    IEWriteMakerNote(out, note, !little, little);
    note.GetIntegerArray(1);
    note.GetString(2);
  }
  // The strip decoders on the raw bytes.
  std::vector<uint8_t> out;
  TIFFLZWDecode(data, size, 1 << 16, 1, out);
  TIFFLZWDecode(data, size, 1 << 16, 2, out);
  std::vector<uint8_t> row(1 << 14);
  PackBitsDecode(data, size, row.data(), row.size());
  try {
    IEZDecompress(data, size, 0, 1 << 16);
  } catch (const EZDecompressionError&) {
  }
  for (TIEFaxMode mode : {TIEFaxMode::MH, TIEFaxMode::G3_1D, TIEFaxMode::G3_2D, TIEFaxMode::G4}) {
    TIEFaxDecoder fax(mode, data, size, 1731, 1);
    for (int r = 0; r < 16; ++r) fax.DecodeRow(row.data());
  }
  return 0;
}
