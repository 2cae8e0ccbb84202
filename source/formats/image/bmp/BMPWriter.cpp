// The BMP writer: the depth from the parameter block, the core, 40- or
// 64-byte header, a colour table from the quantizer for 4 and 8 bits, rows
// bottom-up (run-length coded on request), and the sizes filled in at the
// end. The caller's bitmap is never changed: every conversion works on a
// copy.
#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "formats/image/bmp/BMP.h"
#include "formats/image/bmp/BMPFormat.h"
#include "formats/image/quantizer/IEQuantizer.h"
#include "formats/image/streams/BufferedStream.h"

using namespace bmpformat;

namespace {

// One row of indices (RLE8, or RLE4 with indices below 16): runs of equal
// neighbours up to 255, the pixels between them as literals in pieces of at
// most 255, then the end-of-line escape.
void EncodeRLERow(const uint8_t* idx, int32_t n, bool rle4, std::vector<uint8_t>& out) {
  std::vector<uint8_t> literal;
  auto flush = [&] {
    for (size_t i = 0; i < literal.size();) {
      const size_t count = std::min<size_t>(255, literal.size() - i);
      const uint8_t* p = literal.data() + i;
      if (count == 1) {
        out.insert(out.end(), {1, uint8_t(rle4 ? p[0] << 4 : p[0])});
      } else if (count == 2) {
        if (rle4) out.insert(out.end(), {2, uint8_t(p[0] << 4 | p[1])});
        else out.insert(out.end(), {1, p[0], 1, p[1]});
      } else {
        out.insert(out.end(), {0, uint8_t(count)});
        size_t bytes = count;
        if (rle4) {
          bytes = (count + 1) / 2;
          for (size_t k = 0; k < count; k += 2) out.push_back(uint8_t(p[k] << 4 | (k + 1 < count ? p[k + 1] : 0)));
        } else {
          out.insert(out.end(), p, p + count);
        }
        if (bytes & 1) out.push_back(0);
      }
      i += count;
    }
    literal.clear();
  };
  for (int32_t x = 0; x < n;) {
    if (x + 1 < n && idx[x] == idx[x + 1]) {
      flush();
      int32_t run = 2;
      while (x + run < n && idx[x + run] == idx[x] && run < 255) ++run;
      out.insert(out.end(), {uint8_t(run), uint8_t(rle4 ? idx[x] * 17 : idx[x])});
      x += run;
    } else {
      literal.push_back(idx[x++]);
      if (literal.size() == 256) flush();
    }
  }
  flush();
  out.insert(out.end(), {0, 0});
}

int BitCountOf(const TIOParams& p, bool alpha) {
  if (p.BitsPerSample() == 1 || p.BitsPerSample() == 4) return p.BitsPerSample();
  if (p.SamplesPerPixel() == 1) return 8;
  return alpha ? 32 : 24;
}

class Writer {
 public:
  Writer(TStream& stream, const TIEBitmap& source, TIOParams& params, TProgressRec& progress)
      : s_(stream), src_(source), p_(params), progress_(progress) {}
  void Run();

 private:
  void Put(const std::vector<uint8_t>& bytes) { IEStreamWrite(s_, progress_, bytes.data(), int64_t(bytes.size())); }
  std::vector<uint8_t> Headers(uint32_t fileSize, uint32_t offset, int bits, uint32_t imageSize) const;
  void PrepareIndexes();
  void PrepareBilevel();
  void RowBytesOf(int32_t y, std::vector<uint8_t>& out);

  TStream& s_;
  const TIEBitmap& src_;
  TIOParams& p_;
  TProgressRec& progress_;
  int bits_ = 24;
  bool core_ = false, rle_ = false;
  uint32_t headerSize_ = kInfoHeaderSize;
  TIEBitmap work_;           // the pixels in the depth written
  const TIEBitmap* pixels_ = nullptr;
  std::array<TRGB, 256> palette_{};
  std::unique_ptr<TIEQuantizer> quantizer_;
  bool indexAsByte_ = false;  // ie8p / ie8g bytes are the indices
  std::vector<uint8_t> indexes_;
};

std::vector<uint8_t> Writer::Headers(uint32_t fileSize, uint32_t offset, int bits, uint32_t imageSize) const {
  std::vector<uint8_t> out = {'B', 'M'};
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  put(fileSize, 4);
  put(0, 4);
  put(offset, 4);
  if (core_) {
    put(kCoreHeaderSize, 4);
    put(uint32_t(src_.Width()), 2);
    put(uint32_t(src_.Height()), 2);
    put(1, 2);
    put(uint32_t(bits), 2);
    return out;
  }
  TBMPInfoHeader h;
  h.Size = headerSize_;
  h.Width = src_.Width();
  h.Height = src_.Height();
  h.BitCount = uint16_t(bits);
  h.Compression = rle_ ? (bits_ == 4 ? 2 : 1) : 0;
  h.SizeImage = imageSize;
  h.XPelsPerMeter = PixelsPerMetreFromDpi(p_.DpiX());
  h.YPelsPerMeter = PixelsPerMetreFromDpi(p_.DpiY());
  h.ClrUsed = bits_ <= 8 ? 1u << bits_ : 0;
  h.ClrImportant = h.ClrUsed;
  AppendInfoHeader(out, h);
  out.resize(kFileHeaderSize + headerSize_, 0);
  return out;
}

// 4 and 8 bits: the quantizer's table of 2^bits colours over the source
// (its own palette for ie8p, a grey ramp for grey sources). A 4-bit file
// of an image whose indices do not fit in 4 bits is quantized from colour.
void Writer::PrepareIndexes() {
  const TIEPixelFormat f = src_.PixelFormat();
  pixels_ = &src_;
  bool colour = f != ie8p && f != ie8g && f != ie24RGB;
  if (bits_ == 4 && f == ie8p && HasIndexAbove(src_, 15)) colour = true;
  if (colour) {
    work_ = src_;
    work_.SetPixelFormat(ie24RGB);
    pixels_ = &work_;
  }
  const TIEPixelFormat used = pixels_->PixelFormat();
  indexAsByte_ = used == ie8p || (used == ie8g && bits_ == 8);
  quantizer_ = std::make_unique<TIEQuantizer>(*pixels_, palette_.data(), 1 << bits_);
  p_.InitColorMap(1 << bits_, palette_.data());
}

// 1 bit: an ie1g source as it stands with black and white; an image of two
// colours with those colours, the darker first; any other a 1-bit copy.
void Writer::PrepareBilevel() {
  palette_[0] = TRGB{};
  palette_[1] = TRGB{255, 255, 255};
  pixels_ = &src_;
  if (src_.PixelFormat() == ie1g) return;
  TRGB dark, light;
  if (src_.ConvertTo1bitEx(work_, &dark, &light)) {
    palette_[0] = dark;
    palette_[1] = light;
  } else {
    work_ = src_;
    work_.SetPixelFormat(ie1g);
  }
  pixels_ = &work_;
}

// The bytes of bitmap row y as written (indices packed for 4 bits).
void Writer::RowBytesOf(int32_t y, std::vector<uint8_t>& out) {
  const int32_t w = pixels_->Width();
  const uint8_t* row = pixels_->GetScanLine(y);
  if (bits_ == 4 || bits_ == 8) {
    indexes_.resize(size_t(w));
    if (indexAsByte_) {
      std::copy(row, row + w, indexes_.begin());
    } else {
      const bool rgb = pixels_->PixelFormat() == ie24RGB;
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = rgb ? reinterpret_cast<const TRGB*>(row)[x] : pixels_->GetPixelRGB(x, y);
        indexes_[size_t(x)] = uint8_t(std::clamp(quantizer_->GetRGBIndex(c), 0, 255));
      }
    }
    if (rle_) {
      out.clear();
      EncodeRLERow(indexes_.data(), w, bits_ == 4, out);
      return;
    }
    std::fill(out.begin(), out.end(), 0);
    if (bits_ == 8) std::copy(indexes_.begin(), indexes_.end(), out.begin());
    else
      for (int32_t x = 0; x < w; ++x) out[size_t(x) / 2] |= uint8_t((indexes_[size_t(x)] & 15) << ((x & 1) ? 0 : 4));
    return;
  }
  if (bits_ == 1 || bits_ == 24) {
    std::copy(row, row + std::min<size_t>(out.size(), size_t(pixels_->GetRowLen())), out.begin());
    return;
  }
  for (int32_t x = 0; x < w; ++x) {
    out[size_t(4 * x)] = row[3 * x];
    out[size_t(4 * x + 1)] = row[3 * x + 1];
    out[size_t(4 * x + 2)] = row[3 * x + 2];
    out[size_t(4 * x + 3)] = pixels_->GetAlpha(x, y);
  }
}

void Writer::Run() {
  const int64_t start = s_.Position();
  bits_ = BitCountOf(p_, src_.HasAlphaChannel());
  core_ = p_.BMP_Version() == ioBMP_BMOS2V1;
  headerSize_ = core_ ? kCoreHeaderSize : p_.BMP_Version() == ioBMP_BMOS2V2 ? 64 : kInfoHeaderSize;
  rle_ = !core_ && p_.BMP_Compression() == ioBMP_RLE && (bits_ == 4 || bits_ == 8);
  // The core header holds sizes of 16 bits only.
  if (core_ && (src_.Width() > 0xFFFF || src_.Height() > 0xFFFF)) {
    progress_.Abort();
    return;
  }

  if (bits_ == 4 || bits_ == 8) {
    PrepareIndexes();
  } else if (bits_ == 1) {
    PrepareBilevel();
  } else {
    pixels_ = &src_;
    if (src_.PixelFormat() != ie24RGB) {
      work_ = src_;
      work_.SetPixelFormat(ie24RGB);
      pixels_ = &work_;
    }
  }

  Put(Headers(0, 0, 0, 0));
  if (bits_ <= 8) {
    std::vector<uint8_t> table;
    AppendPalette(table, palette_.data(), size_t(1) << bits_, core_ ? 3 : 4);
    Put(table);
  }
  const int64_t dataStart = s_.Position();
  const int32_t h = pixels_->Height();
  std::vector<uint8_t> row(size_t(RowBytes(uint64_t(pixels_->Width()), bits_)), 0);
  int32_t last = -1;
  for (int32_t i = 0; i < h; ++i) {
    DoProgress(progress_, int32_t(int64_t(i) * 100 / h), last);
    if (!rle_) row.assign(row.size(), 0);
    RowBytesOf(h - 1 - i, row);
    Put(row);
  }
  if (rle_) Put({0, 1});
  if (progress_.IsAborting()) return;
  const int64_t end = s_.Position();
  s_.SetPosition(start);
  Put(Headers(uint32_t(end - start), uint32_t(dataStart - start), bits_, core_ ? 0 : uint32_t(end - dataStart)));
  s_.SetPosition(end);
}

}  // namespace

void BMPWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool keepAlpha) {
  try {
    if (bitmap.HasAlphaChannel() && !keepAlpha) {
      TIEBitmap merged(bitmap);
      merged.RemoveAlphaChannel(true, CreateRGB(255, 255, 255));
      Writer(stream, merged, params, progress).Run();
    } else {
      Writer(stream, bitmap, params, progress).Run();
    }
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}
