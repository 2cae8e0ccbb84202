/*
 * Decodes SGI pictures, whose channels are stored as separate planes with the bottom row first,
 * into a grey, BGR or BGRA bitmap. The header read fills the properties record, and the load
 * chooses the channels and the colour conversion from it. For each row the load gathers one buffer
 * per used channel, unpacked through the row table or copied from a computed position, and then
 * interleaves the buffers into a scan line. Progress is reported in two stages, preparing and
 * transferring.
 */
#include "formats/picture/SGIGraphic.h"

#include <algorithm>
#include <cstring>

#include "formats/picture/ColorManager.h"
#include "formats/picture/Decoders.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kSGIName[] = "sgi, bw or rgb(a)";
constexpr int64_t kHeaderSize = 512;

std::unique_ptr<TGraphic> CreateSGI() { return std::make_unique<TSGIGraphic>(); }


}  // namespace

TGraphicClass TSGIGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TSGIGraphic", &CreateSGI, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TSGIGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  if (size <= kHeaderSize) return false;
  TBlockView header(memory, size);
  const uint16_t dimension = header.BE16(4);
  return header.BE16(0) == 474 && (memory[3] == 1 || memory[3] == 2) && dimension >= 1 && dimension <= 3;
}

bool TSGIGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  // The last header byte used is memory[11], hence the 12; the load itself asks for the full 512
  // bytes.
  if (size < 12) return false;
  TBlockView header(memory, size);
  if (header.BE16(0) != 474) return false;
  TImageProperties& p = imageProperties_;
  p.Options = ioBigEndian;
  p.BitsPerSample = uint8_t(8 * memory[3]);
  p.Width = header.BE16(6);
  p.Height = header.BE16(8);
  p.SamplesPerPixel = memory[11];
  p.ColorScheme = p.SamplesPerPixel == 3 ? csRGB : p.SamplesPerPixel == 4 ? csRGBA : csIndexed;
  p.BitsPerPixel = uint8_t(p.BitsPerSample * p.SamplesPerPixel);
  // Storage values other than 1 are read as verbatim rows.
  p.Compression = memory[2] == 1 ? ctRLE : ctNone;
  return true;
}

void TSGIGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  const TImageProperties& p = StartLoad(memory, size, imageIndex, kSGIName);
  ProgressStart(p.Width, kPreparingMessage);
  // Shared by the end of the preparing stage, the normal end and the failure path, so a started
  // stage is closed on each of them.
  const auto ending = [this] { Progress(TProgressStage::psEnding, 100, true, progressRect_, {}); };
  try {
    if (size < kHeaderSize || (p.BitsPerSample != 8 && p.BitsPerSample != 16))
      FailReaderFmt(kInvalidImageMessage, {kSGIName});
    const int64_t width = p.Width, height = p.Height;
    // Two channels are taken as grey (their alpha is not shown); more than
    // four keep their first four.
    const int channels = std::max<int>(1, p.SamplesPerPixel);
    const int used = channels >= 4 ? 4 : channels == 3 ? 3 : 1;
    const bool rle = p.Compression == ctRLE;
    const int sampleBytes = p.BitsPerSample / 8;
    const int64_t rowBytes = width * sampleBytes;
    // The row table of run-length files: starts, then lengths.
    std::vector<uint32_t> rowStart, rowSize;
    if (rle) {
      // The table covers the channels that are not shown too, because the lengths begin only after
      // the starts of all channels. With 100 rows and 3 channels there are 300 entries: starts at
      // 512, lengths at 1712, data no earlier than 2912.
      const int64_t entries = height * channels;
      if (kHeaderSize + entries * 8 > size) FailReaderFmt(kInvalidImageMessage, {kSGIName});
      rowStart.resize(size_t(entries));
      rowSize.resize(size_t(entries));
      TBlockView table(memory, size);
      for (int64_t i = 0; i < entries; ++i) {
        rowStart[size_t(i)] = table.BE32(kHeaderSize + 4 * i);
        rowSize[size_t(i)] = table.BE32(kHeaderSize + 4 * (entries + i));
      }
    }
    TColorManager colors;
    // Samples are big-endian in the file, which matters for those of two bytes.
    colors.SetSourceOptions(coNeedByteSwap);
    colors.SetSourceBitsPerSample(p.BitsPerSample);
    colors.SetTargetBitsPerSample(8);
    colors.SetSourceSamplesPerPixel(uint8_t(used));
    colors.SetTargetSamplesPerPixel(uint8_t(used));
    colors.SetSourceColorScheme(used == 3 ? csRGB : used == 4 ? csRGBA : csG);
    colors.SetTargetColorScheme(used == 3 ? csBGR : used == 4 ? csBGRA : csG);
    SetPixelFormat(colors.TargetPixelFormat());
    SetSize(p.Width, p.Height);
    if (used == 1) SetPalette(colors.CreateGrayscalePalette(false));
    ending();
    Progress(TProgressStage::psStarting, 0, false, progressRect_, kTransferringMessage);

    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(used));
    for (std::vector<uint8_t>& buffer : buffers) buffer.resize(size_t(rowBytes));
    TSGIRLEDecoder decoder(p.BitsPerSample);
    // With no columns there is nothing to decode, so the rows are skipped.
    for (int64_t r = 0; width > 0 && r < height; ++r) {
      std::vector<const void*> sources;
      for (int c = 0; c < used; ++c) {
        std::vector<uint8_t>& buffer = buffers[size_t(c)];
        // Planes follow one another, so with height 100 row 5 of channel 1 is entry 105.
        const int64_t entry = int64_t(c) * height + r;
        if (rle) {
          // The buffers are reused from row to row; clearing them keeps a short or missing run
          // from showing the row before.
          std::fill(buffer.begin(), buffer.end(), 0);
          const int64_t start = rowStart[size_t(entry)];
          if (start < size) {
            const uint8_t* source = memory + start;
            uint8_t* dest = buffer.data();
            // A length of 0 in the table is taken as "up to the end of the file"; other lengths
            // are cut to what the file still holds.
            const int64_t packed = std::min<int64_t>(size - start, rowSize[size_t(entry)] ? rowSize[size_t(entry)]
                                                                                        : size - start);
            decoder.Decode(source, dest, int32_t(std::min<int64_t>(packed, INT32_MAX)),
                           int32_t(std::min<int64_t>(rowBytes, INT32_MAX)));
          }
        } else {
          // Verbatim rows have a fixed size: with 200 bytes a row, entry 105 starts at 512 + 21000
          // = 21512. The clamp gives 0 for a start past the end, and whatever the file lacks is
          // filled with 0.
          const int64_t start = kHeaderSize + entry * rowBytes;
          const int64_t have = std::clamp<int64_t>(size - start, 0, rowBytes);
          if (have > 0) std::memcpy(buffer.data(), memory + start, size_t(have));
          std::fill(buffer.begin() + have, buffer.end(), 0);
        }
        sources.push_back(buffer.data());
      }
      // File row 0 is the bottom one and goes to the last scan line.
      uint8_t* target = ScanLine(int32_t(height - 1 - r));
      if (used == 1) {
        colors.ConvertRow(sources, target, uint32_t(width), 0xFF);
      } else if (used == 3 && sampleBytes == 1) {
        // 8-bit RGB needs only its channels put into blue, green, red order, so it is interleaved
        // here without the colour manager.
        const uint8_t *red = buffers[0].data(), *green = buffers[1].data(), *blue = buffers[2].data();
        for (int64_t x = 0; x < width; ++x, target += 3) target[0] = blue[x], target[1] = green[x], target[2] = red[x];
      } else {
        colors.ConvertRow(sources, target, uint32_t(width), 0xFF);
      }
      RowProgress(int32_t(height - 1 - r), uint8_t((r + 1) * 100 / height));
    }
  } catch (...) {
    ending();
    throw;
  }
  ending();
}

}  // namespace ktv::picture
