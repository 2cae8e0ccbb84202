// The Targa reader and writer. The reader takes every byte through a
// bounded read cache, so a short stream ends the pixels (and sets the
// abort flag) instead of reading past the data; the colour map is kept to
// 256 entries and any other entries are skipped by their length.
#include "formats/image/tga/TGA.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/imaging/ChannelBits.h"
#include "formats/common/ByteReader.h"
#include "formats/common/CivilDate.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/quantizer/IEQuantizer.h"

namespace {

// The 17 characters and the closing zero make 18 bytes, which fill the 26-byte footer from offset
// 8 to its end.
constexpr char kSignature[] = "TRUEVISION-XFILE.";
constexpr size_t kExtensionSize = 495;

void PutU16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void PutU32(uint8_t* p, uint32_t v) { PutU16(p, v), PutU16(p + 2, v >> 16); }

// Text of a fixed field: up to the first zero byte.
std::string FieldText(const uint8_t* p, size_t size) {
  // strnlen stops at the field's size, so a text that fills the field without a zero byte is taken
  // whole.
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
}

// 8,192 bytes of the stream at a time.
class ReadCache {
 public:
  // Reading starts wherever the stream stands. Because the cache reads ahead, the stream's own
  // position is then past the bytes handed out, so every later byte of the image has to come
  // through the same cache.
  explicit ReadCache(TStream& s) : s_(s) {}
  // False when the stream ends first.
  bool Read(uint8_t* dest, size_t count) {
    // One request may span several fills. On failure the bytes copied so far stay in dest and
    // count as consumed.
    while (count > 0) {
      if (at_ == end_ && !Fill()) return false;
      const size_t n = std::min(count, end_ - at_);
      std::memcpy(dest, buf_.data() + at_, n);
      at_ += n, dest += n, count -= n;
    }
    return true;
  }
  bool Skip(uint64_t count) {
    // Cached bytes are used up first and only the rest moves the stream: with 100 bytes cached, a
    // skip of 300 empties the cache and seeks 200 ahead. That leaves at_ equal to end_, so the
    // next Read refills from the new position.
    const uint64_t inCache = std::min<uint64_t>(count, end_ - at_);
    at_ += size_t(inCache);
    count -= inCache;
    if (count == 0) return true;
    if (int64_t(count) > s_.Size() - s_.Position()) return false;
    s_.Seek(int64_t(count), TSeekOrigin::soCurrent);
    return true;
  }

 private:
  bool Fill() {
    const int64_t n = std::min<int64_t>(int64_t(buf_.size()), s_.Size() - s_.Position());
    if (n <= 0) return false;
    end_ = size_t(std::max<int64_t>(0, s_.Read(buf_.data(), n)));
    at_ = 0;
    return end_ > 0;
  }
  TStream& s_;
  std::array<uint8_t, 8192> buf_{};
  size_t at_ = 0, end_ = 0;
};

struct Palette {
  std::array<TRGB, 256> colour{};
  std::array<uint8_t, 256> alpha{};
  // Set once a 4-byte colour-map entry is stored; until then PutIndex leaves the alpha row alone.
  bool hasAlpha = false;
};

// A 15- or 16-bit pixel or colour-map entry: each 5-bit sample to the full
// 8-bit range (31 is 255).
TRGB From16(const uint8_t* e) {
  const uint16_t v = ByteReader(e, 2).U16LE();
  return CreateRGB(WidenChannel(v >> 10, 5), WidenChannel(v >> 5, 5), WidenChannel(v, 5));
}

// Decodes elements of the file's depth into a row of 3-byte pixels (or
// packed bytes for depth 1) and an alpha row.
class RowDecoder {
 public:
  // greyAlpha: 16-bit elements are a grey byte and an alpha byte.
  RowDecoder(ReadCache& cache, int depth, int32_t width, bool rle, const Palette& palette, uint8_t* alphaRow,
             bool greyAlpha)
      : cache_(cache), depth_(depth), width_(width), rle_(rle), greyAlpha_(greyAlpha), palette_(palette),
        alphaRow_(alphaRow) {
    // An element is the unit that raw data and RLE packets count in. Below 8 bits it is a byte
    // holding several pixels: a width of 9 at depth 1 gives 2 elements, a width of 5 at depth 4
    // gives 3.
    elemBytes_ = depth == 1 || depth == 4 || depth == 8 ? 1 : size_t(depth / 8);
    elements_ = depth == 1 ? size_t(width + 7) / 8 : depth == 4 ? size_t(width + 1) / 2 : size_t(width);
  }
  size_t Elements() const { return elements_; }
  size_t ElementBytes() const { return elemBytes_; }

  // False when the data ends before the row is full.
  bool Row(uint8_t* row) {
    if (!rle_) {
      raw_.resize(elements_ * elemBytes_);
      if (!cache_.Read(raw_.data(), raw_.size())) return false;
      for (size_t i = 0; i < elements_; ++i) Put(row, i, raw_.data() + i * elemBytes_);
      return true;
    }
    // Packet state lives in members, not locals, so rows must be decoded in file order with one
    // decoder. A new header is read only when left_ has reached 0.
    for (size_t i = 0; i < elements_;) {
      if (left_ == 0) {
        uint8_t h;
        if (!cache_.Read(&h, 1)) return false;
        run_ = (h & 0x80) != 0;
        // The low seven bits hold the count less one: 0x83 repeats one element 4 times, while 0x03
        // is followed by 4 separate elements.
        left_ = (h & 0x7F) + 1u;
        if (run_ && !cache_.Read(element_, elemBytes_)) return false;
      }
      // Takes only what fits in this row. A run of 100 met with 30 elements to go leaves 70 in
      // left_, and element_ still holds their value for the next call.
      const size_t n = std::min<size_t>(left_, elements_ - i);
      for (size_t k = 0; k < n; ++k, ++i) {
        if (!run_ && !cache_.Read(element_, elemBytes_)) return false;
        Put(row, i, element_);
      }
      left_ -= uint32_t(n);
    }
    return true;
  }

 private:
  void Put(uint8_t* row, size_t i, const uint8_t* e) {
    switch (depth_) {
      case 1: row[i] = e[0]; break;
      case 4:
        // The high nibble is the left pixel. The bound drops the spare low nibble of an odd width,
        // which would otherwise be written past the end of the row.
        for (size_t k = 0; k < 2 && 2 * i + k < size_t(width_); ++k) PutIndex(row, 2 * i + k, k ? e[0] & 15 : e[0] >> 4);
        break;
      case 8: PutIndex(row, i, e[0]); break;
      case 16: {
        if (greyAlpha_) {
          std::memset(row + i * 3, e[0], 3);
          if (alphaRow_) alphaRow_[i] = e[1];
          break;
        }
        const TRGB c = From16(e);
        std::memcpy(row + i * 3, &c, 3);
        break;
      }
      default:
        // The file's first three bytes go into the row unchanged, so the bitmap's byte order has
        // to match the file's. At depth 32 the fourth byte is alpha.
        std::memcpy(row + i * 3, e, 3);
        if (depth_ == 32 && alphaRow_) alphaRow_[i] = e[3];
    }
  }
  void PutIndex(uint8_t* row, size_t x, uint8_t index) {
    std::memcpy(row + x * 3, &palette_.colour[index], 3);
    if (alphaRow_ && palette_.hasAlpha) alphaRow_[x] = palette_.alpha[index];
  }

  ReadCache& cache_;
  int depth_;
  int32_t width_;
  bool rle_;
  bool greyAlpha_;
  const Palette& palette_;
  uint8_t* alphaRow_;
  size_t elemBytes_ = 1, elements_ = 0;
  std::vector<uint8_t> raw_;
  // A packet that passes the row end carries over to the next row.
  uint32_t left_ = 0;
  bool run_ = false;
  uint8_t element_[4] = {};
};

}  // namespace

void ReadTGAStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
                   std::unique_ptr<TIEMask>& alphaMask, bool noAlpha) {
  // Offsets inside the file count from here, not from the start of the stream, so an image may
  // begin partway through a stream.
  const int64_t start = stream.Position();
  const int64_t size = stream.Size() - start;
  bool newFormat = false;
  uint32_t extensionOffset = 0;
  // The footer test needs room for both the 18-byte header and the 26-byte footer, so in a tiny
  // file the two cannot overlap.
  if (size >= 18 + 26) {
    uint8_t footer[26];
    stream.SetPosition(start + size - 26);
    if (stream.Read(footer, 26) == 26 && FieldText(footer + 8, 18) == kSignature) {
      newFormat = true;
      extensionOffset = ByteReader(footer, 4).U32LE();
    }
  }
  // Defaults go in first so that values from an earlier image do not survive when the extension
  // area is absent or holds unusable fields.
  params.SetTGA_Author({});
  params.SetTGA_ImageName({});
  params.SetTGA_Date(IEToday());
  params.SetTGA_Background(TRGB{});
  params.SetTGA_AspectRatio(1.0);
  params.SetTGA_Gamma(2.2);
  // The sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap and pass. The whole
  // area has to lie inside the data.
  if (newFormat && extensionOffset > 0 && int64_t(extensionOffset) + int64_t(kExtensionSize) <= size) {
    uint8_t e[kExtensionSize];
    stream.SetPosition(start + extensionOffset);
    if (stream.Read(e, kExtensionSize) == int64_t(kExtensionSize)) {
      params.SetTGA_Author(FieldText(e + 2, 41));
      params.SetTGA_ImageName(FieldText(e + 379, 41));
      ByteReader r(e, kExtensionSize);
      r.Seek(367);
      const int month = r.U16LE(), day = r.U16LE(), year = r.U16LE(), hour = r.U16LE(), minute = r.U16LE(),
                second = r.U16LE();
      if (month && day && year && year < 2500 && month < 13 && day < 32 && hour < 24 && minute < 60 && second < 60) {
        // The ranges above still admit dates such as 31 February. If the conversion throws,
        // today's date from the defaults stays.
        try {
          params.SetTGA_Date(IEEncodeDateTime(year, month, day, hour, minute, second));
        } catch (const std::exception&) {
        }
      }
      params.SetTGA_Background(CreateRGB(e[471], e[472], e[473]));
      r.Seek(474);
      const uint16_t aspectN = r.U16LE(), aspectD = r.U16LE(), gammaN = r.U16LE(), gammaD = r.U16LE();
      // A zero in either half means no usable ratio; the default stays and there is no division by
      // zero.
      if (aspectN && aspectD) params.SetTGA_AspectRatio(double(aspectN) / aspectD);
      if (gammaN && gammaD) params.SetTGA_Gamma(double(gammaN) / gammaD);
    }
  }

  // The footer and extension reads moved the stream. The rewind has to come before the cache is
  // first read, since that takes its bytes from the current position.
  stream.SetPosition(start);
  ReadCache cache(stream);
  uint8_t h[18];
  if (!cache.Read(h, 18)) {
    progress.Abort();
    return;
  }
  // 15-bit pixels are stored in two bytes, as 16-bit ones are.
  const uint8_t idLength = h[0], mapType = h[1], type = h[2], mapEntrySize = h[7], descriptor = h[17];
  const uint8_t depth = h[16] == 15 ? 16 : h[16];
  ByteReader hr(h, sizeof h);
  hr.Seek(3);
  const uint16_t mapFirst = hr.U16LE(), mapLength = hr.U16LE();
  hr.Skip(1);
  params.SetTGA_XPos(hr.U16LE());
  params.SetTGA_YPos(hr.U16LE());
  const int32_t width = hr.U16LE(), height = hr.U16LE();
  const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  // Grey images of 16 bits hold a grey and an alpha byte a pixel.
  const bool greyAlpha = (type == 3 || type == 11) && depth == 16;
  if (!typeOk || !depthOk) {
    progress.Abort();
    return;
  }
  std::string id(idLength, '\0');
  if (!cache.Read(reinterpret_cast<uint8_t*>(id.data()), idLength)) {
    progress.Abort();
    return;
  }
  // The writer ends the text with one zero byte; only that one is dropped, and other zero bytes
  // stay in the descriptor.
  if (!id.empty() && id.back() == '\0') id.pop_back();
  params.SetTGA_Descriptor(id);

  Palette palette;
  for (int i = 0; i < 256; ++i) {
    // Fallback colours for indices no map entry covers: three bits of red, three of green, two of
    // blue. Index 37 gives 60, 60, 124. An 8-bit image without a map replaces them with greys
    // below.
    palette.colour[size_t(i)] = CreateRGB(uint8_t(28 + 32 * (i / 32)), uint8_t(28 + 32 * ((i / 4) % 8)), uint8_t(60 + 64 * (i % 4)));
    palette.alpha[size_t(i)] = 255;
  }
  if (mapType == 1) {
    // Rounds up to whole bytes, so a 15-bit entry takes 2. The pixel data follows the map
    // directly, so every entry must be consumed, even those that are not kept.
    const size_t entryBytes = size_t(mapEntrySize + 7) / 8;
    if (mapEntrySize == 15 || mapEntrySize == 16 || mapEntrySize == 24 || mapEntrySize == 32) {
      for (uint32_t i = 0; i < mapLength; ++i) {
        uint8_t e[4];
        if (!cache.Read(e, entryBytes)) {
          progress.Abort();
          return;
        }
        const uint32_t at = mapFirst + i;
        // Each index is at most 8 bits wide, so entries from 256 on could not be reached. The
        // entry has already been read, which keeps the cache in step.
        if (at >= 256) continue;
        if (entryBytes == 2) {
          palette.colour[at] = From16(e);
        } else {
          palette.colour[at] = TRGB{e[0], e[1], e[2]};
          if (entryBytes == 4) palette.alpha[at] = e[3], palette.hasAlpha = true;
        }
      }
    } else if (!cache.Skip(uint64_t(mapLength) * entryBytes)) {
      progress.Abort();
      return;
    }
    params.InitColorMap(std::min<int32_t>(mapLength, 256), palette.colour.data());
    params.SetTGA_GrayLevel(false);
  } else if (depth == 8) {
    for (int i = 0; i < 256; ++i) palette.colour[size_t(i)] = CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i));
    params.SetTGA_GrayLevel(true);
  } else if (depth == 1) {
    palette.colour[0] = CreateRGB(0, 0, 0);
    palette.colour[1] = CreateRGB(255, 255, 255);
  }
  params.SetTGA_Compressed(type >= 9);
  params.SetWidth(width);
  params.SetHeight(height);
  params.SetOriginalWidth(width);
  params.SetOriginalHeight(height);
  params.SetDpiX(IEGlobalSettings().DefaultDpiX);
  params.SetDpiY(IEGlobalSettings().DefaultDpiY);
  params.SetImageCount(1);
  switch (depth) {
    case 1: params.SetBitsPerSample(1), params.SetSamplesPerPixel(1); break;
    case 8: params.SetBitsPerSample(8), params.SetSamplesPerPixel(1); break;
    case 16:
      if (greyAlpha) params.SetBitsPerSample(8), params.SetSamplesPerPixel(2);
      else params.SetBitsPerSample(5), params.SetSamplesPerPixel(3);
      break;
    case 24: params.SetBitsPerSample(8), params.SetSamplesPerPixel(3); break;
    case 32: params.SetBitsPerSample(8), params.SetSamplesPerPixel(4); break;
    default: break;
  }
  // A preview ends here with the parameters filled; neither the bitmap nor the alpha mask has been
  // touched.
  if (preview) return;
  if (width == 0 || height == 0) {
    progress.Abort();
    return;
  }

  // The data must be able to describe the pixels: a raw element is at least
  // one byte, and an RLE packet of two bytes or more gives 128 elements.
  const int64_t dataLeft = size - 18 - idLength;
  const uint64_t elementsPerRow = depth == 1 ? uint64_t(width + 7) / 8 : depth == 4 ? uint64_t(width + 1) / 2 : uint64_t(width);
  // Checked before allocating, so a few bytes cannot claim a huge picture: 1,000 bytes allow at
  // most 1,000 raw or 64,000 RLE elements. It is only an upper bound; data that passes may still
  // end early in the decoder.
  if (uint64_t(height) * elementsPerRow > uint64_t(std::max<int64_t>(0, dataLeft)) * (type >= 9 ? 64 : 1)) {
    progress.Abort();
    return;
  }
  if (!bitmap.Allocate(width, height, depth == 1 ? ie1g : ie24RGB)) {
    progress.Abort();
    return;
  }
  const bool wantAlpha = !noAlpha && (depth == 32 || greyAlpha || (mapType == 1 && mapEntrySize == 32));
  std::vector<uint8_t> alphaRow;
  if (wantAlpha) {
    if (!alphaMask) alphaMask = std::make_unique<TIEMask>();
    if (!alphaMask->AllocateBits(width, height, 8)) {
      progress.Abort();
      return;
    }
    // Rows that are never reached stay opaque.
    alphaMask->Fill(255);
    alphaMask->SetFull(false);
    // Starts opaque because not every depth writes alpha: 1-bit rows, for example, are copied
    // without touching this buffer.
    alphaRow.assign(size_t(width), 255);
  } else if (noAlpha) {
    alphaMask.reset();
  }
  RowDecoder decoder(cache, depth, width, type >= 9, palette, wantAlpha ? alphaRow.data() : nullptr, greyAlpha);
  const bool topDown = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
  std::vector<uint8_t> row(depth == 1 ? size_t(width + 7) / 8 : size_t(width) * 3);
  int32_t last = -1;
  bool complete = true;
  for (int32_t i = 0; i < height && complete; ++i) {
    complete = decoder.Row(row.data());
    // The decoder fills rows in file order, so a right-to-left image is mirrored here, with alpha
    // swapped alongside so that it stays with its pixel.
    if (rightToLeft && depth != 1) {
      for (int32_t a = 0, b = width - 1; a < b; ++a, --b) {
        std::swap_ranges(row.begin() + a * 3, row.begin() + a * 3 + 3, row.begin() + b * 3);
        if (wantAlpha) std::swap(alphaRow[size_t(a)], alphaRow[size_t(b)]);
      }
    }
    const int32_t y = topDown ? i : height - 1 - i;
    std::memcpy(bitmap.GetScanLine(y), row.data(), row.size());
    if (wantAlpha) std::memcpy(alphaMask->GetScanLine(y), alphaRow.data(), alphaRow.size());
    if (!DoProgress(progress, int32_t(int64_t(i + 1) * 100 / height), last)) break;
  }
  // Data that ended early marks the load as failed, but the rows already stored remain in the
  // bitmap.
  if (!complete) progress.Abort();
  if (alphaMask && wantAlpha) {
    int32_t x1, y1, x2, y2;
    // A mask with no non-zero pixel is dropped, so a 32-bit image whose fourth bytes are all zero
    // comes back without alpha instead of fully transparent.
    if (!alphaMask->SyncRect(x1, y1, x2, y2)) alphaMask.reset();
    else alphaMask->SyncFull();
  }
}

namespace {

bool WriteAll(TStream& s, const void* data, size_t count, TProgressRec& progress) {
  // An empty block succeeds without calling the stream. The calls below ignore the result: the
  // abort flag is what carries a failure to the caller.
  if (count == 0) return true;
  if (s.Write(data, int64_t(count)) == int64_t(count)) return true;
  progress.Abort();
  return false;
}

// One row of elements (1 or 3 bytes) as run and raw packets that never
// cross the row.
void EncodeRow(const uint8_t* row, size_t count, size_t bpp, std::vector<uint8_t>& out) {
  const auto same = [&](size_t a, size_t b) { return std::memcmp(row + a * bpp, row + b * bpp, bpp) == 0; };
  size_t i = 0;
  while (i < count) {
    // Run length is capped at 128, the most that seven bits of count less one can express. Two
    // equal elements are already enough for a run: five give the header 0x84.
    size_t run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(uint8_t((run - 1) | 0x80));
      out.insert(out.end(), row + i * bpp, row + (i + 1) * bpp);
      i += run;
      continue;
    }
    // Collects elements until the next two are equal, leaving that pair to start a run. A B C C
    // becomes a raw packet of 2 (header 1) and then a run of 2 (0x81).
    size_t n = 0;
    while (i + n < count - 1 && n < 127 && !same(i + n, i + n + 1)) ++n;
    // The last element has no neighbour to compare with, so it joins the raw packet here. This is
    // also how a packet reaches 128 after the loop's limit of 127.
    if (i + n == count - 1) ++n;
    n = std::max<size_t>(n, 1);
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), row + i * bpp, row + (i + n) * bpp);
    i += n;
  }
}

// At most 40 characters go into a 41-byte field. The closing zero comes from the caller's zeroed
// buffer.
void PutText(uint8_t* field, const std::string& text) { std::memcpy(field, text.data(), std::min<size_t>(text.size(), 40)); }

// Numerator over a fixed denominator of 10000: 2.2 becomes 22000. Values above 6.5535 are held at
// 65535 so that they do not wrap in 16 bits.
uint16_t Ratio(double value) { return uint16_t(std::clamp(value * 10000.0, 0.0, 65535.0)); }

}  // namespace

void WriteTGAStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TIEMask* alpha) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // The header stores both sizes in 16 bits, so larger pictures are refused before anything is
  // written.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) {
    progress.Abort();
    return;
  }
  const int64_t start = stream.Position();
  const bool oneBit = params.SamplesPerPixel() == 1 && params.BitsPerSample() == 1;
  // Every other source is written from a 24-bit copy; a 1-bit one keeps its
  // black and white.
  TIEBitmap converted;
  // src points either at the caller's bitmap or at converted, which therefore has to live until
  // the last row is written.
  const TIEBitmap* src = &bitmap;
  if (oneBit && bitmap.PixelFormat() != ie1g) {
    if (bitmap.PixelFormat() != ie24RGB) {
      converted.Assign(bitmap);
      converted.SetPixelFormat(ie24RGB);
    }
    // converted is still empty when the source was 24-bit already, and then the source itself is
    // used. If the first conversion to black and white declines, a plain pixel format change takes
    // its place.
    const TIEBitmap& colour = converted.IsEmpty() ? bitmap : converted;
    TIEBitmap mono;
    if (!colour.ConvertTo1bitEx(mono)) {
      mono.Assign(colour);
      mono.SetPixelFormat(ie1g);
    }
    converted = std::move(mono);
    src = &converted;
  } else if (!oneBit && bitmap.PixelFormat() != ie24RGB) {
    converted.Assign(bitmap);
    converted.SetPixelFormat(ie24RGB);
    src = &converted;
  }
  int depth = 24, paletteSize = 0;
  // The order decides: a 1-, 4- or 8-bit request wins over an alpha mask. Where compression is not
  // offered the caller's parameter is cleared too, so it agrees with the file.
  if (oneBit) {
    depth = 1;
    params.SetTGA_Compressed(false);
  } else if (params.SamplesPerPixel() == 1 && params.BitsPerSample() == 4) {
    // Written as 8-bit indices into 16 colours, which every reader takes.
    depth = 8, paletteSize = 16;
    params.SetTGA_Compressed(false);
  } else if (params.SamplesPerPixel() == 1 && params.BitsPerSample() == 8) {
    depth = 8, paletteSize = 256;
  } else if (alpha && !alpha->IsEmpty()) {
    depth = 32;
    params.SetTGA_Compressed(false);
  }
  std::array<TRGB, 256> palette{};
  std::unique_ptr<TIEQuantizer> quantizer;
  if (depth == 8) {
    // The quantizer fills palette, which the colour map and the grey conversion below both read,
    // so it has to be built before either.
    quantizer = std::make_unique<TIEQuantizer>(*src, palette.data(), paletteSize);
    params.InitColorMap(paletteSize, palette.data());
  }
  const bool gray = depth == 8 && params.TGA_GrayLevel();
  const bool rle = params.TGA_Compressed() && (depth == 8 || depth == 24);
  const std::string& descriptor = params.TGA_Descriptor();
  // Limited to 254 characters plus the closing zero, so the length fits its one byte. An empty
  // descriptor still writes a field of one byte.
  const size_t idLength = std::min<size_t>(descriptor.size(), 254) + 1;
  uint8_t hd[18] = {};
  hd[0] = uint8_t(idLength);
  const bool mapped = depth == 8 && !gray;
  hd[1] = mapped ? 1 : 0;
  // Type 3 is grey or 1-bit, 1 is colour-mapped and 2 is true colour; adding 8 gives the RLE forms
  // 11, 9 and 10.
  hd[2] = depth == 1 || gray ? 3 : mapped ? 1 : 2;
  if (rle) hd[2] = uint8_t(hd[2] + 8);
  if (mapped) PutU16(hd + 5, uint32_t(paletteSize)), hd[7] = 24;
  PutU16(hd + 8, uint32_t(params.TGA_XPos()));
  PutU16(hd + 10, uint32_t(params.TGA_YPos()));
  PutU16(hd + 12, uint32_t(w));
  PutU16(hd + 14, uint32_t(h));
  hd[16] = uint8_t(depth);
  hd[17] = depth == 32 ? 0x28 : 0x20;
  WriteAll(stream, hd, 18, progress);
  std::vector<uint8_t> id(descriptor.begin(), descriptor.begin() + std::ptrdiff_t(idLength - 1));
  id.push_back(0);
  WriteAll(stream, id.data(), id.size(), progress);
  if (mapped) {
    std::vector<uint8_t> map(size_t(paletteSize) * 3);
    for (int i = 0; i < paletteSize; ++i) std::memcpy(&map[size_t(i) * 3], &palette[size_t(i)], 3);
    WriteAll(stream, map.data(), map.size(), progress);
  }
  const TIEGlobalSettings& g = IEGlobalSettings();
  std::vector<uint8_t> line, packed;
  int32_t last = -1;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = src->GetScanLine(y);
    if (depth == 1) {
      line.assign(row, row + (w + 7) / 8);
    } else if (depth == 8) {
      line.resize(size_t(w));
      for (int32_t x = 0; x < w; ++x) {
        TRGB c;
        std::memcpy(&c, row + x * 3, 3);
        const int index = quantizer->GetRGBIndex(c);
        const TRGB p = palette[size_t(index)];
        // Grey comes from the quantized palette colour, not the source pixel. The division by 100
        // means the coefficients are percentages.
        line[size_t(x)] = gray ? uint8_t((g.RedToGrayCoef * p.r + g.GreenToGrayCoef * p.g + g.BlueToGrayCoef * p.b) / 100)
                               : uint8_t(index);
      }
    } else if (depth == 24) {
      line.assign(row, row + size_t(w) * 3);
    } else {
      line.resize(size_t(w) * 4);
      // The mask may be smaller than the bitmap: rows below it repeat its last row, and pixels to
      // its right become opaque.
      const uint8_t* a = alpha->GetScanLine(std::min(y, alpha->Height() - 1));
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(&line[size_t(x) * 4], row + x * 3, 3);
        line[size_t(x) * 4 + 3] = x < alpha->Width() ? a[x] : 255;
      }
    }
    if (rle) {
      packed.clear();
      // Each row is packed separately, so no packet written here crosses a row end.
      EncodeRow(line.data(), size_t(w), depth == 8 ? 1 : 3, packed);
      WriteAll(stream, packed.data(), packed.size(), progress);
    } else {
      WriteAll(stream, line.data(), line.size(), progress);
    }
    DoProgress(progress, int32_t(int64_t(y + 1) * 100 / h), last);
  }
  // Relative to the image's start, as the reader expects when it adds its own start position.
  const int64_t extensionAt = stream.Position() - start;
  uint8_t e[kExtensionSize] = {};
  PutU16(e, kExtensionSize);
  PutText(e + 2, params.TGA_Author());
  PutText(e + 379, params.TGA_ImageName());
  const double date = params.TGA_Date();
  // The limit keeps the conversion to whole days in range. An unusable date leaves the fields
  // zero, which the reader rejects in favour of its default.
  if (std::isfinite(date) && std::fabs(date) < 3e6) {
    int64_t days = int64_t(std::floor(date));
    int64_t secs = int64_t(std::llround((date - double(days)) * 86400.0));
    // Rounding can reach a full day: a fraction of 0.999999 gives 86400 seconds, which has to
    // become 00:00:00 of the next day.
    if (secs >= 86400) ++days, secs -= 86400;
    int year, month, day;
    ktv::date::CivilFromSerial(days, year, month, day);
    if (year > 0 && year < 65536) {
      PutU16(e + 367, uint32_t(month));
      PutU16(e + 369, uint32_t(day));
      PutU16(e + 371, uint32_t(year));
      PutU16(e + 373, uint32_t(secs / 3600));
      PutU16(e + 375, uint32_t(secs / 60 % 60));
      PutU16(e + 377, uint32_t(secs % 60));
    }
  }
  const TRGB bg = params.TGA_Background();
  e[471] = bg.r, e[472] = bg.g, e[473] = bg.b;
  PutU16(e + 474, Ratio(params.TGA_AspectRatio()));
  PutU16(e + 476, 10000);
  PutU16(e + 478, Ratio(params.TGA_Gamma()));
  PutU16(e + 480, 10000);
  WriteAll(stream, e, kExtensionSize, progress);
  uint8_t footer[26] = {};
  PutU32(footer, uint32_t(extensionAt));
  // sizeof includes the closing zero, so exactly the last 18 bytes of the footer are filled.
  std::memcpy(footer + 8, kSignature, sizeof kSignature);
  WriteAll(stream, footer, 26, progress);
}
