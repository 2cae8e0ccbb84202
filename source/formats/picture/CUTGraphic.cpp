/*
 * Loads three small picture formats into the common graphic class. CUT and Autodesk pictures
 * follow one path: the properties are read and checked, a palette is set, and rows are written to
 * the scan lines while progress is reported. GED pictures take another: the bitmap inside the file
 * is located, given a bitmap file header and passed to the BMP decoder. The CUT reader depends on
 * an order of calls, since its palette path is set only by LoadFromFileByIndex; a load straight
 * from memory on a new object uses a grey ramp.
 */
#include "formats/picture/CUTGraphic.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "formats/image/engine/FileTypeIds.h"
#include "formats/picture/ClassLibraryGraphics.h"
#include "formats/picture/ColorManager.h"
#include "formats/picture/Decoders.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kCUTName[] = "CUT";
constexpr char kAutodeskName[] = "Autodesk";
constexpr char kGEDName[] = "GED";
constexpr int64_t kCUTHeader = 6;
// 32 bytes of header and 256 palette entries of 3 bytes: 32 + 768 = 800, where the pixels start.
constexpr int64_t kAutodeskHeader = 800;
constexpr int64_t kPaletteBlock = 512;
constexpr int64_t kBitmapHeader = 40;

std::unique_ptr<TGraphic> CreateCUT() { return std::make_unique<TCUTGraphic>(); }
std::unique_ptr<TGraphic> CreateAutodesk() { return std::make_unique<TAutodeskGraphic>(); }
std::unique_ptr<TGraphic> CreateGED() { return std::make_unique<TGEDGraphic>(); }

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> 8 * i);
}

// Position of the bitmap header in a GED file, or -1 when the three
// markers are not where they belong.
int64_t GEDBitmapHeader(const uint8_t* memory, int64_t size) {
  // Byte 54 is the length n of a variable part, which moves what follows: with n = 10 the third
  // marker is at 65 and the bitmap header at 71. The result may lie beyond `size`, so callers must
  // check before reading there.
  if (size < 55) return -1;
  const int64_t n = memory[54];
  if (size < 57 + n) return -1;
  TBlockView v(memory, size);
  if (v.LE16(50) < 133 || v.LE16(52) != 95 || v.LE16(55 + n) != 81) return -1;
  return 61 + n;
}

// Progress over the transfer of rows, as the three readers report it.
class TRowProgress {
 public:
  // `rect` is the graphic's own progress rectangle; Row changes only its top and bottom, so the
  // left and right set at the start remain. `height` must be above zero because Row divides by it.
  TRowProgress(TPictureClassGraphic& graphic, TProgressRect& rect, int32_t height)
      : graphic_(graphic), rect_(rect), height_(height) {}
  void Row(int32_t y) {
    rect_.Top = y, rect_.Bottom = y + 1;
    // Counts the finished row, so the last one reports 100: row 24 of 50 gives 50.
    graphic_.Progress(TProgressStage::psRunning, uint8_t(int64_t(y + 1) * 100 / height_), true, rect_, {});
  }
  void End() { graphic_.Progress(TProgressStage::psEnding, 0, false, rect_, {}); }

 private:
  TPictureClassGraphic& graphic_;
  TProgressRect& rect_;
  int32_t height_;
};

}  // namespace

std::vector<TPaletteEntry> ReadHaloPalette(const uint8_t* data, int64_t size) {
  std::vector<TPaletteEntry> entries;
  if (size < 14) return entries;
  // The field at 12 holds the highest index, so 255 means 256 entries.
  const int64_t count = std::min<int64_t>(TBlockView(data, size).LE16(12) + 1, 256);
  // The first block loses 40 bytes to the header and holds 78 entries, ending at 508; the next
  // entry starts at 512. Later blocks hold 85 entries each.
  int64_t block = 0, offset = 40;
  for (int64_t i = 0; i < count; ++i) {
    // An entry is never split between blocks.
    if (offset > kPaletteBlock - 6) block += kPaletteBlock, offset = 0;
    const int64_t at = block + offset;
    // A file cut short keeps the entries read so far.
    if (at + 6 > size) break;
    // Each component takes two bytes, of which the first is used.
    entries.push_back({data[at], data[at + 2], data[at + 4], 0});
    offset += 6;
  }
  return entries;
}

// Dr. Halo CUT.

TGraphicClass TCUTGraphic::ClassInfo() {
  // Built on the first call and kept, so every call returns the same pointer.
  static const TGraphicClassInfo info{"TCUTGraphic", &CreateCUT, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TCUTGraphic::CanLoad(const uint8_t*, int64_t) const { return false; }

void TCUTGraphic::LoadFromFileByIndex(const std::string& fileName, uint32_t imageIndex) {
  // "a/b.cut" gives "a/b.pal". The path is set before the base class loads, because LoadFromMemory
  // looks for it.
  FPaletteFile = std::filesystem::path(fileName).replace_extension(".pal").string();
  TPictureClassGraphic::LoadFromFileByIndex(fileName, imageIndex);
}

bool TCUTGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  SetPixelFormat(pf8bit);
  TImageProperties& p = imageProperties_;
  // With fewer than 4 bytes the size fields are not read, and Width and Height stay as the base
  // class left them.
  if (size >= 4) {
    TBlockView v(memory, size);
    p.Width = v.LE16(0);
    p.Height = v.LE16(2);
  }
  p.ColorScheme = csIndexed;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.BitsPerPixel = 8;
  p.Compression = ctRLE;
  return true;
}

void TCUTGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  TPictureClassGraphic::LoadFromMemory(memory, size, imageIndex);
  ReadImageProperties(memory, size, imageIndex);
  const TImageProperties& p = imageProperties_;
  // Checked before progress starts, so a rejected file reports no progress from here.
  if (size < kCUTHeader || p.Width <= 0 || p.Height <= 0) FailReaderFmt(kInvalidImageMessage, {kCUTName});
  progressRect_ = {0, 0, p.Width, 0};
  Progress(TProgressStage::psStarting, 0, false, progressRect_, kTransferringMessage);
  TRowProgress progress(*this, progressRect_, p.Height);
  try {
    SetPixelFormat(pf8bit);
    SetSize(p.Width, p.Height);
    std::vector<TPaletteEntry> entries;
    std::error_code error;
    // The error_code form reports a missing or unreachable file as false instead of throwing, and
    // the grey ramp is used.
    if (!FPaletteFile.empty() && std::filesystem::is_regular_file(FPaletteFile, error)) {
      try {
        const std::vector<uint8_t> file = ReadFileBlock(FPaletteFile);
        entries = ReadHaloPalette(file.data(), int64_t(file.size()));
      } catch (const std::exception&) {
        // A palette that cannot be read does not fail the picture; an empty list selects the grey
        // ramp.
        entries.clear();
      }
    }
    TLogPalette palette;
    if (!entries.empty()) {
      palette.palPalEntry = std::move(entries);
    } else {
      for (int i = 0; i < 256; ++i) palette.palPalEntry.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 0});
    }
    SetPalette(CreatePalette(palette));

    TCUTRLEDecoder decoder;
    const uint8_t* source = memory + kCUTHeader;
    const uint8_t* const end = memory + size;
    // Rows the coded data reaches; the rest stay 0.
    for (int32_t y = 0; y < p.Height && source < end; ++y) {
      uint8_t* target = ScanLine(y);
      // Nothing else here moves `source`, so the loop relies on Decode to advance it past the
      // row's code. The remaining size is capped because it is passed as 32 bits.
      decoder.Decode(source, target, int32_t(std::min<int64_t>(end - source, INT32_MAX)), p.Width);
      progress.Row(y);
    }
  } catch (...) {
    // Ends the progress begun above before the error goes on, so each start has its end.
    progress.End();
    throw;
  }
  progress.End();
}

// Autodesk animator cells and pictures.

TGraphicClass TAutodeskGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TAutodeskGraphic", &CreateAutodesk, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TAutodeskGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  // The size test comes first, so that the bytes up to 11 can be read. Bytes 10 and 11 must be 8
  // and 0 as well, which narrows the match beyond the two-byte signature.
  return size > 32 && TBlockView(memory, size).LE16(0) == 0x9119 && memory[10] == 8 && memory[11] == 0;
}

bool TAutodeskGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  TImageProperties& p = imageProperties_;
  p.ColorScheme = csIndexed;
  if (size >= 6) {
    TBlockView v(memory, size);
    p.Width = v.LE16(2);
    p.Height = v.LE16(4);
  }
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.BitsPerPixel = 8;
  p.Compression = ctNone;
  return true;
}

void TAutodeskGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  const TImageProperties& p = StartLoad(memory, size, imageIndex, kAutodeskName);
  // The header and its palette must be there; the image must have pixels.
  if (size < kAutodeskHeader || p.Width <= 0 || p.Height <= 0) FailReaderFmt(kInvalidImageMessage, {kAutodeskName});
  ProgressStart(p.Width, kTransferringMessage);
  TRowProgress progress(*this, progressRect_, p.Height);
  try {
    TLogPalette palette;
    for (int i = 0; i < 256; ++i) {
      const uint8_t* e = memory + 32 + 3 * i;
      // Components run from 0 to 63 and are scaled to bytes: 63 becomes 252. A value of 64 would
      // wrap to 0.
      palette.palPalEntry.push_back({uint8_t(e[0] * 4), uint8_t(e[1] * 4), uint8_t(e[2] * 4), 0});
    }
    SetPixelFormat(pf8bit);
    SetPalette(CreatePalette(palette));
    SetSize(p.Width, p.Height);
    // Rows the file holds; a short last row is copied as far as it goes.
    const int64_t width = p.Width;
    for (int32_t y = 0; y < p.Height; ++y) {
      // The rows are uncompressed and unpadded. With width 320, row 2 starts at 800 + 640 = 1440;
      // if the file has 1500 bytes, 60 are copied and the loop stops at row 3.
      const int64_t at = kAutodeskHeader + y * width;
      if (at >= size) break;
      std::memcpy(ScanLine(y), memory + at, size_t(std::min(width, size - at)));
      progress.Row(y);
    }
  } catch (...) {
    progress.End();
    throw;
  }
  progress.End();
}

// GED pictures.

TGraphicClass TGEDGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TGEDGraphic", &CreateGED, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TGEDGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  // Enough for the five signature bytes; GEDBitmapHeader makes its own checks for the fields
  // further on.
  if (size < 20) return false;
  const char* key = "A&L-";
  for (int i = 0; i < 4; ++i)
    if (std::tolower(memory[i]) != std::tolower(uint8_t(key[i]))) return false;
  return memory[4] == 0 && GEDBitmapHeader(memory, size) >= 0;
}

bool TGEDGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  const int64_t header = GEDBitmapHeader(memory, size);
  // The whole 40-byte header must be present, which covers the field reads below and those in
  // LoadFromMemory.
  if (header < 0 || header + kBitmapHeader > size) return false;
  TBlockView info(memory + header, size - header);
  TImageProperties& p = imageProperties_;
  p.Options = 0;
  p.Width = int32_t(info.LE32(4));
  p.Height = int32_t(info.LE32(8));
  const uint16_t bits = info.LE16(14);
  p.BitsPerPixel = uint8_t(bits);
  // Up to 8 bits a pixel is one palette index; deeper pixels are split into 8-bit samples, so 24
  // bits gives three in BGR order and 32 bits gives four.
  if (bits <= 8) {
    p.BitsPerSample = uint8_t(bits);
    p.SamplesPerPixel = 1;
    p.ColorScheme = csIndexed;
  } else {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = uint8_t(bits / 8);
    p.ColorScheme = p.SamplesPerPixel == 3 ? csBGR : csBGRA;
  }
  const uint32_t compression = info.LE32(16);
  p.Compression = compression == 1 || compression == 2 ? ctRLE : ctNone;
  return true;
}

void TGEDGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  TPictureClassGraphic::LoadFromMemory(memory, size, imageIndex);
  // An unrecognised file gives an empty picture.
  if (!ReadImageProperties(memory, size, imageIndex)) return;
  // Cannot be -1 here, since ReadImageProperties has succeeded on the same data.
  const int64_t header = GEDBitmapHeader(memory, size);
  const uint8_t* info = memory + header;
  TBlockView fields(info, size - header);
  const uint16_t bits = fields.LE16(14);
  // The pixels follow the header and a colour table of 2^bits entries;
  // deeper pictures have no table (bit fields, when compression says so,
  // follow the header).
  int64_t pixels = kBitmapHeader;
  // 8 bits adds 4 << 8 = 1024 bytes, so the pixels start 1064 after the header; 1 bit adds 8,
  // giving 48. The shift is done in 64 bits.
  if (bits <= 8) pixels += int64_t(4) << bits;
  else if (fields.LE32(16) == 3) pixels += 12;
  // Only the header and table are checked here; whether the pixels are complete is left to the
  // decoder.
  if (header + pixels > size) FailReaderFmt(kInvalidImageMessage, {kGEDName});
  // The bitmap file the device-independent bitmap makes, read by the BMP
  // reader.
  std::vector<uint8_t> file(size_t(14 + size - header));
  file[0] = 'B', file[1] = 'M';
  PutLE32(&file[2], uint32_t(file.size()));
  // The pixel offset counts from the start of the new file: 14 + 1064 = 1078 for an 8-bit picture.
  PutLE32(&file[10], uint32_t(14 + pixels));
  std::memcpy(&file[14], info, size_t(size - header));
  DecodeWithEngine(*this, file, ioBMP, kGEDName);
}

}  // namespace ktv::picture
