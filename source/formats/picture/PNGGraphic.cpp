/*
 * Reads the properties of PNG images and decodes them into bitmaps. LoadFromMemory walks the
 * chunks in file order: those ahead of the image data supply palette, transparency, gamma and
 * background, then the first run of IDAT chunks is joined, inflated a row at a time by
 * TImageStream, unfiltered and converted into the bitmap. Whatever is to affect the picture must
 * therefore come before the first IDAT chunk. The colour set-up has to run before a colour palette
 * is made and before rows are decoded.
 */
#include "formats/picture/PNGGraphic.h"

#include <algorithm>
#include <cstring>

#include "formats/picture/ColorManager.h"
#include "formats/picture/Decoders.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kPNGName[] = "PNG";
constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};

std::unique_ptr<TGraphic> CreatePNG() { return std::make_unique<TPNGGraphic>(); }

struct TChunk {
  uint32_t Length = 0;
  uint8_t Type[4] = {};
  const uint8_t* Data = nullptr;
  // Types are compared without regard to letter case.
  bool Is(const char* type) const {
    // Bit 0x20 is what tells ASCII capitals from small letters, so it is masked out on both sides.
    for (int i = 0; i < 4; ++i)
      if ((Type[i] & ~0x20) != (uint8_t(type[i]) & ~0x20)) return false;
    return true;
  }
  // A capital first letter marks a chunk that a reader must understand. LoadFromMemory passes over
  // unknown chunks with a small first letter and fails on the others.
  bool Critical() const { return (Type[0] & 0x20) == 0; }
};

TChunk ReadChunkHeader(TBlockCursor& cursor) {
  TChunk chunk;
  chunk.Length = cursor.BE32();
  std::memcpy(chunk.Type, cursor.Take(4), 4);
  // The limit is the format's own 2^31 - 1. The cursor is left at the chunk's data, which the
  // caller must either read or skip.
  if (chunk.Length > 0x7FFFFFFFu) cursor.Fail();
  return chunk;
}

// The chunk's data and its CRC, which must match.
void ReadChunkData(TBlockCursor& cursor, TChunk& chunk) {
  chunk.Data = cursor.Take(chunk.Length);
  const uint32_t stored = cursor.BE32();
  // The CRC covers the type and the data but not the length, so the second call carries on from
  // the result of the first.
  const uint32_t crc = CRC32(CRC32(0, chunk.Type, 4), chunk.Data, chunk.Length);
  if (crc != stored) FailReaderFmt(kCRCErrorMessage, {kPNGName});
}

// The 4 extra bytes are the CRC, which is not checked for skipped chunks.
void SkipChunkData(TBlockCursor& cursor, const TChunk& chunk) { cursor.SkipClamped(int64_t(chunk.Length) + 4); }


// A grey level of bKGD and tRNS as an 8-bit value.
uint8_t GreyLevel(uint16_t value, uint8_t depth) {
  // Each depth is stretched to the full range and rounded down: a 2-bit 2 gives 2 * 255 / 3 = 170,
  // a 4-bit 7 gives 119 and a 16-bit 32768 gives 127.
  switch (depth) {
    case 1: return value ? 255 : 0;
    case 2: return uint8_t(value * 255 / 3);
    case 4: return uint8_t(value * 255 / 15);
    case 16: return uint8_t(value * 255 / 65535);
    default: return uint8_t(value);
  }
}

// The sample of a chunk's 16-bit field at, as an 8-bit level.
uint8_t ColourSample(TBlockView& chunk, int64_t at, uint8_t depth) {
  // The field takes two bytes at lower depths too, where the sample sits in the low one.
  const uint16_t value = chunk.BE16(at);
  return depth == 16 ? uint8_t(value * 255 / 65535) : uint8_t(value);
}

// Red is in the lowest byte, the reverse of the bitmap rows, which begin with blue.
TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) { return TColor(r) | TColor(g) << 8 | TColor(b) << 16; }

// Picks whichever of left, above and upper left is nearest to a + b - c; ties go to a, then to b.
// For 100, 50 and 40 the estimate is 110, the distances are 10, 60 and 70, and the result is 100.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Reverses the filter of a row (its first byte the filter type).
void Unfilter(uint8_t* row, const uint8_t* prior, size_t length, size_t bpp) {
  // length leaves out the filter byte, and bpp is the distance in bytes to the pixel on the left.
  // prior must be the row above with its filter already reversed, or zeros for a first row. The
  // row is changed in place from left to right, so p[i - bpp] is already restored when it is used.
  uint8_t* p = row + 1;
  const uint8_t* q = prior + 1;
  switch (row[0]) {
    case 1:
      for (size_t i = bpp; i < length; ++i) p[i] = uint8_t(p[i] + p[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < length; ++i) p[i] = uint8_t(p[i] + q[i]);
      break;
    case 3:
      // The two neighbours are added as int before halving, so 200 and 100 give 150; only the
      // final sum wraps to 8 bits.
      for (size_t i = 0; i < length; ++i) p[i] = uint8_t(p[i] + ((i >= bpp ? p[i - bpp] : 0) + q[i]) / 2);
      break;
    case 4:
      for (size_t i = 0; i < length; ++i)
        p[i] = uint8_t(p[i] + Paeth(i >= bpp ? p[i - bpp] : 0, q[i], i >= bpp ? q[i - bpp] : 0));
      break;
    // Type 0 and unknown types leave the row as it is.
    default: break;
  }
}

// Where each of the seven interlace passes starts and how far it steps. The second pass, for
// example, takes columns 4, 12, 20 and so on of rows 0, 8, 16 and so on.
constexpr int kStartColumn[7] = {0, 4, 0, 2, 0, 1, 0}, kColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int kStartRow[7] = {0, 0, 4, 0, 2, 0, 1}, kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
// The columns of a pass within a group of eight, with the highest bit for column 0: 0x88 means
// columns 0 and 4. The masks must agree with the starts and steps above.
constexpr uint8_t kPassMask[7] = {0x80, 0x08, 0x88, 0x22, 0xAA, 0x55, 0xFF};

// The inflated image data, a row at a time, from the IDAT chunks joined;
// chunkEnds are the offsets where each chunk's data ends.
class TImageStream {
 public:
  // The data is not copied and chunkEnds is kept by reference, so both must outlive the stream.
  TImageStream(const uint8_t* data, size_t size, const std::vector<size_t>& chunkEnds)
      : start_(data), input_(data), left_(size), chunkEnds_(chunkEnds), decoder_(Z_PARTIAL_FLUSH, false) {
    decoder_.DecodeInit();
  }
  ~TImageStream() {
    // An exception leaving a destructor would end the program, so a compression error on closing
    // is dropped.
    try {
      decoder_.DecodeEnd();
    } catch (const EGraphicCompression&) {
    }
  }
  // False when the data ends before the row is complete.
  bool ReadRow(uint8_t* row, size_t length) {
    while (length > 0) {
      if (ended_ || left_ == 0) return false;
      const uint8_t* source = input_;
      uint8_t* dest = row;
      // The decoder takes its sizes as int32_t, so one call is capped at 1 GiB and the loop does
      // the rest.
      const size_t inChunk = std::min<size_t>(left_, 0x40000000), outChunk = std::min<size_t>(length, 0x40000000);
      decoder_.Decode(source, dest, int32_t(inChunk), int32_t(outChunk));
      // Decode moves both pointers on, and their distance from the old positions tells how much
      // was read and written.
      const size_t used = size_t(source - input_), made = size_t(dest - row);
      input_ = source, left_ -= used, row = dest, length -= made;
      const int result = decoder_.ZLibResult();
      if (result == Z_STREAM_END) {
        ended_ = true;
        // Data left in the chunk the stream ends in is extra; the IDAT
        // chunks after it are passed over.
        const size_t at = size_t(input_ - start_);
        const auto chunkEnd = std::lower_bound(chunkEnds_.begin(), chunkEnds_.end(), at);
        // lower_bound finds the chunk that holds the stopping point. With chunk ends 100 and 250,
        // a stream ending at 100 leaves its chunk used up and is accepted, while one ending at 180
        // leaves 70 bytes over and fails. A stream that ends in the middle of a row fails as well.
        const bool unused = chunkEnd != chunkEnds_.end() && *chunkEnd > at;
        if (unused || length > 0) FailReaderFmt(kExtraCompressedDataMessage, {kPNGName});
      } else if (result == Z_BUF_ERROR) {
        // Neither input taken nor output made means that another call would bring nothing, so the
        // row is reported as incomplete. After some progress the loop tries again.
        if (used == 0 && made == 0) return false;
      } else if (result != Z_OK) {
        FailReaderFmt(kCompressionErrorMessage, {kPNGName});
      }
    }
    return true;
  }

 private:
  const uint8_t* start_;
  const uint8_t* input_;
  size_t left_;
  const std::vector<size_t>& chunkEnds_;
  bool ended_ = false;
  TLZ77Decoder decoder_;
};

struct TPNGHeader {
  uint32_t Width = 0, Height = 0;
  uint8_t Depth = 0, ColorType = 0, Compression = 0, Filter = 0, Interlace = 0;
};

TPNGHeader ParseHeader(TBlockCursor& cursor, TChunk& chunk) {
  ReadChunkData(cursor, chunk);
  // The fields parsed below take 13 bytes.
  if (chunk.Length < 13) cursor.Fail();
  const uint8_t* d = chunk.Data;
  TBlockView fields(d, chunk.Length);
  return {fields.BE32(0), fields.BE32(4), d[8], d[9], d[10], d[11], d[12]};
}

}  // namespace

TGraphicClass TPNGGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TPNGGraphic", &CreatePNG, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TPNGGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  if (size < 18) return false;
  for (int i = 0; i < 8; ++i) {
    const uint8_t a = memory[i], b = kSignature[i];
    const bool letter = (b >= 'A' && b <= 'Z');
    if (letter ? (a & ~0x20) != b : a != b) return false;
  }
  return true;
}

bool TPNGGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  if (size < 8 || std::memcmp(memory, kSignature, 8) != 0) return false;
  TBlockCursor cursor(memory, size, kPNGName);
  cursor.Skip(8);
  TChunk chunk = ReadChunkHeader(cursor);
  // A missing IHDR is no failure here; LoadFromMemory tests for it again and throws.
  if (!chunk.Is("IHDR")) return true;
  TImageProperties& p = imageProperties_;
  p.Options |= ioBigEndian;
  const TPNGHeader h = ParseHeader(cursor, chunk);
  if (h.Width == 0 || h.Height == 0) return true;
  // The file stores unsigned sizes, but the properties keep them as int32_t.
  if (h.Width > uint32_t(INT32_MAX) || h.Height > uint32_t(INT32_MAX)) cursor.Fail();
  p.Width = int32_t(h.Width);
  p.Height = int32_t(h.Height);
  // Method 0 is the only one LoadFromMemory accepts; ctUnknown makes it refuse the image.
  p.Compression = h.Compression == 0 ? ctLZ77 : ctUnknown;
  p.BitsPerSample = h.Depth;
  p.SamplesPerPixel = 1;
  switch (h.ColorType) {
    case 0: p.ColorScheme = csG; break;
    case 2: p.ColorScheme = csRGB, p.SamplesPerPixel = 3; break;
    case 3: p.ColorScheme = csIndexed; break;
    case 4: p.ColorScheme = csGA, p.SamplesPerPixel = 2; break;
    case 6: p.ColorScheme = csRGBA, p.SamplesPerPixel = 4; break;
    default: p.ColorScheme = csUnknown; break;
  }
  p.BitsPerPixel = uint8_t(p.SamplesPerPixel * h.Depth);
  p.FilterMode = h.Filter;
  p.Interlaced = h.Interlace != 0;
  p.HasAlpha = p.ColorScheme == csGA || p.ColorScheme == csRGBA || p.ColorScheme == csBGRA;
  // Goes through the remaining chunks for gamma and comments, passing over image data without
  // inflating it. Data that stops before IEND just ends the search.
  while (cursor.Has(8)) {
    chunk = ReadChunkHeader(cursor);
    if (chunk.Is("IEND")) break;
    if (chunk.Is("gAMA") && chunk.Length >= 4) {
      ReadChunkData(cursor, chunk);
      // The value is stored times 100000: 45455 means 0.45455.
      p.FileGamma = float(TBlockView(chunk.Data, chunk.Length).BE32(0)) / 100000;
    } else if (chunk.Is("tEXt")) {
      ReadChunkData(cursor, chunk);
      const auto* end = chunk.Data + chunk.Length;
      // A zero byte parts the keyword from the text; without one the chunk is ignored. The texts
      // of several comments are joined with nothing between them.
      const auto* zero = std::find(chunk.Data, end, uint8_t(0));
      if (zero != end && std::string(chunk.Data, zero) == "Comment") p.Comment.append(zero + 1, end);
    } else {
      SkipChunkData(cursor, chunk);
    }
  }
  return true;
}

void TPNGGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  const TImageProperties& p = StartLoad(memory, size, imageIndex, kPNGName);
  ProgressStart(p.Width, kPreparingMessage);
  try {
    TBlockCursor cursor(memory, size, kPNGName);
    cursor.Skip(8);
    TChunk chunk = ReadChunkHeader(cursor);
    if (!chunk.Is("IHDR") || p.Width == 0 || p.Compression != ctLZ77)
      FailReaderFmt(kUnsupportedMessage, {kCompressionSchemeText, kPNGName});
    const TPNGHeader h = ParseHeader(cursor, chunk);

    TColorManager colors;
    // 16-bit samples are stored high byte first.
    colors.SetSourceOptions(coNeedByteSwap);
    TPalette palette;
    std::vector<uint8_t> transparency;
    TColor background = 0xFFFFFF, transparentColor = clNone;
    // A 16-bit tRNS key as stored: narrowed to 8 bits it would take in the
    // levels beside it, so such images get alpha from the full samples.
    uint16_t wideKey[3] = {};
    bool haveWideKey = false;
    bool haveBackground = false, setUp = false;
    // The pixel size in bytes that Unfilter needs; it stays 1 for pixels packed several to a byte.
    size_t sourceBPP = 1;

    // Sets the colour manager, the pixel format and sourceBPP from the header. Supported pairs of
    // colour type and depth return from the switch; the others break out of it and reach the
    // failure at the end. Palettes are laid out for the target depth set here, which is why this
    // comes before they are made.
    const auto setUpColours = [&] {
      const uint8_t d = h.Depth;
      const auto use = [&](TColorScheme source, TColorScheme target, uint8_t samples, uint8_t targetBits) {
        colors.SetSourceColorScheme(source);
        colors.SetTargetColorScheme(target);
        colors.SetSourceSamplesPerPixel(samples);
        colors.SetTargetSamplesPerPixel(samples == 2 ? 1 : samples);
        colors.SetSourceBitsPerSample(d);
        colors.SetTargetBitsPerSample(targetBits);
      };
      switch (h.ColorType) {
        case 0:
          if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) break;
          // 2-bit greys are widened to 4 bits and 16-bit ones narrowed to 8; the other depths are
          // kept.
          use(csG, csG, 1, d == 2 ? 4 : d == 16 ? 8 : d);
          SetPixelFormat(colors.TargetPixelFormat());
          palette = colors.CreateGrayscalePalette(false);
          sourceBPP = (d + 7) / 8;
          return;
        case 2:
          if (d != 8 && d != 16) break;
          use(csRGB, csBGR, 3, 8);
          SetPixelFormat(pf24bit);
          // Three samples a pixel: 3 bytes at depth 8 and 6 at depth 16.
          sourceBPP = d * 3 / 8;
          return;
        case 3:
          if (d != 1 && d != 2 && d != 4 && d != 8) break;
          use(csIndexed, csIndexed, 1, d == 2 ? 4 : d);
          SetPixelFormat(colors.TargetPixelFormat());
          sourceBPP = 1;
          return;
        case 4:
          if (d != 8 && d != 16) break;
          // The target has a single 8-bit sample a pixel, a grey level shown through the grey
          // palette.
          use(csGA, csIndexed, 2, 8);
          SetPixelFormat(pf8bit);
          palette = colors.CreateGrayscalePalette(false);
          sourceBPP = d * 2 / 8;
          return;
        case 6:
          if (d != 8 && d != 16) break;
          use(csRGBA, csBGRA, 4, 8);
          SetPixelFormat(pf32bit);
          sourceBPP = d * 4 / 8;
          return;
        default: break;
      }
      FailReaderFmt(kInvalidColorFormatMessage, {kPNGName});
    };

    const auto decodeImage = [&](const std::vector<uint8_t>& data, const std::vector<size_t>& chunkEnds) {
      Progress(TProgressStage::psStarting, 0, false, progressRect_, kTransferringMessage);
      // Palette transparency gives an image with alpha.
      const bool alphaPalette = h.ColorType == 3 && !transparency.empty();
      // At 16 bits the levels 0x1234 and 0x12FF both narrow to 18, so only a comparison of the
      // full samples can tell the key from its neighbours. Lower depths use the transparent colour
      // instead.
      const bool keyAlpha = haveWideKey && h.Depth == 16 && (h.ColorType == 0 || h.ColorType == 2);
      // Taken before the switch to 32 bits, because the colour manager was set up for this format
      // and goes on converting to it.
      const TPixelFormat narrowFormat = PixelFormat();
      if (alphaPalette || keyAlpha) SetPixelFormat(pf32bit);
      else if (palette) SetPalette(palette);
      // Three bytes a pixel are enough for both narrow formats, 24-bit colour and 8-bit grey.
      std::vector<uint8_t> narrowRow(keyAlpha ? size_t(p.Width) * 3 : 0);
      SetSize(p.Width, p.Height);
      const TColor fill = haveBackground ? background : 0xFFFFFF;
      // The bitmap is filled beforehand, so rows that cut-short data does not reach show the
      // background.
      if (PixelFormat() == pf24bit || PixelFormat() == pf32bit) {
        const int step = PixelFormat() == pf32bit ? 4 : 3;
        for (int32_t y = 0; y < p.Height; ++y) {
          uint8_t* row = ScanLine(y);
          for (int32_t x = 0; x < p.Width; ++x, row += step) {
            row[0] = uint8_t(fill >> 16), row[1] = uint8_t(fill >> 8), row[2] = uint8_t(fill);
            if (step == 4) row[3] = 255;
          }
        }
      }
      // With the key applied as alpha, the colour stays known but unused.
      if (transparentColor != clNone) TransparentColor = transparentColor, Transparent = !keyAlpha;

      // Samples a pixel by colour type. setUpColours has already refused types other than 0, 2, 3,
      // 4 and 6, so the index stays inside the table and the zeros are not used.
      static constexpr uint8_t kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
      const uint64_t bitsPerPixel = uint64_t(kSamples[h.ColorType]) * h.Depth;
      TImageStream stream(data.data(), data.size(), chunkEnds);
      const int passes = h.Interlace ? 7 : 1;
      for (int pass = 0; pass < passes; ++pass) {
        const int64_t startColumn = h.Interlace ? kStartColumn[pass] : 0, columnStep = h.Interlace ? kColumnStep[pass] : 1;
        const int64_t startRow = h.Interlace ? kStartRow[pass] : 0, rowStep = h.Interlace ? kRowStep[pass] : 1;
        const uint8_t mask = h.Interlace ? kPassMask[pass] : 0xFF;
        // Small images have no pixels in some passes, and the stream then holds no rows for them.
        // An image 4 pixels wide has nothing in the second pass, which starts at column 4.
        if (startColumn >= p.Width || startRow >= p.Height) continue;
        // Rounded up to count a last partial step: with a width of 10, start 4 and step 8 give (10
        // - 4 + 7) / 8 = 1 pixel.
        const int64_t passWidth = (p.Width - startColumn + columnStep - 1) / columnStep;
        const size_t rowLength = size_t((uint64_t(passWidth) * bitsPerPixel + 7) / 8);
        // One byte more than the samples, for the filter type. Both rows are made anew for each
        // pass because the first row of a pass is unfiltered against zeros.
        std::vector<uint8_t> current(rowLength + 1), prior(rowLength + 1);
        for (int64_t y = startRow; y < p.Height; y += rowStep) {
          // When the data runs out, the rows decoded so far stay in the bitmap and no error is
          // raised.
          if (!stream.ReadRow(current.data(), current.size())) return;
          Unfilter(current.data(), prior.data(), rowLength, sourceBPP);
          uint8_t* target = ScanLine(int32_t(y));
          if (alphaPalette) {
            const uint8_t* bits = current.data() + 1;
            const unsigned depth = h.Depth, maxIndex = (1u << depth) - 1;
            // The palette is laid out for the colour manager's target depth.
            const unsigned targetMax = (1u << colors.TargetBitsPerSample()) - 1;
            for (int64_t k = 0; k < passWidth; ++k) {
              const uint64_t bit = uint64_t(k) * depth;
              // The leftmost pixel is in the highest bits. At depth 2, pixel 5 starts at bit 10,
              // so it comes from byte 1 shifted right by 8 - 2 - 2 = 4.
              const unsigned index = (bits[bit / 8] >> (8 - depth - bit % 8)) & maxIndex;
              uint8_t* out = target + (startColumn + k * columnStep) * 4;
              // Stretches the index to the palette's layout: at depth 2 with a 4-bit target, index
              // 2 becomes entry 2 * 15 / 3 = 10. At equal depths it stays the same.
              const unsigned entry = index * targetMax / maxIndex;
              if (palette && entry < palette->palPalEntry.size()) {
                const TPaletteEntry& e = palette->palPalEntry[entry];
                out[0] = e.peBlue, out[1] = e.peGreen, out[2] = e.peRed;
              } else {
                out[0] = out[1] = out[2] = 0;
              }
              // The table was padded to 256 entries when tRNS was read, so an index of up to 8
              // bits has an entry. It goes by the file's own index, not by the stretched one.
              out[3] = transparency[index];
            }
          } else if (keyAlpha) {
            // The mask puts the pass's pixels at their image columns, so narrowRow is read at x
            // below, while the raw samples are still packed and are read at k.
            colors.ConvertRow({current.data() + 1}, narrowRow.data(), uint32_t(p.Width), mask);
            TBlockView samples(current.data() + 1, int64_t(rowLength));
            for (int64_t k = 0; k < passWidth; ++k) {
              const int64_t x = startColumn + k * columnStep, at = k * int64_t(sourceBPP);
              uint8_t* out = target + x * 4;
              if (narrowFormat == pf24bit) {
                std::memcpy(out, &narrowRow[size_t(x) * 3], 3);
              } else {
                const uint8_t level = narrowRow[size_t(x)];
                const bool known = palette && level < palette->palPalEntry.size();
                out[0] = known ? palette->palPalEntry[level].peBlue : level;
                out[1] = known ? palette->palPalEntry[level].peGreen : level;
                out[2] = known ? palette->palPalEntry[level].peRed : level;
              }
              // Grey has one sample to compare; for colour, red, green and blue must all match,
              // two bytes each.
              const bool keyed = h.ColorType == 0 ? samples.BE16(at) == wideKey[0]
                                                  : samples.BE16(at) == wideKey[0] && samples.BE16(at + 2) == wideKey[1] &&
                                                        samples.BE16(at + 4) == wideKey[2];
              out[3] = keyed ? 0 : 255;
            }
          } else {
            colors.ConvertRow({current.data() + 1}, target, uint32_t(p.Width), mask);
          }
          // The restored row becomes the row above for the next one; the old one is overwritten by
          // the next read.
          current.swap(prior);
          // Earlier interlace passes run down the same image, so progress is reported for the last
          // pass only.
          if (pass == passes - 1) {
            RowProgress(int32_t(y), uint8_t((y + 1) * 100 / p.Height));
          }
        }
      }
    };

    // Data that ends without IEND finishes the load quietly.
    for (bool more = true; more && cursor.Has(8);) {
      chunk = ReadChunkHeader(cursor);
      if (chunk.Is("IDAT")) {
        ProgressEnd();
        // The image data: this and the IDAT chunks that follow it.
        std::vector<uint8_t> data;
        std::vector<size_t> chunkEnds;
        while (true) {
          if (!cursor.Has(int64_t(chunk.Length) + 4)) {
            // Cut short: what the file holds of it, unchecked.
            const int64_t left = cursor.Remaining();
            const uint8_t* rest = cursor.Take(left);
            data.insert(data.end(), rest, rest + left);
            chunkEnds.push_back(data.size());
            break;
          }
          ReadChunkData(cursor, chunk);
          data.insert(data.end(), chunk.Data, chunk.Data + chunk.Length);
          chunkEnds.push_back(data.size());
          if (!cursor.Has(8)) break;
          // The next header is read ahead to see whether the run of IDAT chunks goes on. If not,
          // the cursor goes back, so that the outer loop reads that header again.
          const int64_t at = cursor.Position();
          chunk = ReadChunkHeader(cursor);
          if (!chunk.Is("IDAT")) {
            cursor.Seek(at);
            break;
          }
        }
        // With colour type 3 this was already done when PLTE was read.
        if (!setUp) setUpColours(), setUp = true;
        decodeImage(data, chunkEnds);
        // Image data comes once; later IDAT chunks are passed over.
        while (cursor.Has(8)) {
          const int64_t at = cursor.Position();
          chunk = ReadChunkHeader(cursor);
          if (!chunk.Is("IDAT")) {
            cursor.Seek(at);
            break;
          }
          ReadChunkData(cursor, chunk);
        }
      } else if (chunk.Is("PLTE")) {
        // At most 256 entries of three bytes. This is checked for the other colour types too,
        // although they do not use the palette.
        if (chunk.Length % 3 != 0 || chunk.Length > 768) FailReaderFmt(kInvalidPaletteMessage, {kPNGName});
        ReadChunkData(cursor, chunk);
        if (h.ColorType == 3) {
          // The set-up comes first because CreateColorPalette depends on the target depth it sets.
          setUpColours(), setUp = true;
          palette = colors.CreateColorPalette({chunk.Data}, pfInterlaced8Triple, chunk.Length / 3, false);
        }
      } else if (chunk.Is("gAMA")) {
        ReadChunkData(cursor, chunk);
        const uint32_t gamma = chunk.Length >= 4 ? TBlockView(chunk.Data, chunk.Length).BE32(0) : 0;
        // A zero or missing value leaves gamma correction off.
        if (gamma != 0) {
          colors.SetGamma(float(gamma) / 100000, 2.2f);
          colors.SetTargetOptions(colors.TargetOptions() | coApplyGamma);
          imageProperties_.Options |= ioUseGamma;
        }
      } else if (chunk.Is("bKGD")) {
        ReadChunkData(cursor, chunk);
        const uint8_t* d = chunk.Data;
        TBlockView fields(d, chunk.Length);
        if ((h.ColorType == 0 || h.ColorType == 4) && chunk.Length >= 2) {
          const uint8_t g = GreyLevel(fields.BE16(0), h.Depth);
          background = RGBColor(g, g, g), haveBackground = true;
        } else if ((h.ColorType == 2 || h.ColorType == 6) && chunk.Length >= 6) {
          background = RGBColor(ColourSample(fields, 0, h.Depth), ColourSample(fields, 2, h.Depth), ColourSample(fields, 4, h.Depth));
          haveBackground = true;
        } else if (h.ColorType == 3 && chunk.Length >= 1 && palette && d[0] < palette->palPalEntry.size()) {
          const TPaletteEntry& e = palette->palPalEntry[d[0]];
          background = RGBColor(e.peRed, e.peGreen, e.peBlue), haveBackground = true;
        }
      } else if (chunk.Is("tRNS")) {
        ReadChunkData(cursor, chunk);
        const uint8_t* d = chunk.Data;
        TBlockView fields(d, chunk.Length);
        if ((h.ColorType == 0 && chunk.Length >= 2) || (h.ColorType == 2 && chunk.Length >= 6)) {
          haveWideKey = true;
          // Grey has one 16-bit key, at byte 0; colour has three, at bytes 0, 2 and 4.
          for (int i = 0; i < (h.ColorType == 0 ? 1 : 3); ++i) wideKey[i] = fields.BE16(2 * i);
        }
        if (h.ColorType == 0 && chunk.Length >= 2) {
          const uint8_t g = GreyLevel(fields.BE16(0), h.Depth);
          transparentColor = RGBColor(g, g, g);
        } else if (h.ColorType == 2 && chunk.Length >= 6) {
          transparentColor =
              RGBColor(ColourSample(fields, 0, h.Depth), ColourSample(fields, 2, h.Depth), ColourSample(fields, 4, h.Depth));
        } else if (h.ColorType == 3) {
          // The chunk may list fewer entries than the palette has; those it leaves out are opaque,
          // so they are filled with 255.
          transparency.assign(d, d + std::min<uint32_t>(chunk.Length, 256));
          transparency.resize(256, 255);
        }
      } else {
        SkipChunkData(cursor, chunk);
        // Chunks not handled above are skipped before they are judged, so IEND ends the loop with
        // the cursor past it. An unknown critical chunk, or a second IHDR, makes the load fail.
        if (chunk.Is("IEND")) more = false;
        else if (chunk.Critical()) FailReader(kUnknownCriticalChunkMessage);
      }
    }
  } catch (...) {
    ProgressEnd();
    throw;
  }
  ProgressEnd();
}

}  // namespace ktv::picture
