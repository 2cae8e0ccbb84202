/*
 * Turns a portable map in memory into a bitmap, taking the header apart twice. ReadImageProperties
 * walks it to fill in size, depth and scheme; LoadFromMemory walks it again with a TMapReader of
 * its own, because the samples begin exactly where that reader stands after the last header
 * number. Header fields must therefore be read in file order. Bitmaps go straight to the scan
 * line, while grey and colour samples are first brought to 8 bits in a row buffer.
 */
#include "formats/picture/PPMGraphic.h"

#include <algorithm>
#include <cstring>

#include "formats/picture/ColorManager.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kPPMName[] = "PBM, PGM or PPM";
constexpr char kPPMShortName[] = "PPM";
// Largest value of an int32_t, so that the casts of width and height further down cannot turn
// negative.
constexpr uint32_t kMaxNumber = 0x7FFFFFFF;

std::unique_ptr<TGraphic> CreatePPM() { return std::make_unique<TPPMGraphic>(); }

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The text and raw reading of a portable map.
class TMapReader {
 public:
  TMapReader(const uint8_t* memory, int64_t size) : at_(memory), end_(memory + std::max<int64_t>(size, 0)) {}

  uint8_t ReadChar() {
    if (at_ >= end_) FailReaderFmt(kEndOfDataMessage, {kPPMShortName});
    return *at_++;
  }
  // Either line ending character stops the comment. Of a CR LF pair the LF stays unread, and the
  // callers pass over it as a separator.
  void ReadCommentLine() {
    for (uint8_t c = ReadChar(); c != '\r' && c != '\n'; c = ReadChar()) {
    }
  }
  // Characters up to a digit (comments passed over), then the digits; the
  // character after them is consumed. Numbers above 2^31 - 1 are refused.
  uint32_t ReadNumber() {
    uint8_t c = ReadChar();
    while (!IsDigit(c)) {
      if (c == '#') ReadCommentLine();
      c = ReadChar();
    }
    uint64_t value = 0;
    while (IsDigit(c)) {
      value = value * 10 + (c - '0');
      // Tested after every digit, so the 64-bit value cannot wrap however long the run of digits
      // is.
      if (value > kMaxNumber) FailReaderFmt(kInvalidImageMessage, {kPPMName});
      // A number may end with the data itself: the last sample of a text map needs no separator
      // after it.
      if (at_ >= end_) break;
      c = ReadChar();
    }
    return uint32_t(value);
  }
  // The next 0 or 1 of a text bitmap, whatever separates them.
  uint8_t ReadBit() {
    uint8_t c = ReadChar();
    // Digits need no separators here, so "0110" is four pixels where ReadNumber would see one
    // number. Digits 2 to 9 are refused.
    while (c != '0' && c != '1') {
      if (c == '#') ReadCommentLine();
      else if (IsDigit(c)) FailReaderFmt(kInvalidImageMessage, {kPPMName});
      c = ReadChar();
    }
    return c == '1';
  }
  const uint8_t* Take(int64_t n) {
    // Compares with the bytes left instead of advancing the pointer first, so a huge request
    // cannot carry it past the end.
    if (n > end_ - at_) FailReaderFmt(kEndOfDataMessage, {kPPMShortName});
    const uint8_t* p = at_;
    at_ += n;
    return p;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

}  // namespace

TGraphicClass TPPMGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TPPMGraphic", &CreatePPM, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TPPMGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  return size > 10 && memory[0] == 'P' && memory[1] >= '1' && memory[1] <= '6';
}

bool TPPMGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  TImageProperties& p = imageProperties_;
  p.Compression = ctNone;
  TMapReader reader(memory, size);
  if (size < 2 || reader.ReadChar() != 'P') return false;
  const uint8_t kind = reader.ReadChar();
  if (kind < '1' || kind > '6') return false;
  p.Width = int32_t(reader.ReadNumber());
  p.Height = int32_t(reader.ReadNumber());
  p.SamplesPerPixel = 1;
  p.ColorScheme = csIndexed;
  p.BitsPerSample = 1;
  if (kind != '1' && kind != '4') {
    // Bitmaps have no such number. Zero is refused because samples are later divided by it; 255
    // still gives 8 bits, 256 gives 16.
    const uint32_t maximum = reader.ReadNumber();
    if (maximum == 0 || maximum > 65535) FailReaderFmt(kInvalidImageMessage, {kPPMName});
    p.BitsPerSample = maximum > 255 ? 16 : 8;
    if (kind == '3' || kind == '6') p.SamplesPerPixel = 3, p.ColorScheme = csRGB;
  }
  p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
  return true;
}

void TPPMGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  const TImageProperties& p = StartLoad(memory, size, imageIndex, kPPMName);
  ProgressStart(p.Width, kTransferringMessage);
  try {
    TMapReader reader(memory, size);
    reader.ReadChar();
    const uint8_t kind = reader.ReadChar();
    const bool bitmap = kind == '1' || kind == '4', colour = kind == '3' || kind == '6';
    TColorManager colors;
    SetPixelFormat(bitmap ? pf1bit : colour ? pf24bit : pf8bit);
    const uint32_t width = reader.ReadNumber(), height = reader.ReadNumber();
    SetSize(int32_t(width), int32_t(height));
    const uint32_t maximum = bitmap ? 1 : reader.ReadNumber();
    // Bitmaps ask for the palette with white first, since a 1 bit in a portable bitmap means
    // black.
    if (!colour) {
      colors.SetTargetSamplesPerPixel(1);
      colors.SetTargetBitsPerSample(bitmap ? 1 : 8);
      SetPalette(colors.CreateGrayscalePalette(bitmap));
    }
    const bool text = kind <= '3';
    const int64_t samples = int64_t(width) * (colour ? 3 : 1);
    const int sampleBytes = maximum > 255 ? 2 : 1;
    // A sample scaled by the maximum to 8 bits.
    const auto scale = [maximum](uint32_t v) { return uint8_t(std::min(v, maximum) * 255 / maximum); };
    std::vector<uint8_t> row(static_cast<size_t>(samples));
    for (uint32_t y = 0; width > 0 && y < height; ++y) {
      uint8_t* target = ScanLine(int32_t(y));
      if (kind == '1') {
        // The loop below only sets bits, so the row has to start at zero. Pixel 10 is mask 0x20 in
        // byte 1.
        std::memset(target, 0, (size_t(width) + 7) / 8);
        for (uint32_t x = 0; x < width; ++x)
          if (reader.ReadBit()) target[x / 8] |= uint8_t(0x80 >> (x % 8));
      } else if (kind == '4') {
        std::memcpy(target, reader.Take((int64_t(width) + 7) / 8), (size_t(width) + 7) / 8);
      } else {
        if (text) {
          // With a maximum of 15 a sample of 7 becomes 7 * 255 / 15 = 119; samples above the
          // maximum count as the maximum.
          for (int64_t i = 0; i < samples; ++i) row[size_t(i)] = scale(reader.ReadNumber());
        } else {
          // The whole row is claimed at once, so truncated data fails before any of its samples
          // are read.
          const uint8_t* raw = reader.Take(samples * sampleBytes);
          if (sampleBytes == 2)
            for (int64_t i = 0; i < samples; ++i) row[size_t(i)] = scale(uint32_t(raw[2 * i] << 8 | raw[2 * i + 1]));
          else if (maximum == 255)
            std::memcpy(row.data(), raw, size_t(samples));
          else
            for (int64_t i = 0; i < samples; ++i) row[size_t(i)] = scale(raw[i]);
        }
        // The file holds red, green, blue; the 24-bit scan line wants blue first.
        if (colour)
          for (uint32_t x = 0; x < width; ++x, target += 3)
            target[0] = row[3 * x + 2], target[1] = row[3 * x + 1], target[2] = row[3 * x];
        else
          std::memcpy(target, row.data(), size_t(width));
      }
      RowProgress(int32_t(y), uint8_t(uint64_t(y) * 100 / height));
    }
  } catch (...) {
    // Progress has to be closed on failure too, before the exception goes on to the caller.
    ProgressEnd();
    throw;
  }
  ProgressEnd();
}

}  // namespace ktv::picture
