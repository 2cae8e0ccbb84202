/*
 * Decodes a block-structured image held in memory into the bitmap this class derives from.
 * Properties come from the attribute block behind the file header; loading then walks the
 * top-level blocks, taking the palette from block 2 and searching block 3 for the first raster
 * layer. A layer's channels are unpacked into separate buffers and merged row by row through the
 * colour manager. One cursor is shared by all steps, and each block's end position brings it back
 * in line whatever was read inside. The palette and layer steps rely on the colour manager and
 * bitmap having been set up from the properties first.
 */
#include "formats/picture/PSPGraphic.h"

#include <algorithm>
#include <cstring>

#include "formats/picture/ColorManager.h"
#include "formats/picture/Decoders.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kPSPName[] = "PSP";
constexpr char kSignature[] = "Paint Shop Pro Image File";
// 32 bytes of signature area and two 16-bit words, the first of which is the version.
constexpr int64_t kFileHeaderSize = 36;

std::unique_ptr<TGraphic> CreatePSP() { return std::make_unique<TPSPGraphic>(); }

// Reads 25 bytes unchecked, so callers test the size first. Setting bit 0x20 on both sides ignores
// letter case: 'P' (0x50) and 'p' (0x70) both compare as 0x70.
bool SignatureMatches(const uint8_t* memory) {
  for (int i = 0; i < 25; ++i)
    if ((memory[i] | 0x20) != (uint8_t(kSignature[i]) | 0x20)) return false;
  return true;
}

struct TBlock {
  bool Valid = false;
  uint16_t ID = 0;
  int64_t End = 0;  // the position after the block
};

// A block header, where the cursor is inside the block of memory.
TBlock ReadBlockHeader(TBlockCursor& c, uint16_t version) {
  TBlock block;
  // Version 3 headers are 14 bytes long, with an extra 4-byte field before the length; later ones
  // take 10. Too few bytes give an invalid block, which is what ends the loops over blocks.
  if (!c.Has(version == 3 ? 14 : 10)) return block;
  const uint8_t marker = c.Take(4)[0];
  block.ID = c.LE16();
  if (version == 3) c.Skip(4);
  const uint32_t length = c.LE32();
  // The length counts from behind the header. A version 5 header at 36 with length 46 ends at 46 +
  // 46 = 92; a length past the data is cut to its end.
  block.End = std::min<int64_t>(c.Size(), c.Position() + length);
  block.Valid = marker == '~';
  return block;
}

// Bytes of a row of width pixels.
int64_t RowSize(int64_t width, int bits) {
  // Packed pixels round up to whole bytes without further padding: 13 pixels take 2 bytes at 1 bit
  // and 7 at 4 bits. Other depths throw.
  switch (bits) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8: return width;
    default: FailReaderFmt(kInvalidColorFormatMessage, {kPSPName});
  }
}

struct TAttributes {
  int32_t Width = 0, Height = 0;
  double Resolution = 0;
  uint8_t Unit = 0;
  uint16_t Compression = 0, Depth = 0;
  uint8_t Greyscale = 0;
  int64_t End = 0;
};

// Returns false for a wrong signature or a version below 3. On success the cursor stays inside the
// attribute block, so a caller that reads on must seek to End.
bool ReadAttributes(TBlockCursor& c, uint16_t& version, TAttributes& a) {
  if (c.Size() <= kFileHeaderSize || !SignatureMatches(c.Start())) return false;
  c.Skip(32);
  version = c.LE16();
  c.Skip(2);
  if (version < 3) return false;
  const TBlock block = ReadBlockHeader(c, version);
  if (version >= 4) c.Skip(4);
  // Capped before the cast, as a value like 0xFFFFFFFF would otherwise become -1.
  a.Width = int32_t(std::min<uint32_t>(c.LE32(), INT32_MAX));
  a.Height = int32_t(std::min<uint32_t>(c.LE32(), INT32_MAX));
  a.Resolution = c.LEDouble();
  a.Unit = c.U8();
  a.Compression = c.LE16();
  a.Depth = c.LE16();
  c.Skip(6);
  a.Greyscale = c.U8();
  a.End = block.End;
  return true;
}

// Reads the layer at the cursor into the bitmap; false for a layer that is
// not a raster layer.
bool DecodeLayer(TBitmap& bitmap, TBlockCursor& c, uint16_t version, TColorManager& colors, uint16_t compression,
                 uint8_t bits, TProgressRect rect) {
  const uint8_t* info;
  uint16_t channelCount;
  // Version 3 has fixed-size fields. Later versions put them in chunks that carry their own
  // length.
  if (version == 3) {
    c.Skip(256);
    info = c.Take(115);
    c.Skip(2);
    channelCount = c.LE16();
  } else {
    int64_t start = c.Position();
    const uint32_t infoLength = c.LE32();
    c.Skip(c.LE16());
    info = c.Take(115);
    // Goes to the declared end of the chunk, which may hold more than the fields read here. The
    // clamp keeps a bad length from moving the cursor backwards or past the data.
    c.Seek(std::clamp<int64_t>(start + infoLength, c.Position(), c.Size()));
    start = c.Position();
    const uint32_t length = c.LE32();
    c.Skip(2);
    channelCount = c.LE16();
    c.Seek(std::clamp<int64_t>(start + length, c.Position(), c.Size()));
  }
  // False makes LoadFromMemory go on to the next layer. Version 3 accepts type 0 only, later
  // versions 0 and 1.
  if ((version >= 4 && info[0] >= 2) || (version == 3 && info[0] != 0)) return false;
  TBlockView fields(info, 115);
  // Signed, because a layer may begin left of or above the image; widened to 64 bits so that the
  // subtractions below cannot overflow.
  const int64_t left = int32_t(fields.LE32(17)), top = int32_t(fields.LE32(21)), right = int32_t(fields.LE32(25)),
                bottom = int32_t(fields.LE32(29));
  const int64_t width = right - left, height = bottom - top;
  if (width <= 0 || height <= 0 || width > (1 << 20) || height > (1 << 20)) return true;
  // True for grey as well as palette images. Their single channel is taken to cover the whole
  // bitmap, and the layer's rectangle is not applied.
  const bool indexed = colors.TargetColorScheme() != csBGR;
  const int64_t rowSize = RowSize(indexed ? bitmap.Width() : width, bits);
  const int64_t rows = indexed ? bitmap.Height() : height;

  // Indexed by channel type: 1 to 3 are the colour channels, 0 the composite one.
  std::vector<uint8_t> buffers[4];
  for (int i = 0; i < channelCount; ++i) {
    const TBlock block = ReadBlockHeader(c, version);
    if (!block.Valid) break;
    if (version >= 4) c.Skip(4);
    const uint32_t packed = c.LE32(), unpacked = c.LE32();
    c.Skip(2);
    const uint16_t type = c.LE16();
    const int64_t available = std::min<int64_t>(packed, c.Remaining());
    const uint8_t* data = c.Here();
    // Channels of other types, and sizes no data could fill, are passed over.
    const int64_t wanted = std::min<int64_t>(unpacked, rowSize * rows);
    // Deflate expands at most about 1032 times, so 10 packed bytes are allowed up to 11 * 1032 =
    // 11352. The test comes before the buffer is allocated.
    if (type <= 3 && (compression == 0 ? wanted <= available : wanted <= (available + 1) * 1032)) {
      std::vector<uint8_t>& buffer = buffers[type];
      // Zeroed first, so bytes no decoder writes stay 0. A second channel of the same type
      // replaces the first.
      buffer.assign(size_t(rowSize * rows), 0);
      const uint8_t* source = data;
      uint8_t* dest = buffer.data();
      if (compression == 0) {
        std::memcpy(dest, source, size_t(wanted));
      } else if (compression == 1) {
        TPSPRLEDecoder decoder;
        decoder.Decode(source, dest, int32_t(available), int32_t(wanted));
      } else if (compression == 2) {
        TLZ77Decoder decoder(Z_FINISH, false);
        decoder.DecodeInit();
        decoder.Decode(source, dest, int32_t(available), int32_t(wanted));
        decoder.DecodeEnd();
      }
    }
    // Reading through the data pointer does not move the cursor, so the seek alone leads to the
    // next channel.
    c.Seek(block.End);
  }
  // A fourth channel is alpha when it is the composite one.
  if (channelCount > 3 && !indexed && !buffers[0].empty()) {
    colors.SetSourceColorScheme(csRGBA);
    colors.SetTargetColorScheme(csBGRA);
    colors.SetSourceSamplesPerPixel(4);
    colors.SetTargetSamplesPerPixel(4);
    bitmap.SetPixelFormat(pf32bit);
  }
  bitmap.Progress(TProgressStage::psEnding, 0, false, rect, {});
  bitmap.Progress(TProgressStage::psStarting, 0, false, rect, kTransferringMessage);
  // Absent channels become zeros so that each source pointer is valid. This has to follow the
  // alpha test above, which tells by an empty buffer that there was no composite channel.
  for (std::vector<uint8_t>& b : buffers)
    if (b.empty()) b.assign(size_t(rowSize * rows), 0);
  if (indexed) {
    for (int64_t y = 0; bitmap.Width() > 0 && y < bitmap.Height(); ++y)
      colors.ConvertRow({buffers[0].data() + y * rowSize}, bitmap.ScanLine(int32_t(y)), uint32_t(bitmap.Width()), 0xFF);
  } else {
    // The layer at its place, clipped to the bitmap.
    const int64_t firstX = std::max<int64_t>(0, -left), lastX = std::min<int64_t>(width, bitmap.Width() - left);
    const int pixelBytes = bitmap.PixelFormat() == pf32bit ? 4 : 3;
    for (int64_t r = std::max<int64_t>(0, -top); r < height && top + r < bitmap.Height() && firstX < lastX; ++r) {
      std::vector<const void*> sources;
      // Colour channels first, alpha last, matching RGBA. Adding firstX as bytes works because RGB
      // arises only from depth 24, which means 8 bits per sample.
      for (int k : {1, 2, 3, 0}) sources.push_back(buffers[k].data() + r * rowSize + firstX);
      if (pixelBytes == 3) sources.resize(3);
      colors.ConvertRow(sources, bitmap.ScanLine(int32_t(top + r)) + (left + firstX) * pixelBytes,
                        uint32_t(lastX - firstX), 0xFF);
    }
  }
  return true;
}

}  // namespace

TGraphicClass TPSPGraphic::ClassInfo() {
  // A function-local static, so the class is known by one address that stays valid until the
  // program ends.
  static const TGraphicClassInfo info{"TPSPGraphic", &CreatePSP, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TPSPGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  // The size test comes first, since the other two read up to byte 33.
  return size > kFileHeaderSize && SignatureMatches(memory) && (memory[32] | memory[33] << 8) >= 3;
}

bool TPSPGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  // The base call resets the properties, so nothing of an earlier image remains.
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  TBlockCursor c(memory, size, kPSPName);
  uint16_t version = 0;
  TAttributes a;
  if (!ReadAttributes(c, version, a)) return false;
  TImageProperties& p = imageProperties_;
  p.Version = version;
  if (a.Depth == 24) {
    p.BitsPerSample = 8, p.SamplesPerPixel = 3, p.ColorScheme = csRGB;
  } else {
    p.BitsPerSample = uint8_t(a.Depth), p.SamplesPerPixel = 1, p.ColorScheme = a.Greyscale ? csG : csIndexed;
  }
  p.BitsPerPixel = uint8_t(p.BitsPerSample * p.SamplesPerPixel);
  p.Width = a.Width;
  p.Height = a.Height;
  static constexpr TCompressionType kCompressions[4] = {ctNone, ctRLE, ctLZ77, ctJPEG};
  p.Compression = a.Compression < 4 ? kCompressions[a.Compression] : ctUnknown;
  // Unit 2 is per centimetre and is converted to per inch: 100 becomes 254.
  p.XResolution = p.YResolution = float(a.Unit == 2 ? a.Resolution * 2.54 : a.Resolution);
  return true;
}

void TPSPGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  const TImageProperties& p = StartLoad(memory, size, imageIndex, kPSPName);
  ProgressStart(p.Width, kPreparingMessage);
  try {
    TBlockCursor c(memory, size, kPSPName);
    uint16_t version = 0;
    TAttributes a;
    // The result can be ignored: StartLoad has already thrown if these same bytes were refused.
    ReadAttributes(c, version, a);
    c.Seek(a.End);
    TColorManager colors;
    colors.SetSourceOptions(0);
    if (p.BitsPerSample != 1 && p.BitsPerSample != 4 && p.BitsPerSample != 8)
      FailReaderFmt(kInvalidColorFormatMessage, {kPSPName});
    colors.SetSourceBitsPerSample(p.BitsPerSample);
    colors.SetTargetBitsPerSample(p.BitsPerSample);
    colors.SetSourceSamplesPerPixel(p.SamplesPerPixel);
    colors.SetTargetSamplesPerPixel(p.SamplesPerPixel);
    colors.SetSourceColorScheme(p.ColorScheme);
    // The bitmap stores blue first; grey and palette samples keep their scheme.
    colors.SetTargetColorScheme(p.ColorScheme == csRGB ? csBGR : p.ColorScheme);
    SetPixelFormat(colors.TargetPixelFormat());
    SetSize(p.Width, p.Height);
    ProgressEnd();

    // Unknown blocks are stepped over by the seek at the bottom. The loop ends at the first
    // invalid header, which includes running out of data.
    for (TBlock block = ReadBlockHeader(c, version); block.Valid; block = ReadBlockHeader(c, version)) {
      if (block.ID == 2) {
        if (version >= 4) c.Skip(4);
        // Capped at the 256 entries an 8-bit index can reach; each entry takes 4 bytes.
        const uint32_t count = std::min<uint32_t>(c.LE32(), 256);
        const uint8_t* entries = c.Take(int64_t(count) * 4);
        if (count > 0) SetPalette(colors.CreateColorPalette({entries}, pfInterlaced8Quad, count, true));
      } else if (block.ID == 3) {
        // Only one raster layer is shown: the loop breaks once DecodeLayer returns true, and
        // otherwise seeks to the next layer.
        for (TBlock layerBlock = ReadBlockHeader(c, version); layerBlock.Valid && layerBlock.ID == 4;
             layerBlock = ReadBlockHeader(c, version)) {
          Progress(TProgressStage::psStarting, 0, false, progressRect_, kLayerMessage);
          if (DecodeLayer(*this, c, version, colors, a.Compression, p.BitsPerSample, progressRect_)) break;
          c.Seek(layerBlock.End);
        }
      }
      c.Seek(block.End);
    }
  } catch (...) {
    ProgressEnd();
    throw;
  }
  ProgressEnd();
}

}  // namespace ktv::picture
