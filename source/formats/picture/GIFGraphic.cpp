/*
 * Loads the first image of a GIF file into an 8-bit palette bitmap. ReadImageProperties makes a
 * light pass for size, depth and flags; LoadFromMemory runs it first, then walks the same bytes
 * again with a fresh cursor to take the colour tables, gather the LZW data and place the decoded
 * rows. Both passes go through SkipExtensions, which leaves the comment text, the transparent flag
 * and the transparent index in members, so that state has to be reset between them.
 */
#include "formats/picture/GIFGraphic.h"

#include <algorithm>
#include <cstring>

#include "formats/picture/Decoders.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kGIFName[] = "GIF";

std::unique_ptr<TGraphic> CreateGIF() { return std::make_unique<TGIFGraphic>(); }

// Clearing bit 0x20 folds lower case into upper, so 'g' (0x67) compares as 'G' (0x47). The caller
// makes sure that three bytes are there.
bool IsGIF(const uint8_t* p) { return (p[0] & ~0x20) == 'G' && (p[1] & ~0x20) == 'I' && (p[2] & ~0x20) == 'F'; }

// Passes data sub-blocks up to the zero size byte (or the block's end).
void SkipSubBlocks(TBlockCursor& cursor) {
  while (cursor.Has(1)) {
    const uint8_t n = cursor.U8();
    if (n == 0) return;
    cursor.SkipClamped(n);
  }
}

TPalette ReadColorTable(TBlockCursor& cursor, uint32_t entries) {
  const uint8_t* p = cursor.Take(int64_t(entries) * 3);
  TLogPalette palette;
  palette.palPalEntry.resize(entries);
  for (uint32_t i = 0; i < entries; ++i) palette.palPalEntry[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2], 0};
  return CreatePalette(palette);
}

struct TImageDescriptor {
  uint16_t Width, Height;
  uint8_t Flags;
};

TImageDescriptor ReadImageDescriptor(TBlockCursor& cursor) {
  // The left and top position, two bytes each, are passed over: the image is placed at the
  // bitmap's origin.
  cursor.Skip(4);
  const uint16_t width = cursor.LE16(), height = cursor.LE16();
  return {width, height, cursor.U8()};
}

}  // namespace

TGraphicClass TGIFGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TGIFGraphic", &CreateGIF, TPictureClassGraphic::ClassInfo()};
  return &info;
}

// The size test has to come first, since IsGIF reads three bytes unchecked.
bool TGIFGraphic::CanLoad(const uint8_t* memory, int64_t size) const { return size >= 23 && IsGIF(memory); }

uint8_t TGIFGraphic::SkipExtensions(TBlockCursor& cursor) {
  // Each pass collects the comment anew; without this the second pass would append the same text
  // again.
  imageProperties_.Comment.clear();
  while (true) {
    const uint8_t b = cursor.U8();
    if (b == ',' || b == ';') return b;
    // Stray bytes between blocks are passed one at a time.
    if (b != '!') continue;
    const uint8_t label = cursor.U8();
    switch (label) {
      case 0x01:
        // The fixed part of a plain text block states its own length; the text follows as ordinary
        // sub-blocks.
        cursor.SkipClamped(cursor.U8());
        SkipSubBlocks(cursor);
        break;
      case 0xF9: {
        const uint8_t n = cursor.U8();
        // The four bytes are the flags, a two-byte delay and the transparent index, which counts
        // when flag bit 0 is set. They are only peeked at, so the skips below still cover the
        // whole block and its terminator.
        if (n != 0 && cursor.Has(4) && (cursor.Here()[0] & 1)) {
          Transparent = true;
          transparentIndex_ = cursor.Here()[3];
        }
        cursor.SkipClamped(n);
        cursor.SkipClamped(1);
        break;
      }
      case 0xFE:
        while (cursor.Has(1)) {
          const uint8_t n = cursor.U8();
          if (n == 0) break;
          const int64_t take = std::min<int64_t>(n, cursor.Remaining());
          const uint8_t* text = cursor.Take(take);
          // The text of a sub-block is cut at its first zero byte; the pieces of successive
          // sub-blocks are joined.
          imageProperties_.Comment.append(text, std::find(text, text + take, uint8_t(0)));
        }
        break;
      case 0xFF: SkipSubBlocks(cursor); break;
      default: break;
    }
  }
}

bool TGIFGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  // 13 bytes are the signature with version (6) and the screen descriptor (7).
  if (size < 13 || !IsGIF(memory)) return false;
  TBlockCursor cursor(memory, size, kGIFName);
  const uint8_t* header = cursor.Take(6);
  if (header[3] < '0' || header[3] > '9' || header[4] < '0' || header[4] > '9')
    FailReaderFmt(kInvalidImageMessage, {kGIFName});
  TImageProperties& p = imageProperties_;
  // The two digits as a number: "89a" gives 89.
  p.Version = uint32_t((header[3] - '0') * 10 + header[4] - '0');
  p.ColorScheme = csIndexed;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 8;
  p.Compression = ctLZW;
  const uint16_t screenWidth = cursor.LE16(), screenHeight = cursor.LE16();
  const uint8_t flags = cursor.U8();
  cursor.Skip(2);
  if (flags & 0x80) {
    // The low three flag bits n stand for n + 1 bits and 2 << n entries: n = 7 gives 8 bits, 256
    // entries and 768 bytes to skip.
    p.BitsPerSample = uint8_t((flags & 7) + 1);
    cursor.Skip(3 * (int64_t(2) << (flags & 7)));
  }
  if (SkipExtensions(cursor) == ',') {
    const TImageDescriptor image = ReadImageDescriptor(cursor);
    // A zero size in the image descriptor falls back to the logical screen's.
    p.Width = image.Width ? image.Width : screenWidth;
    p.Height = image.Height ? image.Height : screenHeight;
    p.LocalColorTable = (image.Flags & 0x80) != 0;
    if (p.LocalColorTable) p.BitsPerSample = uint8_t((image.Flags & 7) + 1);
    p.Interlaced = (image.Flags & 0x40) != 0;
  }
  p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
  return true;
}

void TGIFGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  TPictureClassGraphic::LoadFromMemory(memory, size, imageIndex);
  Transparent = false;
  TransparentColor = clNone;
  if (!ReadImageProperties(memory, size, imageIndex)) FailReaderFmt(kInvalidImageMessage, {kGIFName});
  const TImageProperties& p = imageProperties_;
  // The properties pass may have set the flag through SkipExtensions; the pass below decides it
  // again.
  Transparent = false;
  progressRect_ = {0, 0, p.Width, 1};
  Progress(TProgressStage::psStarting, 0, false, progressRect_, kPreparingMessage);
  try {
    TBlockCursor cursor(memory, size, kGIFName);
    cursor.Skip(6);
    SetPixelFormat(pf8bit);
    cursor.Skip(4);
    const uint8_t flags = cursor.U8();
    cursor.Skip(2);
    TPalette global;
    if (flags & 0x80) SetPalette(global = ReadColorTable(cursor, 2u << (flags & 7)));
    const uint8_t stop = SkipExtensions(cursor);
    // The transparent index names an entry of the table in force: the
    // image's own table where it has one.
    const auto setTransparentColor = [this](const TPalette& table) {
      // An index outside the table leaves TransparentColor as it was.
      if (!Transparent || !table || transparentIndex_ >= table->palPalEntry.size()) return;
      const TPaletteEntry& e = table->palPalEntry[transparentIndex_];
      TransparentColor = TColor(e.peRed) | TColor(e.peGreen) << 8 | TColor(e.peBlue) << 16;
    };
    setTransparentColor(global);
    ProgressEnd();
    // Without an image, or with an empty one, loading ends with no SetSize; the progress section
    // is already closed at this point.
    if (stop != ',' || p.Width == 0 || p.Height == 0) return;

    Progress(TProgressStage::psStarting, 0, false, progressRect_, kLayerMessage);
    const TImageDescriptor image = ReadImageDescriptor(cursor);
    SetSize(p.Width, p.Height);
    if (image.Flags & 0x80) {
      const TPalette local = ReadColorTable(cursor, 2u << (image.Flags & 7));
      SetPalette(local);
      // Drops the colour found in the global table, which would otherwise stay when the index lies
      // outside the local one.
      TransparentColor = clNone;
      setTransparentColor(local);
    }
    const uint8_t codeSize = cursor.U8();
    // Codes run on across sub-block borders, so the sub-blocks are joined before decoding.
    std::vector<uint8_t> packed;
    while (cursor.Has(1)) {
      const uint8_t n = cursor.U8();
      if (n == 0) break;
      const int64_t take = std::min<int64_t>(n, cursor.Remaining());
      const uint8_t* data = cursor.Take(take);
      packed.insert(packed.end(), data, data + take);
    }
    const int64_t width = p.Width, height = p.Height;
    // No more pixels than the codes could make (a code stands for at most
    // 4096 of them); rows beyond stay 0.
    const int64_t made = std::min<int64_t>(width * height, int64_t(packed.size()) * 8 / 3 * 4096 + width);
    // For example, 3 packed bytes count as 8 codes of 3 bits, which allows 32768 pixels plus one
    // row. The vector starts zero-filled, so pixels the decoder doesn't reach have index 0.
    std::vector<uint8_t> pixels(size_t(made + width));
    {
      TGIFLZWDecoder decoder(codeSize);
      const uint8_t* source = packed.data();
      uint8_t* dest = pixels.data();
      decoder.Decode(source, dest, int32_t(std::min<size_t>(packed.size(), INT32_MAX)),
                     int32_t(std::min<int64_t>(made, INT32_MAX)));
    }
    ProgressEnd();
    Progress(TProgressStage::psStarting, 0, false, progressRect_, kTransferringMessage);
    const auto copyRow = [&](int64_t stored, int64_t y) {
      if ((stored + 1) * width <= int64_t(pixels.size()))
        std::memcpy(ScanLine(int32_t(y)), pixels.data() + stored * width, size_t(width));
    };
    if (image.Flags & 0x40) {
      // Stored rows come in four passes. With a height of 10 they belong to rows 0, 8, then 4,
      // then 2, 6, then 1, 3, 5, 7, 9.
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      int64_t stored = 0;
      for (int pass = 0; pass < 4; ++pass)
        for (int64_t y = kStart[pass]; y < height; y += kStep[pass]) {
          copyRow(stored++, y);
          // Progress waits for the last pass, which takes every second row from the top down.
          if (pass == 3) {
            RowProgress(int32_t(y), uint8_t((y + 1) * 100 / height));
          }
        }
    } else {
      for (int64_t y = 0; y < height; ++y) {
        copyRow(y, y);
        RowProgress(int32_t(y), uint8_t((y + 1) * 100 / height));
      }
    }
  } catch (...) {
    // Closes the progress section before the error goes on to the caller.
    ProgressEnd();
    throw;
  }
  ProgressEnd();
}

}  // namespace ktv::picture
