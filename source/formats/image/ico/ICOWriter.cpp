// The icon writers: a directory, then each image as a bitmap (information
// header with doubled height, colour table, colour rows and AND mask, rows
// bottom-up) or as a PNG stream. The caller's bitmaps are never changed.
#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "formats/image/bmp/BMPFormat.h"
#include "formats/image/ico/ICO.h"
#include "formats/image/png/PNG.h"
#include "formats/image/quantizer/IEQuantizer.h"
#include "formats/image/streams/BufferedStream.h"

using namespace bmpformat;

namespace {

constexpr size_t kDirectoryHeader = 6, kEntrySize = 16;

// A directory entry; colour count 2^bits below 8 bits and 0 from 8 bits.
struct DirEntry {
  int32_t Width = 0, Height = 0;
  int Bits = 0;
  uint32_t Size = 0, Offset = 0;
};

void AppendDirEntry(std::vector<uint8_t>& out, const DirEntry& e) {
  out.push_back(uint8_t(e.Width));
  out.push_back(uint8_t(e.Height));
  out.push_back(uint8_t(e.Bits < 8 ? 1 << e.Bits : 0));
  out.push_back(0);
  PutU16(out, 1);
  PutU16(out, uint32_t(e.Bits));
  PutU32(out, e.Size);
  PutU32(out, e.Offset);
}

// How one bitmap image is laid out.
struct DibOptions {
  int Bits = 24;
  int32_t DpiX = 0, DpiY = 0;
  bool ReserveEntry0 = false;  // 4 and 8 bits from colour: entry 0 for transparent pixels
  bool SizeImageFor24 = false;  // the 24-bit image size is written (else 0)
};

// The bitmap image of one icon entry. image is in the depth's format:
// ie24RGB for 24 and 32 bits, ie1g for 1 bit, ie8p or ie24RGB for 4 and 8.
std::vector<uint8_t> IconDib(const TIEBitmap& image, const DibOptions& o) {
  const int32_t w = image.Width(), h = image.Height();
  const int bits = o.Bits;
  const size_t colourRow = size_t(RowBytes(uint64_t(w), bits)), maskRow = size_t(RowBytes(uint64_t(w), 1));
  TBMPInfoHeader header;
  header.Width = w;
  header.Height = h * 2;
  header.BitCount = uint16_t(bits);
  header.XPelsPerMeter = PixelsPerMetreFromDpi(o.DpiX);
  header.YPelsPerMeter = PixelsPerMetreFromDpi(o.DpiY);
  if (bits <= 8) header.SizeImage = uint32_t((colourRow + maskRow) * size_t(h));
  else if (bits == 24 && o.SizeImageFor24) header.SizeImage = uint32_t(colourRow * size_t(h));
  std::vector<uint8_t> out;
  AppendInfoHeader(out, header);

  // The table and an index for each pixel of 4 and 8 bits.
  std::array<TRGB, 256> table{};
  std::unique_ptr<TIEQuantizer> quantizer;
  const bool indexed = bits == 4 || bits == 8;
  const bool fromPalette = indexed && image.PixelFormat() == ie8p;
  if (bits == 1) {
    table[1] = TRGB{255, 255, 255};
  } else if (fromPalette) {
    for (int i = 0; i < (1 << bits); ++i) table[size_t(i)] = image.GetPalette(i);
  } else if (indexed) {
    const int first = o.ReserveEntry0 ? 1 : 0;
    quantizer = std::make_unique<TIEQuantizer>(image, table.data() + first, (1 << bits) - first);
    if (first) table[0] = TRGB{};
  }
  if (bits <= 8) AppendPalette(out, table.data(), size_t(1) << bits, 4);

  std::vector<uint8_t> row(colourRow);
  for (int32_t r = 0; r < h; ++r) {
    const int32_t y = h - 1 - r;
    const uint8_t* in = image.GetScanLine(y);
    std::fill(row.begin(), row.end(), 0);
    switch (bits) {
      case 1: std::copy(in, in + colourRow, row.begin()); break;
      case 24: std::copy(in, in + size_t(w) * 3, row.begin()); break;
      case 32:
        for (int32_t x = 0; x < w; ++x) {
          std::copy(in + 3 * x, in + 3 * x + 3, row.begin() + 4 * x);
          row[size_t(4 * x + 3)] = image.GetAlpha(x, y);
        }
        break;
      default:
        for (int32_t x = 0; x < w; ++x) {
          int index;
          if (fromPalette) index = in[x];
          else if (o.ReserveEntry0 && image.GetAlpha(x, y) < 255) index = 0;
          else index = std::clamp(quantizer->GetRGBIndex(reinterpret_cast<const TRGB*>(in)[x]), 0, 255) +
                       (o.ReserveEntry0 ? 1 : 0);
          if (bits == 8) row[size_t(x)] = uint8_t(index);
          else row[size_t(x) / 2] |= uint8_t((index & 15) << ((x & 1) ? 0 : 4));
        }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  // The AND mask: 1 where the pixel is not opaque.
  std::vector<uint8_t> mask(maskRow);
  for (int32_t r = 0; r < h; ++r) {
    const int32_t y = h - 1 - r;
    std::fill(mask.begin(), mask.end(), 0);
    if (image.HasAlphaChannel())
      for (int32_t x = 0; x < w; ++x)
        if (image.GetAlpha(x, y) < 255) mask[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
    out.insert(out.end(), mask.begin(), mask.end());
  }
  return out;
}

// The image in the pixel format its depth works on (a copy when it has
// another): 24 and 32 bits on ie24RGB, 1 bit on ie1g, 4 and 8 bits on an
// ie8p image whose indexes fit the depth, else on ie24RGB.
void ToDepthFormat(TIEBitmap& image, int bits) {
  const TIEPixelFormat f = image.PixelFormat();
  if (bits == 1) {
    if (f != ie1g) image.SetPixelFormat(ie1g);
  } else if (bits == 4 || bits == 8) {
    if (f != ie8p || (bits == 4 && HasIndexAbove(image, 15))) image.SetPixelFormat(ie24RGB);
  } else if (f != ie24RGB) {
    image.SetPixelFormat(ie24RGB);
  }
}

int DepthOf(int bitsPerSample, int samplesPerPixel) {
  if (bitsPerSample == 8 && samplesPerPixel == 3) return 24;
  if (bitsPerSample == 8 && samplesPerPixel == 4) return 32;
  if (bitsPerSample == 1 && samplesPerPixel == 1) return 1;
  if (bitsPerSample == 4 && samplesPerPixel == 1) return 4;
  return 8;
}

// Bits per sample and samples per pixel of an ICO_BitCount entry.
void SamplesOf(int32_t bitCount, const TIOParams& params, int& bps, int& spp) {
  switch (bitCount) {
    case 0: bps = params.BitsPerSample(); spp = params.SamplesPerPixel(); return;
    case 1: bps = 1; spp = 1; return;
    case 4: bps = 4; spp = 1; return;
    case 8: bps = 8; spp = 1; return;
    case 32: bps = 8; spp = 4; return;
    default: bps = 8; spp = 3; return;  // 15, 16, 24 and any other
  }
}

uint8_t DirectorySide(int32_t side) { return uint8_t(side); }

class DirectoryWriter {
 public:
  DirectoryWriter(TStream& s, TProgressRec& progress, size_t count) : s_(s), progress_(progress) {
    start_ = s_.Position();
    std::vector<uint8_t> head;
    PutU16(head, 0);
    PutU16(head, 1);
    PutU16(head, uint32_t(count));
    head.resize(kDirectoryHeader + count * kEntrySize, 0);
    IEStreamWrite(s_, progress_, head.data(), int64_t(head.size()));
  }
  void Add(DirEntry e, const std::vector<uint8_t>& data) {
    e.Offset = uint32_t(s_.Position() - start_);
    e.Size = uint32_t(data.size());
    IEStreamWrite(s_, progress_, data.data(), int64_t(data.size()));
    entries_.push_back(e);
  }
  void AddStream(DirEntry e, int64_t from) {
    e.Offset = uint32_t(from - start_);
    e.Size = uint32_t(s_.Position() - from);
    entries_.push_back(e);
  }
  // The entries of the images written, at their reserved place.
  void Finish() {
    std::vector<uint8_t> dir;
    for (const DirEntry& e : entries_) AppendDirEntry(dir, e);
    const int64_t end = s_.Position();
    s_.SetPosition(start_ + int64_t(kDirectoryHeader));
    IEStreamWrite(s_, progress_, dir.data(), int64_t(dir.size()));
    s_.SetPosition(end);
  }

 private:
  TStream& s_;
  TProgressRec& progress_;
  int64_t start_ = 0;
  std::vector<DirEntry> entries_;
};

void WriteIcons(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                std::span<const TIOICOSize> sizes, std::span<const int32_t> bitCounts) {
  const size_t n = sizes.size();
  DirectoryWriter dir(stream, progress, n);
  if (bitmap.PixelFormat() != ie24RGB) {
    params.SetBitsPerSample(1);
    params.SetSamplesPerPixel(1);
  }
  int32_t last = -1;
  for (size_t i = 0; i < n; ++i) {
    if (!DoProgress(progress, int32_t(i * 100 / n), last)) break;
    const int32_t w = std::max(1, sizes[i].width), h = std::max(1, sizes[i].height);
    TIEBitmap scratch;
    if (w == bitmap.Width() && h == bitmap.Height()) scratch = bitmap;
    else if (bitmap.PixelFormat() == ie1g) bitmap.StretchTo(scratch, w, h);
    else bitmap.ResampleTo(scratch, w, h);
    int bps = 8, spp = 3;
    SamplesOf(i < bitCounts.size() ? bitCounts[i] : 0, params, bps, spp);
    const DirEntry entry{DirectorySide(w), DirectorySide(h), 0};
    if (params.ICO_Format() == ieifPNG) {
      TIOParams png;
      png.Assign(params);
      png.SetBitsPerSample(bps);
      png.SetSamplesPerPixel(spp);
      std::unique_ptr<TIEMask> mask;
      if (scratch.HasAlphaChannel()) {
        mask = std::make_unique<TIEMask>();
        scratch.CopyToTIEMask(*mask);
      }
      const int64_t from = stream.Position();
      WritePNGStream(stream, scratch, png, progress, mask.get());
      DirEntry e = entry;
      e.Bits = bps * spp;
      dir.AddStream(e, from);
      continue;
    }
    DibOptions o;
    o.Bits = DepthOf(bps, spp);
    o.DpiX = params.DpiX();
    o.DpiY = params.DpiY();
    o.ReserveEntry0 = true;
    ToDepthFormat(scratch, o.Bits);
    DirEntry e = entry;
    e.Bits = o.Bits;
    dir.Add(e, IconDib(scratch, o));
  }
  dir.Finish();
}

// The depth of an image of ICOWriteStream2: 1 bit unless ie24RGB or ie8p;
// 32 bits for an ie24RGB image with partial transparency; else its block.
int DepthOfImage(const TIEBitmap& b, const TIOParams& p) {
  if (b.PixelFormat() != ie24RGB && b.PixelFormat() != ie8p) return 1;
  if (IEIconHasPartialAlpha(b)) return 32;
  return DepthOf(p.BitsPerSample(), p.SamplesPerPixel());
}

void WriteIcons2(TStream& stream, std::span<const TIEIconImage> images, TProgressRec& progress) {
  const size_t n = images.size();
  DirectoryWriter dir(stream, progress, n);
  int32_t last = -1;
  for (size_t i = 0; i < n; ++i) {
    if (!DoProgress(progress, int32_t(i * 100 / n), last)) break;
    const TIEBitmap& b = *images[i].Bitmap;
    TIOParams defaults;
    const TIOParams& p = images[i].Params ? *images[i].Params : defaults;
    DibOptions o;
    o.Bits = DepthOfImage(b, p);
    o.DpiX = p.DpiX();
    o.DpiY = p.DpiY();
    o.SizeImageFor24 = true;
    TIEBitmap scratch(b);
    ToDepthFormat(scratch, o.Bits);
    const bool large = b.Width() >= 256 || b.Height() >= 256;
    const DirEntry e{large ? 0 : b.Width(), large ? 0 : b.Height(), o.Bits};
    dir.Add(e, IconDib(scratch, o));
  }
  dir.Finish();
}

}  // namespace

bool IEIconHasPartialAlpha(const TIEBitmap& b) {
  if (b.PixelFormat() != ie24RGB || !b.HasAlphaChannel()) return false;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const uint8_t a = b.GetAlpha(x, y);
      if (a != 0 && a != 255) return true;
    }
  return false;
}

void ICOWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    std::span<const TIOICOSize> sizes, std::span<const int32_t> bitCounts) {
  try {
    WriteIcons(stream, bitmap, params, progress, sizes, bitCounts);
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}

void ICOWriteStream2(TStream& stream, std::span<const TIEIconImage> images, TProgressRec& progress) {
  try {
    WriteIcons2(stream, images, progress);
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}
