// The wireless bitmap: four multi-byte integers (big-endian groups of 7
// bits, the high bit set while another byte follows), then rows of
// (width + 7) div 8 bytes, 1 = white, as ie1g holds them.
#include "formats/image/wbmp/WBMP.h"

#include <algorithm>
#include <new>
#include <vector>

#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/streams/BufferedStream.h"

namespace {

// Four groups of 7 bits give at most 28 bits, 268,435,455, so the shifts in ReadInteger can't
// overflow a uint32_t.
constexpr int kMaxIntegerBytes = 4;
// Keeps both sides well inside int32_t, which the casts in Read rely on.
constexpr uint32_t kMaxSide = 10000000;

// A multi-byte integer of at most four bytes; false at the end of the data
// or when a fourth byte asks for a fifth.
bool ReadInteger(TStream& s, uint32_t& value) {
  value = 0;
  for (int i = 0; i < kMaxIntegerBytes; ++i) {
    uint8_t b;
    if (s.Read(&b, 1) != 1) return false;
    // Bytes 0x81 0x20 give 1, then 1 * 128 + 32 = 160; the clear high bit of 0x20 ends the number.
    value = value << 7 | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Splits off the lowest 7 bits first, then writes the groups in reverse, with the high bit set on
// all but the last. 160 becomes 0x81 0x20. The loop runs once even for 0, which therefore takes
// one zero byte, and five groups hold any 32-bit value.
void AppendInteger(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n--) out.push_back(uint8_t(groups[n] | (n ? 0x80 : 0)));
}

void Read(TStream& s, TIEBitmap& bitmap, TIOParams& p, bool preview, TProgressRec& progress) {
  uint32_t type = 0, fixed = 0, width = 0, height = 0;
  if (!ReadInteger(s, type) || !ReadInteger(s, fixed) || !ReadInteger(s, width) || !ReadInteger(s, height))
    return progress.Abort();
  if (type != 0 || fixed != 0 || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    return progress.Abort();
  p.SetBitsPerSample(1);
  p.SetSamplesPerPixel(1);
  p.SetWidth(int32_t(width));
  p.SetHeight(int32_t(height));
  p.SetOriginalWidth(int32_t(width));
  p.SetOriginalHeight(int32_t(height));
  p.SetDpiX(IEGlobalSettings().DefaultDpiX);
  p.SetDpiY(IEGlobalSettings().DefaultDpiY);
  p.SetImageCount(1);
  p.FreeColorMap();
  // The parameters are complete by now, so a preview ends before the row data is measured or the
  // bitmap is touched.
  if (preview) return;
  const uint64_t rowBytes = (uint64_t(width) + 7) / 8;
  // Checked before Allocate, so a few header bytes that declare a huge image can't cause a huge
  // allocation. The product is formed in 64 bits: at the largest sides it is 1,250,000 *
  // 10,000,000, far too big for 32.
  if (rowBytes * height > uint64_t(std::max<int64_t>(0, s.Size() - s.Position()))) return progress.Abort();
  if (!bitmap.Allocate(int32_t(width), int32_t(height), ie1g)) return progress.Abort();
  int32_t last = -1;
  for (uint32_t y = 0; y < height; ++y) {
    if (s.Read(bitmap.GetScanLine(int32_t(y)), int64_t(rowBytes)) != int64_t(rowBytes)) return progress.Abort();
    // A false answer ends the read here, and the rows below keep whatever Allocate left in them.
    if (!DoProgress(progress, int32_t(uint64_t(y + 1) * 100 / height), last)) return;
  }
}

void Write(TStream& s, const TIEBitmap& bitmap, TProgressRec& progress) {
  const TIEBitmap* src = &bitmap;
  // Declared outside the branch because src may point to it until the last row is written; the
  // caller's bitmap is not converted.
  TIEBitmap copy;
  if (bitmap.PixelFormat() != ie1g) {
    copy = bitmap;
    copy.SetPixelFormat(ie1g);
    src = &copy;
  }
  const int32_t w = src->Width(), h = src->Height();
  std::vector<uint8_t> head;
  AppendInteger(head, 0);
  AppendInteger(head, 0);
  AppendInteger(head, uint32_t(w));
  AppendInteger(head, uint32_t(h));
  IEStreamWrite(s, progress, head.data(), int64_t(head.size()));
  // Rows are padded to whole bytes: a width of 10 gives 17 / 8 = 2 bytes.
  const size_t rowBytes = size_t(w + 7) / 8;
  int32_t last = -1;
  for (int32_t y = 0; y < h; ++y) {
    IEStreamWrite(s, progress, src->GetScanLine(y), int64_t(rowBytes));
    DoProgress(progress, int32_t(int64_t(y + 1) * 100 / h), last);
  }
}

}  // namespace

void WBMPReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress) {
  try {
    // ReadInteger asks for one byte at a time, which the buffer serves without a call to the
    // source stream for each.
    TIEBufferedReadStream in(stream, 65536);
    Read(in, bitmap, params, preview, progress);
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}

void WBMPWriteStream(TStream& stream, TIEBitmap& bitmap, TProgressRec& progress) {
  try {
    Write(stream, bitmap, progress);
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}
