// TIFF LZW, PackBits, deflate and LZMA.
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "formats/image/gif/GIF.h"
#include "formats/image/tiff/TiffCodecs.h"

namespace {

constexpr int kClear = 256, kEnd = 257, kFirst = 258, kMaxCode = 4096;
constexpr int kHashSize = 5003;

// Old-style LZW (least significant bit first), through the GIF decoder.
bool DecodeOldStyle(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
  if (expected == 0 || expected > INT32_MAX) return false;
  out.assign(expected, 0);
  TMemoryStream s(std::vector<uint8_t>(data, data + size));
  return GIFLZWDecompress(s, 1, int32_t(expected), false, out.data(), true);
}

// Copies n bytes forward in 16-byte pieces: from may lie before to by as
// little as n, and up to 15 bytes past the end of each are touched.
inline void CopyPieces(uint8_t* to, const uint8_t* from, size_t n) {
  uint8_t piece[16];
  for (;;) {
    std::memcpy(piece, from, 16);
    std::memcpy(to, piece, 16);
    if (n <= 16) return;
    n -= 16, to += 16, from += 16;
  }
}

// The strings of codes 0 to 255, each readable 16 bytes on.
struct TLiterals {
  uint8_t bytes[256 + 16];
  constexpr TLiterals() : bytes() {
    for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
  }
};
constexpr TLiterals kLiterals;

}  // namespace

size_t TIFFLZWDecodeInto(const uint8_t* data, size_t size, uint8_t* dest, size_t capacity, TLZWDamage onDamage,
                         bool* damaged) {
  const bool skip = onDamage == TLZWDamage::Skip;
  // Every string of the table is a run already in the output (codes below
  // 256 one in the literal table): where it starts and its length.
  const uint8_t* starts[kMaxCode];
  uint16_t lengths[kMaxCode];
  for (int i = 0; i < 256; ++i) starts[i] = kLiterals.bytes + i, lengths[i] = 1;
  bool bad = false;
  uint8_t* out = dest;
  uint8_t* const end = dest + capacity;
  const uint8_t* prevStart = dest;
  size_t prevLength = 0;
  // Codes are read from a 64-bit window, high bit first; bits of it hold
  // codes, and the input is read 8 bytes at a time while that many remain.
  uint64_t window = 0;
  unsigned bits = 0;
  size_t in = 0;
  const size_t wholeWords = size >= 8 ? size - 8 : 0;
  unsigned width = 9;
  // next is the code the next string gets; limit where the width grows or
  // the table is full. Codes below fast (0 before the first byte after a
  // clear and once the table is full) are known strings.
  uint32_t next = kFirst, limit = 511, fast = 0;
  bool started = false, cleared = false, ended = false;
  const auto addString = [&](size_t length) {
    starts[next] = prevStart, lengths[next] = uint16_t(length);
    fast = ++next;
    if (next < limit) return;
    if (width < 12) {
      ++width;
      limit = width < 12 ? (1u << width) - 1 : uint32_t(kMaxCode);
    } else {
      fast = 0;
    }
  };
  // Decodes until out reaches stop or the codes end (ended). Far from the
  // end of dest (kTail false) strings are copied in whole 16-byte pieces.
  const auto run = [&]<bool kTail>(uint8_t* const stop) {
    while (out < stop) {
      if (bits < 12) {
        if (in < wholeWords) [[likely]] {
          uint64_t word;
          std::memcpy(&word, data + in, 8);
          window |= __builtin_bswap64(word) >> bits;
          in += (63 - bits) >> 3;
          bits |= 56;
        } else {
          while (bits <= 56 && in < size) window |= uint64_t(data[in++]) << (56 - bits), bits += 8;
          if (bits < width) return ended = true, void();
        }
      }
      const uint32_t code = uint32_t(window >> (64 - width));
      window <<= width;
      bits -= width;
      if (code < fast && code - kClear > 1) [[likely]] {
        // A known string; the new one is the previous string and this
        // one's first byte, which follows it in the output.
        const uint8_t* from = starts[code];
        const size_t n = lengths[code];
        addString(prevLength + 1);
        if constexpr (kTail) {
          if (n > size_t(end - out)) {
            std::memmove(out, from, size_t(end - out));
            out = end;
            return ended = true, void();
          }
          std::memmove(out, from, n);
        } else {
          CopyPieces(out, from, n);
        }
        prevStart = out, prevLength = n;
        out += n;
        continue;
      }
      if (code == kEnd) return ended = true, void();
      if (code == kClear) {
        if (!started && cleared && !skip) return bad = ended = true, void();
        width = 9, next = kFirst, limit = 511, fast = 0, started = false, cleared = true;
        continue;
      }
      if (!started) {
        // The first code of the stream or after a clear: a byte.
        if (code > 255) {
          if (skip) continue;
          bad = cleared;
          return ended = true, void();
        }
        prevStart = out, prevLength = 1;
        *out++ = uint8_t(code);
        started = true, fast = next;
        continue;
      }
      const size_t room = size_t(end - out);
      if (code < next) {
        // A known string once the table is full: no new string is made.
        const size_t n = lengths[code];
        std::memmove(out, starts[code], std::min(n, room));
        out += std::min(n, room);
        if (!skip) return bad = ended = true, void();
        if (n > room) return ended = true, void();
        prevStart = out - n, prevLength = n;
        continue;
      }
      if (code != next) {
        // Beyond the table.
        if (skip) continue;
        return ended = true, void();
      }
      // The code being defined: the previous string and its own first byte.
      const size_t n = prevLength + 1;
      addString(n);
      if (kTail && n > room) {
        std::memmove(out, prevStart, room);
        out = end;
        return ended = true, void();
      }
      if constexpr (kTail) std::memmove(out, prevStart, prevLength);
      else CopyPieces(out, prevStart, prevLength);
      out[prevLength] = *prevStart;
      prevStart = out, prevLength = n;
      out += n;
    }
  };
  // A string is at most kMaxCode bytes; pieces overrun it by less than 16.
  if (capacity > kMaxCode + 32) run.template operator()<false>(end - (kMaxCode + 32));
  if (!ended) run.template operator()<true>(end);
  if (damaged) *damaged = bad;
  return size_t(out - dest);
}

bool TIFFLZWDecode(const uint8_t* data, size_t size, size_t expected, int fillOrder, std::vector<uint8_t>& out) {
  if (size >= 2 && data[0] == 0 && (data[1] & 1)) return DecodeOldStyle(data, size, expected, out);
  std::vector<uint8_t> reversed;
  if (fillOrder == 2) {
    reversed.assign(data, data + size);
    TiffReverseBits(reversed.data(), reversed.size());
    data = reversed.data();
  }
  if (expected > UINT32_MAX - kMaxCode) return false;
  // Every byte up to what the codes make is written; a vector kept from the
  // strip before is not cleared again.
  out.resize(expected);
  bool damaged = false;
  out.resize(TIFFLZWDecodeInto(data, size, out.data(), expected, TLZWDamage::Stop, &damaged));
  return !damaged;
}

// Encoder.

TIETiffLZWEncoder::TIETiffLZWEncoder(std::vector<uint8_t>& out) : out_(out) {
  hashKeys_.assign(kHashSize, -1);
  hashCodes_.assign(kHashSize, 0);
  PutCode(kClear);
}

void TIETiffLZWEncoder::PutCode(int code) {
  acc_ = acc_ << width_ | uint32_t(code);
  accBits_ += width_;
  while (accBits_ >= 8) {
    accBits_ -= 8;
    out_.push_back(uint8_t(acc_ >> accBits_));
  }
}

void TIETiffLZWEncoder::ClearTable() {
  std::fill(hashKeys_.begin(), hashKeys_.end(), -1);
  nextCode_ = kFirst;
}

void TIETiffLZWEncoder::Encode(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int c = data[i];
    if (prefix_ < 0) {
      prefix_ = c;
      continue;
    }
    const int32_t key = (c << 12) + prefix_;
    int h = (c << 4) ^ prefix_;
    if (hashKeys_[size_t(h)] == key) {
      prefix_ = hashCodes_[size_t(h)];
      continue;
    }
    bool found = false;
    if (hashKeys_[size_t(h)] >= 0) {
      const int disp = h == 0 ? 1 : kHashSize - h;
      do {
        h -= disp;
        if (h < 0) h += kHashSize;
        if (hashKeys_[size_t(h)] == key) {
          found = true;
          break;
        }
      } while (hashKeys_[size_t(h)] >= 0);
    }
    if (found) {
      prefix_ = hashCodes_[size_t(h)];
      continue;
    }
    PutCode(prefix_);
    prefix_ = c;
    if (nextCode_ >= kMaxCode - 2) {
      ClearTable();
      PutCode(kClear);
      width_ = 9;
    } else {
      hashCodes_[size_t(h)] = uint16_t(nextCode_++);
      hashKeys_[size_t(h)] = key;
      if (nextCode_ > (1 << width_) - 1 && width_ < 12) ++width_;
    }
  }
}

void TIETiffLZWEncoder::Finish() {
  if (prefix_ >= 0) {
    PutCode(prefix_);
    // The decoder adds one more entry on this code; follow its width.
    if (nextCode_ < kMaxCode - 2) {
      ++nextCode_;
      if (nextCode_ > (1 << width_) - 1 && width_ < 12) ++width_;
    }
  }
  PutCode(kEnd);
  if (accBits_ > 0) out_.push_back(uint8_t(acc_ << (8 - accBits_)));
  accBits_ = 0;
  acc_ = 0;
  prefix_ = -1;
}

// PackBits.

size_t PackBitsDecode(const uint8_t* data, size_t size, uint8_t* out, size_t expected) {
  size_t in = 0, produced = 0;
  while (produced < expected && in < size) {
    const int n = int8_t(data[in++]);
    if (n >= 0) {
      const size_t count = size_t(n) + 1;
      const size_t take = std::min(count, size - in);
      const size_t keep = std::min(take, expected - produced);
      if (keep) std::memcpy(out + produced, data + in, keep);
      produced += keep;
      in += take;
    } else if (n != -128) {
      if (in >= size) break;
      const size_t count = size_t(1 - n);
      const size_t keep = std::min(count, expected - produced);
      std::memset(out + produced, data[in++], keep);
      produced += keep;
    }
  }
  return in;
}

void PackBitsEncode(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
  size_t i = 0, literalStart = 0;
  auto flush = [&](size_t end) {
    while (literalStart < end) {
      const size_t n = std::min<size_t>(128, end - literalStart);
      out.push_back(uint8_t(n - 1));
      out.insert(out.end(), data + literalStart, data + literalStart + n);
      literalStart += n;
    }
  };
  while (i < count) {
    size_t run = 1;
    while (i + run < count && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 4) {
      flush(i);
      out.push_back(uint8_t(int8_t(1 - int(run))));
      out.push_back(data[i]);
      i += run;
      literalStart = i;
    } else {
      i += run;
    }
  }
  flush(count);
}

// Deflate.

std::vector<uint8_t> IEZDecompress(const uint8_t* data, size_t size, size_t estimate, size_t limit) {
  std::vector<uint8_t> out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EZDecompressionError();
  const size_t step = std::max<size_t>(256, (size + 255) / 256 * 256);
  out.resize(std::min(limit, estimate ? estimate : step));
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(std::min<size_t>(size, UINT32_MAX));
  size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= limit) break;
      out.resize(std::min(limit, out.size() + std::max(step, out.size() / 2)));
    }
    z.next_out = out.data() + produced;
    z.avail_out = uInt(std::min<size_t>(out.size() - produced, UINT32_MAX));
    const int r = inflate(&z, Z_NO_FLUSH);
    produced = out.size() - z.avail_out;
    if (r != Z_OK) break;  // end, or damage: keep what was inflated
  }
  inflateEnd(&z);
  out.resize(produced);
  return out;
}

size_t IEZDecompressInto(const uint8_t* data, size_t size, uint8_t* dest, size_t capacity) {
  // A whole, sound stream of the expected size: libdeflate, several times
  // faster than zlib. Anything else (short, long, damaged) goes through zlib,
  // which keeps what it inflated before the damage.
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
      if (d) libdeflate_free_decompressor(d);
    }
  };
  static thread_local Decompressor fast;
  size_t produced = 0;
  if (fast.d && libdeflate_zlib_decompress(fast.d, data, size, dest, capacity, &produced) == LIBDEFLATE_SUCCESS)
    return produced;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EZDecompressionError();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(std::min<size_t>(size, UINT32_MAX));
  z.next_out = dest;
  z.avail_out = uInt(std::min<size_t>(capacity, UINT32_MAX));
  while (z.avail_out > 0 && inflate(&z, Z_NO_FLUSH) == Z_OK) {
  }
  produced = capacity - z.avail_out;
  inflateEnd(&z);
  return produced;
}

std::vector<uint8_t> IEZCompress(const uint8_t* data, size_t size, int levelChoice) {
  const int level = levelChoice == 0 ? Z_BEST_SPEED : levelChoice == 2 ? Z_BEST_COMPRESSION : Z_DEFAULT_COMPRESSION;
  uLongf n = compressBound(uLong(size));
  std::vector<uint8_t> out(n);
  if (compress2(out.data(), &n, data, uLong(size), level) != Z_OK) throw EZDecompressionError();
  out.resize(n);
  return out;
}

size_t TiffLzmaDecompressInto(const uint8_t* data, size_t size, uint8_t* dest, size_t capacity) {
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&z, UINT64_MAX, 0) != LZMA_OK) return 0;
  z.next_in = data;
  z.avail_in = size;
  z.next_out = dest;
  z.avail_out = capacity;
  while (z.avail_out > 0 && lzma_code(&z, LZMA_FINISH) == LZMA_OK) {
  }
  const size_t produced = capacity - z.avail_out;
  lzma_end(&z);
  return produced;
}
