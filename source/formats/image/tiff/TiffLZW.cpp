// TIFF LZW, PackBits and deflate.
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

}  // namespace

bool TIFFLZWDecode(const uint8_t* data, size_t size, size_t expected, int fillOrder, std::vector<uint8_t>& out) {
  out.clear();
  if (size >= 2 && data[0] == 0 && (data[1] & 1)) return DecodeOldStyle(data, size, expected, out);
  std::vector<uint8_t> input(data, data + size);
  if (fillOrder == 2) TiffReverseBits(input.data(), input.size());
  input.resize(size + 4, 0);

  // String table: each code is its prefix code plus one byte.
  static thread_local uint16_t prefix[kMaxCode];
  static thread_local uint8_t suffix[kMaxCode], first[kMaxCode];
  static thread_local uint16_t length[kMaxCode];
  for (int i = 0; i < 256; ++i) prefix[i] = 0, suffix[i] = uint8_t(i), first[i] = uint8_t(i), length[i] = 1;

  out.resize(expected + kMaxCode);
  size_t pos = 0;
  const uint64_t totalBits = uint64_t(size) * 8;
  uint64_t bit = 0;
  int width = 9, next = kFirst, prev = -1;
  auto readCode = [&]() -> int {
    if (bit + uint64_t(width) > totalBits) return -1;
    const size_t byte = size_t(bit >> 3);
    const uint32_t v = uint32_t(input[byte]) << 24 | uint32_t(input[byte + 1]) << 16 | uint32_t(input[byte + 2]) << 8 |
                       uint32_t(input[byte + 3]);
    const int code = int((v << (bit & 7)) >> (32 - width));
    bit += uint64_t(width);
    return code;
  };
  auto emit = [&](int code) {
    const int n = length[code];
    uint8_t* p = out.data() + pos + size_t(n);
    for (int c = code; p > out.data() + pos; c = prefix[c]) *--p = suffix[c];
    pos += size_t(n);
  };
  auto add = [&](int pre, uint8_t byte) -> bool {
    if (next >= kMaxCode) return false;
    prefix[next] = uint16_t(pre);
    suffix[next] = byte;
    first[next] = first[pre];
    length[next] = uint16_t(length[pre] + 1);
    ++next;
    if (next >= (1 << width) - 1 && width < 12) ++width;
    return true;
  };
  bool ok = true;
  while (pos < expected) {
    int code = readCode();
    if (code < 0 || code == kEnd) break;
    if (code == kClear) {
      width = 9;
      next = kFirst;
      code = readCode();
      if (code < 0 || code == kEnd) break;
      if (code >= 256) {
        ok = false;
        break;
      }
      emit(code);
      prev = code;
      continue;
    }
    if (code < next && (code < 256 || code >= kFirst)) {
      emit(code);
      if (prev >= 0 && !add(prev, first[code])) {
        ok = false;
        break;
      }
    } else if (code == next && prev >= 0) {
      if (!add(prev, first[prev])) {
        ok = false;
        break;
      }
      emit(code);
    } else {
      break;
    }
    prev = code;
  }
  out.resize(std::min(pos, expected));
  return ok;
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

std::vector<uint8_t> IEZCompress(const uint8_t* data, size_t size, int levelChoice) {
  const int level = levelChoice == 0 ? Z_BEST_SPEED : levelChoice == 2 ? Z_BEST_COMPRESSION : Z_DEFAULT_COMPRESSION;
  uLongf n = compressBound(uLong(size));
  std::vector<uint8_t> out(n);
  if (compress2(out.data(), &n, data, uLong(size), level) != Z_OK) throw EZDecompressionError();
  out.resize(n);
  return out;
}
