/*
 * Unpacks image data of several codings into buffers the caller owns. The run-length and Thunder
 * decoders work through a TSpan that counts down what is left on both sides, while PackBits, LZW
 * and fax pass clamped sizes to shared codecs. Short or damaged input mostly just ends a loop
 * early; exceptions come from zlib set-up and shut-down, unsupported fax extensions and one
 * PhotoCD plane number. Most decoders carry nothing between calls, but the zlib one needs
 * DecodeInit before Decode, and the PhotoCD one continues from its last bit position.
 */
#include "formats/picture/Decoders.h"

#include <algorithm>
#include <cstring>

#include "formats/containers/crypto/Checksums.h"
#include "formats/image/gif/GIF.h"
#include "formats/image/tiff/TiffCodecs.h"
#include "platform/picture/Picture.h"

namespace ktv::picture {

namespace {

// What is left to read and to write, never below zero.
struct TSpan {
  const uint8_t* source;
  int64_t packed;
  uint8_t* dest;
  int64_t unpacked;
  bool CanRead(int64_t n) const { return packed >= n; }
  // Does not test packed itself: callers must ask CanRead first.
  uint8_t Take() { return --packed, *source++; }
  // Copies up to n bytes, limited by both sides.
  void Copy(int64_t n) {
    // The smallest limit wins: asking for 10 with 6 bytes packed and room for 4 moves 4.
    n = std::min({n, packed, unpacked});
    if (n <= 0) return;
    std::memcpy(dest, source, size_t(n));
    source += n, packed -= n, dest += n, unpacked -= n;
  }
  void Fill(uint8_t value, int64_t n) {
    n = std::min(n, unpacked);
    if (n <= 0) return;
    std::memset(dest, value, size_t(n));
    dest += n, unpacked -= n;
  }
};

// A negative size becomes 0, so loops that test packed or unpacked do not run.
TSpan SpanOf(const uint8_t* source, uint8_t* dest, int32_t packedSize, int32_t unpackedSize) {
  return {source, std::max(0, packedSize), dest, std::max(0, unpackedSize)};
}

}  // namespace

void TDecoder::Encode(const uint8_t*, uint8_t*, uint32_t, uint32_t& bytesStored) { bytesStored = 0; }

// Writes through a local pointer, so the caller's dest stays put while source moves on.
void TTargaRLEDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  int64_t bpp = 0;
  switch (colorDepth_) {
    case 8: bpp = 1; break;
    case 15:
    case 16: bpp = 2; break;
    case 24: bpp = 3; break;
    case 32: bpp = 4; break;
    default: return;
  }
  // The span tracks input only; output is limited by the pixel count instead.
  TSpan s = SpanOf(source, dest, packedSize, 0);
  uint8_t* out = dest;
  int64_t pixels = std::max(0, unpackedSize);
  while (pixels > 0 && s.CanRead(1)) {
    const uint8_t b = s.Take();
    // The low seven bits hold the count less one: 0x83 is a run of 4 pixels, 0x03 is 4 literal
    // ones.
    const int64_t count = std::min<int64_t>((b & 127) + 1, pixels);
    if (b < 128) {
      // Whole pixels only: 10 bytes left at 3 bytes a pixel give at most 3, and a packet cut short
      // this way ends decoding.
      const int64_t n = std::min(count, s.packed / bpp);
      if (n > 0) std::memcpy(out, s.source, size_t(n * bpp));
      s.source += n * bpp, s.packed -= n * bpp, out += n * bpp, pixels -= n;
      if (n < count) break;
    } else {
      if (!s.CanRead(bpp)) break;
      for (int64_t i = 0; i < count; ++i, out += bpp) std::memcpy(out, s.source, size_t(bpp));
      s.source += bpp, s.packed -= bpp, pixels -= count;
    }
  }
  source = s.source;
}

void TTargaRLEDecoder::Encode(const uint8_t* source, uint8_t* dest, uint32_t count, uint32_t& bytesStored) {
  // Adding one makes 15 bits give 2 bytes, while 8, 16, 24 and 32 still give 1 to 4.
  const size_t bpp = (colorDepth_ + 1) / 8;
  bytesStored = 0;
  if (bpp == 0) return;
  const auto same = [&](uint32_t a, uint32_t b) {
    return std::memcmp(source + size_t(a) * bpp, source + size_t(b) * bpp, bpp) == 0;
  };
  uint32_t at = 0;
  while (at < count) {
    const uint32_t left = count - at;
    uint32_t raw = 1;
    if (left > 1) {
      // Counts the pixels before the next equal pair. A B B B stops at 1: a literal with header 0,
      // then a run with header 130. If raw stays 0 a pair starts here, so the run below takes at
      // least 2 pixels and the loop advances.
      raw = 0;
      while (at + raw + 1 < count && !same(at + raw, at + raw + 1)) ++raw;
      if (at + raw + 1 >= count) raw = left - 1;
    }
    raw = std::min<uint32_t>(raw, 128);
    if (raw > 0) {
      *dest++ = uint8_t(raw - 1);
      std::memcpy(dest, source + size_t(at) * bpp, raw * bpp);
      dest += raw * bpp;
      bytesStored += uint32_t(raw * bpp + 1);
      at += raw;
    }
    if (at >= count) break;
    uint32_t repeat = 1;
    while (at + repeat < count && repeat < 128 && same(at, at + repeat)) ++repeat;
    // A lone pixel, left after a literal packet capped at 128 or at the very end, waits for the
    // next round.
    if (repeat >= 2) {
      *dest++ = uint8_t(repeat - 1 + 128);
      std::memcpy(dest, source + size_t(at) * bpp, bpp);
      dest += bpp;
      bytesStored += uint32_t(bpp + 1);
      at += repeat;
    }
  }
}

// Sizes are raised to 0 before the cast, because -1 as size_t would claim an enormous buffer. The
// LZW decoders do the same.
void TPackbitsRLEDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  PackBitsDecode(source, size_t(std::max(0, packedSize)), dest, size_t(std::max(0, unpackedSize)));
}

void TPCXRLEDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  TSpan s = SpanOf(source, dest, packedSize, unpackedSize);
  while (s.unpacked > 0 && s.CanRead(1)) {
    const uint8_t b = s.Take();
    // From 192 up, the low six bits count repeats of the next byte: 0xC5 0x10 gives five bytes of
    // 0x10. Values of 192 or more must therefore be stored as runs, such as 0xC1 0xFF.
    if (b < 192) s.Fill(b, 1);
    else if (s.CanRead(1)) s.Fill(s.Take(), b & 63);
  }
}

void TSGIRLEDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  TSpan s = SpanOf(source, dest, packedSize, unpackedSize);
  if (sampleSize_ == 8) {
    while (s.unpacked > 0 && s.CanRead(1)) {
      const uint8_t b = s.Take();
      const int64_t count = b & 127;
      if (count == 0) break;
      // The high bit marks literals, the reverse of Targa: 0x83 copies three bytes, 0x03 0x40
      // writes 0x40 three times.
      if (b >= 128) s.Copy(count);
      else if (s.CanRead(1)) s.Fill(s.Take(), count);
    }
    return;
  }
  while (s.unpacked > 0 && s.CanRead(2)) {
    // Headers are 16-bit elements too; flag and count sit in the second byte.
    s.Take();
    const uint8_t b = s.Take();
    const int64_t count = b & 127;
    if (count == 0) break;
    if (b >= 128) {
      s.Copy(count * 2);
    } else if (s.CanRead(2)) {
      const uint8_t hi = s.Take(), lo = s.Take();
      for (int64_t i = 0; i < count && s.unpacked >= 2; ++i) s.Fill(hi, 1), s.Fill(lo, 1);
    }
  }
}

void TCUTRLEDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  TSpan s = SpanOf(source, dest, packedSize, unpackedSize);
  if (!s.CanRead(2)) {
    source += s.packed;
    return;
  }
  s.Take(), s.Take();
  // Room is not tested: a full row must still be read to its closing 0, where the next row begins.
  while (s.CanRead(1)) {
    const uint8_t b = s.Take();
    if (b == 0) break;
    const int64_t count = b & 127;
    if (b < 128) {
      const int64_t copied = std::min(count, s.unpacked);
      s.Copy(copied);
      // Literal bytes beyond the row are skipped, not read as headers.
      const int64_t skip = std::min(count - copied, s.packed);
      s.source += skip, s.packed -= skip;
    } else if (s.CanRead(1)) {
      // Take runs even when the row is full, so the value byte is not mistaken for a header.
      s.Fill(s.Take(), count);
    }
  }
  source = s.source;
}

void TPSPRLEDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  TSpan s = SpanOf(source, dest, packedSize, unpackedSize);
  while (s.CanRead(1) && s.unpacked > 0) {
    const uint8_t b = s.Take();
    // Above 127 the count is the byte less 128: 0x85 0x07 writes five bytes of 7. A byte of 128 is
    // an empty run that still uses its value byte.
    if (b <= 127) s.Copy(b);
    else if (s.CanRead(1)) s.Fill(s.Take(), b - 128);
  }
}

void TRLADecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  TSpan s = SpanOf(source, dest, packedSize, unpackedSize);
  while (s.CanRead(1) && s.unpacked > 0) {
    // Read as signed: 0xFD is -3 and copies three literals, while 0x02 repeats the next byte three
    // times.
    const int8_t b = int8_t(s.Take());
    if (b < 0) s.Copy(-int64_t(b));
    else if (s.CanRead(1)) s.Fill(s.Take(), int64_t(b) + 1);
  }
}

void TTIFFLZWDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  TIFFLZWDecodeInto(source, size_t(std::max(0, packedSize)), dest, size_t(std::max(0, unpackedSize)), TLZWDamage::Skip);
}

void TGIFLZWDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  GIFLZWDecodeInto(source, size_t(std::max(0, packedSize)), initialCodeSize_, dest, size_t(std::max(0, unpackedSize)),
                   TGIFLZWUndefined::Skip);
}

void TThunderDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  // Entry 2 is a placeholder, since that code puts no pixel; so is entry 4 of the next table.
  static constexpr int kTwoBitDeltas[4] = {0, 1, 0, -1};
  static constexpr int kThreeBitDeltas[8] = {0, 1, 2, 3, 0, -3, -2, -1};
  TSpan s = SpanOf(source, dest, packedSize, unpackedSize);
  const int64_t rowBytes = (int64_t(width_) + 1) / 2;
  if (rowBytes == 0 || s.unpacked == 0) return;
  std::memset(dest, 0, size_t(s.unpacked));
  for (int64_t rowStart = 0; rowStart < s.unpacked; rowStart += rowBytes) {
    uint8_t* row = dest + rowStart;
    // A row cut by the buffer gets fewer pixels: at width 5 a row takes 3 bytes, so 7 bytes hold
    // two rows and 2 pixels of a third.
    const int64_t rowPixels = std::min<int64_t>(width_, (s.unpacked - rowStart) * 2);
    int last = 0;
    int64_t done = 0;
    const auto put = [&](int value) {
      // Values wrap within four bits: 15 + 1 becomes 0, and 0 - 1 becomes 15.
      last = value & 15;
      if (done >= rowPixels) return;
      uint8_t& b = row[done >> 1];
      b = (done & 1) ? uint8_t((b & 0xF0) | last) : uint8_t((b & 0x0F) | last << 4);
      ++done;
    };
    while (s.CanRead(1) && done < rowPixels) {
      const uint8_t b = s.Take();
      switch (b >> 6) {
        case 0:
          for (int n = b & 63; n > 0 && done < rowPixels; --n) put(last);
          break;
        case 1:
          // Three 2-bit steps, highest first. With last at 7, 0x5B holds codes 1, 2 and 3: it puts
          // 8, skips one, then puts 7.
          for (int shift = 4; shift >= 0; shift -= 2) {
            const int d = (b >> shift) & 3;
            if (d != 2) put(last + kTwoBitDeltas[d]);
          }
          break;
        case 2:
          for (int shift = 3; shift >= 0; shift -= 3) {
            const int d = (b >> shift) & 7;
            if (d != 4) put(last + kThreeBitDeltas[d]);
          }
          break;
        default: put(b & 15); break;
      }
    }
  }
}

TLZ77Decoder::TLZ77Decoder(int32_t flushMode, bool autoReset) : flushMode_(flushMode), autoReset_(autoReset) {}

TLZ77Decoder::~TLZ77Decoder() {
  if (initialized_) inflateEnd(&stream_);
}

void TLZ77Decoder::DecodeInit() {
  // A repeated call releases the earlier stream first. The flag is set again only after success,
  // so the destructor never ends a stream that failed to start.
  if (initialized_) inflateEnd(&stream_);
  stream_ = {};
  initialized_ = false;
  const int result = inflateInit(&stream_);
  if (result < 0) throw EGraphicCompression("zlib error " + std::to_string(result));
  initialized_ = true;
  zlibResult_ = Z_OK;
}

void TLZ77Decoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  if (!initialized_) {
    zlibResult_ = Z_STREAM_ERROR;
    return;
  }
  stream_.next_in = const_cast<Bytef*>(source);
  stream_.avail_in = uInt(std::max(0, packedSize));
  if (autoReset_) zlibResult_ = inflateReset(&stream_);
  // Without autoReset_ a stream may span several calls. Once a result is not Z_OK, including
  // Z_STREAM_END, further calls do nothing until DecodeInit runs again.
  if (zlibResult_ == Z_OK) {
    stream_.next_out = dest;
    stream_.avail_out = uInt(std::max(0, unpackedSize));
    zlibResult_ = inflate(&stream_, flushMode_);
    dest = stream_.next_out;
  }
  source = stream_.next_in;
}

void TLZ77Decoder::DecodeEnd() {
  if (!initialized_) return;
  // Cleared before the possible throw, so the destructor does not end the stream a second time.
  initialized_ = false;
  const int result = inflateEnd(&stream_);
  if (result < 0) throw EGraphicCompression("zlib error " + std::to_string(result));
}

TCCITTDecoder::TCCITTDecoder(int32_t options, bool swapBits, bool wordAligned, uint32_t width)
    : options_(options), swapBits_(swapBits), wordAligned_(wordAligned), width_(width) {}

void TCCITTDecoder::DecodeRows(int mode, const uint8_t* source, uint8_t* dest, int32_t packedSize,
                               int32_t unpackedSize) const {
  if (unpackedSize <= 0) return;
  const size_t rowBytes = (size_t(width_) + 7) / 8;
  size_t at = 0;  // rows are written whole; what follows them is cleared
  // The width is passed on as a signed 32-bit value. If it does not fit, or is 0, no row is
  // decoded and the buffer is just cleared.
  if (rowBytes > 0 && width_ <= uint32_t(INT32_MAX) && packedSize > 0) {
    TIEFaxDecoder fax(TIEFaxMode(mode), source, size_t(packedSize), int32_t(width_), swapBits_ ? 2 : 1);
    const uint64_t packedBits = uint64_t(packedSize) * 8;
    // Every row takes at least one bit: a row that takes none ends the data.
    for (; at + rowBytes <= size_t(unpackedSize) && fax.BitPosition() < packedBits; at += rowBytes) {
      const uint64_t before = fax.BitPosition();
      fax.DecodeRow(dest + at);
      // Raised as the picture classes' error, so callers report it as the
      // file's.
      if (fax.MetExtension())
        throw EInvalidGraphic(mode == int(TIEFaxMode::G4)
                                     ? "special codes for reverting fax4 to uncompressed mode not implemented"
                                     : "special codes for reverting fax3 2D to uncompressed mode not implemented");
      // Leaves before at moves on, so the row just written is cleared with the rest.
      if (fax.BitPosition() == before) break;
    }
  }
  std::memset(dest + at, 0, size_t(unpackedSize) - at);
}

void TCCITTFax3Decoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  DecodeRows(int((options_ & 1) ? TIEFaxMode::G3_2D : TIEFaxMode::G3_1D), source, dest, packedSize, unpackedSize);
}

void TCCITTFax4Decoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  DecodeRows(int(TIEFaxMode::G4), source, dest, packedSize, unpackedSize);
}

void TCCITTMHDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  DecodeRows(int(wordAligned_ ? TIEFaxMode::MHWordAligned : TIEFaxMode::MH), source, dest, packedSize, unpackedSize);
}

TPCDDecoder::TPCDDecoder(const uint8_t* raw, size_t rawSize, const size_t (&planeBytes)[3])
    : data_(raw), rawSize_(raw ? rawSize : 0), planeBytes_{planeBytes[0], planeBytes[1], planeBytes[2]} {
  // Fills the window, which puts consumed_ 32 bits ahead of the bit being decoded; Exhausted
  // allows for that.
  Shift(32);
}

// Moves the 32-bit window on by bits; bits past the data enter as 0.
void TPCDDecoder::Shift(int bits) {
  for (int i = 0; i < bits; ++i, ++consumed_) {
    const uint32_t bit = consumed_ < rawSize_ * 8 ? (data_[consumed_ >> 3] >> (7 - (consumed_ & 7))) & 1u : 0u;
    window_ = window_ << 1 | bit;
  }
}

// Finds the next row mark, 23 ones and a 0 at the top of the window. Byte steps look for twelve
// ones further down, then single bits line the mark up.
void TPCDDecoder::Synchronize() {
  while (!Exhausted() && (window_ & 0x00FFF000u) != 0x00FFF000u) Shift(8);
  while (!Exhausted() && (window_ & 0xFFFFFF00u) != 0xFFFFFE00u) Shift(1);
}

void TPCDDecoder::Decode(const uint8_t*& source, uint8_t*&, int32_t packedSize, int32_t unpackedSize) {
  if (!source || packedSize <= 0) return;
  uint8_t* const* planes = reinterpret_cast<uint8_t* const*>(source);
  // Tables: one for rows up to 1536 samples, else one per plane.
  std::vector<TEntry> tables[3];
  const int tableCount = packedSize <= 1536 ? 1 : 3;
  for (int t = 0; t < tableCount; ++t) {
    const int entries = int(Peek(8)) + 1;
    Shift(8);
    for (int e = 0; e < entries; ++e) {
      TEntry entry;
      // Stored less one, so Peek never gets 0 from a table entry, for which its shift by 32 would
      // be undefined. Lengths over 16 would not fit Code and end the call.
      const uint32_t length = Peek(8) + 1;
      Shift(8);
      if (length > 16) return;
      entry.Length = uint8_t(length);
      entry.Code = uint16_t(Peek(16));
      Shift(16);
      entry.Correction = int8_t(Peek(8));
      Shift(8);
      tables[t].push_back(entry);
    }
  }
  Synchronize();
  size_t at = 0, end = 0;
  uint8_t* plane = nullptr;
  const std::vector<TEntry>* table = &tables[0];
  while (!Exhausted()) {
    if ((window_ & 0xFFFFFF00u) == 0xFFFFFE00u) {
      // A row header.
      Shift(16);
      // Two bits of plane number, 13 of row and one unused bit follow the 24-bit mark. Eight mark
      // bits are still in the window, so the row lies at bits 9 to 21; the next shift brings the
      // plane number to the top.
      const int32_t row = int32_t((window_ >> 9) & 0x1FFF);
      if (row == unpackedSize) return;
      Shift(8);
      const uint32_t kind = window_ >> 30;
      Shift(16);
      if (kind == 1) throw EAbort();
      const int index = kind == 0 ? 0 : int(kind) - 1;
      table = &tables[tableCount == 1 ? 0 : index];
      // Chroma halves the row number but keeps the stride: with 3072 samples, row 10 starts at
      // byte 61440 in luma and 30720 in chroma.
      const uint64_t start = uint64_t(kind == 0 ? row : row / 2) * uint64_t(packedSize) * 2;
      plane = planes[index];
      // Rows outside the plane are skipped.
      at = start;
      end = plane && start < planeBytes_[index] ? planeBytes_[index] : 0;
      if (!end) plane = nullptr;
      continue;
    }
    const TEntry* match = nullptr;
    // Codes are left-aligned in 16 bits, so their leading Length bits are compared; the first
    // match wins.
    for (const TEntry& e : *table)
      if (Peek(e.Length) == uint32_t(e.Code >> (16 - e.Length))) {
        match = &e;
        break;
      }
    // An unknown code gives no length to skip, so decoding resumes at the next row mark.
    if (!match) {
      Synchronize();
      continue;
    }
    // Past the plane's end the code is still consumed below, which keeps the bit position right.
    if (plane && at + 2 <= end) {
      const int value = std::clamp(int(plane[at]) + match->Correction, 0, 255);
      plane[at] = uint8_t(value);
      at += 2;
    }
    Shift(match->Length);
  }
}

uint32_t CRC32(uint32_t crc, const uint8_t* buffer, size_t length) {
  // The complements cancel between calls, so a result can be passed back as crc for the next
  // block; the first block starts from 0.
  return ~dxCRC32Update(buffer, length, ~crc);
}

}  // namespace ktv::picture
