/*
 * Reads TIFF pictures, and the TIFF preview inside EPS files, into a bitmap. Every load path ends
 * in DecodeTIFF, which fills the properties record from the first directory and then runs
 * DecodeOwn; that order is required, since DecodeOwn takes size, layout, colours and compression
 * from the record. DecodeOwn sets up the colour manager, the palette and a decoder, then fetches
 * strips or tiles one by one. Chunky strips are converted at once, while tiles and separate planes
 * are first assembled in memory. The EPS reader only locates the preview and passes that part of
 * the block on.
 */
#include "formats/picture/TIFFGraphic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/common/ByteReader.h"
#include "formats/common/Limits.h"
#include "formats/common/Stream.h"
#include "formats/picture/ColorManager.h"
#include "formats/picture/Decoders.h"
#include "formats/picture/JPEGDecoder.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffCodecs.h"
#include "formats/image/tiff/TiffDirectory.h"

namespace ktv::picture {

namespace {

constexpr char kTIFFName[] = "TIF/TIFF";
constexpr char kEPSName[] = "EPS";
constexpr int64_t kEPSHeaderSize = 30;

std::unique_ptr<TGraphic> CreateTIFF() { return std::make_unique<TTIFFGraphic>(); }
std::unique_ptr<TGraphic> CreateEPS() { return std::make_unique<TEPSGraphic>(); }

// Naming a compression does not mean it can be decoded: DecodeOwn has decoders for part of these
// values and refuses the rest by tag number. Tag 6, for example, ends in "Compression method 6 is
// unsupported for TIF/TIFF files."
TCompressionType CompressionOf(int64_t tag) {
  switch (tag) {
    case 1: return ctNone;
    case 2: return ctFaxRLE;
    case 3: return ctFax3;
    case 4: return ctFax4;
    case 5: return ctLZW;
    case 6: return ctOJPEG;
    case 7: return ctJPEG;
    case 8:
    case 32946: return ctLZ77;
    case 32766: return ctNext;
    case 32771: return ctFaxRLEW;
    case 32773: return ctPackedBits;
    case 32809: return ctThunderscan;
    case 32895: return ctIT8CTPAD;
    case 32896: return ctIT8LW;
    case 32897: return ctIT8MP;
    case 32898: return ctIT8BL;
    case 32908: return ctPixarFilm;
    case 32909: return ctPixarLog;
    case 32947: return ctDCS;
    case 34661: return ctJBIG;
    default: return ctUnknown;
  }
}

// Photometric 0 and 1 both become csG; their opposite sense of black and white is kept apart, as
// ioMinIsWhite in the options. For photometric 2 the sample count alone decides between RGB and
// RGBA.
TColorScheme SchemeOf(int64_t photometric, int samples) {
  switch (photometric) {
    case 0:
    case 1: return csG;
    case 2: return samples < 4 ? csRGB : csRGBA;
    case 3: return csIndexed;
    case 5: return csCMYK;
    case 6: return csYCbCr;
    case 8: return csCIELab;
    case 10: return csITULab;
    case 32844: return csCIELog2L;
    case 32845: return csCIELog2Luv;
    default: return csUnknown;
  }
}

struct EPSHeader {
  uint32_t TIFFPosition = 0, TIFFLength = 0;
};

// Fills the header only when it answers true. The signature is the bytes C5 D0 D3 C6, read here as
// one little-endian number; the preview's position and length stand at 20 and 24. Whether they fit
// the file is left to the callers.
bool ReadEPSHeader(const uint8_t* memory, int64_t size, EPSHeader& header) {
  if (size < kEPSHeaderSize) return false;
  ByteReader in(memory, size_t(size));
  if (in.U32LE() != 0xC6D3D0C5u) return false;
  in.Seek(20);
  header.TIFFPosition = in.U32LE();
  header.TIFFLength = in.U32LE();
  return true;
}

// The header's byte order, version and first directory position; false
// without "II" or "MM".
bool ReadTIFFHeader(const uint8_t* memory, int64_t size, bool& big, uint16_t& version, uint32_t& firstIFD) {
  if (size < 8) return false;
  // The byte order must be known before any number is read: the bytes 00 2A are version 42 in an
  // "MM" file but would be 10752 read little-endian.
  big = memory[0] == 'M' && memory[1] == 'M';
  if (!big && !(memory[0] == 'I' && memory[1] == 'I')) return false;
  ByteReader in(memory, size_t(size));
  in.Skip(2);
  version = big ? in.U16BE() : in.U16LE();
  firstIFD = big ? in.U32BE() : in.U32LE();
  return true;
}

// The weights of red, green and blue in luma, used where a YCbCr file does not give its own in tag
// 529.
constexpr double kLumaWeights[3] = {0.299, 0.587, 0.114};

// 8-bit differencing of N samples a pixel, the running sums in registers.
template <int N>
void UndoBytePredictor(uint8_t* row, uint64_t count) {
  uint8_t sum[N];
  for (int k = 0; k < N; ++k) sum[k] = row[k];
  for (uint64_t i = N; i + N <= count; i += N)
    for (int k = 0; k < N; ++k) row[i + k] = sum[k] = uint8_t(sum[k] + row[i + k]);
}

// Horizontal differencing undone on one row of 8- or 16-bit samples (16-bit
// ones in the file's byte order).
void UndoHorizontalPredictor(uint8_t* row, uint64_t pixels, uint32_t samples, uint8_t bps, bool bigEndian) {
  // The first pixel is stored as it is, so a row of one pixel has nothing to undo. Depths other
  // than 8 and 16 bits leave the row unchanged.
  if (pixels < 2) return;
  const uint64_t count = pixels * samples;
  if (bps == 8 && samples >= 1 && samples <= 4) {
    switch (samples) {
      case 1: return UndoBytePredictor<1>(row, count);
      case 2: return UndoBytePredictor<2>(row, count);
      case 3: return UndoBytePredictor<3>(row, count);
      default: return UndoBytePredictor<4>(row, count);
    }
  } else if (bps == 8) {
    for (uint64_t i = samples; i < count; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
  } else if (bps == 16) {
    // 16-bit samples are added as whole numbers because a carry must pass from the low byte to the
    // high one: big-endian 00 FF followed by the difference 00 01 gives 01 00. The result goes
    // back in file order, as the colour manager swaps the bytes later.
    const auto get = [&](uint64_t i) {
      return uint16_t(bigEndian ? row[2 * i] << 8 | row[2 * i + 1] : row[2 * i + 1] << 8 | row[2 * i]);
    };
    for (uint64_t i = samples; i < count; ++i) {
      const uint16_t v = uint16_t(get(i) + get(i - samples));
      row[2 * i + (bigEndian ? 0 : 1)] = uint8_t(v >> 8);
      row[2 * i + (bigEndian ? 1 : 0)] = uint8_t(v);
    }
  }
}

}  // namespace

TGraphicClass TTIFFGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TTIFFGraphic", &CreateTIFF, TPictureClassGraphic::ClassInfo()};
  return &info;
}

// Beyond the byte order mark and version 42, the first directory must start inside the block. The
// directory itself is not read here.
bool TTIFFGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  bool big = false;
  uint16_t version = 0;
  uint32_t first = 0;
  if (size <= 8 || !ReadTIFFHeader(memory, size, big, version, first)) return false;
  return version == 42 && int64_t(first) < size;
}

// Resets the record, then fills it from the directory numbered imageIndex. When it answers false
// the record may be partly filled, so its values must not be used.
bool TTIFFGraphic::ReadTIFFProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex);
  TImageProperties& p = imageProperties_;
  bool big = false;
  uint16_t version = 0;
  uint32_t first = 0;
  if (!ReadTIFFHeader(memory, size, big, version, first)) return false;
  if (big) p.Options |= ioBigEndian;
  p.Version = version;
  p.FirstIFD = first;
  if (p.Version != 42) return false;

  const TTiffBytes bytes{memory, static_cast<size_t>(size), 0};
  TIETIFFIFDReader ifd;
  ifd.LittleEndian = !big;
  ifd.Attach(bytes);
  int32_t count = 0;
  // The index is held to INT32_MAX so that the cast cannot make it negative.
  if (!ifd.ReadIFD(static_cast<int32_t>(std::min<uint32_t>(imageIndex, INT32_MAX)), p.FirstIFD, count))
    return false;
  p.ImageCount = static_cast<uint32_t>(count);

  p.Width = static_cast<int32_t>(ifd.ReadInteger(256, 0));
  p.Height = static_cast<int32_t>(ifd.ReadInteger(257, 0));
  // Later code divides by the height and rounds by the width, so both must be positive from here
  // on.
  if (p.Width <= 0 || p.Height <= 0) return false;

  for (uint64_t v : ifd.ReadArrayIntegers(278)) p.RowsPerStrip.push_back(static_cast<uint32_t>(v));
  // 0xFFFFFFFF stands for a single strip of any height. It becomes the picture's height, as does a
  // missing list, so the list is never empty after a successful read.
  if (p.RowsPerStrip.empty() || p.RowsPerStrip.front() == 0xFFFFFFFFu)
    p.RowsPerStrip = {static_cast<uint32_t>(p.Height)};
  p.SamplesPerPixel = static_cast<uint8_t>(ifd.ReadInteger(277, 1));
  p.BitsPerSample = static_cast<uint8_t>(ifd.ReadInteger(258, 1));
  p.TileWidth = static_cast<uint32_t>(ifd.ReadInteger(322, 0));
  p.TileLength = static_cast<uint32_t>(ifd.ReadInteger(323, 0));
  // Tiled only when both sizes are non-zero; DecodeOwn divides by them without a further test.
  if (p.TileWidth && p.TileLength) p.Options |= ioTiled;
  const std::vector<uint64_t> extra = ifd.ReadArrayIntegers(338);
  // Extra samples count as alpha only if there are some and each has one of the values 0 to 2 that
  // TIFF defines.
  p.HasAlpha = !extra.empty() && std::all_of(extra.begin(), extra.end(), [](uint64_t v) { return v <= 2; });
  p.BitsPerPixel = static_cast<uint8_t>(p.BitsPerSample * p.SamplesPerPixel);

  // The raw number is kept beside the mapped one for the message about an unsupported method.
  compressionTag_ = ifd.ReadInteger(259, 0);
  p.Compression = CompressionOf(compressionTag_);
  const int64_t photometric = ifd.ReadInteger(262, 0);
  p.ColorScheme = SchemeOf(photometric, p.SamplesPerPixel);
  if (photometric == 0) p.Options |= ioMinIsWhite;
  if (p.ColorScheme == csYCbCr) {
    const std::vector<uint64_t> sub = ifd.ReadArrayIntegers(530);
    // Without a usable tag 530 the chroma is taken as halved in both directions, the default of
    // the TIFF standard.
    p.YCbCrSubSampling = sub.size() >= 2 ? std::vector<uint8_t>{uint8_t(sub[0]), uint8_t(sub[1])}
                                         : std::vector<uint8_t>{2, 2};
  }
  p.JPEGColorMode = 0;
  p.JPEGTablesMode = 3;
  p.PlanarConfig = static_cast<uint32_t>(ifd.ReadInteger(284, 0));
  // Unit 3 is the centimetre; the factor turns it into dots per inch, so 100 per centimetre is
  // recorded as 254.
  const double unitFactor = ifd.ReadInteger(296, 2) == 3 ? 2.54 : 1.0;
  p.XResolution = static_cast<float>(ifd.ReadNumber(282, 0, 0) * unitFactor);
  p.YResolution = static_cast<float>(ifd.ReadNumber(283, 0, 0) * unitFactor);
  p.Predictor = static_cast<int32_t>(ifd.ReadInteger(317, 0));
  if (ifd.ReadInteger(266, 1) == 2) p.Options |= ioReversed;
  return true;
}

bool TTIFFGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  const int64_t position = stream.Position();
  const std::vector<uint8_t> block = stream.ReadAll();
  // The caller's position is put back, so looking at the properties does not use up the stream.
  stream.SetPosition(position);
  return ReadTIFFProperties(block.data(), static_cast<int64_t>(block.size()), imageIndex);
}

// The common end of the load paths; it decodes the first image of the block. A failed colour
// conversion is reported as an invalid image, while other errors pass unchanged. Each way out
// first ends the progress stage that is open.
void TTIFFGraphic::DecodeTIFF(const uint8_t* memory, int64_t size) {
  ReleaseImage();
  if (!ReadTIFFProperties(memory, size, 0)) FailReaderFmt(kInvalidImageMessage, {kTIFFName});
  progressRect_ = {0, 0, 0, 1};
  Progress(TProgressStage::psStarting, 0, false, progressRect_, kPreparingMessage);
  try {
    DecodeOwn(memory, size);
  } catch (const EColorConversionError&) {
    Progress(TProgressStage::psEnding, 0, false, progressRect_, {});
    FailReaderFmt(kInvalidImageMessage, {kTIFFName});
  } catch (...) {
    Progress(TProgressStage::psEnding, 0, false, progressRect_, {});
    throw;
  }
  Progress(TProgressStage::psEnding, 0, false, progressRect_, {});
}

// Relies on the record that ReadTIFFProperties has just filled from the same block. Everything
// that can be refused from the tags is tested before the pixel data is touched, and strips or
// tiles with no data leave their rows blank instead of failing.
void TTIFFGraphic::DecodeOwn(const uint8_t* memory, int64_t size) {
  const TImageProperties& p = imageProperties_;
  const TTiffBytes bytes{memory, static_cast<size_t>(size), 0};
  TIETIFFIFDReader ifd;
  ifd.LittleEndian = (p.Options & ioBigEndian) == 0;
  ifd.Attach(bytes);
  int32_t count = 0;
  if (!ifd.ReadIFD(0, p.FirstIFD, count)) FailReaderFmt(kInvalidImageMessage, {kTIFFName});

  // Data positions: the tile lists, else the strip lists.
  const bool tiled = (p.Options & ioTiled) != 0;
  std::vector<uint64_t> positions, byteCounts;
  if (tiled) positions = ifd.ReadArrayIntegers(324), byteCounts = ifd.ReadArrayIntegers(325);
  // A file with tile sizes may still list its data under the strip tags. Only the lists are taken
  // from there; the data is then still laid out as tiles.
  if (!tiled || positions.empty() || byteCounts.empty())
    positions = ifd.ReadArrayIntegers(273), byteCounts = ifd.ReadArrayIntegers(279);

  // The colour manager; its target depth is the bitmap's pixel depth.
  TColorManager colors;
  TColorScheme source = p.ColorScheme;
  // Palette or grey pixels with a second sample are read as csGA, so that the conversion steps
  // over that sample and writes one sample a pixel.
  if ((source == csIndexed && p.HasAlpha) || (source == csG && p.SamplesPerPixel == 2)) source = csGA;
  TColorScheme target = source;
  switch (source) {
    case csIndexed: target = csIndexed; break;
    case csGA: target = p.ColorScheme == csIndexed ? csIndexed : csG; break;
    case csRGB: target = csBGR; break;
    case csRGBA: target = csBGRA; break;
    case csCMY:
    case csCMYK:
    case csCIELab:
    case csYCbCr: target = csBGR; break;
    default: break;
  }
  const bool singleSample = target == csIndexed || target == csG;
  const uint8_t bps = p.BitsPerSample;
  colors.SetSourceBitsPerSample(bps);
  // Single-sample pictures keep a small depth: 1 bit stays 1, 2 to 4 bits become 4, and more
  // become 8. Other pictures get 8 bits a sample.
  colors.SetTargetBitsPerSample(!singleSample || bps > 4 ? 8 : bps == 1 ? 1 : 4);
  colors.SetSourceColorScheme(source);
  colors.SetTargetColorScheme(target);
  colors.SetSourceSamplesPerPixel(p.SamplesPerPixel);
  colors.SetTargetSamplesPerPixel(source == csCMYK || source == csCIELab || source == csYCbCr ? 3
                                  : source == csGA                                          ? 1
                                                                                            : p.SamplesPerPixel);
  const TPixelFormat format = colors.TargetPixelFormat();
  if (format == pfCustom || format == pf15bit) FailReaderFmt(kInvalidImageMessage, {kTIFFName});
  SetPixelFormat(format);
  SetSize(p.Width, p.Height);
  progressRect_.Right = p.Width;

  // Palette: exactly 3 x 2^bits colour-map values; grey levels otherwise.
  if (target == csIndexed) {
    const std::vector<uint64_t> map = ifd.ReadArrayIntegers(320);
    // Testing bps first keeps the shift small. With 8 bits the map must hold 3 x 256 = 768 values:
    // all reds, then all greens, then all blues, which is why the planes below start at 0, n and
    // 2n.
    if (bps > 8 || map.size() != size_t(3) << bps) FailReaderFmt(kInvalidImageMessage, {kTIFFName});
    const size_t n = map.size() / 3;
    std::vector<uint16_t> planes(map.begin(), map.end());
    SetPalette(colors.CreateColorPalette({planes.data(), planes.data() + n, planes.data() + 2 * n}, pfPlane16Triple,
                                         uint32_t(n), false));
  } else if (target == csG) {
    SetPalette(colors.CreateGrayscalePalette((p.Options & ioMinIsWhite) != 0));
  }
  // 16-bit samples reach the colour manager in file order, so a big-endian file needs the swap.
  TConvertOptions options = (p.Options & ioBigEndian) ? coNeedByteSwap : 0;
  if (source == csCIELab) options |= coLabByteRange;
  colors.SetSourceOptions(options);

  uint8_t hSub = 1, vSub = 1;
  if (source == csYCbCr) {
    if (p.YCbCrSubSampling.size() >= 2) hSub = p.YCbCrSubSampling[0], vSub = p.YCbCrSubSampling[1];
    std::vector<float> weights;
    for (uint64_t i = 0; i < 3; ++i) weights.push_back(float(ifd.ReadNumber(529, i, kLumaWeights[i])));
    colors.SetYCbCrParameters(weights, hSub, vSub);
    // The line size for YCbCr counts one byte a sample, with luma and chroma interleaved in
    // groups; other depths and separate planes do not fit it.
    if (bps != 8 || p.PlanarConfig == 2) FailReaderFmt(kInvalidImageMessage, {kTIFFName});
  }

  // The decoder of the compression.
  const bool reversed = (p.Options & ioReversed) != 0;
  // The row width the fax and Thunderscan decoders work with. In a tiled file each tile is coded
  // on its own, so it is the tile's width and not the picture's.
  const uint32_t codedWidth = tiled ? p.TileWidth : uint32_t(p.Width);
  std::unique_ptr<TDecoder> decoder;
  switch (p.Compression) {
    case ctNone: break;
    case ctPackedBits: decoder = std::make_unique<TPackbitsRLEDecoder>(); break;
    case ctLZW: decoder = std::make_unique<TTIFFLZWDecoder>(); break;
    case ctFax3:
      decoder = std::make_unique<TCCITTFax3Decoder>(int32_t(ifd.ReadInteger(292, 0)), reversed, false, codedWidth);
      break;
    case ctFaxRLE:
    case ctFaxRLEW:
      decoder = std::make_unique<TCCITTMHDecoder>(int32_t(ifd.ReadInteger(292, 0)), reversed,
                                                  p.Compression == ctFaxRLEW, codedWidth);
      break;
    case ctFax4:
      decoder = std::make_unique<TCCITTFax4Decoder>(int32_t(ifd.ReadInteger(293, 0)), reversed, false, codedWidth);
      break;
    case ctLZ77: decoder = std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, true); break;
    case ctThunderscan: decoder = std::make_unique<TThunderDecoder>(codedWidth); break;
    case ctJPEG:
      // The shared JPEG tables must be in the record before the decoder is made, since the decoder
      // is handed that record.
      imageProperties_.JPEGTables = ifd.ReadRawData(347);
      decoder = std::make_unique<TJPEGDecoder>(&imageProperties_);
      break;
    default:
      FailReaderFmt(kUnsupportedMessage, {"Compression method " + std::to_string(compressionTag_) + " is ", kTIFFName});
  }
  if (decoder) decoder->DecodeInit();
  // Runs DecodeEnd on every way out after DecodeInit, errors included. It is declared after the
  // decoder and so is destroyed before it. A compression error is swallowed because an exception
  // leaving a destructor would end the program.
  struct TDecodeEnd {
    TDecoder* decoder;
    ~TDecodeEnd() {
      if (decoder) try {
          decoder->DecodeEnd();
        } catch (const EGraphicCompression&) {
        }
    }
  } decodeEnd{decoder.get()};
  // Settings without a conversion fail even when no row has data.
  colors.CheckConversion();
  // Closes the preparing stage and opens the transferring one; DecodeTIFF ends whichever is open.
  Progress(TProgressStage::psEnding, 0, false, progressRect_, {});
  Progress(TProgressStage::psStarting, 0, false, progressRect_, kTransferringMessage);

  // The most bytes one packed byte can decode into: beyond that a strip or
  // tile has no data, and its rows are left blank instead of converted.
  uint64_t expansion = 1;
  // These are upper bounds, not exact ratios: too large a value only costs the conversion of some
  // blank rows, while too small a one would cut off real data.
  switch (p.Compression) {
    case ctPackedBits: expansion = 64; break;          // 2 bytes repeat one 128 times
    case ctLZW: expansion = 4096; break;               // a code of 9 bits or more, strings below 4096
    case ctLZ77: expansion = 2048; break;              // deflate stays below 1032:1
    case ctThunderscan: expansion = 64; break;         // a run of 63 pixels a byte
    case ctJPEG: expansion = 512; break;               // data units of 64 samples take 2 bits or more
    case ctFax3:
    case ctFax4:
    case ctFaxRLE:
    // With a coded width of 1728 a row takes 216 bytes, and one packed byte can hold at most 8
    // rows, so the bound is 1728.
    case ctFaxRLEW: expansion = 8 * ((uint64_t(codedWidth) + 7) / 8); break;  // a row a bit or more
    default: break;
  }

  // FillOrder 2 stores every byte of the data with its bits reversed; the
  // fax decoders read such bytes themselves, JPEG data are never reversed.
  const bool faxCoded = p.Compression == ctFax3 || p.Compression == ctFax4 || p.Compression == ctFaxRLE ||
                        p.Compression == ctFaxRLEW;
  const bool bitReversed = reversed && !faxCoded && p.Compression != ctJPEG;
  std::vector<uint8_t> reversedChunk;

  // One strip or tile: decoded (or copied) into a zero-filled buffer of
  // capacity bytes; positions and counts are held to the file. filled is
  // the number of bytes at the start that can hold data.
  const auto chunk = [&](size_t index, uint64_t capacity, uint64_t& filled) {
    // The decoders take 32-bit signed sizes, so a larger buffer is refused along with one past the
    // memory limit.
    if (capacity > uint64_t(limits::kMaxInMemoryBytes) || capacity > uint64_t(INT32_MAX))
      FailReaderFmt(kInvalidImageMessage, {kTIFFName});
    filled = 0;
    // A missing entry or a position past the end gives an empty block with filled at 0. Callers
    // must look at filled before they touch the buffer.
    if (index >= positions.size() || positions[index] >= uint64_t(size)) return TPixelBlock();
    const uint64_t available = uint64_t(size) - positions[index];
    // A missing or zero byte count is taken as everything up to the end of the file.
    uint64_t packed = index < byteCounts.size() && byteCounts[index] ? byteCounts[index] : available;
    packed = std::min<uint64_t>({packed, available, uint64_t(INT32_MAX)});
    // Ten bytes of PackBits data can fill at most 640 bytes of a 1000-byte buffer. The product
    // cannot overflow: packed is below 2^31 and expansion at most 2^32.
    filled = std::min(capacity, packed * expansion);
    TPixelBlock buffer{size_t(capacity)};
    const uint8_t* from = memory + positions[index];
    if (bitReversed) {
      // The file block is read-only, so the bits are turned round in a copy.
      reversedChunk.assign(from, from + packed);
      TiffReverseBits(reversedChunk.data(), reversedChunk.size());
      from = reversedChunk.data();
    }
    if (!decoder) {
      // Uncompressed data has an expansion of 1, so filled exceeds neither the source nor the
      // buffer.
      std::memcpy(buffer.data(), from, size_t(filled));
    } else {
      uint8_t* into = buffer.data();
      decoder->Decode(from, into, int32_t(packed), int32_t(filled));
    }
    return buffer;
  };

  // Separate planes with one sample a pixel are the same as chunky data and take the simpler path.
  const bool planar = p.PlanarConfig == 2 && p.SamplesPerPixel > 1;
  const uint32_t spp = p.SamplesPerPixel, unitSamples = planar ? 1 : spp;
  const uint64_t width = uint64_t(p.Width), height = uint64_t(p.Height);
  const uint64_t unitBits = uint64_t(bps) * unitSamples;
  // The predictor applies only to compressed data; for uncompressed data the tag is ignored.
  const bool predicted = p.Compression != ctNone && p.Predictor == 2;
  const bool bigEndian = (p.Options & ioBigEndian) != 0;
  const auto rowsPerStrip = [&](size_t strip) {
    const std::vector<uint32_t>& list = p.RowsPerStrip;
    // Strips beyond the list use its last value. The result always lies between 1 and the height,
    // so the loops over strips move forward and perPlane is never a division by zero.
    const uint64_t rows = list.empty() ? height : list[std::min(strip, list.size() - 1)];
    return rows == 0 ? height : std::min<uint64_t>(rows, height);
  };
  const auto progressRow = [&](uint64_t row) {
    progressRect_.Top = int32_t(row);
    progressRect_.Bottom = int32_t(row + 1);
    Progress(TProgressStage::psRunning, uint8_t((row + 1) * 100 / height), true, progressRect_, {});
  };

  // A line holds bandRows pixel rows: one, or a group of subsampled
  // YCbCr rows (its data units).
  const uint64_t bandRows = source == csYCbCr ? vSub : 1;
  const auto lineBytes = [&](uint64_t pixels) {
    // A data unit holds hSub x vSub luma samples and two chroma samples. With 2 x 2 subsampling
    // and 5 pixels there are 3 units of 6 bytes, 18 in all; the last unit is padded.
    if (source == csYCbCr) return (pixels + hSub - 1) / hSub * (uint64_t(hSub) * vSub + 2);
    // Rows are padded to whole bytes: 10 pixels of 1 bit take 2 bytes.
    return (unitBits * pixels + 7) / 8;
  };
  const uint64_t imageLine = lineBytes(width);

  if (!tiled && !planar) {
    // Strips of chunky rows, converted as they are decoded.
    uint64_t row = 0;
    for (size_t strip = 0; strip < positions.size() && row < height; ++strip) {
      const uint64_t rows = std::min(rowsPerStrip(strip), height - row);
      uint64_t filled = 0;
      // A strip of 15 rows in bands of 2 needs 8 lines, so the count is rounded up.
      TPixelBlock buffer = chunk(strip, (rows + bandRows - 1) / bandRows * imageLine, filled);
      // A line that is only partly filled still counts: 250 bytes with 100 a line give 3 lines,
      // the third ending in zeros.
      const uint64_t filledRows = std::min(rows, (filled + imageLine - 1) / imageLine * bandRows);
      for (uint64_t r = 0; r < rows; ++r, ++row) {
        if (r >= filledRows) {
          // Steps over the strip's remaining rows so that the next strip still lands on its own
          // rows. The break skips the loop's own ++row, so nothing is counted twice.
          row += rows - r;
          break;
        }
        // All rows of a band share one line, so for subsampled YCbCr the same line is passed to
        // the conversion bandRows times.
        uint8_t* line = buffer.data() + r / bandRows * imageLine;
        // Undone in place, once for each line. YCbCr is left out: its lines hold data units
        // instead of pixels, and a line that comes round again would be summed twice.
        if (predicted && source != csYCbCr) UndoHorizontalPredictor(line, width, spp, bps, bigEndian);
        colors.ConvertRow({line}, ScanLine(int32_t(row)), uint32_t(width), 0xFF);
        progressRow(row);
      }
    }
    return;
  }

  // Tiles, or planes: each plane assembled whole, then converted by rows.
  const uint32_t planes = planar ? spp : 1;
  const uint64_t lines = (height + bandRows - 1) / bandRows;
  // The planes are held whole, so their total size is tested before they are allocated.
  if (imageLine * lines * planes > uint64_t(limits::kMaxInMemoryBytes)) FailReaderFmt(kInvalidImageMessage, {kTIFFName});
  std::vector<TPixelBlock> planeLines;
  for (uint32_t plane = 0; plane < planes; ++plane) planeLines.emplace_back(size_t(imageLine * lines));
  uint64_t filledLines = 0;  // the lines below are blank
  if (tiled) {
    const uint64_t tileWidth = p.TileWidth, tileLength = p.TileLength;
    // Tiles must end on a whole data unit and a whole byte, because they are joined by copying
    // bytes. A 1-bit tile 12 pixels wide would end in the middle of a byte and is refused.
    if (tileWidth % hSub || tileLength % bandRows || (source != csYCbCr && (tileWidth * unitBits) % 8))
      FailReaderFmt(kInvalidImageMessage, {kTIFFName});
    const uint64_t tileLine = lineBytes(tileWidth), tileLines = tileLength / bandRows,
                   across = (width + tileWidth - 1) / tileWidth, down = (height + tileLength - 1) / tileLength;
    for (uint32_t plane = 0; plane < planes; ++plane)
      for (uint64_t ty = 0; ty < down; ++ty)
        for (uint64_t tx = 0; tx < across; ++tx) {
          uint64_t filled = 0;
          // Tiles are numbered along a row, then down, then plane by plane. With 4 across and 3
          // down, plane 1, row 2, column 1 is (3 + 2) x 4 + 1 = 21.
          TPixelBlock tile = chunk(size_t((plane * down + ty) * across + tx), tileLine * tileLines, filled);
          // The last column may reach past the right edge: with 1000 bytes a line and 256 a tile,
          // the fourth tile gives only 232.
          const uint64_t copied = std::min(tileLine, imageLine - tx * tileLine);
          const uint64_t tileFilled = std::min(tileLines, (filled + tileLine - 1) / tileLine);
          // Keeps the furthest line with data. A blank tile above it stays zero in the plane and
          // is converted with the rest.
          if (tileFilled) filledLines = std::max(filledLines, std::min(lines, ty * tileLines + tileFilled));
          for (uint64_t r = 0; r < tileFilled && ty * tileLines + r < lines; ++r) {
            uint8_t* line = tile.data() + r * tileLine;
            // The differences start anew at each tile's left edge and run over its full width, so
            // they are undone on the tile before the copy cuts it.
            if (predicted && source != csYCbCr) UndoHorizontalPredictor(line, tileWidth, unitSamples, bps, bigEndian);
            std::memcpy(planeLines[plane].data() + (ty * tileLines + r) * imageLine + tx * tileLine, line,
                        size_t(copied));
          }
        }
  } else {
    // The strips of one plane all come before those of the next: 100 rows at 30 a strip make 4
    // strips, so plane 1 begins at index 4.
    const uint64_t perPlane = (height + rowsPerStrip(0) - 1) / rowsPerStrip(0);
    for (uint32_t plane = 0; plane < planes; ++plane) {
      uint64_t row = 0;
      for (uint64_t k = 0; k < perPlane && row < height; ++k) {
        const uint64_t rows = std::min(rowsPerStrip(size_t(plane * perPlane + k)), height - row);
        uint64_t filled = 0;
        TPixelBlock strip = chunk(size_t(plane * perPlane + k), rows * imageLine, filled);
        const uint64_t filledRows = std::min(rows, (filled + imageLine - 1) / imageLine);
        if (filledRows) filledLines = std::max(filledLines, row + filledRows);
        for (uint64_t r = 0; r < rows; ++r, ++row) {
          if (r >= filledRows) {
            row += rows - r;
            break;
          }
          uint8_t* line = strip.data() + r * imageLine;
          // A separate plane holds one sample a pixel, so each sample is added to its direct
          // neighbour.
          if (predicted) UndoHorizontalPredictor(line, width, 1, bps, bigEndian);
          std::memcpy(planeLines[plane].data() + row * imageLine, line, size_t(imageLine));
        }
      }
    }
  }
  std::vector<const void*> sources(planes);
  // The conversion gets one source per plane, or a single one for chunky tiles. It stops after the
  // last line with data, and the rows below stay blank.
  for (uint64_t row = 0; row < std::min(height, filledLines * bandRows); ++row) {
    for (uint32_t plane = 0; plane < planes; ++plane)
      sources[plane] = planeLines[plane].data() + row / bandRows * imageLine;
    colors.ConvertRow(sources, ScanLine(int32_t(row)), uint32_t(width), 0xFF);
    if (!tiled) progressRow(row);
  }
}

// The index is ignored: the first image is loaded whatever the caller asks for.
void TTIFFGraphic::LoadFromFileByIndex(const std::string& fileName, uint32_t) {
  const std::vector<uint8_t> block = ReadFileBlock(fileName);
  DecodeTIFF(block.data(), static_cast<int64_t>(block.size()));
}

void TTIFFGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t) {
  TPictureClassGraphic::LoadFromMemory(memory, size, 0);
  DecodeTIFF(memory, size);
}

void TTIFFGraphic::LoadFromStream(TStream& stream) {
  const std::vector<uint8_t> block = stream.ReadAll();
  DecodeTIFF(block.data(), static_cast<int64_t>(block.size()));
}

TGraphicClass TEPSGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TEPSGraphic", &CreateEPS, TTIFFGraphic::ClassInfo()};
  return &info;
}

// Seen as signed numbers, positions and lengths of 2^31 or more turn negative and are refused.
// Whether the preview starts inside the file is tested only by the load.
bool TEPSGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  EPSHeader header;
  if (size <= kEPSHeaderSize || !ReadEPSHeader(memory, size, header)) return false;
  return int32_t(header.TIFFPosition) >= kEPSHeaderSize && int32_t(header.TIFFLength) > 0;
}

void TEPSGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t) {
  TPictureClassGraphic::LoadFromMemory(memory, size, 0);
  EPSHeader header;
  if (!ReadEPSHeader(memory, size, header)) FailReaderFmt(kInvalidImageMessage, {kEPSName});
  // The preview must lie inside the file.
  if (header.TIFFPosition < kEPSHeaderSize || header.TIFFPosition >= size || header.TIFFLength == 0)
    FailReaderFmt(kInvalidImageMessage, {kEPSName});
  // A preview said to run past the end is cut, not refused: position 3000 and length 2500 in a
  // file of 5000 bytes leave 2000.
  const int64_t length = std::min<int64_t>(header.TIFFLength, size - header.TIFFPosition);
  // Positions inside the preview count from its own first byte, so it is passed on as a block of
  // its own.
  DecodeTIFF(memory + header.TIFFPosition, length);
}

// Overridden so that the block goes through this class's LoadFromMemory and its header is read;
// the inherited version would take the whole block for a TIFF.
void TEPSGraphic::LoadFromFileByIndex(const std::string& fileName, uint32_t imageIndex) {
  const std::vector<uint8_t> block = ReadFileBlock(fileName);
  LoadFromMemory(block.data(), static_cast<int64_t>(block.size()), imageIndex);
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
  // The header stands at the very start of the file, so the content is taken from its first byte.
  const std::vector<uint8_t> block = WholeStreamContent(stream);
  LoadFromMemory(block.data(), static_cast<int64_t>(block.size()), 0);
}

}  // namespace ktv::picture
