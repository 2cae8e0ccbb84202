/*
 * Decodes run-length coded RLA pictures from a memory block into a BGR or BGRA bitmap. The header
 * read fills the properties record from big-endian 16-bit fields, and the load takes its size,
 * colour and gamma settings from that record. A table of 32-bit row positions follows the 740-byte
 * header; at each position the channel runs lie one behind another, each after its own 16-bit
 * length. A row is decoded into one buffer per channel, then the colour manager merges the buffers
 * into a scan line.
 */
#include "formats/picture/RLAGraphic.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "formats/picture/ColorManager.h"
#include "formats/picture/Decoders.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kRLAName[] = "RLA";
constexpr int64_t kHeaderSize = 740;

std::unique_ptr<TGraphic> CreateRLA() { return std::make_unique<TRLAGraphic>(); }



// A text field: up to its first zero byte or its end.
std::string TextField(const uint8_t* p, size_t size) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(p, 0, size));
  return std::string(reinterpret_cast<const char*>(p), end ? size_t(end - p) : size);
}

std::string Lower(std::string s) {
  // The cast to uint8_t is needed: std::tolower is undefined for a negative char.
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

}  // namespace

float ParseRLAGamma(const std::string& text) {
  // std::from_chars accepts no leading blanks, so both ends are trimmed first, and the parse must
  // then reach the end. " 2.2 " gives 2.2, while "2.2x" or a field of blanks gives 1.0.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return 1.0f;
  const size_t last = text.find_last_not_of(" \t");
  const char* begin = text.data() + first;
  const char* end = text.data() + last + 1;
  float value = 1.0f;
  const auto [rest, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || rest != end) return 1.0f;
  return value;
}

TGraphicClass TRLAGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TRLAGraphic", &CreateRLA, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TRLAGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  // The size test comes first, so the marker bytes and the text at 580 are known to lie inside the
  // block.
  if (size <= kHeaderSize || memory[26] != 0xFF || memory[27] != 0xFE) return false;
  const std::string space = Lower(TextField(memory + 580, 3));
  return space == "rgb" || space == "xyz";
}

bool TRLAGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  if (size < kHeaderSize) return false;
  TImageProperties& p = imageProperties_;
  p.Options = ioBigEndian;
  TBlockView header(memory, size);
  const auto field = [&](int64_t at) { return int16_t(header.BE16(at)); };
  const int16_t left = field(8), right = field(10), bottom = field(12), top = field(14);
  const int16_t colourChannels = field(20), matteChannels = field(22);
  p.SamplesPerPixel = uint8_t(colourChannels + (matteChannels == 1 ? 1 : 0));
  p.BitsPerSample = uint8_t(field(658));
  p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
  const std::string space = Lower(TextField(memory + 580, 32));
  p.ColorScheme = space == "rgb" ? (matteChannels > 0 ? csRGBA : csRGB) : csUnknown;
  p.FileGamma = ParseRLAGamma(TextField(memory + 28, 16));
  p.Compression = ctRLE;
  // Both edges belong to the picture: left 0 and right 639 give 640 columns. Rows are counted
  // alike whichever edge is larger, and their order is kept in BottomUp for the load.
  p.Width = int32_t(right) - left + 1;
  p.Height = std::abs(int32_t(bottom) - top) + 1;
  p.BottomUp = bottom < top;
  return true;
}

void TRLAGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  StartLoad(memory, size, imageIndex, kRLAName);
  TImageProperties& p = imageProperties_;
  if (p.Width <= 0) FailReaderFmt(kInvalidImageMessage, {kRLAName});
  // Rows hold one byte a sample: three colour runs and at most one matte run.
  TBlockView file(memory, size);
  const int16_t colourChannels = int16_t(file.BE16(20)), matteChannels = int16_t(file.BE16(22));
  // After this test SamplesPerPixel is 3 or 4, and the channel buffers can hold one byte a pixel.
  if (p.BitsPerSample != 8 || colourChannels != 3 || matteChannels < 0 || matteChannels > 1)
    FailReaderFmt(kInvalidColorFormatMessage, {kRLAName});
  ProgressStart(p.Width, kTransferringMessage);
  try {
    TColorManager colors;
    colors.SetSourceSamplesPerPixel(p.SamplesPerPixel);
    colors.SetTargetSamplesPerPixel(p.SamplesPerPixel);
    colors.SetSourceBitsPerSample(p.BitsPerSample);
    colors.SetTargetBitsPerSample(8);
    colors.SetSourceColorScheme(p.ColorScheme);
    colors.SetTargetColorScheme(p.ColorScheme == csRGBA ? csBGRA : csBGR);
    SetPixelFormat(colors.TargetPixelFormat());
    if (p.FileGamma != 1.0f) {
      colors.SetGamma(p.FileGamma, 2.2f);
      colors.SetTargetOptions(colors.TargetOptions() | coApplyGamma);
      p.Options |= ioUseGamma;
    }
    const int64_t width = p.Width, height = p.Height;
    // The whole row table must lie in the file. Testing it before SetSize refuses a height the
    // file cannot back before the bitmap is sized.
    if (kHeaderSize + 4 * height > size) FailReaderFmt(kInvalidImageMessage, {kRLAName});
    SetSize(p.Width, p.Height);
    TRLADecoder decoder;
    const int channels = p.ColorScheme == csRGBA ? 4 : 3;
    std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(size_t(width)));
    std::vector<const void*> planes;
    for (int c = 0; c < channels; ++c) planes.push_back(buffers[c].data());
    for (int64_t n = 0; n < height; ++n) {
      int64_t position = file.BE32(kHeaderSize + 4 * n);
      const int32_t row = int32_t(p.BottomUp ? height - 1 - n : n);
      // Runs are bounded by the file; a missing run leaves its channel 0.
      for (int c = 0; c < channels; ++c) {
        std::fill(buffers[c].begin(), buffers[c].end(), 0);
        // The position stays where it is here, so the remaining channels of the row are left 0 as
        // well.
        if (position + 2 > size) continue;
        const int64_t count = std::min<int64_t>(file.BE16(position), size - position - 2);
        const uint8_t* source = memory + position + 2;
        uint8_t* target = buffers[c].data();
        decoder.Decode(source, target, int32_t(count), int32_t(width));
        position += 2 + count;
      }
      colors.ConvertRow(planes, ScanLine(row), uint32_t(width), 0xFF);
      RowProgress(row, uint8_t((n * 100 + height / 2) / height));
    }
  } catch (...) {
    // The stage that was started is ended on failure too, before the error goes on to the caller.
    ProgressEnd();
    throw;
  }
  ProgressEnd();
}

}  // namespace ktv::picture
