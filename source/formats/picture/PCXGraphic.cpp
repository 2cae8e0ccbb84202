/*
 * Loads a PCX image into an indexed or 24-bit bitmap. LoadFromMemory checks the layout, sets the
 * pixel format, chooses a palette from the version, the header or the end of the data, and sizes
 * the bitmap. Each row is then taken from the run-length codes or straight from the data, and goes
 * through plane merging, channel interleaving or the colour manager. The input position and the
 * unfinished run are kept across rows, so rows must be decoded from the top in order.
 */
#include "formats/picture/PCXGraphic.h"

#include <algorithm>
#include <cstring>

#include "formats/picture/ColorManager.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kPCXName[] = "PCX, PCC or SCR";
constexpr char kPCXFormatName[] = "PCX";
constexpr int64_t kHeaderSize = 128;
// One marker byte followed by 256 colour triples: 1 + 768.
constexpr int64_t kTrailingPalette = 769;

std::unique_ptr<TGraphic> CreatePCX() { return std::make_unique<TPCXGraphic>(); }

// The class library's 16-colour system palette.
TPalette SystemPalette16() {
  static const TPaletteEntry kColours[16] = {
      {0, 0, 0, 0},     {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0}, {0, 0, 128, 0},   {128, 0, 128, 0},
      {0, 128, 128, 0}, {128, 128, 128, 0}, {192, 192, 192, 0}, {255, 0, 0, 0}, {0, 255, 0, 0},   {255, 255, 0, 0},
      {0, 0, 255, 0},   {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};
  TLogPalette palette;
  palette.palPalEntry.assign(std::begin(kColours), std::end(kColours));
  return CreatePalette(palette);
}

}  // namespace

TGraphicClass TPCXGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TPCXGraphic", &CreatePCX, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TPCXGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  if (size <= kHeaderSize) return false;
  const uint8_t version = memory[1];
  return (memory[0] == 10 || memory[0] == 12) && (version == 0 || version == 2 || version == 3 || version == 5) &&
         memory[2] < 2;
}

bool TPCXGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  if (size < kHeaderSize || (memory[0] != 10 && memory[0] != 205)) return false;
  TImageProperties& p = imageProperties_;
  TBlockView header(memory, size);
  // The header gives inclusive edges, so 0 to 319 makes a width of 320. A right edge below the
  // left one gives zero or less, which LoadFromMemory turns down.
  p.Width = int32_t(header.LE16(8)) - header.LE16(4) + 1;
  p.Height = int32_t(header.LE16(10)) - header.LE16(6) + 1;
  p.SamplesPerPixel = memory[65];
  p.BitsPerSample = memory[3];
  p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
  // The bits of the planes are counted together: four 1-bit planes make 4 bits and stay indexed,
  // three 8-bit planes make 24 and become RGB.
  p.ColorScheme = p.SamplesPerPixel * p.BitsPerSample > 8 ? csRGB : csIndexed;
  p.Compression = memory[2] == 1 ? ctRLE : ctNone;
  p.XResolution = header.LE16(12);
  p.YResolution = header.LE16(14);
  return true;
}

void TPCXGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  const TImageProperties& p = StartLoad(memory, size, imageIndex, kPCXName);
  if (p.Width <= 0 || p.Height <= 0) FailReaderFmt(kInvalidImageMessage, {kPCXName});
  ProgressStart(p.Width, kPreparingMessage);
  try {
    const int planes = p.SamplesPerPixel, bits = p.BitsPerSample;
    // The layouts of the format; others (three 1-bit planes, say) have no
    // pixel format.
    const bool fourPlanes = planes == 4 && bits == 1;
    const bool truecolour = planes == 3 && bits == 8;
    if (!(planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) && !fourPlanes && !truecolour)
      FailReaderFmt(kInvalidColorFormatMessage, {kPCXFormatName});
    TColorManager colors;
    colors.SetSourceOptions(0);
    colors.SetSourceColorScheme(p.ColorScheme);
    colors.SetSourceBitsPerSample(uint8_t(bits));
    colors.SetSourceSamplesPerPixel(uint8_t(planes));
    colors.SetTargetColorScheme(p.ColorScheme == csIndexed ? csIndexed : csBGR);
    // Two-bit pixels are widened to four bits in the bitmap; the other depths keep their size.
    colors.SetTargetBitsPerSample(uint8_t(p.BitsPerPixel == 2 ? 4 : bits));
    colors.SetTargetSamplesPerPixel(uint8_t(planes));
    // Four planes are merged by hand into one 4-bit index further down, so their format is set
    // directly instead of being asked of the colour manager.
    SetPixelFormat(fourPlanes ? pf4bit : colors.TargetPixelFormat());

    const int64_t bytesPerLine = TBlockView(memory, size).LE16(66);
    // Row reads below rely on bytesPerLine covering the width. Ten 2-bit pixels take 20 bits, so 2
    // bytes a line are refused and 3 are enough.
    if (bytesPerLine * 8 < int64_t(p.Width) * bits) FailReaderFmt(kInvalidImageMessage, {kPCXName});
    const uint8_t paletteInfo = memory[68];
    bool trailingPalette = false;
    if (PixelFormat() != pf24bit) {
      // Version 3 takes the built-in palette ahead of what the header holds, except for 1-bit
      // images, which go on to the next case.
      if (memory[1] == 3 && bits * planes != 1) {
        SetPalette(SystemPalette16());
      } else if (PixelFormat() == pf1bit) {
        // The header's first two entries, unless they are one colour.
        const uint8_t* e = memory + 16;
        if (std::memcmp(e, e + 3, 3) == 0) {
          SetPalette(colors.CreateGrayscalePalette(false));
        } else {
          TLogPalette palette;
          palette.palPalEntry = {{e[0], e[1], e[2], 0}, {e[3], e[4], e[5], 0}};
          SetPalette(CreatePalette(palette));
        }
      } else if (PixelFormat() == pf4bit) {
        if (paletteInfo == 2) {
          SetPalette(colors.CreateGrayscalePalette(false));
        } else if (fourPlanes) {
          TLogPalette palette;
          // Sixteen red, green, blue triples from byte 16, the last one ending at byte 63 of the
          // header.
          for (int i = 0; i < 16; ++i)
            palette.palPalEntry.push_back({memory[16 + 3 * i], memory[17 + 3 * i], memory[18 + 3 * i], 0});
          SetPalette(CreatePalette(palette));
        } else {
          SetPalette(colors.CreateColorPalette({memory + 16}, pfInterlaced8Triple, 16, false));
        }
      } else {
        // The trailing palette, only where the data holds it besides the header.
        trailingPalette = size >= kHeaderSize + kTrailingPalette && memory[size - kTrailingPalette] == 12;
        if (trailingPalette)
          SetPalette(colors.CreateColorPalette({memory + size - kTrailingPalette + 1}, pfInterlaced8Triple, 256, false));
        else if (paletteInfo == 2)
          SetPalette(colors.CreateGrayscalePalette(false));
      }
    }
    SetSize(p.Width, p.Height);

    // The palette is taken off the image data, so that a short image is not filled up with palette
    // bytes.
    const int64_t dataSize = size - kHeaderSize - (trailingPalette ? kTrailingPalette : 0);
    // A row holds its planes one after another, each bytesPerLine long including any padding.
    const int64_t rowBytes = bytesPerLine * planes;
    const uint8_t* data = memory + kHeaderSize;
    ProgressEnd();
    Progress(TProgressStage::psStarting, 0, false, progressRect_, kTransferringMessage);
    // Rows one at a time; a run may go on into the next row.
    std::vector<uint8_t> rowBuffer(static_cast<size_t>(rowBytes));
    const uint8_t* in = data;
    const uint8_t* const inEnd = data + std::max<int64_t>(dataSize, 0);
    uint8_t runValue = 0;
    int runLeft = 0;
    const int64_t width = p.Width;
    for (int64_t y = 0; y < p.Height; ++y) {
      const uint8_t* row;
      if (p.Compression == ctRLE) {
        uint8_t* out = rowBuffer.data();
        uint8_t* const outEnd = out + rowBytes;
        // Finishes a run that the row before had no room for, before new codes are read.
        for (; runLeft > 0 && out < outEnd; --runLeft) *out++ = runValue;
        while (out < outEnd && in < inEnd) {
          const uint8_t b = *in++;
          // A byte below 192 stands for itself; otherwise its low six bits are a count and the
          // next byte is the value. With two bytes free in the row, 197 followed by 7 writes two
          // 7s and leaves runLeft at 3 for the next row.
          if (b < 192) {
            *out++ = b;
          } else if (in < inEnd) {
            runValue = *in++;
            for (runLeft = b & 63; runLeft > 0 && out < outEnd; --runLeft) *out++ = runValue;
          }
        }
        // What the data does not reach is zero.
        std::memset(out, 0, size_t(outEnd - out));
        row = rowBuffer.data();
      } else if ((y + 1) * rowBytes <= dataSize) {
        // Complete uncompressed rows are used in place. Only the row where the data runs out and
        // those after it go through rowBuffer.
        row = data + y * rowBytes;
      } else {
        std::fill(rowBuffer.begin(), rowBuffer.end(), 0);
        // Negative differences, for rows wholly past the end of the data, become 0 and leave the
        // row zero.
        const int64_t have = std::max<int64_t>(0, dataSize - y * rowBytes);
        if (have > 0) std::memcpy(rowBuffer.data(), data + y * rowBytes, size_t(have));
        row = rowBuffer.data();
      }
      uint8_t* target = ScanLine(int32_t(y));
      if (fourPlanes) {
        for (int64_t x = 0; x < width; ++x) {
          const int shift = 7 - int(x & 7);
          int value = 0;
          // Plane 3 supplies the highest bit of the index and plane 0 the lowest: a pixel set in
          // planes 0 and 2 gets 0101, colour 5.
          for (int plane = 3; plane >= 0; --plane) value = value << 1 | (row[plane * bytesPerLine + x / 8] >> shift & 1);
          uint8_t& out = target[x / 2];
          // An even pixel writes the high half of the byte and clears the low half, which the odd
          // pixel after it fills in. Pixels must therefore go from left to right.
          out = (x & 1) ? uint8_t((out & 0xF0) | value) : uint8_t(value << 4);
        }
      } else if (truecolour) {
        // The row holds the whole red plane, then green, then blue, while the bitmap wants blue,
        // green, red for each pixel.
        const uint8_t *red = row, *green = row + bytesPerLine, *blue = row + 2 * bytesPerLine;
        for (int64_t x = 0; x < width; ++x, target += 3) target[0] = blue[x], target[1] = green[x], target[2] = red[x];
      } else {
        colors.ConvertRow({row}, target, uint32_t(width), 0xFF);
      }
      RowProgress(int32_t(y), uint8_t((y + 1) * 100 / p.Height));
    }
  } catch (...) {
    ProgressEnd();
    throw;
  }
  ProgressEnd();
}

}  // namespace ktv::picture
