// The portable map writer: P4, P5 or P6 with the parameter block's
// comments in the header. Conversions work on copies of the bitmap.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "formats/image/pxm/PXM.h"
#include "formats/image/streams/BufferedStream.h"

namespace {

// The values index kMagic and kMaximum in WritePXM, so their order must match those tables.
enum class Kind { kBilevel, kGrey, kColour16, kColour8 };

// A 1-bit bitmap becomes P4 whatever the parameters ask. Then 8 bits with one sample gives P5,
// even for a 48-bit bitmap. Combinations not named here, such as 16 bits with one sample from a
// 24-bit bitmap, fall through to 8-bit colour.
Kind KindOf(const TIEBitmap& b, const TIOParams& p) {
  const int bps = p.BitsPerSample(), spp = p.SamplesPerPixel();
  if ((bps == 1 && spp == 1) || b.PixelFormat() == ie1g) return Kind::kBilevel;
  if (bps == 8 && spp == 1) return Kind::kGrey;
  if ((bps == 16 && spp == 3 && b.PixelFormat() == ie24RGB) || b.PixelFormat() == ie48RGB) return Kind::kColour16;
  return Kind::kColour8;
}

// "\n# line\n" for each comment line; a line break inside a comment
// starts a comment line of its own, so that no text reaches the header.
std::string CommentText(const TIEStringList& comments) {
  std::string out;
  for (const std::string& c : comments) {
    size_t from = 0;
    for (;;) {
      const size_t end = c.find_first_of("\r\n", from);
      // A comment of a, line feed, b gives the lines "# a" and "# b"; a CR LF pair adds an empty
      // comment line between them.
      out += "\n# " + c.substr(from, end == std::string::npos ? std::string::npos : end - from) + "\n";
      if (end == std::string::npos) break;
      from = end + 1;
    }
  }
  return out;
}

constexpr size_t kBlockBytes = size_t(1) << 20;

void PutU16BE(uint8_t* out, size_t at, uint16_t v) {
  out[at] = uint8_t(v >> 8);
  out[at + 1] = uint8_t(v);
}

void WritePXM(TStream& s, const TIEBitmap& bitmap, const TIOParams& p, TProgressRec& progress) {
  const Kind kind = KindOf(bitmap, p);
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  static const char* kMagic[] = {"P4 ", "P5 ", "P6 ", "P6 "};
  static const char* kMaximum[] = {"", " 255", " 65535", " 255"};
  // A 10 by 4 grey bitmap without comments gets "P5 10 4 255" and one line feed; the samples must
  // follow that single byte directly.
  const std::string header = std::string(kMagic[int(kind)]) + CommentText(p.PXM_Comments()) + std::to_string(w) +
                             " " + std::to_string(h) + kMaximum[int(kind)] + "\n";
  IEStreamWrite(s, progress, header.data(), int64_t(header.size()));

  const TIEBitmap* src = &bitmap;
  TIEBitmap copy;
  const TIEPixelFormat need = kind == Kind::kBilevel                                         ? ie1g
                            : kind == Kind::kColour16 && bitmap.PixelFormat() == ie48RGB ? ie48RGB
                                                                                       : ie24RGB;
  // The conversion is made on a copy, so the caller's bitmap keeps its format. Grey starts from
  // 24-bit colour too.
  if (bitmap.PixelFormat() != need) {
    copy = bitmap;
    copy.SetPixelFormat(need);
    src = &copy;
  }
  const size_t rowBytes = kind == Kind::kBilevel ? size_t(w + 7) / 8
                          : kind == Kind::kGrey  ? size_t(w)
                          : kind == Kind::kColour16 ? size_t(w) * 6
                                                    : size_t(w) * 3;
  // Rows go out a block of about a megabyte at a time.
  const size_t blockRows = std::clamp<size_t>(kBlockBytes / rowBytes, 1, size_t(std::max(h, 1)));
  std::vector<uint8_t> block(blockRows * rowBytes);
  size_t filled = 0;
  int32_t last = -1;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = src->GetScanLine(y);
    const TRGB* rgb = reinterpret_cast<const TRGB*>(in);
    uint8_t* row = block.data() + filled * rowBytes;
    switch (kind) {
      case Kind::kBilevel:
        for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~in[i]);
        // Clears the padding bits that the inversion may have set: for 10 pixels 0xFF00 >> 2 ends
        // in 0xC0, which keeps the two used bits.
        if (w % 8) row[rowBytes - 1] &= uint8_t(0xFF00 >> (w % 8));
        break;
      case Kind::kGrey:
        for (int32_t x = 0; x < w; ++x) row[size_t(x)] = IEGrayOf(rgb[x]);
        break;
      case Kind::kColour16:
        for (int32_t x = 0; x < w; ++x) {
          const size_t at = size_t(x) * 6;
          if (src->PixelFormat() == ie48RGB) {
            const TRGB48& px = reinterpret_cast<const TRGB48*>(in)[x];
            PutU16BE(row, at, px.r);
            PutU16BE(row, at + 2, px.g);
            PutU16BE(row, at + 4, px.b);
          } else {
            // 257 spreads 0 to 255 over the full 16 bits: 255 gives 65535 and 128 gives 0x8080.
            PutU16BE(row, at, uint16_t(rgb[x].r * 257));
            PutU16BE(row, at + 2, uint16_t(rgb[x].g * 257));
            PutU16BE(row, at + 4, uint16_t(rgb[x].b * 257));
          }
        }
        break;
      // Bitmap rows hold blue first, the file red first.
      case Kind::kColour8: IESwapRedBlue(in, row, size_t(w)); break;
    }
    // The second test flushes the last block, which may be only partly filled.
    if (++filled == blockRows || y + 1 == h) {
      IEStreamWrite(s, progress, block.data(), int64_t(filled * rowBytes));
      filled = 0;
    }
    DoProgress(progress, int32_t(int64_t(y + 1) * 100 / h), last);
  }
}

}  // namespace

void PXMWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  // Both exceptions end in the abort flag; blocks already written stay in the stream.
  try {
    WritePXM(stream, bitmap, params, progress);
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}
