// The BMP reader: file header, information header of any version, colour
// table, then rows (uncompressed, bit fields, RLE8, RLE4) into the bitmap.
// Every size and offset is checked against the data present before it is
// used; the pixel count is bounded by the bytes that can describe it.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "formats/common/ByteReader.h"
#include "formats/common/Limits.h"
#include "formats/image/bmp/BMP.h"
#include "formats/image/bmp/BMPFormat.h"
#include "formats/image/metadata/IEGlobalSettings.h"

using namespace bmpformat;

namespace {

// Values of the header's compression field that the reader can decode. A core header has no such
// field, so compression_ keeps its 0 and the file counts as kRGB.
enum : uint32_t { kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3 };

// Rows at least this long are read straight into the bitmap when it holds
// them as the file does.
constexpr size_t kDirectRowBytes = 4096;

// A count of 0 or less succeeds without touching the stream, so an empty colour table is no
// failure. A short read returns false, with the stream moved by whatever was read.
bool ReadExactly(TStream& s, void* buffer, int64_t count) { return count <= 0 || s.Read(buffer, count) == count; }

// The result is only recorded in the parameters. Parsing goes by headerSize_, so sizes that fall
// to the default, such as 52 and 56, are still read in full.
TIOBMPVersion VersionOf(uint32_t headerSize) {
  switch (headerSize) {
    case 12: return ioBMP_BMOS2V1;
    case 40: return ioBMP_BM3;
    case 64: return ioBMP_BMOS2V2;
    case 108: return ioBMP_V4;
    case 124: return ioBMP_V5;
    default: return ioBMP_BM;
  }
}

// Headers that hold the channel masks themselves (the 52- and 56-byte
// versions and the 108- and 124-byte ones); 56 and up hold alpha too.
bool MasksInHeader(uint32_t size) { return size == 52 || size == 56 || size >= 108; }
bool AlphaMaskInHeader(uint32_t size) { return size == 56 || size >= 108; }

// Whether the compression can be decoded at the bit count.
bool Decodable(int bits, uint32_t compression) {
  switch (compression) {
    case kRGB: return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case kRLE8: return bits == 8;
    case kRLE4: return bits == 4;
    case kBitFields: return bits == 16 || bits == 32;
    default: return false;
  }
}

// Percent before each row: Trunc(rows done x 100 / rows).
class RowProgress {
 public:
  // rows must be above 0 because Before divides by it; Run returns early for an image without
  // rows. last_ starts at -1, which no percentage equals.
  RowProgress(TProgressRec& progress, int64_t rows) : progress_(progress), rows_(rows) {}
  // The product is taken in 64 bits. With 3 of 8 rows done it gives 300 / 8 = 37. A false result
  // tells the decoder to stop.
  bool Before(int64_t done) { return DoProgress(progress_, int32_t(done * 100 / rows_), last_); }

 private:
  TProgressRec& progress_;
  int64_t rows_;
  int32_t last_ = -1;
};

// Decodes one image, and an object serves for one Run only, since fields such as topDown_ and
// alphaAllZero_ are never set back. Run fills the header fields first, then the masks, the colours
// and the bitmap, and only then decodes rows, which rely on all of these. The stream, bitmap,
// parameters, progress record and alpha pointer belong to the caller and must outlive the object.
class Reader {
 public:
  Reader(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
         std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha)
      : s_(stream), bitmap_(bitmap), p_(params), progress_(progress), alphaMask_(alphaMask),
        ignoreAlpha_(ignoreAlpha) {}

  void Run(int64_t blockSize, bool preview, bool noFileHeader);

 private:
  // Reports failure through the progress record. The false result lets bool methods return it
  // directly; void methods call it and then return themselves.
  bool Fail() {
    progress_.Abort();
    return false;
  }
  bool ReadHeaders(int64_t& blockSize, bool noFileHeader);
  bool ReadColorMap();
  TIEPixelFormat TargetFormat() const;
  // Files store the bottom row first unless topDown_ is set: with 10 rows, file row 0 goes to
  // bitmap row 9, or to row 0 when top-down.
  int32_t BitmapRow(int64_t fileRow) const { return int32_t(topDown_ ? fileRow : height_ - 1 - fileRow); }
  void DecodeRows();
  void StoreRow(const uint8_t* in, uint8_t* out, int32_t y);
  void DecodeRLE(int64_t declaredLength);
  // A 16-bit mask of all 32 bits makes the 16-bit values grey.
  bool Grey16() const {
    return TBitFieldChannel(masks_[0]).Bits == 32 || TBitFieldChannel(masks_[1]).Bits == 32 ||
           TBitFieldChannel(masks_[2]).Bits == 32;
  }
  // Notes whether a row of alpha holds a value other than 0.
  void NoteAlpha(const uint8_t* alpha, int32_t width);
  void FinishAlpha();

  TStream& s_;
  TIEBitmap& bitmap_;
  TIOParams& p_;
  TProgressRec& progress_;
  // The caller's own pointer. Run clears it just before decoding, so a preview or a failed header
  // check leaves it as it was.
  std::unique_ptr<TIEMask>& alphaMask_;
  bool ignoreAlpha_;

  // Where the image begins in the stream. offset_ and blockSize count from here, not from the
  // stream's beginning, so an image may sit inside a larger stream.
  int64_t start_ = 0;
  // Stays 0 without a file header; the pixels are then taken to follow the colour table directly.
  uint32_t offset_ = 0;
  uint32_t headerSize_ = 0;
  int64_t width_ = 0, height_ = 0;
  bool topDown_ = false;
  int bits_ = 0;
  uint32_t compression_ = 0;
  uint32_t sizeImage_ = 0;
  uint32_t clrUsed_ = 0;
  // Red, green, blue, alpha, in that order. An alpha mask of 0 means the image gets no alpha.
  uint32_t masks_[4] = {};
  std::vector<TRGB> colorMap_;
  std::unique_ptr<TIndexColours> colours_;
  bool invertBits_ = false;
  // Cleared by the first row with an alpha value other than 0; FinishAlpha reads it after the last
  // row.
  bool alphaAllZero_ = true;
};

// Leaves the stream behind the colour table on success. Sizes and resolution go into the
// parameters before the last checks, so they can be set even when the read then fails.
bool Reader::ReadHeaders(int64_t& blockSize, bool noFileHeader) {
  start_ = s_.Position();
  const int64_t size = s_.Size() - start_;
  uint16_t type = kFileType;
  // Without a file header the rest of the stream stands in for the declared size, capped to what
  // 32 bits hold.
  uint32_t fileSize = uint32_t(std::min<int64_t>(size, UINT32_MAX));
  if (!noFileHeader) {
    uint8_t fh[kFileHeaderSize];
    if (!ReadExactly(s_, fh, sizeof fh)) return Fail();
    ByteReader f(fh, sizeof fh);
    type = f.U16LE();
    fileSize = f.U32LE();
    f.Skip(4);
    offset_ = f.U32LE();
  }
  // A positive size from the caller wins over the one in the file. If both are 0, blockSize stays
  // 0 and Run falls back on the image size field.
  if (blockSize <= 0 && fileSize != 0) blockSize = fileSize;
  if (type != kFileType) return Fail();

  const int64_t headerAt = s_.Position();
  // Zeroed, so fields beyond the end of a short header read as 0. Of a longer header only the
  // first 64 bytes are kept.
  uint8_t raw[64] = {};
  if (!ReadExactly(s_, raw, 4)) return Fail();
  headerSize_ = ByteReader(raw, 4).U32LE();
  // The size must cover at least a core header and fit in the stream, since both the read and the
  // jump below rely on it.
  if (headerSize_ < kCoreHeaderSize || int64_t(headerSize_) > s_.Size() - headerAt) return Fail();
  const size_t taken = std::min<size_t>(headerSize_, sizeof raw);
  if (!ReadExactly(s_, raw + 4, int64_t(taken) - 4)) return Fail();
  // Skips what raw did not take: a 124-byte header has 60 bytes left to pass over.
  s_.SetPosition(headerAt + headerSize_);
  p_.FreeColorMap();
  p_.SetBMP_Version(VersionOf(headerSize_));

  const bool core = headerSize_ == kCoreHeaderSize;
  int32_t ppmX = 0, ppmY = 0;
  if (core) {
    ByteReader core(raw + 4, kCoreHeaderSize - 4);
    // Core sizes are unsigned 16-bit values, so a core image can be neither negative in height nor
    // top-down.
    width_ = core.U16LE();
    height_ = core.U16LE();
    core.Skip(2);
    bits_ = core.U16LE();
  } else {
    const TBMPInfoHeader h = ParseInfoHeader(raw, taken);
    width_ = h.Width;
    height_ = h.Height;
    // A negative height marks rows stored from the top down. height_ has 64 bits, so even
    // -2147483648 can be negated; the parameters then get it capped to INT32_MAX.
    if (height_ < 0) {
      height_ = -height_;
      topDown_ = true;
    }
    bits_ = h.BitCount;
    compression_ = h.Compression;
    sizeImage_ = h.SizeImage;
    clrUsed_ = h.ClrUsed;
    ppmX = h.XPelsPerMeter;
    ppmY = h.YPelsPerMeter;
    std::copy(h.Masks, h.Masks + 4, masks_);
  }
  p_.SetWidth(int32_t(std::min<int64_t>(std::max<int64_t>(width_, 0), INT32_MAX)));
  p_.SetHeight(int32_t(std::min<int64_t>(height_, INT32_MAX)));
  p_.SetOriginalWidth(p_.Width());
  p_.SetOriginalHeight(p_.Height());
  // Core headers hold no resolution and pass 0 here, along with the default from the global
  // settings.
  p_.SetDpiX(DpiFromPixelsPerMetre(ppmX, IEGlobalSettings().DefaultDpiX));
  p_.SetDpiY(DpiFromPixelsPerMetre(ppmY, IEGlobalSettings().DefaultDpiY));
  // bits_ later indexes the 33 rows of kSamples in Run, so anything above 32 has to stop here.
  if (width_ < 0 || bits_ > 32) return Fail();

  if (compression_ == kBitFields && !core) {
    if (MasksInHeader(headerSize_)) {
      // The colour masks fill bytes 40 to 51, so a 52-byte header ends before the alpha mask.
      if (!AlphaMaskInHeader(headerSize_)) masks_[3] = 0;
    } else if (bits_ == 16 || bits_ == 32) {
      // Other headers are followed by three masks. Reading them also moves the stream on, which
      // matters when offset_ is 0 and the pixels start wherever reading ended.
      uint8_t m[12];
      if (!ReadExactly(s_, m, sizeof m)) return Fail();
      ByteReader mr(m, sizeof m);
      for (int i = 0; i < 3; ++i) masks_[i] = mr.U32LE();
      masks_[3] = 0;
    }
  }
  return ReadColorMap();
}

// The colour table of 8 bits or fewer: ClrUsed entries (2^bits when 0 or
// above 256), 3-byte entries in core headers; it never reaches into the
// pixel data that the file header places after it.
bool Reader::ReadColorMap() {
  // No table is read here for deeper images, so colorMap_ stays empty for them.
  if (bits_ == 0 || bits_ > 8) return true;
  const bool core = headerSize_ == kCoreHeaderSize;
  const size_t entrySize = core ? 3 : 4;
  size_t count = size_t(1) << bits_;
  if (!core && clrUsed_ > 0 && clrUsed_ <= 256) count = clrUsed_;
  if (offset_ > 0) {
    // With the stream at 54 and pixels at 62, room is 8 bytes, so at most two 4-byte entries are
    // read. An offset behind the current position gives a negative room and does not limit the
    // count.
    const int64_t room = start_ + int64_t(offset_) - s_.Position();
    if (room >= 0) count = std::min(count, size_t(room) / entrySize);
  }
  std::vector<uint8_t> bytes(count * entrySize);
  if (!ReadExactly(s_, bytes.data(), int64_t(bytes.size()))) return Fail();
  colorMap_ = ParsePalette(bytes.data(), count, entrySize);
  if (!colorMap_.empty()) p_.InitColorMap(int32_t(colorMap_.size()), colorMap_.data());
  return true;
}

// The format depends on the table and the masks, so Run must have settled both before it calls
// this.
TIEPixelFormat Reader::TargetFormat() const {
  const bool native = p_.NativePixelFormat();
  switch (bits_) {
    case 1: {
      // A table of one entry gives that colour to index 1 as well.
      if (colorMap_.empty() || native) return ie1g;
      if (colorMap_.size() == 1) return ie24RGB;
      const TRGB black{}, white{255, 255, 255};
      const bool blackWhite = colorMap_[0] == black && colorMap_[1] == white;
      const bool whiteBlack = colorMap_[0] == white && colorMap_[1] == black;
      return blackWhite || whiteBlack ? ie1g : ie24RGB;
    }
    case 2:
    case 4:
    // Indices of 2 and 4 bits are widened to a byte each for ie8p.
    case 8: return native ? ie8p : ie24RGB;
    case 16: return native && Grey16() ? ie16g : ie24RGB;
    default: return ie24RGB;
  }
}

// Converts one file row. in must hold a whole padded row, out is bitmap row y, and y itself is
// needed only to find the matching row of the alpha mask.
void Reader::StoreRow(const uint8_t* in, uint8_t* out, int32_t y) {
  const int32_t w = int32_t(width_);
  TRGB* rgb = reinterpret_cast<TRGB*>(out);
  // The branches follow the format the bitmap really has, and it must be one that TargetFormat
  // gives for this depth.
  const TIEPixelFormat format = bitmap_.PixelFormat();
  switch (bits_) {
    case 1:
      if (format == ie1g) {
        const size_t n = size_t(RowBytes(uint64_t(w), 1));
        // In ie1g a 0 bit is black, so a table of white then black needs its bits flipped: 0xF0
        // becomes 0x0F.
        if (invertBits_)
          for (size_t i = 0; i < n; ++i) out[i] = uint8_t(~in[i]);
        else
          std::memcpy(out, in, n);
        return;
      }
      for (int32_t x = 0; x < w; ++x) rgb[x] = colours_->Colour[IndexAt(in, x, 1)];
      return;
    case 2:
    case 4:
    case 8:
      if (format == ie8p) {
        if (bits_ == 8) std::memcpy(out, in, size_t(w));
        else
          for (int32_t x = 0; x < w; ++x) out[x] = IndexAt(in, x, bits_);
      } else if (bits_ == 8) {
        colours_->Expand(in, size_t(w), rgb);
      } else {
        for (int32_t x = 0; x < w; ++x) rgb[x] = colours_->Colour[IndexAt(in, x, bits_)];
      }
      return;
    case 16: {
      const TBitFieldChannel r(masks_[0]), g(masks_[1]), b(masks_[2]);
      const bool grey = Grey16();
      uint8_t* alpha = alphaMask_ ? alphaMask_->GetScanLine(y) : nullptr;
      // Without an alpha mask the channel is built from 0 and its value is never used.
      const TBitFieldChannel a(alpha ? masks_[3] : 0);
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = ByteReader(in + 2 * x, 2).U16LE();
        // Grey values keep all 16 bits in ie16g. In ie24RGB the high byte goes to all three
        // channels: 0x1234 becomes 0x12, 0x12, 0x12.
        if (!grey) rgb[x] = TRGB{b.Value(v), g.Value(v), r.Value(v)};
        else if (format == ie16g) std::memcpy(out + 2 * x, &v, 2);
        else rgb[x] = TRGB{uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v >> 8)};
        if (alpha) alpha[x] = a.Value(v);
      }
      if (alpha) NoteAlpha(alpha, w);
      return;
    }
    // TRGB holds blue, green, red, the same order as the file, so the pixels copy unchanged.
    case 24: std::memcpy(out, in, size_t(w) * 3); return;
    case 32: {
      uint8_t* alpha = alphaMask_ ? alphaMask_->GetScanLine(y) : nullptr;
      // With these masks the bytes already lie as blue, green, red, alpha and need no shifting.
      // The alpha mask matters only when alpha is being kept.
      const bool standard = masks_[0] == 0xFF0000 && masks_[1] == 0xFF00 && masks_[2] == 0xFF &&
                            (masks_[3] == 0xFF000000u || !alpha);
      if (standard) {
        for (int32_t x = 0; x < w; ++x, in += 4) {
          rgb[x] = TRGB{in[0], in[1], in[2]};
          if (alpha) alpha[x] = in[3];
        }
      } else {
        const TBitFieldChannel r(masks_[0]), g(masks_[1]), b(masks_[2]), a(masks_[3]);
        for (int32_t x = 0; x < w; ++x, in += 4) {
          const uint32_t v = ByteReader(in, 4).U32LE();
          rgb[x] = TRGB{b.Value(v), g.Value(v), r.Value(v)};
          if (alpha) alpha[x] = a.Value(v);
        }
      }
      if (alpha) NoteAlpha(alpha, w);
      return;
    }
    default: return;
  }
}

// Rows in blocks of about a megabyte, or straight into the bitmap's rows
// where they are stored as the file holds them; the data was checked to
// hold them all (the last row may lack its padding).
void Reader::DecodeRows() {
  const size_t fileRow = size_t(RowBytes(uint64_t(width_), bits_));
  // The bytes that really hold pixels. Five pixels of 24 bits take 15 bytes, while the padded row
  // takes 16.
  const size_t lastRow = size_t((uint64_t(width_) * uint64_t(bits_) + 7) / 8);
  RowProgress rows(progress_, height_);
  // Reading straight into the bitmap also writes the padding, so its row length must equal the
  // file's. Inverted 1-bit rows still have to pass through StoreRow.
  const bool asStored = (bits_ == 24 || (bits_ == 1 && bitmap_.PixelFormat() == ie1g && !invertBits_)) &&
                        size_t(bitmap_.GetRowLen()) == fileRow && fileRow >= kDirectRowBytes;
  if (asStored) {
    for (int64_t r = 0; r < height_; ++r) {
      if (!rows.Before(r)) return;
      uint8_t* out = bitmap_.GetScanLine(BitmapRow(r));
      const int64_t want = r + 1 < height_ ? int64_t(fileRow) : int64_t(lastRow);
      if (s_.Read(out, want) != want) {
        Fail();
        return;
      }
    }
    return;
  }
  // Rows of 4096 bytes give 256 per block; a row longer than a megabyte still gives one. fileRow
  // is not 0, since Run lets no image of width 0 come this far.
  const int64_t rowsPerBlock = std::max<int64_t>(1, int64_t((size_t(1) << 20) / fileRow));
  std::vector<uint8_t> block(size_t(std::min(rowsPerBlock, height_)) * fileRow);
  for (int64_t r = 0; r < height_;) {
    const int64_t n = std::min(rowsPerBlock, height_ - r);
    const int64_t want = int64_t(fileRow) * n;
    const int64_t got = s_.Read(block.data(), want);
    // A read may fall short by the padding of one row and no more.
    if (got < want - int64_t(fileRow - lastRow)) {
      Fail();
      return;
    }
    // The block is reused, so the missing padding would otherwise still hold bytes of an earlier
    // block.
    if (got < want) std::fill(block.begin() + got, block.begin() + want, 0);
    for (int64_t i = 0; i < n; ++i, ++r) {
      if (!rows.Before(r)) return;
      const int32_t y = BitmapRow(r);
      StoreRow(block.data() + size_t(i) * fileRow, bitmap_.GetScanLine(y), y);
    }
  }
}

// RLE8 (one index a byte) or RLE4 (two nibbles a byte, high first) from the
// first file row on. The indices of a row gather in a row of their own (the
// bitmap's row itself for ie8p) that becomes colours when the decode leaves
// it; rows the data never reaches show entry 0, and pixels beyond the
// row's width are dropped (writers that code whole padded rows put some
// there). A file whose data ends before its end-of-bitmap escape and short
// of the length it declares is truncated.
void Reader::DecodeRLE(int64_t declaredLength) {
  const int64_t present = std::max<int64_t>(0, s_.Size() - s_.Position());
  // A declared length of 0 or less means unknown, and everything up to the end of the stream is
  // taken.
  const int64_t length = declaredLength > 0 ? std::min(declaredLength, present) : present;
  std::vector<uint8_t> d(static_cast<size_t>(length));
  if (!ReadExactly(s_, d.data(), length)) {
    Fail();
    return;
  }
  const bool rle4 = compression_ == kRLE4, native = bitmap_.PixelFormat() == ie8p;
  const TIndexColours& colours = *colours_;
  std::vector<uint8_t> scratch(native ? 0 : size_t(width_), 0);
  int64_t x = 0, r = 0;
  uint8_t* line = native ? bitmap_.GetScanLine(BitmapRow(0)) : scratch.data();
  // Must run while r still names the row being left. Clearing scratch makes pixels the next row
  // skips show entry 0.
  auto finish = [&] {
    if (native) return;
    colours.Expand(scratch.data(), size_t(width_), reinterpret_cast<TRGB*>(bitmap_.GetScanLine(BitmapRow(r))));
    std::fill(scratch.begin(), scratch.end(), 0);
  };
  auto untouched = [&](int64_t from, int64_t to) {
    if (native || colours.Colour[0] == TRGB{}) return;  // the zeroed bitmap shows entry 0 already
    for (int64_t row = from; row < to; ++row) {
      TRGB* out = reinterpret_cast<TRGB*>(bitmap_.GetScanLine(BitmapRow(row)));
      std::fill(out, out + width_, colours.Colour[0]);
    }
  };
  // Leaves row r for row next; false past the last row.
  auto moveTo = [&](int64_t next) {
    // The order counts: finish writes row r, so r changes only afterwards. Going from row 3 to row
    // 6 finishes 3, fills 4 and 5 with entry 0 and continues in 6.
    finish();
    untouched(r + 1, std::min(next, height_));
    r = next;
    if (r >= height_) return false;
    if (native) line = bitmap_.GetScanLine(BitmapRow(r));
    return true;
  };
  RowProgress rows(progress_, height_);
  if (!rows.Before(0)) return;
  bool ended = false;
  size_t i = 0;
  while (i + 1 < d.size()) {
    const uint8_t n = d[i], v = d[i + 1];
    i += 2;
    if (n > 0) {
      // x may run past the width, but writing stops there. At width 10, x 8 and a run of 5, two
      // pixels are stored and x becomes 13.
      const int64_t end = std::min<int64_t>(x + n, width_);
      // In RLE4 the two nibbles alternate, starting with the high one: a run of 3 with 0x5A gives
      // 5, 10, 5.
      if (!rle4 && end > x) std::memset(line + x, v, size_t(end - x));
      else
        for (int64_t k = 0; x + k < end; ++k) line[x + k] = (k & 1) ? v & 15 : v >> 4;
      x += n;
      continue;
    }
    if (v == 1) {
      ended = true;
      break;
    }
    if (v == 0 || v == 2) {
      int64_t next = r + 1;
      if (v == 2) {
        // A move needs two more bytes, right then down. If they are missing, the loop ends without
        // counting as a proper end.
        if (i + 2 > d.size()) break;
        // A move keeps the column and adds to it; only the end-of-line escape returns x to 0.
        x += d[i];
        next = r + d[i + 1];
        i += 2;
      } else {
        x = 0;
      }
      // A move of 0 rows stays on the same line, which must not be finished yet. Going past the
      // last row counts as a proper end, even without the end-of-bitmap escape.
      if (next != r && !moveTo(next)) {
        ended = true;
        break;
      }
      if (v == 0 && !rows.Before(r)) return;
      continue;
    }
    // Here v is 3 or more, a count of literal pixels. Five RLE4 pixels take 3 bytes, and i then
    // advances by 4 because literals are padded to an even length. If only one byte is left, count
    // drops to 2 pixels.
    const size_t bytes = rle4 ? (v + 1) / 2 : v;
    const size_t avail = std::min(bytes, d.size() - i);
    const size_t count = rle4 ? std::min<size_t>(v, avail * 2) : avail;
    for (size_t k = 0; k < count; ++k, ++x)
      if (x < width_) line[x] = rle4 ? uint8_t((k & 1) ? d[i + k / 2] & 15 : d[i + k / 2] >> 4) : d[i + k];
    // This can carry i past the end of the data; the loop condition then stops the decode.
    i += bytes + (bytes & 1);
  }
  // Not reached by a decode that left the last row, as moveTo has finished that row already.
  if (r < height_) {
    finish();
    untouched(r + 1, height_);
  }
  // Rows decoded so far stay in the bitmap, even though the read is reported as failed.
  if (!ended && declaredLength > present) Fail();
}

void Reader::NoteAlpha(const uint8_t* alpha, int32_t width) {
  // Once a value other than 0 has been seen, later rows are not scanned.
  if (alphaAllZero_) alphaAllZero_ = std::all_of(alpha, alpha + width, [](uint8_t v) { return v == 0; });
}

void Reader::FinishAlpha() {
  if (!alphaMask_) return;
  // Alpha of 0 throughout would make the whole image transparent, so such a mask is dropped and
  // the image counts as opaque.
  if (alphaAllZero_ || alphaMask_->SyncFull()) alphaMask_.reset();
}

// The order matters: headers, then position and parameters, then the size checks, and only after
// them the allocation, colours, alpha mask and rows. A preview ends once the parameters are filled
// and leaves the bitmap alone.
void Reader::Run(int64_t blockSize, bool preview, bool noFileHeader) {
  if (!ReadHeaders(blockSize, noFileHeader)) return;
  p_.SetImageCount(1);
  if (compression_ == kRGB || compression_ == kBitFields) p_.SetBMP_Compression(ioBMP_UNCOMPRESSED);
  else if (compression_ == kRLE8 || compression_ == kRLE4) p_.SetBMP_Compression(ioBMP_RLE);
  if (offset_ != 0) {
    if (int64_t(offset_) > s_.Size() - start_) {
      Fail();
      return;
    }
    s_.SetPosition(start_ + offset_);
  }
  // blockSize counts from the start of the image, so the bytes before the pixels come off: 1578
  // with pixels at 1078 leaves 500.
  const int64_t rleLength = blockSize > 0 ? blockSize - (s_.Position() - start_) : int64_t(sizeImage_);
  // An empty image ends like a preview, without an abort. The code below relies on this, as it
  // divides by the height and uses height_ - 1.
  if (width_ == 0 || height_ == 0) preview = true;

  // Bits per sample and samples per pixel, indexed by bit count: 16 gives 5 and 3, 32 gives 8 and
  // 4. Empty pairs mark depths that leave the parameters unchanged.
  static constexpr int kSamples[33][2] = {{0, 0}, {1, 1}, {2, 1}, {}, {4, 1}, {}, {}, {}, {8, 1}, {}, {}, {},
                                          {},     {},     {},     {}, {5, 3}, {}, {}, {}, {},     {}, {}, {},
                                          {8, 3}, {},     {},     {}, {},     {}, {}, {}, {8, 4}};
  if (kSamples[bits_][0]) {
    p_.SetBitsPerSample(kSamples[bits_][0]);
    p_.SetSamplesPerPixel(kSamples[bits_][1]);
  }
  if (preview) return;
  if (!Decodable(bits_, compression_)) {
    Fail();
    return;
  }
  if (compression_ != kBitFields) {
    // Without bit fields the layout is fixed, 5 bits a channel here, and replaces whatever masks
    // the header held.
    if (bits_ == 16) masks_[0] = 0x7C00, masks_[1] = 0x03E0, masks_[2] = 0x001F, masks_[3] = 0;
    if (bits_ == 32) masks_[0] = 0xFF0000, masks_[1] = 0xFF00, masks_[2] = 0xFF, masks_[3] = 0xFF000000u;
  }
  // Tested on the 64-bit values, before they are narrowed to int32_t for the bitmap.
  if (width_ > kIEMaxBitmapSide || height_ > kIEMaxBitmapSide) {
    Fail();
    return;
  }
  // The data present bounds the pixels it can describe.
  const int64_t present = s_.Size() - s_.Position();
  const bool rle = compression_ == kRLE8 || compression_ == kRLE4;
  if (rle) {
    const int64_t data = rleLength > 0 ? std::min(rleLength, present) : present;
    // Run-length data has no fixed size per pixel, so a ratio bounds it instead. Doubles keep the
    // products from overflowing, and the 4 extra bytes leave a little room for tiny files.
    if (double(width_) * double(height_) > double(data + 4) * double(limits::kMaxBmpRlePixelsPerByte)) {
      Fail();
      return;
    }
  } else {
    // The last row counts without padding: 5 by 3 pixels of 24 bits need 16 x 2 + 15 = 47 bytes.
    const uint64_t need = RowBytes(uint64_t(width_), bits_) * uint64_t(height_ - 1) +
                          (uint64_t(width_) * uint64_t(bits_) + 7) / 8;
    if (need > uint64_t(present)) {
      Fail();
      return;
    }
  }

  if (!bitmap_.Allocate(int32_t(width_), int32_t(height_), TargetFormat())) {
    Fail();
    return;
  }
  // Must exist before any row is decoded, since indexed rows and DecodeRLE look their colours up
  // in it.
  colours_ = std::make_unique<TIndexColours>(colorMap_);
  if (bitmap_.PixelFormat() == ie8p) {
    // Every index the depth allows gets a palette entry, 16 for 4 bits, even if the file's table
    // is shorter.
    const int entries = 1 << bits_;
    for (int i = 0; i < entries; ++i) bitmap_.SetPalette(i, colours_->Colour[i]);
    bitmap_.SetPaletteUsed(entries);
  }
  invertBits_ = bits_ == 1 && colorMap_.size() >= 2 && colorMap_[0] == TRGB{255, 255, 255} && colorMap_[1] == TRGB{};
  alphaMask_.reset();
  // 16-bit bitmaps carry alpha only through an alpha mask of their header.
  if ((bits_ == 32 || (bits_ == 16 && !Grey16())) && !ignoreAlpha_ && masks_[3] != 0) {
    alphaMask_ = std::make_unique<TIEMask>();
    if (!alphaMask_->AllocateBits(int32_t(width_), int32_t(height_), 8)) {
      alphaMask_.reset();
      Fail();
      return;
    }
    // Rows that a stopped decode never reaches stay opaque.
    alphaMask_->Fill(255);
  }
  if (rle) DecodeRLE(rleLength);
  else DecodeRows();
  FinishAlpha();
}

}  // namespace

// Failures reach the caller through the progress record: format errors and lack of memory become
// an abort, while other exceptions pass through. Resources are read as having no file header,
// whatever noFileHeader says.
void BMPReadStream(TStream& stream, TIEBitmap& bitmap, int64_t blockSize, TIOParams& params, TProgressRec& progress,
                   bool preview, bool noFileHeader, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha) {
  try {
    Reader(stream, bitmap, params, progress, alphaMask, ignoreAlpha)
        .Run(blockSize, preview, noFileHeader || params.IsResource());
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}
