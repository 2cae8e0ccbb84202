/*
 * Walks the blocks of a GIF stream to decode one chosen frame, count the frames and find the loop
 * count. ReadGIFStream wraps the stream in a buffer and runs ReadFrames, which takes the wanted
 * index from params, puts the frame's properties back there and sends decoded rows straight into
 * the bitmap and the optional mask. Failure is signalled through progress.Abort() rather than a
 * return value. ReadGIFLoopCount is a separate, lighter walk that decodes no pixels and restores
 * the stream position.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "formats/image/gif/GIF.h"
#include "formats/common/ByteReader.h"
#include "formats/common/Limits.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/metadata/TextCodecs.h"
#include "formats/image/streams/BufferedStream.h"

namespace {

// An LZW code of 12 bits yields at most 4096 bytes, so one data byte cannot
// stand for more than this many pixels; frames that claim more are refused.
constexpr int64_t kMaxPixelsPerDataByte = 2731;

// Answers -1 at the end of the stream, which no real byte can equal, so callers can tell the end
// from a zero.
int ReadByte(TStream& s) {
  uint8_t b;
  return s.Read(&b, 1) == 1 ? b : -1;
}

// A little-endian number of a block read whole into a buffer.
uint16_t U16At(std::span<const uint8_t> block, size_t at) {
  ByteReader r(block);
  r.Seek(at);
  return r.U16LE();
}

// Reads a colour table of count entries (missing bytes stay zero) and turns
// it from red-green-blue into TRGB.
std::vector<TRGB> ReadColorTable(TStream& s, int count) {
  std::vector<uint8_t> raw(size_t(count) * 3, 0);
  s.Read(raw.data(), int64_t(raw.size()));
  std::vector<TRGB> table(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) table[size_t(i)] = CreateRGB(raw[size_t(3 * i)], raw[size_t(3 * i + 1)], raw[size_t(3 * i + 2)]);
  return table;
}

// Skips sub-blocks up to the terminator or the end; answers the data bytes.
int64_t SkipSubBlocks(TStream& s, int64_t size) {
  int64_t data = 0;
  while (s.Position() < size) {
    // Zero is the terminator and -1 the end of the stream; both end the run.
    int len = ReadByte(s);
    if (len <= 0) break;
    s.Seek(len, TSeekOrigin::soCurrent);
    // Adds the declared length, so a block cut off by the end of the stream still counts in full.
    data += len;
  }
  return data;
}

// Values from the graphic control block ahead of the wanted frame. The defaults stand when there
// is none: no transparency, no delay, action 0.
struct GraphicControl {
  uint8_t flags = 0;
  uint16_t delay = 0;
  uint8_t transparent = 0;
};

}  // namespace

namespace {

// Goes through the whole stream even after the wanted frame is decoded, because the remaining
// frames still have to be counted. An index that matches no frame therefore yields a count and no
// picture. The caller must have set frameCount to 0, since it doubles as the index of the next
// frame.
void ReadFrames(TStream& stream, TIEBitmap& bitmap, int32_t& frameCount, TIOParams& params, TProgressRec& progress,
                bool headerOnly, std::unique_ptr<TIEMask>& alphaMask, bool ignoreTransparency) {
  int32_t last = -1;
  if (!DoProgress(progress, 0, last)) return;
  const int64_t size = stream.Size();
  uint8_t header[13] = {};
  const int64_t got = stream.Read(header, 13);
  if (got < 3 || std::memcmp(header, "GIF", 3) != 0) {
    progress.Abort();
    return;
  }
  std::string version(reinterpret_cast<const char*>(header), 6);
  // A header cut short leaves zero bytes in the buffer, and the text ends at the first of them.
  version = version.substr(0, version.find('\0'));
  params.SetGIF_Version(version);
  params.SetGIF_WinWidth(U16At(header, 6));
  params.SetGIF_WinHeight(U16At(header, 8));
  params.SetGIF_Ratio(header[12]);
  params.SetDpiX(IEGlobalSettings().DefaultDpiX);
  params.SetDpiY(IEGlobalSettings().DefaultDpiY);
  params.SetSamplesPerPixel(1);
  // The low three bits hold the table size less one, in bits: 7 gives 8 bits and 256 entries, 0
  // gives 1 bit and 2 entries.
  const int globalBits = (header[10] & 7) + 1;
  std::vector<TRGB> globalTable;
  if (header[10] & 0x80) {
    globalTable = ReadColorTable(stream, 1 << globalBits);
    if (header[11] < globalTable.size()) params.SetGIF_Background(globalTable[header[11]]);
  }
  if (got < 13 || stream.Position() >= size) progress.Abort();

  GraphicControl gce;
  const int32_t wanted = params.GIF_ImageIndex();
  while (!progress.IsAborting()) {
    int introducer = ReadByte(stream);
    // A missing trailer is treated as one: the end of the stream, or any byte that is the last in
    // it, ends the walk normally.
    if (introducer < 0 || stream.Position() >= size) introducer = 0x3B;
    if (introducer == 0x3B) break;
    if (introducer == 0x21) {
      const int label = ReadByte(stream);
      // The control block comes before its frame, so frameCount is still that frame's index here.
      // Control blocks of other frames are skipped below.
      if (label == 0xF9 && frameCount == wanted) {
        uint8_t b[6] = {};
        // Six bytes take in the whole block: its length, the flags, two bytes of delay, the
        // transparent index and the terminator.
        stream.Read(b, 6);
        gce.flags = b[1];
        gce.delay = U16At(b, 2);
        gce.transparent = b[4];
      } else if (label == 0xFE) {
        char block[256];
        while (stream.Position() < size) {
          int len = ReadByte(stream);
          if (len <= 0) break;
          // A sub-block holds at most 255 bytes, so it fits the buffer; each one becomes a comment
          // entry of its own.
          int64_t n = stream.Read(block, len);
          if (n > 0 && block[0] != 0)
            params.GIF_Comments().push_back(Windows1252ToUtf8(std::string(block, size_t(n))));
        }
      } else {
        SkipSubBlocks(stream, size);
      }
      continue;
    }
    // Unknown bytes are passed over one at a time until an introducer turns up.
    if (introducer != 0x2C) continue;

    uint8_t d[9] = {};
    stream.Read(d, 9);
    const int32_t width = U16At(d, 4), height = U16At(d, 6);
    const bool hasLocal = (d[8] & 0x80) != 0;
    const int localBits = (d[8] & 7) + 1;
    std::vector<TRGB> localTable;
    if (hasLocal) localTable = ReadColorTable(stream, 1 << localBits);
    if (frameCount != wanted) {
      // Steps over the LZW code size, which stands before the sub-blocks and is not a block
      // length.
      ReadByte(stream);
      SkipSubBlocks(stream, size);
      ++frameCount;
      continue;
    }

    // The frame to read.
    if (!DoProgress(progress, 30, last)) break;
    params.SetGIF_XPos(U16At(d, 0));
    params.SetGIF_YPos(U16At(d, 2));
    params.SetWidth(width);
    params.SetHeight(height);
    params.SetOriginalWidth(width);
    params.SetOriginalHeight(height);
    params.SetGIF_DelayTime(gce.delay);
    params.SetGIF_FlagTranspColor((gce.flags & 1) != 0);
    const std::vector<TRGB>& table = hasLocal ? localTable : globalTable;
    const int bits = hasLocal ? localBits : globalBits;
    // The index may lie beyond the table, or there may be no table at all; a default colour is
    // stored then.
    params.SetGIF_TranspColor(gce.transparent < table.size() ? table[gce.transparent] : TRGB{});
    params.SetGIF_Interlaced((d[8] & 0x40) != 0);
    // Bits 2 to 4 hold the action: flags of 9 give transparency from bit 0 and action 2.
    params.SetGIF_Action(TIEGIFAction((gce.flags >> 2) & 7));

    std::vector<TRGB> colorMap = table;
    // Pads the map to its full size when the file has no table, so that entries 0 and 1 read below
    // exist even for one bit.
    colorMap.resize(size_t(1) << bits);
    if (headerOnly) {
      ReadByte(stream);
      SkipSubBlocks(stream, size);
      params.FreeColorMap();
      params.InitColorMap(int32_t(colorMap.size()), colorMap.data());
      params.SetBitsPerSample(bits);
      ++frameCount;
      continue;
    }

    const int64_t pixels = int64_t(width) * height;
    if (pixels == 0) break;
    // Refuse a frame its data cannot fill before allocating for it.
    const int64_t dataStart = stream.Position();
    // Measures the data by skipping over it, then goes back to dataStart for the decoder, which
    // reads the code size itself.
    ReadByte(stream);
    const int64_t dataBytes = SkipSubBlocks(stream, size);
    const int64_t dataEnd = stream.Position();
    stream.SetPosition(dataStart);
    // Ten data bytes, for example, allow at most 10 * 2731 + 4096 = 31406 pixels.
    if (pixels > limits::kMaxGifFramePixels || pixels > dataBytes * kMaxPixelsPerDataByte + 4096) {
      progress.Abort();
      break;
    }
    // Only the order black, then white qualifies, because the one-bit rows store the index itself
    // as the pixel.
    const bool blackWhite = bits == 1 && colorMap[0] == CreateRGB(0, 0, 0) && colorMap[1] == CreateRGB(255, 255, 255);
    const TIEPixelFormat format = blackWhite ? ie1g : params.NativePixelFormat() ? ie8p : ie24RGB;
    if (format != ie1g && (width > 65000 || height > 65000) && size - dataEnd < 2000) {
      progress.Abort();
      break;
    }
    if (!bitmap.Allocate(width, height, format)) {
      progress.Abort();
      break;
    }
    const bool makeMask = !ignoreTransparency && params.GIF_FlagTranspColor();
    if (makeMask) {
      if (!alphaMask) alphaMask = std::make_unique<TIEMask>();
      alphaMask->AllocateBits(width, height, 8);
      // Starts with every pixel opaque; putRow then sets the transparent ones to 0.
      alphaMask->Fill(255);
    }
    // Indexes beyond the table take entry 0.
    std::array<TRGB, 256> lookup;
    lookup.fill(colorMap[0]);
    // With 256 entries, any index byte can be looked up without a range check.
    std::copy_n(colorMap.begin(), std::min<size_t>(colorMap.size(), 256), lookup.begin());
    // Each decoded row goes into the bitmap's row while it is in the cache.
    const GIFRowHandler putRow = [&](int32_t y, const uint8_t* src) {
      uint8_t* row = bitmap.GetScanLine(y);
      if (format == ie1g) {
        // The bits are only ORed in below, so the row has to start at zero. Pixel 10 goes to byte
        // 1 with mask 0x20, the leftmost pixel being the highest bit.
        std::memset(row, 0, size_t(width + 7) / 8);
        for (int32_t x = 0; x < width; ++x)
          if (src[x] & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else if (format == ie8p) {
        // Indexes are stored as they are; the palette that gives them colours is set after
        // decoding.
        std::memcpy(row, src, size_t(width));
      } else {
        TRGB* out = reinterpret_cast<TRGB*>(row);
        for (int32_t x = 0; x < width; ++x) out[x] = lookup[src[x]];
      }
      if (makeMask) {
        uint8_t* mask = alphaMask->GetScanLine(y);
        for (int32_t x = 0; x < width; ++x)
          if (src[x] == gce.transparent) mask[x] = 0;
      }
    };
    // Rows arrive in stored order, which for an interlaced frame is not top to bottom, so putRow
    // relies on y alone. Rows delivered before a failure stay in the bitmap, and the abort flag
    // tells the caller not to use them.
    if (!GIFLZWDecompressRows(stream, height, width, params.GIF_Interlaced(), putRow) ||
        stream.Position() == dataStart) {
      progress.Abort();
      break;
    }
    if (!DoProgress(progress, 70, last)) break;
    params.FreeColorMap();
    params.InitColorMap(int32_t(colorMap.size()), colorMap.data());
    params.SetBitsPerSample(bits);
    if (format == ie8p) {
      for (size_t i = 0; i < colorMap.size(); ++i) bitmap.SetPalette(int(i), colorMap[i]);
      bitmap.SetPaletteUsed(1 << bits);
    }
    if (makeMask && alphaMask->SyncFull()) alphaMask.reset();
    // From here on frameCount differs from wanted, so later frames are only skipped and counted.
    ++frameCount;
  }
  // Also reached after an abort inside the loop, when the count covers just the frames passed so
  // far.
  params.SetImageCount(frameCount);
  if (progress.OnProgress && !progress.IsAborting()) progress.OnProgress(progress.Sender, 100);
}

}  // namespace

void ReadGIFStream(TStream& stream, TIEBitmap& bitmap, int32_t& frameCount, TIOParams& params, TProgressRec& progress,
                   bool headerOnly, std::unique_ptr<TIEMask>& alphaMask, bool ignoreTransparency) {
  frameCount = 0;
  // Blocks and sub-blocks are read a few bytes at a time.
  TIEBufferedReadStream buffered(stream, 65536);
  ReadFrames(buffered, bitmap, frameCount, params, progress, headerOnly, alphaMask, ignoreTransparency);
}

namespace {

// Looks for the first looping extension, jumping over colour tables and image data, and answers -1
// if the walk meets the trailer, an unknown byte or the end before finding it. It expects the
// stream to stand at the GIF header.
int32_t LoopCountOf(TStream& in) {
  const int64_t size = in.Size();
  uint8_t header[13] = {};
  if (in.Read(header, 13) != 13 || std::memcmp(header, "GIF", 3) != 0) return -1;
  // Three bytes for each entry: size bits of 7 give 3 << 8 = 768 bytes for 256 colours.
  if (header[10] & 0x80) in.Seek(int64_t(3) << ((header[10] & 7) + 1), TSeekOrigin::soCurrent);
  while (in.Position() < size) {
    const int introducer = ReadByte(in);
    if (introducer == 0x2C) {
      uint8_t d[9] = {};
      if (in.Read(d, 9) != 9) return -1;
      if (d[8] & 0x80) in.Seek(int64_t(3) << ((d[8] & 7) + 1), TSeekOrigin::soCurrent);
      ReadByte(in);  // code size
      SkipSubBlocks(in, size);
    } else if (introducer == 0x21) {
      const int label = ReadByte(in);
      uint8_t app[12] = {};
      // The first sub-block must be exactly 11 bytes, the length of either identifier.
      if (label == 0xFF && in.Read(app, 12) == 12 && app[0] == 11 &&
          (std::memcmp(app + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(app + 1, "ANIMEXTS1.0", 11) == 0)) {
        uint8_t sub[4] = {};
        // The sub-block holds its length, the id 1 and the count, low byte first: 3, 1, 5, 0 means
        // 5.
        if (in.Read(sub, 4) == 4 && sub[0] >= 3 && sub[1] == 1) return U16At(sub, 2);
        return -1;
      }
      // An application block with another 11-byte identifier has had that sub-block read already,
      // so the skip carries on from the next one.
      if (label >= 0) SkipSubBlocks(in, size);
    } else {
      return -1;
    }
  }
  return -1;
}

}  // namespace

int32_t ReadGIFLoopCount(TStream& stream) {
  const int64_t start = stream.Position();
  int32_t loops = -1;
  {
    TIEBufferedReadStream buffered(stream, 65536);
    loops = LoopCountOf(buffered);
  }
  // Done after the buffered reader has gone out of scope, so nothing it does can move the stream
  // afterwards.
  stream.SetPosition(start);
  return loops;
}
