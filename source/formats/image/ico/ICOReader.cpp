// The icon and cursor readers: the directory, then the chosen image, either
// a PNG stream or a bitmap information header with its colour table, colour
// rows and AND mask (rows bottom-up). Every entry's offset and every row
// block is checked against the data present before it is read.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "components/imaging/IEException.h"
#include "formats/common/ByteReader.h"
#include "formats/image/bmp/BMP.h"
#include "formats/image/bmp/BMPFormat.h"
#include "formats/image/ico/ICO.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/png/PNG.h"

using namespace bmpformat;

namespace {

constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The directory header is three 16-bit words; each entry is four single bytes, two 16-bit words
// and two 32-bit words, 16 bytes in all.
constexpr size_t kDirectoryHeader = 6, kEntrySize = 16;
// Rows of a 256-row jumbo icon that a drawing in the top part only leaves
// empty below.
constexpr int32_t kJumboSide = 256, kJumboDrawnRows = 66;

// A short read counts as failure. A count of 0 succeeds without touching the stream, which lets an
// empty directory and an absent AND mask pass through the same call.
bool ReadExactly(TStream& s, void* buffer, int64_t count) { return count <= 0 || s.Read(buffer, count) == count; }

// A directory entry; icons hold planes and bit count where cursors hold
// the hot spot.
struct Entry {
  uint8_t Width = 0, Height = 0, Colours = 0;
  uint16_t Field4 = 0, Field6 = 0;
  uint32_t Size = 0, Offset = 0;
  // A byte cannot hold 256, so a stored 0 stands for it: 0 gives 256, 48 stays 48.
  int32_t FullWidth() const { return Width ? Width : 256; }
  int32_t FullHeight() const { return Height ? Height : 256; }
};

struct Directory {
  uint16_t Reserved = 0, Type = 0, Count = 0;
  std::vector<Entry> Entries;
};

// The header and all of its entries, which must lie in the data.
bool ReadDirectory(TStream& s, Directory& d, bool& bitmapFile) {
  uint8_t h[kDirectoryHeader];
  if (!ReadExactly(s, h, sizeof h)) return false;
  bitmapFile = h[0] == 'B' && h[1] == 'M';
  // Success with no entries filled in: the first six bytes are already consumed, so a caller that
  // wants the bitmap must go back to its start position first.
  if (bitmapFile) return true;
  ByteReader hr(h, sizeof h);
  d.Reserved = hr.U16LE();
  d.Type = hr.U16LE();
  d.Count = hr.U16LE();
  // Count has 16 bits, so this buffer is at most 65535 * 16 = 1048560 bytes, whatever the header
  // says.
  std::vector<uint8_t> raw(size_t(d.Count) * kEntrySize);
  if (!ReadExactly(s, raw.data(), int64_t(raw.size()))) return false;
  ByteReader r(raw);
  for (size_t i = 0; i < d.Count; ++i) {
    Entry e;
    e.Width = r.U8();
    e.Height = r.U8();
    e.Colours = r.U8();
    r.Skip(1);
    e.Field4 = r.U16LE();
    e.Field6 = r.U16LE();
    e.Size = r.U32LE();
    e.Offset = r.U32LE();
    d.Entries.push_back(e);
  }
  return true;
}

// 0 means that the depth is unknown, and the callers then go on to their next source or fail.
int BitsOfColourCount(int colours) { return colours ? BitsForColours(colours) : 0; }

// What decoding one bitmap image needs besides the stream.
struct DibImage {
  // Height is that of the picture, already halved from the header's value, which counts the colour
  // rows and the mask rows together.
  int32_t Width = 0, Height = 0;
  int Bits = 0;
  std::vector<TRGB> ColorMap;
  // Native keeps the indexes of 4- and 8-bit images; otherwise Background replaces their masked
  // pixels.
  bool Native = false;
  TRGB Background{255, 255, 255};
};

// Decodes the pixel part of one image. The stream must stand on the first colour row, after the
// header and any colour table, and the caller must have limited the width and height, since the
// buffer sizes follow from them.
class DibDecoder {
 public:
  DibDecoder(TStream& s, TIEBitmap& bitmap, TProgressRec& progress, std::unique_ptr<TIEMask>& alpha, bool ignoreAlpha)
      : s_(s), bitmap_(bitmap), progress_(progress), alpha_(alpha), ignoreAlpha_(ignoreAlpha) {}

  // Allocates the bitmap and decodes; false (abort set) on a failure.
  bool Decode(const DibImage& image);

 private:
  bool Fail() {
    progress_.Abort();
    return false;
  }

  TStream& s_;
  TIEBitmap& bitmap_;
  TProgressRec& progress_;
  std::unique_ptr<TIEMask>& alpha_;
  bool ignoreAlpha_;
};

bool DibDecoder::Decode(const DibImage& im) {
  const int bits = im.Bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return Fail();
  // Rows are padded to whole 32-bit units. A 32 x 32 image of 4 bits has colour rows of 16 bytes
  // and mask rows of 4, so 512 + 128 = 640 bytes must still be in the stream.
  const uint64_t colourRow = RowBytes(uint64_t(im.Width), bits), maskRow = RowBytes(uint64_t(im.Width), 1);
  const uint64_t colourBytes = colourRow * uint64_t(im.Height), maskBytes = maskRow * uint64_t(im.Height);
  const uint64_t present = uint64_t(std::max<int64_t>(0, s_.Size() - s_.Position()));
  // Indexed images are not complete without their mask.
  if (colourBytes > present || (bits <= 8 && colourBytes + maskBytes > present)) return Fail();
  // The test above ensures that colourBytes is not above present, so the subtraction cannot wrap.
  // Only 24- and 32-bit images can get here without a mask.
  const bool haveMask = present - colourBytes >= maskBytes;

  // One-bit images stay ie1g whether Native is set or not; 4 and 8 bits become one index byte per
  // pixel when it is set, and colours otherwise.
  TIEPixelFormat format = ie24RGB;
  if (bits == 1) format = ie1g;
  else if (bits <= 8 && im.Native) format = ie8p;
  if (!bitmap_.Allocate(im.Width, im.Height, format)) return Fail();
  const TIndexColours colours(im.ColorMap);
  if (format == ie8p) {
    for (int i = 0; i < (1 << bits); ++i) bitmap_.SetPalette(i, colours.Colour[i]);
    bitmap_.SetPaletteUsed(1 << bits);
  }
  alpha_.reset();
  if (!ignoreAlpha_) {
    alpha_ = std::make_unique<TIEMask>();
    if (!alpha_->AllocateBits(im.Width, im.Height, 8)) return Fail();
    // Starting opaque means that the 1-, 4- and 8-bit cases write only their masked pixels, and
    // that a 24-bit image without a mask stays opaque.
    alpha_->Fill(255);
    alpha_->SetFull(false);
  }

  // The buffers are allocated only after the sizes were compared with the bytes present, so a
  // wrong header cannot ask for more than the stream holds.
  std::vector<uint8_t> colour(static_cast<size_t>(colourBytes)), mask(haveMask ? static_cast<size_t>(maskBytes) : 0);
  if (!ReadExactly(s_, colour.data(), int64_t(colour.size())) || !ReadExactly(s_, mask.data(), int64_t(mask.size())))
    return Fail();

  // In ie1g a set bit is white. A table of white then black means the reverse, so its bits are
  // inverted on the way in.
  const bool invert = bits == 1 && im.ColorMap.size() == 2 && im.ColorMap[0] == TRGB{255, 255, 255} &&
                      im.ColorMap[1] == TRGB{};
  // With a white background the masked pixels of a 1-bit image are toggled, so a masked 0 comes
  // out as 1, white. With another background they keep their stored bit.
  const uint8_t flip = im.Background == TRGB{255, 255, 255} ? 1 : 0;
  bool alphaAllZero = true;
  int32_t last = -1;
  for (int32_t r = 0; r < im.Height; ++r) {
    if (!DoProgress(progress_, int32_t(int64_t(r) * 100 / im.Height), last)) return false;
    const int32_t y = im.Height - 1 - r;
    const uint8_t* in = colour.data() + size_t(r) * colourRow;
    const uint8_t* andRow = haveMask ? mask.data() + size_t(r) * maskRow : nullptr;
    uint8_t* out = bitmap_.GetScanLine(y);
    uint8_t* a = alpha_ ? alpha_->GetScanLine(y) : nullptr;
    // Without a mask no pixel counts as masked.
    auto masked = [&](int32_t x) { return andRow && IndexAt(andRow, x, 1); };
    TRGB* rgb = reinterpret_cast<TRGB*>(out);
    switch (bits) {
      case 1:
        // Copies the padding bytes too, so the scan line must have room for a whole padded row.
        for (size_t i = 0; i < colourRow; ++i) out[i] = invert ? uint8_t(~in[i]) : in[i];
        for (int32_t x = 0; x < im.Width; ++x)
          if (masked(x)) {
            if (a) a[x] = 0;
            if (flip) out[x >> 3] ^= uint8_t(0x80 >> (x & 7));
          }
        break;
      case 4:
      case 8:
        for (int32_t x = 0; x < im.Width; ++x) {
          const uint8_t index = IndexAt(in, x, bits);
          const bool m = masked(x);
          // A native image keeps the index even under the mask, so its transparency shows only in
          // the alpha mask.
          if (format == ie8p) out[x] = index;
          else rgb[x] = m ? im.Background : colours.Colour[index];
          if (m && a) a[x] = 0;
        }
        break;
      case 24:
        // Copies the pixels without the row padding. Colours under the mask are left as stored;
        // the background is not painted in.
        std::memcpy(out, in, size_t(im.Width) * 3);
        if (a && andRow)
          for (int32_t x = 0; x < im.Width; ++x) a[x] = masked(x) ? 0 : 255;
        break;
      case 32:
        for (int32_t x = 0; x < im.Width; ++x, in += 4) {
          rgb[x] = TRGB{in[0], in[1], in[2]};
          if (a) {
            a[x] = in[3];
            // One non-zero alpha value anywhere makes the alpha bytes count and the AND mask is
            // then ignored.
            if (in[3]) alphaAllZero = false;
          }
        }
        break;
    }
  }
  // A 32-bit image without alpha values takes its transparency from the mask.
  if (bits == 32 && alpha_ && alphaAllZero && haveMask)
    for (int32_t r = 0; r < im.Height; ++r) {
      // This needs a second pass because only the last row settles that every alpha byte was zero.
      // Without it such an image would be wholly transparent.
      uint8_t* a = alpha_->GetScanLine(im.Height - 1 - r);
      const uint8_t* andRow = mask.data() + size_t(r) * maskRow;
      for (int32_t x = 0; x < im.Width; ++x) a[x] = IndexAt(andRow, x, 1) ? 0 : 255;
    }
  return true;
}

// The colour table of an image of 8 bits or fewer (count entries of 4 bytes).
bool ReadColorMap(TStream& s, size_t count, std::vector<TRGB>& table, TIOParams& params) {
  std::vector<uint8_t> raw(count * 4);
  if (!ReadExactly(s, raw.data(), int64_t(raw.size()))) return false;
  table = ParsePalette(raw.data(), count, 4);
  // The table goes to the parameters as well, so a preview reports it although no pixel is
  // decoded.
  params.InitColorMap(int32_t(count), table.data());
  return true;
}

bool StartsWithPNG(const uint8_t* header) { return std::memcmp(header, kPNGSignature, sizeof kPNGSignature) == 0; }

// A PNG entry: read whole, with the directory's count kept.
void ReadPNGEntry(TStream& s, int64_t at, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  std::unique_ptr<TIEMask>& alpha, int32_t count) {
  // The caller has already read an information header's length to look for the signature, so the
  // PNG reader is sent back to the first byte.
  s.SetPosition(at);
  alpha.reset();
  ReadPNGStream(s, bitmap, params, progress, false);
  // Set after the PNG reader has run, so that a count stored by it does not replace the
  // directory's.
  params.SetImageCount(count);
}

// The first row, from the bottom, that holds a pixel that is not fully
// transparent; -1 when there is none.
int32_t LowestVisibleRow(const TIEMask& mask) {
  // Scan lines run top-down here, so a drawing in rows 0 to 47 gives 47.
  for (int32_t y = mask.Height() - 1; y >= 0; --y) {
    const uint8_t* row = mask.GetScanLine(y);
    for (int32_t x = 0; x < mask.Width(); ++x)
      if (row[x]) return y;
  }
  return -1;
}

// Reads one icon: finds the image through the directory, settles its size and depth from header
// and entry, then leaves the pixels to DibDecoder.
class IconReader {
 public:
  IconReader(TStream& s, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             std::unique_ptr<TIEMask>& alpha, bool ignoreAlpha)
      : s_(s), bitmap_(bitmap), p_(params), progress_(progress), alpha_(alpha), ignoreAlpha_(ignoreAlpha) {}

  void Run(bool preview, TInvalidJumboIconAction jumboAction);

 private:
  void Fail() { progress_.Abort(); }

  TStream& s_;
  TIEBitmap& bitmap_;
  TIOParams& p_;
  TProgressRec& progress_;
  std::unique_ptr<TIEMask>& alpha_;
  bool ignoreAlpha_;
};

void IconReader::Run(bool preview, TInvalidJumboIconAction jumboAction) {
  // Entry offsets count from the directory, not from the start of the stream, so an icon that lies
  // inside a larger stream is read correctly.
  const int64_t start = s_.Position();
  // A resource has no directory: the stream starts at the image itself, and entry stays zero until
  // the header fills in its size.
  const bool resource = p_.IsResource();
  Entry entry;
  int32_t count = 1;
  bool anyWidth = false;
  if (!resource) {
    Directory d;
    bool bitmapFile = false;
    if (!ReadDirectory(s_, d, bitmapFile)) return Fail();
    if (bitmapFile) {
      s_.SetPosition(start);
      BMPReadStream(s_, bitmap_, s_.Size() - start, p_, progress_, preview, false, alpha_, ignoreAlpha_);
      return;
    }
    const int32_t index = p_.ICO_ImageIndex();
    if (index < 0 || index >= d.Count) return Fail();
    count = d.Count;
    p_.SetImageCount(count);
    TIOICOSizes& sizes = p_.ICO_Sizes();
    // Cleared first, so that sizes of an earlier file do not remain behind a shorter directory.
    // IEIconWriteEntries stops at the first entry without a width.
    sizes = TIOICOSizes{};
    for (size_t i = 0; i < std::min<size_t>(d.Entries.size(), sizes.size()); ++i) {
      const Entry& e = d.Entries[i];
      sizes[i] = {e.FullWidth(), e.FullHeight()};
      // The depth listed is the entry's bit count, else the one its colour count implies, else 24.
      int bits = e.Field6;
      if (!bits) bits = BitsOfColourCount(e.Colours);
      p_.ICO_BitCount()[i] = bits ? bits : 24;
      anyWidth = anyWidth || e.Width != 0;
    }
    entry = d.Entries[size_t(index)];
    // The sum is formed in 64 bits, so a large offset cannot wrap. At least one byte must follow
    // the information header.
    if (s_.Size() <= start + int64_t(entry.Offset) + int64_t(kInfoHeaderSize)) return Fail();
    s_.SetPosition(start + entry.Offset);
  }

  const int64_t imageAt = s_.Position();
  uint8_t raw[kInfoHeaderSize];
  if (!ReadExactly(s_, raw, sizeof raw)) return Fail();
  // The data decide, not the entry. This return comes before the preview test, so a PNG image is
  // decoded even for a preview.
  if (StartsWithPNG(raw)) {
    ReadPNGEntry(s_, imageAt, bitmap_, p_, progress_, alpha_, count);
    p_.SetICO_Format(ieifPNG);
    return;
  }
  p_.SetICO_Format(ieifICO);
  const TBMPInfoHeader h = ParseInfoHeader(raw, sizeof raw);
  if (resource) {
    p_.SetImageIndex(0);
    p_.ICO_Sizes()[0] = {h.Width, h.Height / 2};
    // The cast works as in a directory: 256 becomes 0, and 300 becomes 44. Both cases make
    // useHeader true below, so the header's real size is used.
    entry.Width = uint8_t(h.Width);
    entry.Height = uint8_t(h.Height / 2);
  }
  p_.SetDpiX(DpiFromPixelsPerMetre(h.XPelsPerMeter, IEGlobalSettings().DefaultDpiX));
  p_.SetDpiY(DpiFromPixelsPerMetre(h.YPelsPerMeter, IEGlobalSettings().DefaultDpiY));

  // The image's own header comes first, then the entry. A resource has no entry values, so a
  // header depth of 0 fails there.
  int bits = h.BitCount;
  if (!bits) bits = entry.Field6;
  if (!bits) bits = BitsOfColourCount(entry.Colours);
  // A depth such as 16 passes here and can be previewed; a full read refuses it later, by
  // exception when native and by abort otherwise.
  if (!bits || bits > 32) return Fail();
  p_.SetBitsPerSample(bits <= 8 ? bits : 8);
  p_.SetSamplesPerPixel(bits <= 8 ? 1 : bits == 32 ? 4 : 3);

  // The header's size unless it disagrees with the entry in a way that
  // only a wrong header explains.
  const int32_t hw = h.Width, hh = h.Height;
  // hh is the doubled height. Entry 32 x 32 with header 32 x 64 keeps the entry's size; entry 48 x
  // 48 with header 32 x 64 takes the header's 32 x 32. Entry 128 x 128 with header 128 x 256 also
  // takes the header, with the same result after halving.
  const bool useHeader = (entry.Width != hw && hw > 255) || (entry.Height != hh && hh > 255) || entry.Width == 0 ||
                         entry.Height == 0 || (entry.Width != hw && entry.Width && hw && hw < 2048 && hh < 2048);
  const int32_t width = useHeader ? hw : entry.Width, height = useHeader ? hh / 2 : entry.Height;
  // Negative sizes are reported as 0, before the test below fails them.
  p_.SetWidth(std::max(width, 0));
  p_.SetHeight(std::max(height, 0));
  p_.SetOriginalWidth(p_.Width());
  p_.SetOriginalHeight(p_.Height());
  if (width <= 0 || height <= 0) return Fail();

  std::vector<TRGB> table;
  if (bits <= 8 && !ReadColorMap(s_, size_t(1) << bits, table, p_)) return Fail();
  if (preview) return;
  // Must precede Decode, which computes its byte counts from these sides.
  if (width > kIEMaxBitmapSide || height > kIEMaxBitmapSide) return Fail();
  const bool native = p_.NativePixelFormat();
  if (native && bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    throw EIEException("Unsupported pixel format");
  DibImage image{width, height, bits, table, native, p_.ICO_Background()};
  if (!DibDecoder(s_, bitmap_, progress_, alpha_, ignoreAlpha_).Decode(image)) return;
  // A missing mask means opaque. Dropping it here also ends the jumbo test below, which needs one.
  if (alpha_ && alpha_->SyncFull()) alpha_.reset();

  // An old writer's 256 x 256 image that no entry sizes, drawn in its top
  // rows only.
  if (resource || bits != 32 || anyWidth || height != kJumboSide || !alpha_) return;
  const int32_t lowest = LowestVisibleRow(*alpha_);
  // Nothing visible (-1) is left alone, and so is a drawing that reaches row 66 or lower; a lowest
  // row of 0 to 65 marks the invalid icon.
  if (lowest < 0 || lowest >= kJumboDrawnRows) return;
  if (jumboAction == ijiaFail) return Fail();
  if (jumboAction == ijiaCrop) {
    // The mask must be in the bitmap's alpha before the crop, which works on that alpha.
    // Afterwards the separate mask no longer fits the cropped size, so it is dropped.
    bitmap_.CopyFromTIEMask(*alpha_);
    bitmap_.CropAlpha();
    alpha_.reset();
  }
}

void CursorRun(TStream& s, TIEBitmap& bitmap, TIOParams& p, bool preview, TProgressRec& progress,
               std::unique_ptr<TIEMask>& alpha, bool ignoreAlpha) {
  const int64_t start = s.Position();
  Entry entry;
  int32_t count = 1;
  if (p.IsResource()) {
    // A cursor resource starts with its hot spot, two 16-bit words, ahead of the information
    // header.
    uint8_t hot[4];
    if (!ReadExactly(s, hot, sizeof hot)) return progress.Abort();
    ByteReader hr(hot, sizeof hot);
    p.SetCUR_XHotSpot(hr.U16LE());
    p.SetCUR_YHotSpot(hr.U16LE());
  } else {
    Directory d;
    bool bitmapFile = false;
    // Unlike the icon reader, this one refuses a bitmap file.
    if (!ReadDirectory(s, d, bitmapFile) || bitmapFile) return progress.Abort();
    const int32_t index = p.CUR_ImageIndex();
    if (index < 0 || index >= d.Count) return progress.Abort();
    count = d.Count;
    p.SetImageCount(count);
    entry = d.Entries[size_t(index)];
    p.SetCUR_XHotSpot(entry.Field4);
    p.SetCUR_YHotSpot(entry.Field6);
    if (s.Size() <= start + int64_t(entry.Offset) + int64_t(kInfoHeaderSize)) return progress.Abort();
    s.SetPosition(start + entry.Offset);
  }
  const int64_t imageAt = s.Position();
  uint8_t raw[kInfoHeaderSize];
  if (!ReadExactly(s, raw, sizeof raw)) return progress.Abort();
  if (StartsWithPNG(raw)) return ReadPNGEntry(s, imageAt, bitmap, p, progress, alpha, count);
  const TBMPInfoHeader h = ParseInfoHeader(raw, sizeof raw);
  // The entry's size is taken without comparing it with the header; only a resource uses the
  // header, with its height halved.
  const int32_t width = p.IsResource() ? h.Width : entry.FullWidth();
  const int32_t height = p.IsResource() ? h.Height / 2 : entry.FullHeight();
  p.SetWidth(std::max(width, 0));
  p.SetHeight(std::max(height, 0));
  p.SetOriginalWidth(p.Width());
  p.SetOriginalHeight(p.Height());
  p.SetSamplesPerPixel(1);
  p.SetDpiX(DpiFromPixelsPerMetre(h.XPelsPerMeter, IEGlobalSettings().DefaultDpiX));
  p.SetDpiY(DpiFromPixelsPerMetre(h.YPelsPerMeter, IEGlobalSettings().DefaultDpiY));
  int bits = h.BitCount;
  // Field6 is no fallback for the depth here, since in a cursor it holds the vertical hot spot.
  if (!bits) bits = BitsOfColourCount(entry.Colours);
  if (!bits || bits > 32 || width <= 0 || height <= 0) return progress.Abort();
  p.SetBitsPerSample(bits);
  // The table holds the entry's colour count (255 counts 256), at most the
  // 2^bits that the depth can index.
  std::vector<TRGB> table;
  if (bits <= 8) {
    size_t colours = entry.Colours == 255 ? 256 : entry.Colours;
    // The count must match the stored table, because the colour rows start right after it. At 8
    // bits, 16 colours read 64 bytes; at 4 bits, a count of 0 or 20 reads 16 entries.
    if (colours == 0 || colours > (size_t(1) << bits)) colours = size_t(1) << bits;
    if (!ReadColorMap(s, colours, table, p)) return progress.Abort();
  }
  if (preview) return;
  if (width > kIEMaxBitmapSide || height > kIEMaxBitmapSide) return progress.Abort();
  // Native is false, so 4- and 8-bit cursors come out as colours, with the background under the
  // mask.
  DibImage image{width, height, bits, table, false, p.CUR_Background()};
  DibDecoder(s, bitmap, progress, alpha, ignoreAlpha).Decode(image);
}

}  // namespace

int32_t EnumICOImStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t h[kDirectoryHeader] = {};
  const int64_t got = stream.Read(h, sizeof h);
  stream.SetPosition(start);
  // The count is the third word, at bytes 4 and 5. A stream with fewer than six bytes left gives
  // 0.
  return got == int64_t(sizeof h) ? ByteReader(h + 4, 2).U16LE() : 0;
}

void ICOReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress,
                   std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha, TInvalidJumboIconAction jumboAction) {
  // Malformed data and exhausted memory end as the abort flag; the exception for an unsupported
  // native depth passes on to the caller.
  try {
    IconReader(stream, bitmap, params, progress, alphaMask, ignoreAlpha).Run(preview, jumboAction);
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}

void CurReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress,
                   std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha) {
  try {
    CursorRun(stream, bitmap, params, preview, progress, alphaMask, ignoreAlpha);
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}
