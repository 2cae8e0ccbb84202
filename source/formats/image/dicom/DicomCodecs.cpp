// The decoders of encapsulated DICOM frames that no library here gives:
// lossless JPEG (process 14, Huffman), 12-bit sequential DCT JPEG (processes
// 2 and 4, Huffman) and the PackBits segments of RLE.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "formats/common/ByteReader.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/dicom/DicomInternal.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

// A canonical Huffman table. Codes of up to 8 bits are found with one lookup in fast; longer ones
// are compared with maxcode length by length, and valptr and mincode then give the symbol's index
// in vals. The per-length arrays are indexed by the length itself, from 1 to 16.
struct HuffTable {
  bool defined = false;
  std::array<int32_t, 18> maxcode{};
  std::array<int32_t, 17> valptr{};
  std::array<int32_t, 17> mincode{};
  std::array<uint8_t, 256> vals{};
  int count = 0;
  std::array<uint16_t, 256> fast{};  // (length << 8 | value) for codes of up to 8 bits, 0 = none

  // Lossless tables hold the 17 difference categories; DCT tables up to
  // 256 symbols of any value.
  bool Build(const uint8_t counts[16], const uint8_t* symbols, int total, bool lossless = true) {
    // total must be the sum of counts, as both callers compute it; this limit then keeps k inside
    // vals.
    if (total > (lossless ? 17 : 256)) return false;
    for (int i = 0; i < total; ++i) {
      // A category is also the number of extra bits to read, so a larger one is refused before
      // decoding can meet it.
      if (lossless && symbols[i] > 16) return false;
      vals[size_t(i)] = symbols[i];
    }
    count = total;
    int32_t code = 0, k = 0;
    fast.fill(0);
    for (int len = 1; len <= 16; ++len) {
      const int n = counts[len - 1];
      valptr[size_t(len)] = k;
      mincode[size_t(len)] = code;
      for (int i = 0; i < n; ++i, ++code, ++k) {
        // Refuses counts that promise more codes than a length can hold: three 1-bit codes fail at
        // code 2. This also keeps the fill of fast inside its 256 entries.
        if (code >= (1 << len)) return false;
        if (len <= 8) {
          const int shift = 8 - len;
          // A short code owns every byte that begins with it: the 3-bit code 101 has shift 5 and
          // fills entries 160 to 191. The length part is at least 1, so a filled entry cannot be
          // mistaken for 0.
          for (int f = code << shift; f < ((code + 1) << shift); ++f) fast[size_t(f)] = uint16_t(len << 8 | vals[size_t(k)]);
        }
      }
      // A length without codes gets -1, which any code exceeds, so the search in DecodeSymbol
      // moves on to the next length.
      maxcode[size_t(len)] = n ? code - 1 : -1;
      // The next length continues from the first unused code: after 00 and 01, code is 2, and the
      // 3-bit codes start at 100.
      code <<= 1;
    }
    maxcode[17] = 0x7FFFFFFF;
    defined = true;
    return true;
  }
};

// Entropy-coded bits with the stuffed zero bytes removed; a marker ends the
// supply (zeros follow).
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size, size_t pos) : d_(data), n_(size), p_(pos) {}

  // Looks at the next bits, highest first, without consuming them. bits must be below 32; the
  // callers here ask for 16 at most.
  uint32_t Peek(int bits) {
    Fill(bits);
    // Used bits stay in acc_ above count_, and the mask drops them: with count_ 11 and 8 bits
    // wanted, the shift is 3.
    return uint32_t(acc_ >> (count_ - bits)) & ((1u << bits) - 1);
  }
  // Must follow a Peek of at least as many bits, or count_ would go negative.
  void Skip(int bits) { count_ -= bits; }
  uint32_t Get(int bits) {
    if (bits == 0) return 0;
    const uint32_t v = Peek(bits);
    Skip(bits);
    return v;
  }
  // Drops the bits left in the byte and reads a restart marker; false when
  // none is there.
  bool Restart() {
    // Fill stops on the marker without passing it, so dropping the buffered bits loses nothing
    // from the next interval. Clearing marker_ lets Fill read again.
    count_ = 0;
    acc_ = 0;
    marker_ = false;
    // Steps over leftover data, stuffed zeros and fill bytes up to a restart marker. Any of the
    // eight is accepted, whatever its number; a different marker ends the search.
    while (p_ + 1 < n_ && !(d_[p_] == 0xFF && d_[p_ + 1] >= 0xD0 && d_[p_ + 1] <= 0xD7)) {
      if (d_[p_] == 0xFF && d_[p_ + 1] != 0x00 && d_[p_ + 1] != 0xFF) return false;
      ++p_;
    }
    if (p_ + 1 >= n_) return false;
    p_ += 2;
    return true;
  }
  size_t Position() const { return p_; }

 private:
  void Fill(int bits) {
    while (count_ < bits) {
      uint32_t byte = 0;
      if (!marker_ && p_ < n_) {
        byte = d_[p_];
        if (byte == 0xFF) {
          size_t q = p_ + 1;
          while (q < n_ && d_[q] == 0xFF) ++q;  // fill bytes
          if (q < n_ && d_[q] == 0x00) {
            // FF 00 stands for one data byte FF, so both bytes are passed and FF is kept.
            p_ = q + 1;
          } else {
            // p_ stays on the marker for Restart to find. From here on, as at the end of the data,
            // zeros are supplied, so a truncated stream cannot stall the decoder.
            marker_ = true;
            byte = 0;
          }
        } else {
          ++p_;
        }
      }
      acc_ = (acc_ << 8) | byte;
      count_ += 8;
    }
  }
  const uint8_t* d_;
  size_t n_, p_;
  uint64_t acc_ = 0;
  int count_ = 0;
  bool marker_ = false;
};

// Reads one symbol, trying the 8-bit lookup first. An empty entry means that no code of up to 8
// bits matches, so the search goes on from 9 bits; false means that no code of up to 16 bits fits.
bool DecodeSymbol(BitReader& br, const HuffTable& t, int& symbol) {
  const uint32_t look = br.Peek(8);
  if (const uint16_t f = t.fast[look]) {
    br.Skip(f >> 8);
    symbol = f & 0xFF;
    return true;
  }
  int32_t code = int32_t(br.Peek(9));
  int len = 9;
  while (len <= 16 && code > t.maxcode[size_t(len)]) {
    ++len;
    if (len > 16) break;
    code = int32_t(br.Peek(len));
  }
  if (len > 16) return false;
  br.Skip(len);
  // Codes of one length are consecutive: with valptr 10 and mincode 510, code 511 gives index 11.
  const int32_t k = t.valptr[size_t(len)] + code - t.mincode[size_t(len)];
  if (k < 0 || k >= t.count) return false;
  symbol = t.vals[size_t(k)];
  return true;
}

}  // namespace

// Reads marker segments up to the first scan, checks the frame against the caller's geometry, then
// decodes that one interleaved scan. Each sample is a prediction from its neighbours plus a
// Huffman-coded difference. Rows are written as they are finished, so the destination may be
// partly filled when false is returned.
bool DecodeLosslessJpeg(const uint8_t* data, size_t size, int32_t width, int32_t height, int32_t components,
                        uint16_t* dest16, uint8_t* dest8, TProgressRec* progress) {
  if (size < 32 || width <= 0 || height <= 0 || (components != 1 && components != 3)) return false;
  if (data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t pos = 2;
  int precision = 0, lines = 0, samples = 0, frameComponents = 0, sof = -1;
  std::array<HuffTable, 4> tables;
  std::array<uint8_t, 4> compIds{}, selectors{};
  int predictor = 1, pt = 0, restart = 0, scanComponents = 0;
  bool scan = false;
  while (pos + 4 <= size && !scan) {
    if (data[pos] != 0xFF) return false;
    const uint8_t m = data[pos + 1];
    if (m == 0xFF) {
      // Moves by one byte only, since the second FF may itself begin the marker.
      ++pos;
      continue;
    }
    // These markers stand alone, with no length field after them.
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (m == 0xD9) break;
    const size_t len = ByteReader(data + pos + 2, 2).U16BE();
    // The length counts its own two bytes but not the marker, hence pos + 2 + len.
    const size_t seg = pos + 4, end = pos + 2 + len;
    if (len < 2 || end > size) return false;
    // Every frame type is parsed here, and the types other than C3 are turned away after the loop.
    // C4, C8 and CC lie in the same range but are not frame headers.
    if ((m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
        (m >= 0xCD && m <= 0xCF)) {
      if (len < 8) return false;
      sof = m;
      ByteReader f(data + seg, len - 2);
      precision = f.U8();
      lines = f.U16BE();
      samples = f.U16BE();
      frameComponents = f.U8();
      if (len < size_t(8 + 3 * frameComponents) || frameComponents > 4) return false;
      for (int i = 0; i < frameComponents; ++i) compIds[size_t(i)] = data[seg + 6 + 3 * i];
    } else if (m == 0xC4) {
      size_t q = seg;
      // One segment may carry several tables, each with 17 bytes of header and counts followed by
      // its symbols. Lossless coding uses table class 0 alone.
      while (q < end) {
        if (q + 17 > end) return false;
        const uint8_t tc = data[q] >> 4, th = data[q] & 15;
        int total = 0;
        for (int i = 0; i < 16; ++i) total += data[q + 1 + i];
        if (tc != 0 || th > 3 || total > 17 || q + 17 + size_t(total) > end) return false;
        if (!tables[th].Build(data + q + 1, data + q + 17, total)) return false;
        q += 17 + size_t(total);
      }
    } else if (m == 0xDD) {
      if (len < 4) return false;
      restart = ByteReader(data + seg, 2).U16BE();
    } else if (m == 0xDA) {
      if (len < 8) return false;  // one component at least
      scanComponents = data[seg];
      if (scanComponents < 1 || scanComponents > 4 || len < size_t(6 + 2 * scanComponents)) return false;
      for (int i = 0; i < scanComponents; ++i) {
        const uint8_t id = data[seg + 1 + 2 * i];
        const uint8_t td = data[seg + 2 + 2 * i] >> 4;
        // The scan names components by id, so the table choice is stored at the component's place
        // in the frame; the mask keeps it within the four tables.
        for (int k = 0; k < frameComponents; ++k)
          if (compIds[size_t(k)] == id) selectors[size_t(k)] = uint8_t(td & 3);
      }
      // In a lossless scan the spectral-start byte holds the predictor number, and the low half of
      // the last byte the point transform.
      predictor = data[seg + 1 + 2 * scanComponents];
      pt = data[seg + 3 + 2 * scanComponents] & 15;
      scan = true;
    }
    // After the scan header this leaves pos on the first entropy-coded byte, where the BitReader
    // starts.
    pos = end;
  }
  // Only a lossless frame of the expected geometry is decoded.
  if (!scan || sof != 0xC3) return false;
  // pt must be below the precision, or the shift that forms start would be negative.
  if (precision < 2 || precision > 16 || predictor < 1 || predictor > 7 || pt >= precision) return false;
  if (lines != height || samples != width || frameComponents != components || scanComponents != components)
    return false;
  // The precision decides the destination: above 8 bits dest16 is required, otherwise dest16 must
  // be null and dest8 given.
  if ((precision > 8) != (dest16 != nullptr) || (dest16 == nullptr && dest8 == nullptr)) return false;
  // A component that selects a table never defined falls back to table 0, when that one exists.
  for (int k = 0; k < components; ++k)
    if (!tables[selectors[size_t(k)]].defined) {
      if (!tables[0].defined) return false;
      selectors[size_t(k)] = 0;
    }

  BitReader br(data, size, pos);
  // Half the range left after the point transform: 12 bits with pt 0 start from 2048, with pt 2
  // from 512.
  const int32_t start = 1 << (precision - pt - 1);
  const uint32_t mask = 0xFFFF;
  // Both rows hold values before the shift by pt, because prediction works on those.
  std::vector<int32_t> prev(size_t(width) * size_t(components), 0), cur(prev.size(), 0);
  int64_t mcus = 0;
  int lastPercent = -1;
  bool restartLine = true;  // the line where prediction starts over
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      bool fresh = mcus == 0;
      if (restart > 0 && mcus > 0 && mcus % restart == 0) {
        if (!br.Restart()) return false;
        // fresh resets the prediction for this pixel alone, while restartLine makes the rest of
        // the line predict from the left, since the line above belongs to an earlier interval.
        restartLine = fresh = true;
      }
      for (int k = 0; k < components; ++k) {
        int symbol;
        if (!DecodeSymbol(br, tables[selectors[size_t(k)]], symbol)) return false;
        int32_t diff;
        // Category 0 means no difference and category 16 means 32768; neither has extra bits.
        if (symbol == 0) diff = 0;
        else if (symbol == 16) diff = 32768;
        else {
          diff = int32_t(br.Get(symbol));
          // The lower half of the bit patterns stands for negative values: in category 3, 101 is
          // 5, while 010 is 2 - 7 = -5.
          if (diff < (1 << (symbol - 1))) diff -= (1 << symbol) - 1;
        }
        const size_t i = size_t(x) * size_t(components) + size_t(k);
        int32_t pred;
        // The order of these tests matters: the first pixel of a line that restarts is caught by
        // fresh, so the next branch has a left neighbour to read.
        if (fresh) pred = start;
        else if (y == 0 || restartLine) pred = cur[i - size_t(components)];
        else if (x == 0) pred = prev[i];
        else {
          // Left, above and above-left, all of the same component. With 100, 110 and 105,
          // predictor 4 gives 100 + 110 - 105 = 105.
          const int32_t ra = cur[i - size_t(components)], rb = prev[i], rc = prev[i - size_t(components)];
          switch (predictor) {
            case 1: pred = ra; break;
            case 2: pred = rb; break;
            case 3: pred = rc; break;
            case 4: pred = ra + rb - rc; break;
            case 5: pred = ra + ((rb - rc) >> 1); break;
            case 6: pred = rb + ((ra - rc) >> 1); break;
            default: pred = (ra + rb) >> 1; break;
          }
        }
        // Sums wrap modulo 65536 as lossless JPEG requires: 65535 plus 2 becomes 1.
        cur[i] = int32_t(uint32_t(pred + diff) & mask);
      }
      ++mcus;
    }
    const size_t row = size_t(y) * size_t(width) * size_t(components);
    for (size_t i = 0; i < cur.size(); ++i) {
      // The point transform is undone in the output only, leaving cur fit for predicting the next
      // line.
      const uint32_t v = uint32_t(cur[i]) << pt;
      if (dest16) dest16[row + i] = uint16_t(v);
      else dest8[row + i] = uint8_t(v);
    }
    std::swap(prev, cur);
    restartLine = false;
    if (progress && progress->OnProgress) {
      // Progress is the share of compressed bytes read, reported when the whole percentage
      // changes.
      const int percent = int(br.Position() * 100 / size);
      if (percent != lastPercent) progress->OnProgress(progress->Sender, lastPercent = percent);
    }
  }
  return true;
}

// A control byte n from 0 to 127 copies the next n + 1 bytes, one from -127 to -1 repeats the next
// byte 1 - n times, and -128 does nothing. So 02 takes three literals and FE (-2) writes three
// copies. Truncated input or a full output ends decoding without an error, so the caller has to
// compare produced with what it expected.
size_t DecodeRleSegment(const uint8_t* data, size_t size, uint8_t* dest, size_t maxBytes, size_t& produced) {
  size_t p = 0;
  produced = 0;
  while (p < size && produced < maxBytes) {
    const int8_t n = int8_t(data[p++]);
    if (n >= 0) {
      const size_t count = std::min<size_t>(size_t(n) + 1, std::min(size - p, maxBytes - produced));
      std::memcpy(dest + produced, data + p, count);
      produced += count;
      // The input moves past the whole literal run even when the output took just part of it, but
      // not past the end of the data.
      p += size_t(n) + 1 <= size - p ? size_t(n) + 1 : size - p;
    } else if (n != -128) {
      if (p >= size) break;
      const size_t count = std::min<size_t>(size_t(1 - n), maxBytes - produced);
      std::memset(dest + produced, data[p++], count);
      produced += count;
    }
  }
  return std::min(p, size);
}

namespace {

// The sample precision of a JPEG stream's frame header; 0 when none is
// found before the first scan.
int JpegPrecision(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  try {
    if (r.U16BE() != 0xFFD8) return 0;
    while (r.Has(4)) {
      if (r.U8() != 0xFF) return 0;
      const uint8_t m = r.U8();
      if (m == 0xFF) {
        r.Seek(r.Position() - 1);
        continue;
      }
      if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
      if (m == 0xDA || m == 0xD9) return 0;
      const size_t len = r.U16BE();
      // At least one byte must follow the length, because the precision is the first byte of a
      // frame header.
      if (len < 3) return 0;
      if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return r.U8();
      r.Skip(len - 2);
    }
  } catch (const EEndOfData&) {
  }
  return 0;
}

}  // namespace

bool JpegHasJfifMarker(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  try {
    if (r.U16BE() != 0xFFD8) return false;
    while (r.Has(4)) {
      if (r.U8() != 0xFF) return false;
      const uint8_t m = r.U8();
      if (m == 0xFF) {
        r.Seek(r.Position() - 1);
        continue;
      }
      if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
      if (m == 0xDA || m == 0xD9) return false;
      const size_t len = r.U16BE();
      if (len < 2) return false;
      const std::span<const uint8_t> body = r.View(len - 2);
      const auto starts = [&](const char* tag, size_t n) {
        return body.size() >= n && std::memcmp(body.data(), tag, n) == 0;
      };
      // Five bytes are compared, so the zero that ends the identifier must be there too.
      if (m == 0xE0 && starts("JFIF", 5)) return true;
    }
  } catch (const EEndOfData&) {
  }
  return false;
}

namespace {

// FFmpeg's decoder, loaded on the first 12-bit frame: a program that never
// meets one does not load libavcodec and the libraries it pulls in.
struct AvCodecLibrary {
  decltype(&avcodec_find_decoder) FindDecoder = nullptr;
  decltype(&avcodec_alloc_context3) AllocContext = nullptr;
  decltype(&avcodec_free_context) FreeContext = nullptr;
  decltype(&avcodec_open2) Open = nullptr;
  decltype(&avcodec_send_packet) SendPacket = nullptr;
  decltype(&avcodec_receive_frame) ReceiveFrame = nullptr;
  decltype(&av_packet_alloc) PacketAlloc = nullptr;
  decltype(&av_packet_free) PacketFree = nullptr;
  decltype(&av_new_packet) NewPacket = nullptr;
  decltype(&av_frame_alloc) FrameAlloc = nullptr;
  decltype(&av_frame_free) FrameFree = nullptr;
  decltype(&av_pix_fmt_desc_get) PixFmtDesc = nullptr;
  bool Loaded = false;

  AvCodecLibrary() {
    // The major version comes from the headers compiled against, so the structures used below
    // match the loaded library's layout.
    const std::string codecName = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    const std::string utilName = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    void* codec = dlopen(codecName.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* util = dlopen(utilName.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Loaded stays false here, and also when any symbol below is missing; test it before using a
    // pointer. The handles are not closed, since the pointers need the libraries to stay mapped.
    if (!codec || !util) return;
    const auto take = [](void* lib, const char* name, auto& fn) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      return fn != nullptr;
    };
    Loaded = take(codec, "avcodec_find_decoder", FindDecoder) && take(codec, "avcodec_alloc_context3", AllocContext) &&
             take(codec, "avcodec_free_context", FreeContext) && take(codec, "avcodec_open2", Open) &&
             take(codec, "avcodec_send_packet", SendPacket) && take(codec, "avcodec_receive_frame", ReceiveFrame) &&
             take(codec, "av_packet_alloc", PacketAlloc) && take(codec, "av_packet_free", PacketFree) &&
             take(codec, "av_new_packet", NewPacket) && take(util, "av_frame_alloc", FrameAlloc) &&
             take(util, "av_frame_free", FrameFree) && take(util, "av_pix_fmt_desc_get", PixFmtDesc);
  }
};

// The static is built once, on the first call and safely across threads. A failed load is
// remembered and not tried again.
const AvCodecLibrary& AvCodec() {
  static const AvCodecLibrary library;
  return library;
}

// The value of a coefficient or difference of category bits.
int32_t Extend(uint32_t v, int bits) {
  // With 4 bits, 1001 stays 9, while 0011 is below 8 and becomes 3 - 16 + 1 = -12.
  return bits == 0 ? 0 : int32_t(v) < (1 << (bits - 1)) ? int32_t(v) - (1 << bits) + 1 : int32_t(v);
}

// The integer inverse DCT of the IJG library (its slow, accurate one) at
// 12 bits a sample, 64-bit arithmetic: in holds dequantised coefficients in
// natural order; out gets the samples, level-shifted and clamped.
void InverseDct12(const int64_t in[64], uint16_t* out, size_t stride) {
  // The constants are fractions scaled by 2^13, such as 0.541 as 4433. The column pass leaves one
  // extra fractional bit for the row pass to use.
  constexpr int kConstBits = 13, kPass1Bits = 1;
  constexpr int64_t F0298 = 2446, F0390 = 3196, F0541 = 4433, F0765 = 6270, F0899 = 7373, F1175 = 9633,
                    F1501 = 12299, F1847 = 15137, F1961 = 16069, F2053 = 16819, F2562 = 20995, F3072 = 25172;
  // Adds half the divisor to round to nearest: 11 descaled by 2 bits is 13 >> 2 = 3.
  const auto descale = [](int64_t x, int n) { return (x + (int64_t(1) << (n - 1))) >> n; };
  // One 1-D pass over eight values at step apart: the even and odd parts.
  const auto pass = [](const auto& v, int64_t out8[8]) {
    int64_t z2 = v(2), z3 = v(6);
    int64_t z1 = (z2 + z3) * F0541;
    const int64_t t2 = z1 + z3 * -F1847, t3 = z1 + z2 * F0765;
    // Multiplication brings these terms to the scale of the constants and is well defined for
    // negative values.
    const int64_t t0 = (v(0) + v(4)) * (int64_t(1) << kConstBits), t1 = (v(0) - v(4)) * (int64_t(1) << kConstBits);
    const int64_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    // The odd part: sums shared by several outputs are multiplied once, then combined into the
    // four terms.
    int64_t o0 = v(7), o1 = v(5), o2 = v(3), o3 = v(1);
    z1 = o0 + o3;
    z2 = o1 + o2;
    z3 = o0 + o2;
    int64_t z4 = o1 + o3;
    const int64_t z5 = (z3 + z4) * F1175;
    o0 *= F0298;
    o1 *= F2053;
    o2 *= F3072;
    o3 *= F1501;
    z1 *= -F0899;
    z2 *= -F2562;
    z3 = z3 * -F1961 + z5;
    z4 = z4 * -F0390 + z5;
    o0 += z1 + z3;
    o1 += z2 + z4;
    o2 += z2 + z3;
    o3 += z1 + z4;
    // Outputs k and 7 - k share an even term and differ in the sign of the odd one.
    out8[0] = t10 + o3;
    out8[7] = t10 - o3;
    out8[1] = t11 + o2;
    out8[6] = t11 - o2;
    out8[2] = t12 + o1;
    out8[5] = t12 - o1;
    out8[3] = t13 + o0;
    out8[4] = t13 - o0;
  };
  int64_t ws[64];
  int64_t r[8];
  for (int c = 0; c < 8; ++c) {
    bool acZero = true;
    for (int k = 1; k < 8 && acZero; ++k) acZero = in[8 * k + c] == 0;
    // A column with nothing but its first coefficient is flat. The full pass would give the same
    // result: the value times 8192, descaled by 12 bits, is twice the value.
    if (acZero) {
      for (int k = 0; k < 8; ++k) ws[8 * k + c] = in[c] * (1 << kPass1Bits);
      continue;
    }
    pass([&](int k) { return in[8 * k + c]; }, r);
    for (int k = 0; k < 8; ++k) ws[8 * k + c] = descale(r[k], kConstBits - kPass1Bits);
  }
  for (int row = 0; row < 8; ++row) {
    const int64_t* w = ws + 8 * row;
    pass([&](int k) { return w[k]; }, r);
    uint16_t* o = out + size_t(row) * stride;
    // The last descale removes 13 + 1 bits of scaling and 3 for the transform's factor of 8. A
    // block whose sole coefficient is 800 holds 1600 after the columns and 100 after the rows, so
    // each sample becomes 2148.
    for (int k = 0; k < 8; ++k)
      o[k] = uint16_t(std::clamp<int64_t>(descale(r[k], kConstBits + kPass1Bits + 3) + 2048, 0, 4095));
  }
}

// A 12-bit sequential DCT frame of one component, Huffman coded, in one
// scan: 1 when decoded into the rows, 0 for another layout (progressive,
// arithmetic coding, several components, another precision), -1 when damaged.
int DecodeSequentialDct12(const uint8_t* data, size_t size, int32_t width, int32_t height, const DctRowSink& row) {
  static constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                          12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                          35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                          58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || width <= 0 || height <= 0) return -1;
  std::array<std::array<uint16_t, 64>, 4> quant{};  // zigzag order
  std::array<bool, 4> quantDefined{};
  std::array<HuffTable, 4> dcTables, acTables;
  int restart = 0, quantIndex = -1, dcIndex = -1, acIndex = -1;
  bool frame = false;
  size_t pos = 2;
  // Reads segments until a scan header breaks out; running out of data or meeting the end marker
  // first counts as damage.
  for (;;) {
    if (pos + 4 > size) return -1;
    if (data[pos] != 0xFF) return -1;
    const uint8_t m = data[pos + 1];
    if (m == 0xFF) {
      ++pos;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (m == 0xD9) return -1;
    const size_t len = size_t(data[pos + 2]) << 8 | data[pos + 3];
    const size_t seg = pos + 4, end = pos + 2 + len;
    if (len < 2 || end > size) return -1;
    if (m == 0xC1 || m == 0xC0) {
      // Returning 0 for another precision leaves the stream to the caller's other decoder.
      if (len < 11 || data[seg] != 12) return 0;
      const int lines = data[seg + 1] << 8 | data[seg + 2], samples = data[seg + 3] << 8 | data[seg + 4];
      if (data[seg + 5] != 1) return 0;
      if (lines != height || samples != width) return -1;
      // The sampling factors before this byte are not needed: in a scan of one component each
      // coded unit is a single block.
      quantIndex = data[seg + 8];
      if (quantIndex > 3) return -1;
      frame = true;
    } else if (m >= 0xC2 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      return 0;  // progressive, lossless, hierarchical or arithmetic coding
    } else if (m == 0xDB) {
      size_t q = seg;
      while (q < end) {
        const int precision = data[q] >> 4, index = data[q] & 15;
        const size_t bytes = precision ? 128 : 64;
        if (index > 3 || precision > 1 || q + 1 + bytes > end) return -1;
        for (size_t k = 0; k < 64; ++k)
          quant[size_t(index)][k] = precision ? uint16_t(data[q + 1 + 2 * k] << 8 | data[q + 2 + 2 * k]) : data[q + 1 + k];
        quantDefined[size_t(index)] = true;
        q += 1 + bytes;
      }
    } else if (m == 0xC4) {
      size_t q = seg;
      while (q < end) {
        if (q + 17 > end) return -1;
        const uint8_t tc = data[q] >> 4, th = data[q] & 15;
        int total = 0;
        for (int i = 0; i < 16; ++i) total += data[q + 1 + i];
        if (tc > 1 || th > 3 || q + 17 + size_t(total) > end) return -1;
        // The class picks the DC or AC set; the last argument lifts the limit of 17 symbols that
        // lossless tables have.
        if (!(tc ? acTables : dcTables)[th].Build(data + q + 1, data + q + 17, total, false)) return -1;
        q += 17 + size_t(total);
      }
    } else if (m == 0xDD) {
      if (len < 4) return -1;
      restart = data[seg] << 8 | data[seg + 1];
    } else if (m == 0xDA) {
      // The frame header must come first, as it sets quantIndex; the table check after the loop
      // relies on that.
      if (!frame || len < 8 || data[seg] != 1) return frame ? 0 : -1;
      dcIndex = data[seg + 2] >> 4;
      acIndex = data[seg + 2] & 15;
      // A sequential scan covers the whole block whatever its spectral
      // selection and approximation fields say (some encoders write 0).
      pos = end;
      break;
    }
    pos = end;
  }
  if (dcIndex > 3 || acIndex > 3 || !dcTables[size_t(dcIndex)].defined || !acTables[size_t(acIndex)].defined ||
      !quantDefined[size_t(quantIndex)])
    return -1;
  const HuffTable& dc = dcTables[size_t(dcIndex)];
  const HuffTable& ac = acTables[size_t(acIndex)];
  const std::array<uint16_t, 64>& qt = quant[size_t(quantIndex)];
  // Partial blocks at the edges are coded whole: a width of 20 needs 3 blocks, or 24 samples, of
  // which 20 are copied out.
  const int32_t blocksX = (width + 7) / 8, blocksY = (height + 7) / 8;
  // One row of whole blocks at a time, then the frame's part of it.
  const size_t stride = size_t(blocksX) * 8;
  std::vector<uint16_t> blocks(stride * 8);
  BitReader br(data, size, pos);
  int64_t pred = 0;
  int64_t mcus = 0;
  int64_t coef[64];
  for (int32_t by = 0; by < blocksY; ++by)
    for (int32_t bx = 0; bx < blocksX; ++bx, ++mcus) {
      if (restart > 0 && mcus > 0 && mcus % restart == 0) {
        if (!br.Restart()) return -1;
        // DC values are coded as differences, and the chain starts from zero in each restart
        // interval.
        pred = 0;
      }
      std::fill(coef, coef + 64, 0);
      int symbol;
      if (!DecodeSymbol(br, dc, symbol) || symbol > 15) return -1;
      // Damaged data could drive the prediction anywhere; valid data stays
      // well inside 16 bits.
      pred = std::clamp<int64_t>(pred + Extend(br.Get(symbol), symbol), -65536, 65536);
      coef[0] = pred * qt[0];
      for (int k = 1; k < 64;) {
        if (!DecodeSymbol(br, ac, symbol)) return -1;
        // The high half is the number of zero coefficients to skip, the low half the size of the
        // next value: symbol 0x23 at k = 1 skips two and reads 3 bits for k = 3.
        const int run = symbol >> 4, bits = symbol & 15;
        if (bits == 0) {
          // With no value bits, a run of 15 stands for sixteen zeros, and any other run ends the
          // block.
          if (run != 15) break;
          k += 16;
          continue;
        }
        k += run;
        // Must come before the lookup, since a damaged run could index past the 64 entries.
        if (k > 63) return -1;
        // Coefficients arrive in zigzag order and qt is kept in that order too, so k indexes qt
        // directly while the coefficient goes to its natural place.
        coef[kZigzag[k]] = Extend(br.Get(bits), bits) * qt[size_t(k)];
        ++k;
      }
      InverseDct12(coef, blocks.data() + size_t(bx) * 8, stride);
      if (bx + 1 == blocksX)
        for (int32_t y = by * 8; y < std::min(height, by * 8 + 8); ++y)
          std::memcpy(row(y), blocks.data() + size_t(y - by * 8) * stride, size_t(width) * 2);
    }
  return 1;
}

}  // namespace

bool DecodeDctJpeg16(const uint8_t* data, size_t size, int32_t width, int32_t height, const DctRowSink& row) {
  // The common layout without FFmpeg, whose loading alone costs more than
  // the decoding; damaged data gets FFmpeg's judgement too.
  if (DecodeSequentialDct12(data, size, width, height, row) == 1) return true;
  const AvCodecLibrary& av = AvCodec();
  if (!av.Loaded) return false;
  const AVCodec* codec = av.FindDecoder(AV_CODEC_ID_MJPEG);
  // The size must fit an int with FFmpeg's input padding added.
  if (!codec || size == 0 || size > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return false;
  // Frees the three objects on every return below. FFmpeg's free functions accept null pointers,
  // so a failed allocation needs no special case.
  struct Owned {
    const AvCodecLibrary& av;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Owned() {
      av.FrameFree(&frame);
      av.PacketFree(&packet);
      av.FreeContext(&ctx);
    }
  } o{av};
  o.ctx = av.AllocContext(codec);
  o.packet = av.PacketAlloc();
  o.frame = av.FrameAlloc();
  if (!o.ctx || !o.packet || !o.frame) return false;
  // With one thread there is no frame-threading delay, so a single packet can be followed at once
  // by its frame.
  o.ctx->thread_count = 1;
  if (av.Open(o.ctx, codec, nullptr) < 0 || av.NewPacket(o.packet, int(size)) < 0) return false;
  std::memcpy(o.packet->data, data, size);
  if (av.SendPacket(o.ctx, o.packet) < 0 || av.ReceiveFrame(o.ctx, o.frame) < 0) return false;
  const AVPixFmtDescriptor* d = av.PixFmtDesc(AVPixelFormat(o.frame->format));
  // The rows are read below as native 16-bit samples without swapping, so only a one-component,
  // little-endian format with two-byte samples will do.
  if (!d || d->nb_components != 1 || d->comp[0].depth <= 8 || d->comp[0].step != 2 || (d->flags & AV_PIX_FMT_FLAG_BE))
    return false;
  if (o.frame->width != width || o.frame->height != height || (o.frame->flags & AV_FRAME_FLAG_CORRUPT)) return false;
  // The decoder may widen the samples to the top of its format's depth.
  const int precision = JpegPrecision(data, size);
  if (precision <= 8 || precision > 16) return false;
  // The surplus low bits are dropped: a 12-bit stream in a 16-bit format is shifted by 4, turning
  // 0xABC0 into 0xABC.
  const int shift = std::max(0, d->comp[0].depth - precision);
  for (int32_t y = 0; y < height; ++y) {
    // linesize is in bytes and may exceed the visible width, so the row address is computed before
    // the cast.
    const auto* source = reinterpret_cast<const uint16_t*>(o.frame->data[0] + ptrdiff_t(y) * o.frame->linesize[0]);
    uint16_t* dest = row(y);
    for (int32_t x = 0; x < width; ++x) dest[x] = uint16_t(source[x] >> shift);
  }
  return true;
}

bool J2KFirstComponentSigned(const uint8_t* data, size_t size) {
  // The image and tile size marker follows the start of the code stream.
  static const uint8_t kStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
  const uint8_t* end = data + size;
  // Searching for the markers finds the code stream whether it is bare or wrapped in file-format
  // boxes.
  const uint8_t* at = std::search(data, end, kStart, kStart + 4);
  if (at == end) return false;
  ByteReader r(at, size_t(end - at));
  try {
    r.Skip(4 + 2 + 2 + 32);  // markers, length, capabilities, sizes
    if (r.U16BE() == 0) return false;
    // The top bit of the component's depth byte is the sign flag, the rest the depth less one:
    // 0x8F is signed 16-bit, 0x0F unsigned 16-bit.
    return (r.U8() & 0x80) != 0;
  } catch (const EEndOfData&) {
    return false;
  }
}
