#include "formats/picture/TIFFGraphic.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffDirectory.h"

namespace ktv::picture {

namespace {

constexpr char kTIFFName[] = "TIF/TIFF";
constexpr char kEPSName[] = "EPS";
constexpr int64_t kEPSHeaderSize = 30;

std::unique_ptr<TGraphic> CreateTIFF() { return std::make_unique<TTIFFGraphic>(); }
std::unique_ptr<TGraphic> CreateEPS() { return std::make_unique<TEPSGraphic>(); }

uint32_t LE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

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

bool ReadEPSHeader(const uint8_t* memory, int64_t size, EPSHeader& header) {
  if (size < kEPSHeaderSize || LE32(memory) != 0xC6D3D0C5u) return false;
  header.TIFFPosition = LE32(memory + 20);
  header.TIFFLength = LE32(memory + 24);
  return true;
}

}  // namespace

TGraphicClass TTIFFGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TTIFFGraphic", &CreateTIFF, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TTIFFGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  if (size <= 8) return false;
  const bool big = memory[0] == 'M' && memory[1] == 'M';
  if (!big && !(memory[0] == 'I' && memory[1] == 'I')) return false;
  if (TiffU16(memory + 2, !big) != 42) return false;
  return int64_t(TiffU32(memory + 4, !big)) < size;
}

bool TTIFFGraphic::ReadTIFFProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex);
  TImageProperties& p = imageProperties_;
  if (size < 8) return false;
  const bool big = memory[0] == 'M' && memory[1] == 'M';
  if (!big && !(memory[0] == 'I' && memory[1] == 'I')) return false;
  if (big) p.Options |= ioBigEndian;
  p.Version = TiffU16(memory + 2, !big);
  p.FirstIFD = TiffU32(memory + 4, !big);
  if (p.Version != 42) return false;

  const TTiffBytes bytes{memory, static_cast<size_t>(size), 0};
  TIETIFFIFDReader ifd;
  ifd.LittleEndian = !big;
  ifd.Attach(bytes);
  int32_t count = 0;
  if (!ifd.ReadIFD(static_cast<int32_t>(std::min<uint32_t>(imageIndex, INT32_MAX)), p.FirstIFD, count))
    return false;
  p.ImageCount = static_cast<uint32_t>(count);

  p.Width = static_cast<int32_t>(ifd.ReadInteger(256, 0));
  p.Height = static_cast<int32_t>(ifd.ReadInteger(257, 0));
  if (p.Width <= 0 || p.Height <= 0) return false;

  for (uint64_t v : ifd.ReadArrayIntegers(278)) p.RowsPerStrip.push_back(static_cast<uint32_t>(v));
  if (p.RowsPerStrip.empty() || p.RowsPerStrip.front() == 0xFFFFFFFFu)
    p.RowsPerStrip = {static_cast<uint32_t>(p.Height)};
  p.SamplesPerPixel = static_cast<uint8_t>(ifd.ReadInteger(277, 1));
  p.BitsPerSample = static_cast<uint8_t>(ifd.ReadInteger(258, 1));
  p.TileWidth = static_cast<uint32_t>(ifd.ReadInteger(322, 0));
  p.TileLength = static_cast<uint32_t>(ifd.ReadInteger(323, 0));
  if (p.TileWidth && p.TileLength) p.Options |= ioTiled;
  const std::vector<uint64_t> extra = ifd.ReadArrayIntegers(338);
  p.HasAlpha = !extra.empty() && std::all_of(extra.begin(), extra.end(), [](uint64_t v) { return v <= 2; });
  p.BitsPerPixel = static_cast<uint8_t>(p.BitsPerSample * p.SamplesPerPixel);

  compressionTag_ = ifd.ReadInteger(259, 0);
  p.Compression = CompressionOf(compressionTag_);
  const int64_t photometric = ifd.ReadInteger(262, 0);
  p.ColorScheme = SchemeOf(photometric, p.SamplesPerPixel);
  if (photometric == 0) p.Options |= ioMinIsWhite;
  if (p.ColorScheme == csYCbCr) {
    const std::vector<uint64_t> sub = ifd.ReadArrayIntegers(530);
    p.YCbCrSubSampling = sub.size() >= 2 ? std::vector<uint8_t>{uint8_t(sub[0]), uint8_t(sub[1])}
                                         : std::vector<uint8_t>{2, 2};
  }
  p.JPEGColorMode = 0;
  p.JPEGTablesMode = 3;
  p.PlanarConfig = static_cast<uint32_t>(ifd.ReadInteger(284, 0));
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
  stream.SetPosition(position);
  return ReadTIFFProperties(block.data(), static_cast<int64_t>(block.size()), imageIndex);
}

void TTIFFGraphic::DecodeTIFF(const uint8_t* memory, int64_t size) {
  ReleaseImage();
  if (!ReadTIFFProperties(memory, size, 0)) FailReaderFmt(kInvalidImageMessage, {kTIFFName});
  progressRect_ = {0, 0, 0, 1};
  Progress(TProgressStage::psStarting, 0, false, progressRect_, kPreparingMessage);

  TIEBitmap bitmap;
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  std::unique_ptr<TIEMask> alpha;
  int32_t pages = 0;
  const TTiffBytes bytes{memory, static_cast<size_t>(size), 0};
  TIFFReadBytes(&bitmap, bytes, pages, params, progress, false, &alpha, false, false, false);
  Progress(TProgressStage::psEnding, 0, false, progressRect_, {});
  if (aborting.load() || bitmap.IsEmpty()) {
    const std::string& reason = TIFFLastError();
    if (imageProperties_.Compression == ctOJPEG || reason.find("ompression") != std::string::npos)
      FailReaderFmt(kUnsupportedMessage,
                    {"Compression method " + std::to_string(compressionTag_) + " is ", kTIFFName});
    FailReaderFmt(kInvalidImageMessage, {kTIFFName});
  }
  if (alpha) bitmap.CopyFromTIEMask(*alpha);
  AssignIEBitmap(*this, bitmap);
  progressRect_.Right = Width();
}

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
  const int64_t length = std::min<int64_t>(header.TIFFLength, size - header.TIFFPosition);
  DecodeTIFF(memory + header.TIFFPosition, length);
}

void TEPSGraphic::LoadFromFileByIndex(const std::string& fileName, uint32_t imageIndex) {
  const std::vector<uint8_t> block = ReadFileBlock(fileName);
  LoadFromMemory(block.data(), static_cast<int64_t>(block.size()), imageIndex);
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
  const std::vector<uint8_t> block = WholeStreamContent(stream);
  LoadFromMemory(block.data(), static_cast<int64_t>(block.size()), 0);
}

}  // namespace ktv::picture
