/*
 * Reads and writes Targa images held as 8-bit indexed or grey, 15/16-bit, 24-bit and 32-bit
 * pixels, plain or run-length packed. Loading parses the fixed header, derives the image
 * properties from it, steps over the ID field and colour map in file order, then copies rows into
 * the bitmap. Pixels keep their file byte layout except grey with alpha, which is widened to four
 * bytes. Saving brings 1-bit and 4-bit bitmaps to 8 bits, then writes header, palette and rows,
 * top row first.
 */
#include "formats/picture/TargaGraphic.h"

#include <algorithm>
#include <cstring>

#include "components/imaging/ChannelBits.h"
#include "formats/common/Stream.h"
#include "formats/picture/ColorManager.h"
#include "formats/picture/Decoders.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kTargaName[] = "TGA";
constexpr int64_t kHeaderSize = 18;

std::unique_ptr<TGraphic> CreateTarga() { return std::make_unique<TTargaGraphic>(); }

struct TTargaHeader {
  uint8_t IDLength, ColorMapType, ImageType;
  uint16_t FirstEntry, MapLength;
  uint8_t EntrySize;
  uint16_t Width, Height;
  uint8_t PixelSize, Descriptor;
};

// Reads p[0] to p[17] unchecked, so callers test the size first. Two-byte fields are
// little-endian: bytes 0x40 0x01 give 320. The origin fields at offsets 8 to 11 are not kept.
TTargaHeader ParseHeader(const uint8_t* p) {
  const auto w = [p](int at) { return uint16_t(p[at] | p[at + 1] << 8); };
  return {p[0], p[1], p[2], w(3), w(5), p[7], w(12), w(14), p[16], p[17]};
}

// Zero is accepted because an image without a colour map has no entry size.
bool ValidEntrySize(uint8_t size) { return size == 0 || size == 15 || size == 16 || size == 24 || size == 32; }
bool ValidPixelSize(uint8_t size) { return size == 8 || size == 15 || size == 16 || size == 24 || size == 32; }

}  // namespace

TGraphicClass TTargaGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TTargaGraphic", &CreateTarga, TPictureClassGraphic::ClassInfo()};
  return &info;
}

// The header has no leading signature, so acceptance rests on several fields holding plausible
// values together. Types 9 to 11 are the run-length packed counterparts of 1 to 3.
bool TTargaGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  if (size <= kHeaderSize) return false;
  const TTargaHeader h = ParseHeader(memory);
  return (h.ImageType <= 3 || (h.ImageType >= 9 && h.ImageType <= 11)) && h.ColorMapType <= 1 &&
         ValidEntrySize(h.EntrySize) && ValidPixelSize(h.PixelSize);
}

bool TTargaGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  if (size < kHeaderSize) return false;
  const TTargaHeader h = ParseHeader(memory);
  TImageProperties& p = imageProperties_;
  p.Width = h.Width;
  p.Height = h.Height;
  p.BitsPerSample = 8;
  switch (h.PixelSize) {
    case 8:
      p.ColorScheme = (h.ImageType == 3 || h.ImageType == 11) ? csG : csIndexed;
      p.SamplesPerPixel = 1;
      break;
    case 16:
      // Grey pixels of 16 bits are a grey and an alpha byte.
      if (h.ImageType == 3 || h.ImageType == 11) {
        p.ColorScheme = csGA;
        p.SamplesPerPixel = 2;
        break;
      }
      [[fallthrough]];
    case 15:
      p.ColorScheme = csRGB;
      p.BitsPerSample = 5;
      p.SamplesPerPixel = 3;
      break;
    case 24:
      p.ColorScheme = csRGB;
      p.SamplesPerPixel = 3;
      break;
    case 32:
      p.ColorScheme = csRGBA;
      p.SamplesPerPixel = 4;
      break;
    default: break;
  }
  // Both 15- and 16-bit colour give 3 * 5 = 15 here, so the loader takes its byte count from the
  // header's pixel size instead.
  p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
  p.Compression = h.ImageType >= 9 && h.ImageType <= 11 ? ctRLE : ctNone;
  return true;
}

void TTargaGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  const TImageProperties& p = StartLoad(memory, size, imageIndex, kTargaName);
  ProgressStart(p.Width, kPreparingMessage);
  try {
    const TTargaHeader h = ParseHeader(memory);
    TBlockCursor cursor(memory, size, kTargaName);
    cursor.Skip(kHeaderSize);
    // The ID field has a variable length, up to 255 bytes, and lies before the colour map, so it
    // has to be passed before the map is read.
    cursor.SkipClamped(h.IDLength);

    // The colour manager only picks the pixel format and builds the grey palette here; no pixel
    // passes through it. The target is BGR because that is the file's byte order.
    TColorManager colors;
    colors.SetSourceSamplesPerPixel(p.SamplesPerPixel);
    colors.SetTargetSamplesPerPixel(p.SamplesPerPixel);
    colors.SetSourceColorScheme(p.ColorScheme);
    colors.SetSourceOptions(0);
    colors.SetTargetColorScheme(csBGR);
    colors.SetSourceBitsPerSample(p.BitsPerSample);
    colors.SetTargetBitsPerSample(p.BitsPerSample);
    const bool greyAlpha = p.ColorScheme == csGA;
    SetPixelFormat(greyAlpha ? pf32bit : colors.TargetPixelFormat());

    const bool grey = h.ImageType == 3 || h.ImageType == 11;
    // Rounds up to whole bytes: 15 and 16 bits take 2, 24 bits take 3.
    const int64_t entryBytes = (h.EntrySize + 7) / 8;
    const int64_t mapBytes = h.ColorMapType == 1 ? int64_t(h.MapLength) * entryBytes : 0;
    if (grey && !greyAlpha) {
      SetPalette(colors.CreateGrayscalePalette(false));
    } else if (h.ColorMapType == 1 && h.MapLength > 0 && entryBytes > 0) {
      // Entries are numbered from the map's first index on.
      const int64_t count = std::min<int64_t>(h.MapLength, cursor.Remaining() / entryBytes);
      const uint8_t* map = cursor.Here();
      TLogPalette palette;
      // Pixel values index the palette directly, so the map keeps its offset. With a first index
      // of 16 and 16 entries, total is 32, slots 16 to 31 are filled and 0 to 15 keep their
      // defaults. Slots past 255 are dropped, as an 8-bit pixel cannot reach them.
      const int64_t total = std::min<int64_t>(int64_t(h.FirstEntry) + count, 256);
      palette.palPalEntry.resize(size_t(std::max<int64_t>(total, 1)));
      for (int64_t i = h.FirstEntry; i < total; ++i) {
        const uint8_t* e = map + (i - h.FirstEntry) * entryBytes;
        TPaletteEntry& entry = palette.palPalEntry[size_t(i)];
        if (entryBytes == 2) {
          const uint16_t v = uint16_t(e[0] | e[1] << 8);
          entry = {WidenChannel(v >> 10, 5), WidenChannel(v >> 5, 5), WidenChannel(v, 5), 0};
        } else {
          entry = {e[2], e[1], e[0], 0};
        }
      }
      SetPalette(CreatePalette(palette));
    }
    // Skips the map's declared length, even when a grey image ignored it or fewer entries were
    // used, so that the cursor stands on the pixels.
    cursor.SkipClamped(mapBytes);

    SetSize(p.Width, p.Height);
    ProgressEnd();
    Progress(TProgressStage::psStarting, 0, false, progressRect_, kTransferringMessage);
    // 15 and 16 both give 2 bytes; 8, 24 and 32 give 1, 3 and 4.
    const int64_t bytesPerPixel = (h.PixelSize + 1) / 8;
    const int64_t rowBytes = int64_t(p.Width) * bytesPerPixel;
    const bool topFirst = (h.Descriptor & 0x20) != 0;
    std::vector<uint8_t> unpacked;
    const uint8_t* pixels = cursor.Here();
    int64_t available = cursor.Remaining();
    if (p.Compression == ctRLE) {
      // The rows the data can reach, then the rows; what it does not reach
      // stays 0.  A packet of a count byte and one pixel gives 128 pixels.
      const int64_t reachable = (available / (1 + bytesPerPixel) + 1) * 128 * bytesPerPixel;
      // Sizes the buffer by the data, not just the header's height. For 40 bytes of 3-byte pixels,
      // reachable is (40 / 4 + 1) * 128 * 3 = 4224; at 100 pixels a row that allows at most 15
      // rows.
      const int64_t rows = rowBytes > 0 ? std::min<int64_t>(p.Height, (reachable + rowBytes - 1) / rowBytes) : 0;
      unpacked.assign(size_t(rowBytes * rows), 0);
      TTargaRLEDecoder decoder(h.PixelSize);
      const uint8_t* source = cursor.Here();
      uint8_t* dest = unpacked.data();
      // All rows are unpacked in one call, so a packet may run across a row's end.
      decoder.Decode(source, dest, int32_t(std::min<int64_t>(available, INT32_MAX)),
                     int32_t(std::min<int64_t>(int64_t(p.Width) * rows, INT32_MAX)));
      pixels = unpacked.data();
      available = int64_t(unpacked.size());
    } else if (h.ImageType > 3 || h.ImageType == 0) {
      // Zero available bytes makes the row loop copy nothing for types with no supported pixel
      // data.
      available = 0;
    }
    // Only complete rows are copied; a row cut short by the end of the data is left out.
    for (int64_t r = 0; rowBytes > 0 && r < p.Height && (r + 1) * rowBytes <= available; ++r) {
      // Without the top-first bit, the file's first row is the bottom one and goes to line Height
      // - 1.
      const int64_t y = topFirst ? r : p.Height - 1 - r;
      uint8_t* target = ScanLine(int32_t(y));
      const uint8_t* source = pixels + r * rowBytes;
      if (greyAlpha) {
        for (int32_t x = 0; x < p.Width; ++x, source += 2, target += 4)
          target[0] = target[1] = target[2] = source[0], target[3] = source[1];
      } else {
        std::memcpy(target, source, size_t(rowBytes));
      }
      RowProgress(int32_t(y), uint8_t((r + 1) * 100 / p.Height));
    }
  } catch (...) {
    ProgressEnd();
    throw;
  }
  ProgressEnd();
}

// Converting a 1-bit or 4-bit image changes this object itself, which stays at 8 bits after the
// save.
void TTargaGraphic::SaveToStream(TStream& stream, bool compressed) {
  progressRect_ = {0, 0, Width(), 1};
  Progress(TProgressStage::psStarting, 0, false, progressRect_, kPreparingMessage);
  if (PixelFormat() == pf1bit || PixelFormat() == pf4bit) {
    // To 8 bits a pixel, keeping the palette.
    const int bits = PixelFormat() == pf1bit ? 1 : 4;
    const int32_t width = Width(), height = Height();
    std::vector<std::vector<uint8_t>> rows;
    // Rows and palette are copied before the format changes, because the loop below reads the old
    // packed bits while filling the new lines.
    for (int32_t y = 0; y < height; ++y) rows.emplace_back(ScanLine(y), ScanLine(y) + RowBytes());
    const TPalette palette = Palette();
    SetPixelFormat(pf8bit);
    SetSize(width, height);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* out = ScanLine(y);
      for (int32_t x = 0; x < width; ++x) {
        const int64_t bit = int64_t(x) * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12: byte 1,
        // shift 0, the low half.
        out[x] = uint8_t(rows[size_t(y)][size_t(bit / 8)] >> (8 - bits - bit % 8) & ((1 << bits) - 1));
      }
    }
    if (palette) {
      SetPalette(palette);
    } else {
      // Without a palette the indexes become an even grey ramp; at 4 bits, index 5 becomes 5 * 255
      // / 15 = 85.
      TLogPalette grey;
      const int n = 1 << bits;
      for (int i = 0; i < n; ++i) grey.palPalEntry.push_back({uint8_t(i * 255 / (n - 1)), uint8_t(i * 255 / (n - 1)),
                                                              uint8_t(i * 255 / (n - 1)), 0});
      SetPalette(CreatePalette(grey));
    }
  }
  int64_t bytesPerPixel;
  switch (PixelFormat()) {
    case pf8bit: bytesPerPixel = 1; break;
    case pf15bit:
    case pf16bit: bytesPerPixel = 2; break;
    case pf32bit: bytesPerPixel = 4; break;
    default: bytesPerPixel = 3; break;
  }
  if (Empty()) {
    ProgressEnd();
    return;
  }
  const bool indexed = bytesPerPixel == 1;
  uint8_t header[kHeaderSize] = {};
  header[1] = indexed ? 1 : 0;
  header[2] = uint8_t(compressed ? (indexed ? 9 : 10) : (indexed ? 1 : 2));
  if (indexed) header[5] = 0, header[6] = 1, header[7] = 24;  // 256 entries of 24 bits
  header[12] = uint8_t(Width()), header[13] = uint8_t(Width() >> 8);
  header[14] = uint8_t(Height()), header[15] = uint8_t(Height() >> 8);
  header[16] = uint8_t(bytesPerPixel * 8);
  header[17] = 0x20;
  // The size fields hold 16 bits. The test comes before the first write, so an oversized image
  // puts nothing in the stream.
  if (Width() > 0xFFFF || Height() > 0xFFFF) FailReaderFmt(kInvalidImageMessage, {kTargaName});
  stream.WriteBuffer(header, kHeaderSize);
  if (indexed) {
    // The header promises 256 entries, so all 768 bytes are written; a shorter palette leaves the
    // rest black.
    uint8_t map[256 * 3] = {};
    const TPalette palette = Palette();
    for (size_t i = 0; palette && i < std::min<size_t>(256, palette->palPalEntry.size()); ++i) {
      const TPaletteEntry& e = palette->palPalEntry[i];
      map[3 * i] = e.peBlue, map[3 * i + 1] = e.peGreen, map[3 * i + 2] = e.peRed;
    }
    stream.WriteBuffer(map, sizeof map);
  }
  ProgressEnd();
  Progress(TProgressStage::psStarting, 0, false, progressRect_, kTransferringMessage);
  const int64_t rowBytes = int64_t(Width()) * bytesPerPixel;
  TTargaRLEDecoder encoder(uint32_t(bytesPerPixel * 8));
  // Leaves room for a count byte with each pixel: 100 pixels of 3 bytes get 400 bytes.
  std::vector<uint8_t> packed(compressed ? size_t(Width()) * size_t(bytesPerPixel + 1) : 0);
  for (int32_t y = 0; y < Height(); ++y) {
    if (compressed) {
      uint32_t stored = 0;
      // Each row is packed by itself, so no packet crosses a row's end.
      encoder.Encode(ScanLine(y), packed.data(), uint32_t(Width()), stored);
      stream.WriteBuffer(packed.data(), stored);
    } else {
      stream.WriteBuffer(ScanLine(y), rowBytes);
    }
    progressRect_.Top = y, progressRect_.Bottom = y + 1;
    Progress(TProgressStage::psRunning, 0, false, progressRect_, {});
  }
  ProgressEnd();
}

}  // namespace ktv::picture
