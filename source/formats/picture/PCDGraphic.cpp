/*
 * Turns one resolution of an image pack into a 24-bit bitmap. The loader copies the stored luma
 * plane and the half-size chroma planes into buffers that already have the final row stride,
 * doubles them in place until they reach the wanted size, then converts row by row and turns the
 * picture where the header asks for it. Indexes 0 to 2 use their own stored image, while 3 to 5
 * start from stored image 2. Reading, enlarging and converting share the same three buffers, so
 * their order is fixed.
 */
#include "formats/picture/PCDGraphic.h"

#include <algorithm>
#include <cstring>

#include "formats/picture/ColorManager.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kPCDName[] = "PCD";
constexpr int64_t kSector = 2048;
constexpr int64_t kMinimumSize = 6144;
// The first sectors of images 0, 1 and 2. Image 1, for example, begins at byte 23 * 2048 = 47104.
constexpr int64_t kStoredSectors[3] = {4, 23, 96};
constexpr char kReadingMessage[] = "Reading image data...";
constexpr char kEnlargingMessage[] = "Enlarging image...";

std::unique_ptr<TGraphic> CreatePCD() { return std::make_unique<TPCDGraphic>(); }

bool IsOverview(const uint8_t* memory) { return std::memcmp(memory, "PCD_OPA", 7) == 0; }

}  // namespace

// Nothing is allocated here: the buffer must already have room for 2h rows, and stride must be at
// least 2w. Rows are taken from the bottom up and samples from right to left, so that no sample is
// overwritten before it has been read; row 0 is both source and target.
void EnlargePCDPlane(uint8_t* plane, int64_t w, int64_t h, int64_t stride) {
  if (w <= 0 || h <= 0) return;
  // Rows spread apart, each widened from its right end.
  for (int64_t y = h - 1; y >= 0; --y) {
    const uint8_t* source = plane + y * stride;
    uint8_t* target = plane + 2 * y * stride;
    const uint8_t last = source[w - 1];
    // The last sample has no right neighbour and is repeated: the row 10, 20 becomes 10, 15, 20,
    // 20.
    target[2 * w - 2] = target[2 * w - 1] = last;
    for (int64_t x = w - 2; x >= 0; --x) {
      const uint8_t a = source[x], b = source[x + 1];
      target[2 * x + 1] = uint8_t((a + b + 1) / 2);
      target[2 * x] = a;
    }
  }
  // The rows between.
  for (int64_t y = 0; y + 1 < h; ++y) {
    const uint8_t* above = plane + 2 * y * stride;
    const uint8_t* below = above + 2 * stride;
    uint8_t* row = plane + (2 * y + 1) * stride;
    // Only the even columns of the neighbouring rows are read, because those are original samples
    // and the means are then rounded once. With 10 and 20 above, 30 and 40 below, the new samples
    // are 20 and 25.
    for (int64_t x = 0; x + 1 < w; ++x) {
      row[2 * x] = uint8_t((above[2 * x] + below[2 * x] + 1) / 2);
      row[2 * x + 1] = uint8_t((above[2 * x] + above[2 * x + 2] + below[2 * x] + below[2 * x + 2] + 2) / 4);
    }
    for (int64_t x = 2 * w - 2; x < 2 * w; ++x) row[x] = uint8_t((above[x] + below[x] + 1) / 2);
  }
  // The last row has no row below it to average with, so it repeats the one above.
  std::memcpy(plane + (2 * h - 1) * stride, plane + (2 * h - 2) * stride, size_t(2 * w));
}

TGraphicClass TPCDGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TPCDGraphic", &CreatePCD, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TPCDGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  // The size test comes first because the second signature lies at byte 2048.
  return size > kMinimumSize && (IsOverview(memory) || std::memcmp(memory + kSector, "PCD", 3) == 0);
}

bool TPCDGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  // Larger indexes count as 5, which is 6144 x 4096.
  imageIndex = std::min<uint32_t>(imageIndex, 5);
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  if (size <= kMinimumSize) return false;
  TImageProperties& p = imageProperties_;
  p.Overview = IsOverview(memory);
  if (!p.Overview && std::memcmp(memory + kSector, "PCD", 3) != 0) return false;
  p.Rotate = memory[3586] & 3;
  if (p.Overview) imageIndex = 0;
  p.Width = 192 << imageIndex;
  p.Height = 128 << imageIndex;
  // The reported size is that of the turned picture, whereas LoadFromMemory keeps its planes and
  // its own width and height unturned.
  if (p.Rotate == 1 || p.Rotate == 3) std::swap(p.Width, p.Height);
  p.ColorScheme = csPhotoYCC;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.BitsPerPixel = 24;
  p.Compression = imageIndex <= 2 ? ctNone : ctPCDHuffmann;
  p.ImageCount = p.Overview ? uint32_t(memory[10] << 8 | memory[11]) : 5;
  return true;
}

void TPCDGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  TPictureClassGraphic::LoadFromMemory(memory, size, imageIndex);
  const uint32_t index = std::min<uint32_t>(imageIndex, 5);
  if (!ReadImageProperties(memory, size, index)) FailReaderFmt(kInvalidImageMessage, {kPCDName});
  const TImageProperties& p = imageProperties_;
  const int64_t width = int64_t(192) << index, height = int64_t(128) << index;
  progressRect_ = {0, 0, int32_t(width), 1};
  Progress(TProgressStage::psStarting, 0, false, progressRect_, kPreparingMessage);
  try {
    TColorManager colors;
    colors.SetSourceColorScheme(csPhotoYCC);
    colors.SetSourceBitsPerSample(8);
    colors.SetSourceSamplesPerPixel(3);
    colors.SetTargetColorScheme(csBGR);
    colors.SetTargetBitsPerSample(8);
    colors.SetTargetSamplesPerPixel(3);
    SetPixelFormat(pf24bit);
    colors.SetYCbCrParameters({0.2125f, 0.7154f, 0.0721f}, 2, 2);
    ProgressEnd();
    // An overview pack holds no image of its own.
    if (p.Overview) return;

    const size_t planeSize = size_t(width * height);
    TPixelBlock luma(planeSize), chroma1(planeSize), chroma2(planeSize);
    const int64_t stored = std::min<uint32_t>(index, 2);
    const int64_t w = int64_t(192) << stored, h = int64_t(128) << stored;
    const int64_t start = kStoredSectors[stored] * kSector;
    Progress(TProgressStage::psStarting, 0, false, progressRect_, kReadingMessage);
    // Row groups the data holds; the rest stays 0.
    const int64_t groups = h / 2;
    for (int64_t g = 0; g < groups; ++g) {
      Progress(TProgressStage::psRunning, uint8_t(g * 100 / groups), false, progressRect_, {});
      // A group is 3 * w bytes: two luma rows, then half a row of each chroma plane. For w = 192
      // that is 576 bytes, which give luma rows 2g and 2g + 1 and row g of both chroma planes.
      const int64_t at = start + g * 3 * w;
      if (at + 3 * w > size) break;
      const uint8_t* group = memory + at;
      std::memcpy(luma.data() + 2 * g * width, group, size_t(w));
      std::memcpy(luma.data() + (2 * g + 1) * width, group + w, size_t(w));
      std::memcpy(chroma1.data() + g * width, group + 2 * w, size_t(w / 2));
      std::memcpy(chroma2.data() + g * width, group + 2 * w + w / 2, size_t(w / 2));
    }
    ProgressEnd();

    Progress(TProgressStage::psStarting, 0, false, progressRect_, kEnlargingMessage);
    const int steps = int(index > 2 ? index - 2 : 0) + 1;
    int step = 0;
    // The loop starts at the 768 x 512 image, so it does nothing for indexes 0 to 2 and runs twice
    // for index 4. Chroma stays at half the luma size throughout; the two calls after the loop
    // bring it to full size.
    for (int64_t cw = 768, ch = 512; cw < width; cw *= 2, ch *= 2, ++step) {
      Progress(TProgressStage::psRunning, uint8_t(step * 100 / steps), false, progressRect_, {});
      EnlargePCDPlane(luma.data(), cw, ch, width);
      EnlargePCDPlane(chroma1.data(), cw / 2, ch / 2, width);
      EnlargePCDPlane(chroma2.data(), cw / 2, ch / 2, width);
    }
    Progress(TProgressStage::psRunning, uint8_t(step * 100 / steps), false, progressRect_, {});
    EnlargePCDPlane(chroma1.data(), width / 2, height / 2, width);
    EnlargePCDPlane(chroma2.data(), width / 2, height / 2, width);
    ProgressEnd();

    Progress(TProgressStage::psStarting, 0, false, progressRect_, kTransferringMessage);
    const bool turned = p.Rotate == 1 || p.Rotate == 3;
    if (turned) {
      progressRect_.Right = int32_t(height);
      SetSize(int32_t(height), int32_t(width));
    } else {
      SetSize(int32_t(width), int32_t(height));
    }
    std::vector<uint8_t> row(turned ? size_t(width) * 3 : 0);
    for (int64_t y = 0; y < height; ++y) {
      const std::vector<const void*> planes = {luma.data() + y * width, chroma1.data() + y * width,
                                               chroma2.data() + y * width};
      if (!turned) {
        colors.ConvertRow(planes, ScanLine(int32_t(y)), uint32_t(width), 0xFF);
      } else {
        colors.ConvertRow(planes, row.data(), uint32_t(width), 0xFF);
        for (int64_t x = 0; x < width; ++x) {
          const int64_t column = p.Rotate == 1 ? y : height - 1 - y;
          const int64_t line = p.Rotate == 1 ? width - 1 - x : x;
          std::memcpy(ScanLine(int32_t(line)) + column * 3, row.data() + x * 3, 3);
        }
      }
      RowProgress(int32_t(y), uint8_t((y + 1) * 100 / height));
    }
  } catch (...) {
    ProgressEnd();
    throw;
  }
  ProgressEnd();
}

}  // namespace ktv::picture
