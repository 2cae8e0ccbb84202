// The variable-length-code LZW of GIF, codes packed least significant bit
// first: the decoder and the classic hashed encoder.
#include <array>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/image/gif/GIF.h"

namespace {

constexpr int kMaxCodes = 4096;

// Places decoded bytes in row order, sequential or in the four interlace
// passes, and reports when the frame is full.
class PixelSink {
 public:
  PixelSink(uint8_t* dest, int32_t width, int32_t height, bool interlaced)
      : dest_(dest), width_(width), height_(height), interlaced_(interlaced) {}

  bool Full() const { return row_ >= height_; }

  // Stores bytes until the frame is full; data beyond the frame is dropped.
  void Put(const uint8_t* bytes, size_t count) {
    while (count && !Full()) {
      size_t n = std::min(count, size_t(width_ - column_));
      std::memcpy(dest_ + size_t(row_) * size_t(width_) + size_t(column_), bytes, n);
      bytes += n;
      count -= n;
      column_ += int32_t(n);
      if (column_ == width_) {
        column_ = 0;
        NextRow();
      }
    }
  }

 private:
  void NextRow() {
    if (!interlaced_) {
      ++row_;
      return;
    }
    row_ += step_;
    while (row_ >= height_ && pass_ < 3) {
      ++pass_;
      static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      row_ = kStart[pass_];
      step_ = kStep[pass_];
    }
  }

  uint8_t* dest_;
  int32_t width_, height_;
  bool interlaced_;
  int32_t column_ = 0, row_ = 0, pass_ = 0, step_ = 8;
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Data not yet taken into a code (a whole byte or more).
  bool BytesLeft() const { return pos_ < size_ || bits_ >= 8; }
  // A whole code of w bits is left.
  bool Has(int w) const { return uint64_t(bits_) + uint64_t(size_ - pos_) * 8 >= uint64_t(w); }
  void Rewind() {
    pos_ = 0;
    acc_ = 0;
    bits_ = 0;
    padded_ = false;
  }
  // Gathers w bits; a code running past the end takes zero bits there.
  int Read(int w) {
    if (bits_ < w && pos_ + 8 <= size_) {
      // Eight bytes at once; bytes already held are ORed in again unchanged.
      uint64_t v;
      std::memcpy(&v, data_ + pos_, 8);
      acc_ |= v << bits_;
      pos_ += size_t(63 - bits_) >> 3;
      bits_ |= 56;
    }
    if (bits_ < w) {
      while (bits_ <= 56 && pos_ < size_) {
        acc_ |= uint64_t(data_[pos_++]) << bits_;
        bits_ += 8;
      }
      if (bits_ < w) {
        padded_ = true;
        bits_ = w;
      }
    }
    int code = int(acc_ & ((1u << w) - 1));
    acc_ >>= w;
    bits_ -= w;
    return code;
  }
  // No whole code of w bits is left.
  bool Exhausted(int w) const { return padded_ || (pos_ >= size_ && bits_ < w); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  int bits_ = 0;
  bool padded_ = false;
};

}  // namespace

namespace {

// Reads the code size and the image data (sub-blocks, or the rest of the
// stream when raw); false for a code size out of range.
// The image data, in a buffer that is filled before it is read (no zeroing).
struct ImageData {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;

  uint8_t* Allocate(size_t n) {
    bytes.reset(n ? new uint8_t[n] : nullptr);
    size = n;
    return bytes.get();
  }
  const uint8_t* data() const { return bytes.get(); }
  bool empty() const { return size == 0; }
};

bool ReadImageData(TStream& stream, bool raw, int& m, ImageData& data) {
  m = 8;
  if (!raw) {
    uint8_t b;
    if (stream.Read(&b, 1) != 1) return false;
    m = b;
  }
  if (m < 2 || m > 9) return false;
  if (raw) {
    int64_t rest = stream.Size() - stream.Position();
    if (rest > 0) data.size = size_t(std::max<int64_t>(0, stream.Read(data.Allocate(size_t(rest)), rest)));
    return true;
  }
  // Measure the sub-blocks first, so that the data is read into place.
  const int64_t first = stream.Position(), size = stream.Size();
  int64_t total = 0;
  for (int64_t pos = first; pos < size;) {
    uint8_t len;
    stream.SetPosition(pos);
    if (stream.Read(&len, 1) != 1 || len == 0) break;
    total += std::min<int64_t>(len, size - pos - 1);
    pos += 1 + len;
  }
  stream.SetPosition(first);
  uint8_t* const into = data.Allocate(size_t(total));
  size_t filled = 0;
  for (;;) {
    uint8_t len;
    if (stream.Read(&len, 1) != 1 || len == 0) break;
    const int64_t got = stream.Read(into + filled, std::min<int64_t>(len, int64_t(data.size - filled)));
    filled += size_t(got);
    if (got != len) break;
  }
  data.size = filled;
  return true;
}

// Decodes the codes of data into out, which hands out room for each code's
// string (Take) and places it (Commit) until it is Full.  onUndefined says
// what a code that is not defined yet does (see GIF.h); Stop answers false
// for it, or for data after the end code.
template <typename Out>
bool DecodeCodes(const uint8_t* data, size_t size, int m, Out& out, TGIFLZWUndefined onUndefined) {
  const bool skip = onUndefined == TGIFLZWUndefined::Skip;
  const int clear = 1 << m, end = clear + 1;
  // Each code's string: its last byte, the code before it, its first byte
  // and its length.
  std::array<uint16_t, kMaxCodes> prefix{};
  std::array<uint8_t, kMaxCodes> suffix{}, first{};
  std::array<uint16_t, kMaxCodes> length{};
  for (int i = 0; i < clear && i < kMaxCodes; ++i) {
    suffix[size_t(i)] = first[size_t(i)] = uint8_t(i);
    length[size_t(i)] = 1;
  }
  int w = m + 1, next = end + 1, limit = 1 << w;
  int previous = 0;
  BitReader bits(data, size);
  // The next code; false when none is left. Stop reads a last code short of
  // bits with zeros, Skip only whole codes.
  auto read = [&](int& code) {
    if (skip ? !bits.Has(w) : bits.Exhausted(w)) return false;
    code = bits.Read(w);
    return true;
  };

  auto emit = [&](int code) {
    const size_t len = length[size_t(code)];
    uint8_t* const out0 = out.Take(len);
    uint8_t* p = out0 + len;
    while (code >= clear) {
      *--p = suffix[size_t(code)];
      code = prefix[size_t(code)];
    }
    *--p = uint8_t(code);
    out.Commit(out0, len);
  };
  auto addEntry = [&](uint8_t firstOfCode) {
    if (next > kMaxCodes - 1) return;
    prefix[size_t(next)] = uint16_t(previous);
    suffix[size_t(next)] = firstOfCode;
    first[size_t(next)] = first[size_t(previous)];
    length[size_t(next)] = uint16_t(length[size_t(previous)] + 1);
    ++next;
    if (next == limit && w < 12) {
      limit <<= 1;
      ++w;
    }
  };

  int code = 0;
  if (!read(code)) return true;
  if (code != clear) {
    bits.Rewind();
    code = clear;
  }
  while (code != end) {
    if (code == clear) {
      w = m + 1;
      next = end + 1;
      limit = 1 << w;
      do {
        if (!read(code)) return true;
      } while (code == clear);
      if (code == end) return !bits.BytesLeft();
      if (code >= next) {
        if (skip) {
          // Still the first code after a clear.
          code = clear;
          continue;
        }
        code = 0;
      }
      emit(code);
      previous = code;
    } else if (code < next) {
      addEntry(first[size_t(code)]);
      emit(code);
      previous = code;
    } else if (code == next) {
      // The code being defined: the string of P and its own first byte.
      addEntry(first[size_t(previous)]);
      emit(code);
      previous = code;
    } else if (!skip) {
      return false;
    }
    // A code stream that runs past its frame ends at the frame's end.
    if (out.Full() || !read(code)) return true;
  }
  return true;
}

// A sequential image: strings go straight into dest; the one that would
// run past the end is cut there.
class DestOut {
 public:
  DestOut(uint8_t* dest, size_t total) : dest_(dest), total_(total) {}
  uint8_t* Take(size_t len) { return written_ + len <= total_ ? dest_ + written_ : stack_.data(); }
  void Commit(const uint8_t* p, size_t len) {
    if (p != stack_.data()) {
      written_ += len;
      return;
    }
    const size_t n = std::min(len, total_ - written_);
    std::memcpy(dest_ + written_, p, n);
    written_ += n;
  }
  bool Full() const { return written_ >= total_; }
  size_t Written() const { return written_; }

 private:
  uint8_t* dest_;
  size_t total_, written_ = 0;
  std::array<uint8_t, kMaxCodes> stack_{};
};

// An interlaced image into dest: strings go through the pass order.
class InterlacedOut {
 public:
  InterlacedOut(uint8_t* dest, int32_t width, int32_t height) : sink_(dest, width, height, true) {}
  uint8_t* Take(size_t) { return stack_.data(); }
  void Commit(const uint8_t* p, size_t len) { sink_.Put(p, len); }
  bool Full() const { return sink_.Full(); }

 private:
  PixelSink sink_;
  std::array<uint8_t, kMaxCodes> stack_{};
};

// Whole rows, handed over as they fill in the order the image stores them;
// each string goes straight into the row being filled.
class RowOut {
 public:
  RowOut(int32_t width, int32_t height, bool interlaced, const GIFRowHandler& onRow)
      : width_(size_t(width)), height_(height), interlaced_(interlaced), onRow_(onRow),
        row_(size_t(width) + kMaxCodes, 0) {}
  uint8_t* Take(size_t) { return row_.data() + filled_; }
  void Commit(const uint8_t*, size_t len) {
    filled_ += len;
    while (filled_ >= width_ && !Full()) {
      onRow_(y_, row_.data());
      filled_ -= width_;
      std::memmove(row_.data(), row_.data() + width_, filled_);
      NextRow();
    }
    if (Full()) filled_ = 0;
  }
  bool Full() const { return y_ >= height_; }
  // Rows the data did not reach: the rest of the row begun, then zeros.
  void Finish() {
    while (!Full()) {
      std::memset(row_.data() + filled_, 0, width_ - filled_);
      filled_ = 0;
      onRow_(y_, row_.data());
      NextRow();
    }
  }

 private:
  void NextRow() {
    if (!interlaced_) {
      ++y_;
      return;
    }
    y_ += step_;
    while (y_ >= height_ && pass_ < 3) {
      ++pass_;
      static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      y_ = kStart[pass_];
      step_ = kStep[pass_];
    }
  }

  size_t width_;
  int32_t height_;
  bool interlaced_;
  const GIFRowHandler& onRow_;
  std::vector<uint8_t> row_;
  size_t filled_ = 0;
  int32_t y_ = 0, pass_ = 0, step_ = 8;
};

}  // namespace

bool GIFLZWDecompress(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* dest, bool raw) {
  const int64_t entry = stream.Position();
  int m = 8;
  ImageData data;
  bool ok = ReadImageData(stream, raw, m, data);
  if (ok && !data.empty() && width > 0 && height > 0) {
    if (interlaced) {
      InterlacedOut out(dest, width, height);
      ok = DecodeCodes(data.data(), data.size, m, out, TGIFLZWUndefined::Stop);
    } else {
      DestOut out(dest, size_t(width) * size_t(height));
      ok = DecodeCodes(data.data(), data.size, m, out, TGIFLZWUndefined::Stop);
    }
  }
  if (!ok) stream.SetPosition(entry);
  return ok;
}

bool GIFLZWDecompressRows(TStream& stream, int32_t height, int32_t width, bool interlaced,
                          const GIFRowHandler& onRow) {
  const int64_t entry = stream.Position();
  int m = 8;
  ImageData data;
  bool ok = ReadImageData(stream, false, m, data);
  if (ok && width > 0 && height > 0) {
    RowOut out(width, height, interlaced, onRow);
    if (!data.empty()) ok = DecodeCodes(data.data(), data.size, m, out, TGIFLZWUndefined::Stop);
    if (ok) out.Finish();
  }
  if (!ok) stream.SetPosition(entry);
  return ok;
}

size_t GIFLZWDecodeInto(const uint8_t* data, size_t size, int codeSize, uint8_t* dest, size_t capacity,
                        TGIFLZWUndefined onUndefined) {
  if (codeSize < 1 || codeSize > 11 || size == 0 || capacity == 0) return 0;
  DestOut out(dest, capacity);
  DecodeCodes(data, size, codeSize, out, onUndefined);
  return out.Written();
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kHashSize = 5003;

class LZWEncoder {
 public:
  LZWEncoder(TStream& stream, int codeSize) : stream_(stream), codeSize_(codeSize) {}

  bool Encode(const uint8_t* indexes, int32_t width, int32_t height, bool interlaced) {
    Out(uint8_t(codeSize_));
    nBits_ = codeSize_ + 1;
    maxCode_ = (1 << nBits_) - 1;
    clearCode_ = 1 << codeSize_;
    endCode_ = clearCode_ + 1;
    freeEnt_ = clearCode_ + 2;
    htab_.fill(-1);
    const int hshift = 4;

    const int64_t total = int64_t(width) * height;
    int32_t row = 0, column = 0, pass = 0;
    auto rowOffset = [&] { return size_t(row) * size_t(width); };
    auto nextPixel = [&]() -> int {
      int v = indexes[rowOffset() + size_t(column)];
      if (++column == width) {
        column = 0;
        if (!interlaced) {
          ++row;
        } else {
          static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
          row += kStep[pass];
          while (row >= height && pass < 3) row = kStart[++pass];
        }
      }
      return v;
    };

    if (total == 0) {
      Output(clearCode_);
      Output(endCode_);
      return Finish();
    }
    int ent = nextPixel();
    Output(clearCode_);
    for (int64_t n = 1; n < total; ++n) {
      const int k = nextPixel();
      const int32_t fcode = (int32_t(k) << 12) + ent;
      int i = (k << hshift) ^ ent;
      if (htab_[size_t(i)] == fcode) {
        ent = codetab_[size_t(i)];
        continue;
      }
      if (htab_[size_t(i)] >= 0) {
        const int disp = i == 0 ? 1 : kHashSize - i;
        bool found = false;
        do {
          i -= disp;
          if (i < 0) i += kHashSize;
          if (htab_[size_t(i)] == fcode) {
            ent = codetab_[size_t(i)];
            found = true;
            break;
          }
        } while (htab_[size_t(i)] > 0);
        if (found) continue;
      }
      Output(ent);
      ent = k;
      if (freeEnt_ < kMaxCodes) {
        codetab_[size_t(i)] = uint16_t(freeEnt_++);
        htab_[size_t(i)] = fcode;
      } else {
        htab_.fill(-1);
        freeEnt_ = clearCode_ + 2;
        clearFlag_ = true;
        Output(clearCode_);
      }
    }
    Output(ent);
    Output(endCode_);
    return Finish();
  }

 private:
  void Output(int code) {
    accum_ |= uint32_t(code) << accBits_;
    accBits_ += nBits_;
    while (accBits_ >= 8) {
      Byte(uint8_t(accum_));
      accum_ >>= 8;
      accBits_ -= 8;
    }
    if (freeEnt_ > maxCode_ || clearFlag_) {
      if (clearFlag_) {
        nBits_ = codeSize_ + 1;
        maxCode_ = (1 << nBits_) - 1;
        clearFlag_ = false;
      } else {
        ++nBits_;
        maxCode_ = nBits_ == 12 ? kMaxCodes : (1 << nBits_) - 1;
      }
    }
    if (code == endCode_) {
      while (accBits_ > 0) {
        Byte(uint8_t(accum_));
        accum_ >>= 8;
        accBits_ -= 8;
      }
      accBits_ = 0;
      FlushBlock();
    }
  }
  void Byte(uint8_t b) {
    block_[blockLen_++] = b;
    if (blockLen_ == 254) FlushBlock();
  }
  void FlushBlock() {
    if (blockLen_ == 0) return;
    Out(uint8_t(blockLen_));
    out_.insert(out_.end(), block_.begin(), block_.begin() + blockLen_);
    blockLen_ = 0;
    if (out_.size() >= 65536) Drain();
  }
  void Out(uint8_t b) { out_.push_back(b); }
  void Drain() {
    if (!out_.empty() && stream_.Write(out_.data(), int64_t(out_.size())) != int64_t(out_.size())) ok_ = false;
    out_.clear();
  }
  bool Finish() {
    Out(0);
    Drain();
    return ok_;
  }

  TStream& stream_;
  int codeSize_;
  int nBits_ = 0, maxCode_ = 0, clearCode_ = 0, endCode_ = 0, freeEnt_ = 0;
  bool clearFlag_ = false;
  std::array<int32_t, kHashSize> htab_{};
  std::array<uint16_t, kHashSize> codetab_{};
  uint32_t accum_ = 0;
  int accBits_ = 0;
  std::array<uint8_t, 254> block_{};
  int blockLen_ = 0;
  std::vector<uint8_t> out_;
  bool ok_ = true;
};

}  // namespace

bool GIFLZWCompress(TStream& stream, int32_t height, int32_t width, int bits, const uint8_t* indexes,
                    bool interlaced) {
  LZWEncoder encoder(stream, std::max(bits, 2));
  return encoder.Encode(indexes, width, height, interlaced);
}
