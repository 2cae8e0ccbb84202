/*
 * Decodes 8-bit sequential Huffman JPEG data into packed data units, without upsampling or colour
 * conversion. Decode walks the marker segments and stores the tables; at a frame header
 * DecodeFrame lays out the components, finds the scan and hands over to DecodeScan, which decodes
 * block by block through the bit reader and the inverse DCT. The methods share one read position
 * (source_ and packedSize_), and in a scan the bit buffer on top of it. Quantisation and Huffman
 * tables stay in the object between calls, so a tables-only stream given to the constructor serves
 * a later image.
 */
#include "formats/picture/JPEGDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ktv::picture {

namespace {

// The zig-zag order as natural indices (row * 8 + column).
constexpr uint8_t kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// 1 and cos(k pi / 16) * sqrt(2) for k = 1..7: the prescaling of the inverse DCT.
constexpr double kScaleFactors[8] = {1.0, 1.38703984532215, 1.30656296487638, 1.17587560241936,
                                     1.0, 0.785694958387102, 0.541196100146197, 0.275899379282943};

[[noreturn]] void Fail(const std::string& text) { throw EInvalidGraphic(text); }

// One pass of the Arai-Agui-Nakajima inverse DCT over eight values at
// stride step.
void InverseDCT8(double* v, int step) {
  // The even inputs come first. All eight values are read before the first one is written, which
  // is what lets the pass work in place.
  double tmp0 = v[0], tmp1 = v[2 * step], tmp2 = v[4 * step], tmp3 = v[6 * step];
  double tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
  double tmp13 = tmp1 + tmp3, tmp12 = (tmp1 - tmp3) * 1.4142135623731 - tmp13;
  tmp0 = tmp10 + tmp13;
  tmp3 = tmp10 - tmp13;
  tmp1 = tmp11 + tmp12;
  tmp2 = tmp11 - tmp12;

  // The odd inputs. The even half's results wait in tmp0 to tmp3, while tmp10 to tmp12 are free
  // for reuse from here.
  double tmp4 = v[step], tmp5 = v[3 * step], tmp6 = v[5 * step], tmp7 = v[7 * step];
  const double z13 = tmp6 + tmp5, z10 = tmp6 - tmp5, z11 = tmp4 + tmp7, z12 = tmp4 - tmp7;
  tmp7 = z11 + z13;
  tmp11 = (z11 - z13) * 1.4142135623731;
  const double z5 = (z10 + z12) * 1.847759065;
  tmp10 = 1.0823922 * z12 - z5;
  tmp12 = -2.61312593 * z10 + z5;
  // Each of these three steps needs the result of the one before, so their order is fixed.
  tmp6 = tmp12 - tmp7;
  tmp5 = tmp11 - tmp6;
  tmp4 = tmp10 + tmp5;

  v[0] = tmp0 + tmp7;
  v[7 * step] = tmp0 - tmp7;
  v[step] = tmp1 + tmp6;
  v[6 * step] = tmp1 - tmp6;
  v[2 * step] = tmp2 + tmp5;
  v[5 * step] = tmp2 - tmp5;
  v[4 * step] = tmp3 + tmp4;
  v[3 * step] = tmp3 - tmp4;
}

// A column or row whose values after the first are all 0 transforms into
// its first value throughout.
void InverseDCT(double* block) {
  // Columns first, then rows over the columns' results. Coefficients are often 0 in the higher
  // columns, which makes the flat shortcut worthwhile.
  for (int c = 0; c < 8; ++c) {
    double* column = block + c;
    bool flat = true;
    for (int r = 1; r < 8 && flat; ++r) flat = column[8 * r] == 0;
    if (flat) {
      for (int r = 1; r < 8; ++r) column[8 * r] = column[0];
    } else {
      InverseDCT8(column, 8);
    }
  }
  for (int r = 0; r < 8; ++r) {
    double* row = block + 8 * r;
    bool flat = true;
    for (int c = 1; c < 8 && flat; ++c) flat = row[c] == 0;
    if (flat) {
      for (int c = 1; c < 8; ++c) row[c] = row[0];
    } else {
      InverseDCT8(row, 1);
    }
  }
}

// Rounds to the nearest integer, ties to even, as nearbyint does in the
// default rounding mode: adding 1.5 x 2^52 leaves no fraction bits.
uint8_t SampleByte(double x) {
  constexpr double kRound = 6755399441055744.0;
  // The division by 8 is what the prescaled transform leaves to be done, and 128 undoes the level
  // shift: 80 becomes 10 + 128 = 138.
  const double v = x / 8 + 128;
  // Written as a negated test so that a NaN ends here too and doesn't reach the integer
  // conversion.
  if (!(v >= 0)) return 0;
  if (v > 255) return 255;
  return uint8_t(int((v + kRound) - kRound));
}

}  // namespace

// Reads the shared tables with a null target, so no samples can be written; what remains is the
// filled table members.
TJPEGDecoder::TJPEGDecoder(const TImageProperties* properties) {
  if (properties && !properties->JPEGTables.empty()) {
    const uint8_t* source = properties->JPEGTables.data();
    uint8_t* dest = nullptr;
    Decode(source, dest, int32_t(std::min<size_t>(properties->JPEGTables.size(), INT32_MAX)), 0);
  }
}

uint8_t TJPEGDecoder::ReadByte() {
  if (packedSize_ <= 0) Fail("Unexpected end of JPEG data");
  --packedSize_;
  return *source_++;
}

uint16_t TJPEGDecoder::ReadWord() {
  const uint8_t hi = ReadByte();
  // The high byte is read in a statement of its own, because two calls within one expression would
  // have no fixed order.
  return uint16_t(hi << 8 | ReadByte());
}

void TJPEGDecoder::Skip(int64_t count) {
  if (count > packedSize_) Fail("Unexpected end of JPEG data");
  source_ += count;
  packedSize_ -= count;
}

// The caller's pointers are taken by reference but are not advanced.
void TJPEGDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) {
  source_ = source;
  packedSize_ = std::max(0, packedSize);
  dest_ = dest;
  unpackedSize_ = dest ? std::max(0, unpackedSize) : 0;
  // Unlike the tables, a restart interval is not carried over from an earlier call.
  restartInterval_ = 0;
  if (ReadWord() != 0xFFD8) Fail("SOI expected at beginning of JPEG image/tables");
  while (packedSize_ > 6) {
    const uint16_t marker = ReadWord();
    // The frame markers are C0 to CF without C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning).
    if ((marker >= 0xFFC0 && marker <= 0xFFCF) && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC) {
      frameType_ = marker;
      DecodeFrame(marker);
      return;
    }
    if (marker == 0xFFC4) ReadHuffmanTables();
    else if (marker == 0xFFDB) ReadQuantTables();
    else if (marker == 0xFFDD) ReadRestartInterval();
    else {
      const uint16_t length = ReadWord();
      if (length < 2) Fail("Invalid JPEG segment length");
      // A segment length counts its own two bytes, so a length of 16 leaves 14 to skip.
      Skip(length - 2);
    }
  }
  // Reached when no frame was found, as in a tables-only stream.
  if (ReadWord() != 0xFFD9) Fail("EOI expected at the end of JPEG image/tables");
}

// One segment may hold several tables, each a head byte with 64 values of one or two bytes: 65 or
// 129 bytes.
void TJPEGDecoder::ReadQuantTables() {
  int64_t left = int64_t(ReadWord()) - 2;
  while (left > 0) {
    const uint8_t pq = ReadByte();
    const int precision = pq >> 4, id = pq & 15;
    if (id > 3) Fail("quant table ID must be 0..3");
    if (precision > 1) Fail("sample sizes of 1 or 2 bytes expected for quant table");
    if (left < 1 + 64 * (precision + 1))
      Fail(precision ? "quant table of size 131 expected for 2-byte vals" : "quant table of size 67 expected for 1-byte vals");
    for (int i = 0; i < 64; ++i) {
      const double value = precision ? ReadWord() : ReadByte();
      const int natural = kNaturalOrder[i];
      // Values stay in zig-zag order, but the scaling follows the natural position: entry 2 is
      // natural index 8, row 1 and column 0, so its factor is 1.387 * 1. DecodeBlock then needs a
      // single multiplication per coefficient.
      quantTables_[id][i] = value * kScaleFactors[natural / 8] * kScaleFactors[natural % 8];
    }
    left -= 1 + 64 * (precision + 1);
  }
}

void TJPEGDecoder::ReadHuffmanTables() {
  int64_t left = int64_t(ReadWord()) - 2;
  // 17 bytes are the head byte and the sixteen code counts, the least a table can take.
  if (left < 17) Fail("Invalid Huffman table segment");
  while (left > 0) {
    const uint8_t tc = ReadByte();
    const int id = tc & 15;
    if (id > 3 || left < 17) Fail("Invalid Huffman table segment");
    uint8_t bits[17] = {};
    int total = 0;
    for (int l = 1; l <= 16; ++l) total += bits[l] = ReadByte();
    if (total > 256 || left < 17 + total) Fail("Invalid Huffman table segment");
    // Class 0 (DC) tables take the slots from 4 on and the others the slots from 0; DecodeBlock
    // relies on this split.
    THuffmanTable& table = huffmanTables_[(tc >> 4) == 0 ? 4 + id : id];
    table.HuffVal.resize(size_t(total));
    for (int i = 0; i < total; ++i) table.HuffVal[size_t(i)] = ReadByte();
    // Codes by length (T.81 C.2), then the decoding limits (F.15).
    int32_t code = 0, k = 0;
    // Codes of one length are consecutive, and the next length starts at twice the following code.
    // With one code of length 2 and five of length 3, length 2 has code 0, and length 3 has codes
    // 2 to 6 with its values from index 1.
    for (int l = 1; l <= 16; ++l) {
      if (bits[l]) {
        table.ValPtr[l] = k;
        table.MinCode[l] = code;
        code += bits[l];
        k += bits[l];
        table.MaxCode[l] = code - 1;
        if (code > (1 << l)) Fail("Invalid Huffman table");
      } else {
        // No code is below 0, so a length without codes can never match.
        table.MaxCode[l] = -1;
      }
      code <<= 1;
    }
    table.MaxCode[17] = INT32_MAX;
    // The short codes, found as the bit-by-bit search finds them.
    for (uint32_t bitsAhead = 0; bitsAhead < table.Fast.size(); ++bitsAhead) {
      int32_t c = int32_t(bitsAhead >> (kFastBits - 1));
      int l = 1;
      while (l <= kFastBits && c > table.MaxCode[l]) ++l, c = int32_t(bitsAhead >> (kFastBits - std::min(l, kFastBits)));
      const int32_t j = l <= kFastBits ? table.ValPtr[l] + c - table.MinCode[l] : -1;
      // An entry packs the length above the value: a 3-bit code for value 5 gives 0x305. As the
      // length is at least 1, a used entry is never 0, and 0 sends DecodeSymbol to the long
      // search.
      table.Fast[bitsAhead] = j >= 0 && j < total ? uint16_t(l << 8 | table.HuffVal[size_t(j)]) : 0;
    }
    table.Defined = true;
    left -= 17 + total;
  }
}

void TJPEGDecoder::ReadRestartInterval() {
  // The length covers itself and the two-byte interval, which is counted in MCUs; an interval of 0
  // means no restarts.
  if (ReadWord() != 4) Fail("Invalid restart interval segment");
  restartInterval_ = ReadWord();
}

void TJPEGDecoder::DecodeFrame(uint16_t marker) {
  const uint16_t length = ReadWord();
  const uint8_t precision = ReadByte();
  height_ = ReadWord();
  width_ = ReadWord();
  const uint8_t count = ReadByte();
  const bool progressive = marker == 0xFFC2 || marker == 0xFFC6 || marker == 0xFFCA || marker == 0xFFCE;
  const bool lossless = marker == 0xFFC3 || marker == 0xFFC7 || marker == 0xFFCB || marker == 0xFFCF;
  if (length < 11 || length != 8 + 3 * count) Fail("Invalid JPEG frame header");
  if ((precision != 8 && precision != 12) || (marker == 0xFFC0 && precision != 8)) Fail("Invalid JPEG sample precision");
  // Zero sizes and an empty component list are turned away before the layout below is worked out
  // from them.
  if (width_ == 0 || height_ == 0 || count == 0 || (progressive && count > 4)) Fail("Invalid JPEG frame header");
  components_.assign(count, {});
  hMax_ = vMax_ = 1;
  int32_t offset = 0;
  const int32_t bytesPerSample = precision == 8 ? 1 : 2;
  for (TComponent& c : components_) {
    c.ID = ReadByte();
    const uint8_t sampling = ReadByte();
    // The sampling byte holds two factors: 0x21 is H = 2 and V = 1.
    c.H = sampling >> 4;
    c.V = sampling & 15;
    c.QuantID = ReadByte();
    if (c.H < 1 || c.H > 4 || c.V < 1 || c.V > 4 || c.QuantID > 3 || (lossless && c.QuantID != 0))
      Fail("Invalid JPEG frame component");
    for (const TComponent& other : components_) {
      if (&other == &c) break;
      if (other.ID == c.ID) Fail("Duplicate JPEG frame component");
    }
    // A data unit holds the H x V samples of each component in turn. For factors 2x2, 1x1 and 1x1
    // the offsets are 0, 4 and 5, and the unit takes 6 bytes.
    c.SampleOffset = offset;
    offset += c.H * c.V * bytesPerSample;
    hMax_ = std::max(hMax_, c.H);
    vMax_ = std::max(vMax_, c.V);
  }
  interleavedBlockSize_ = offset;
  // Sizes are rounded up to whole units and MCUs: with hMax_ = 2, a width of 17 gives 9 units, 54
  // bytes a row at 6 bytes a unit, and 2 MCUs.
  rowSize_ = (width_ + hMax_ - 1) / hMax_ * interleavedBlockSize_;
  blocksPerRow_ = (width_ + 8 * hMax_ - 1) / (8 * hMax_);
  blocksPerCol_ = (height_ + 8 * vMax_ - 1) / (8 * vMax_);

  // The start of scan.
  for (;;) {
    // The shortest scan header with its marker takes 10 bytes. With fewer left, the call ends
    // without an error and the target stays untouched.
    if (packedSize_ < 10) return;
    if (ReadByte() != 0xFF) continue;
    uint8_t next = ReadByte();
    while (next == 0xFF && packedSize_ > 0) next = ReadByte();
    if (next == 0xDA) break;
    if (next == 0xC4) ReadHuffmanTables();
    else if (next == 0xDB) ReadQuantTables();
    else if (next == 0xDD) ReadRestartInterval();
  }
  const uint16_t scanLength = ReadWord();
  const uint8_t ns = ReadByte();
  if (ns < 1 || ns > 4 || scanLength != 2 * ns + 6) Fail("Invalid JPEG scan header");
  scan_.assign(ns, {});
  int blocks = 0;
  for (TScanComponent& s : scan_) {
    const uint8_t selector = ReadByte(), tables = ReadByte();
    const auto found = std::find_if(components_.begin(), components_.end(),
                                    [&](const TComponent& c) { return c.ID == selector; });
    if (found == components_.end()) Fail("Invalid JPEG scan component");
    // Later steps use this index into components_, not the ID from the file.
    s.Component = int(found - components_.begin());
    for (const TScanComponent& other : scan_) {
      if (&other == &s) break;
      if (other.Component == s.Component) Fail("Duplicate JPEG scan component");
    }
    s.Td = tables >> 4;
    s.Ta = tables & 15;
    // Baseline frames may name tables 0 and 1, the other modes 0 to 3.
    const int tableLimit = marker == 0xFFC0 ? 1 : 3;
    if (s.Td > tableLimit || s.Ta > tableLimit) Fail("Invalid JPEG scan table");
    blocks += found->H * found->V;
  }
  if (blocks > 10) Fail("Invalid JPEG scan header");
  const uint8_t ss = ReadByte(), se = ReadByte(), a = ReadByte();
  const uint8_t ah = a >> 4, al = a & 15;
  // The parameters are checked for every mode, though the tests further down let just two frame
  // types through.
  if (ss > 63 || (lossless && (ss < 1 || ss > 7)) || (!progressive && !lossless && ss != 0))
    Fail("Invalid spectral selection start");
  if ((lossless && se != 0) || (!progressive && !lossless && se != 63) || (progressive && (se < ss || (ss == 0 && se != 0))))
    Fail("Invalid spectral selection end");
  if (ah > 13 || (!progressive && ah != 0)) Fail("Invalid successive approximation bit position high");
  if (progressive && al > 13) Fail("successive approximation bit position low must be 0..13");
  if (!progressive && !lossless && al != 0) Fail("successive approximation bit position low must be 0 for baseline/sequential");
  if (marker == 0xFFC9) Fail("Sorry, arithmetic decoder is under construction");
  if (marker != 0xFFC0 && marker != 0xFFC1) Fail("only sequential DCT mode is supported so far");
  // From here on a sample is one byte, which DecodeScan counts on when it writes.
  if (precision == 12) Fail("12-bit samples support under construction");
  DecodeScan();
}

void TJPEGDecoder::FillBits() {
  // The buffer has 64 bits, so another byte fits while at most 56 are in use. Running dry is no
  // error here: the bits at hand may be enough, and the callers check bitsLeft_ themselves.
  while (bitsLeft_ <= 56 && stopMarker_ < 0) {
    if (packedSize_ <= 0) {
      stopMarker_ = kEndOfData;
      break;
    }
    const uint8_t b = source_[0];
    if (b == 0xFF) {
      if (packedSize_ < 2) {
        stopMarker_ = kEndOfData;
        break;
      }
      const uint8_t next = source_[1];
      if (next == 0xDC) {  // a number-of-lines segment: passed over
        if (packedSize_ < 6) {
          stopMarker_ = kEndOfData;
          break;
        }
        Skip(6);
        continue;
      }
      // FF 00 stands for a data byte FF. Any other pair is a marker, which stays unread so that
      // Restart can find it at source_.
      if (next != 0) {
        stopMarker_ = next;
        break;
      }
      Skip(2);
    } else {
      Skip(1);
    }
    // Used bits are not cleared but drift upwards; bitsLeft_ says how many of the low bits still
    // count, and PeekBits masks off the rest.
    bitBuffer_ = bitBuffer_ << 8 | b;
    bitsLeft_ += 8;
  }
}

void TJPEGDecoder::FailBits() const {
  if (stopMarker_ == kEndOfData) Fail("Unexpected end of JPEG data");
  Fail(FormatText("unexpected marker %s at the middle of entropy-coded data", {std::to_string(stopMarker_)}));
}

void TJPEGDecoder::NeedBits(int count) {
  if (bitsLeft_ >= count) return;
  FillBits();
  if (bitsLeft_ < count) FailBits();
}

// The next count bits (count <= 32), zeros past the end of the buffer.
uint32_t TJPEGDecoder::PeekBits(int count) const {
  const uint64_t mask = (uint64_t(1) << count) - 1;
  if (bitsLeft_ >= count) return uint32_t((bitBuffer_ >> (bitsLeft_ - count)) & mask);
  // With the 3 bits 101 left and 5 asked for, this gives 10100. Callers compare the code length
  // with bitsLeft_ before they use the bits up.
  return uint32_t((bitBuffer_ << (count - bitsLeft_)) & mask);
}

int32_t TJPEGDecoder::ReceiveExtend(int bits) {
  if (bits == 0) return 0;
  if (bits > 16) Fail("Invalid JPEG coefficient");
  NeedBits(bits);
  const int32_t v = int32_t(PeekBits(bits));
  bitsLeft_ -= bits;
  // A leading 0 bit marks a negative value. For 3 bits, 101 gives 5, and 010 gives 2 - 8 + 1 = -5.
  return v < (1 << (bits - 1)) ? v - (1 << bits) + 1 : v;
}

uint8_t TJPEGDecoder::DecodeSymbol(const THuffmanTable& table) {
  if (!table.Defined) Fail("Huffman table not defined");
  // Tries for the 17 bits the long search looks at. Near the end there may be fewer, so the length
  // of the code found is checked against bitsLeft_ instead.
  if (bitsLeft_ < 17) FillBits();
  if (const uint16_t fast = table.Fast[PeekBits(kFastBits)]) {
    const int l = fast >> 8;
    if (l > bitsLeft_) FailBits();
    bitsLeft_ -= l;
    return uint8_t(fast);
  }
  // A longer code: its length is the first at which it is within the limit
  // (17 when none is, after the bits of 16 have been read).
  const uint32_t ahead = PeekBits(17);
  // Starts with the first of the 17 bits and takes one more for each length tried.
  int32_t code = int32_t(ahead >> 16);
  int l = 1;
  while (l <= 16 && code > table.MaxCode[l]) ++l, code = int32_t(ahead >> (17 - l));
  if (l > bitsLeft_) FailBits();
  if (l > 16) Fail("Invalid Huffman code");
  const int32_t j = table.ValPtr[l] + code - table.MinCode[l];
  if (j < 0 || size_t(j) >= table.HuffVal.size()) Fail("Invalid Huffman code");
  bitsLeft_ -= l;
  return table.HuffVal[size_t(j)];
}

// Decodes one 8 x 8 block into samples, with stride bytes from row to row.
void TJPEGDecoder::DecodeBlock(const TScanComponent& scan, uint8_t* samples, int stride) {
  const std::array<double, 64>& q = quantTables_[components_[size_t(scan.Component)].QuantID];
  double block[64] = {};
  const uint8_t s = DecodeSymbol(huffmanTables_[4 + scan.Td]);
  // The DC value is coded as the difference from the component's previous block, so blocks must be
  // decoded in stream order.
  pred_[size_t(scan.Component)] += ReceiveExtend(s);
  block[0] = pred_[size_t(scan.Component)] * q[0];
  bool onlyDC = true;
  const THuffmanTable& ac = huffmanTables_[scan.Ta];
  for (int k = 1; k < 64;) {
    const uint8_t rs = DecodeSymbol(ac);
    const int r = rs >> 4, size = rs & 15;
    if (size) {
      // Keeps the index within the 64 coefficients when a zero run would pass the end of the
      // block.
      if (k + r >= 64) break;
      k += r;
      // k counts in zig-zag order, which suits the stored quantiser; the block itself is in
      // natural order for the transform.
      block[kNaturalOrder[k]] = ReceiveExtend(size) * q[size_t(k)];
      onlyDC = false;
      ++k;
    } else if (r == 15) {
      // Run 15 with size 0 stands for 16 zeros; any other run with size 0 ends the block.
      k += 16;
    } else {
      break;
    }
  }
  // With the DC value alone, the transform would give the same number 64 times, so one conversion
  // is enough.
  if (onlyDC) {
    const uint8_t value = SampleByte(block[0]);
    for (int y = 0; y < 8; ++y) std::memset(samples + y * stride, value, 8);
    return;
  }
  InverseDCT(block);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) samples[y * stride + x] = SampleByte(block[y * 8 + x]);
}

void TJPEGDecoder::Restart() {
  // The rest of the current byte is dropped; bytes still buffered are read
  // on (a marker can only follow them).
  bitsLeft_ -= bitsLeft_ % 8;
  // The first DC difference after a restart counts from 0 again.
  pred_ = {};
  if (bitsLeft_ > 0) return;
  // Lets FillBits read on; it refuses to while a stop marker is noted.
  stopMarker_ = -1;
  // The RSTn marker, after any fill bytes.
  while (packedSize_ >= 2 && source_[0] == 0xFF && source_[1] == 0xFF) Skip(1);
  if (packedSize_ >= 2 && source_[0] == 0xFF && source_[1] >= 0xD0 && source_[1] <= 0xD7) Skip(2);
}

void TJPEGDecoder::DecodeScan() {
  pred_ = {};
  bitsLeft_ = 0;
  stopMarker_ = -1;
  // Rounded up just as in rowSize_, so that the clipping below matches the row layout.
  const int64_t unitsAcross = (int64_t(width_) + hMax_ - 1) / hMax_;
  const int64_t unitsDown = (int64_t(height_) + vMax_ - 1) / vMax_;
  uint8_t area[16 * 64];  // the H x V data units of one component
  uint32_t mcus = 0;
  for (int32_t my = 0; my < blocksPerCol_; ++my)
    for (int32_t mx = 0; mx < blocksPerRow_; ++mx) {
      // No restart comes before the first MCU, hence the test for mcus > 0.
      if (restartInterval_ && mcus > 0 && mcus % restartInterval_ == 0) Restart();
      ++mcus;
      for (const TScanComponent& scan : scan_) {
        const TComponent& c = components_[size_t(scan.Component)];
        const int areaWidth = 8 * c.H;
        // A component's blocks are stored row by row. With H = 2 the area is 16 samples wide, and
        // the block at by = 1, bx = 1 starts at 8 * 16 + 8 = 136.
        for (int by = 0; by < c.V; ++by)
          for (int bx = 0; bx < c.H; ++bx) DecodeBlock(scan, area + by * 8 * areaWidth + bx * 8, areaWidth);
        // 8 x 8 data units of H x V samples each, clipped to the image and
        // to the target.
        for (int v = 0; v < 8; ++v) {
          const int64_t unitRow = int64_t(my) * 8 + v;
          if (unitRow >= unitsDown) break;
          for (int u = 0; u < 8; ++u) {
            const int64_t unitColumn = int64_t(mx) * 8 + u;
            if (unitColumn >= unitsAcross) break;
            // With rows of 54 bytes and units of 6, the samples at offset 4 of unit row 1, column
            // 2 go to 54 + 12 + 4 = 70.
            const int64_t at = unitRow * rowSize_ + unitColumn * interleavedBlockSize_ + c.SampleOffset;
            // A group of samples that doesn't fit the target whole is left out; with no target the
            // size is 0 and nothing is written.
            if (at + c.H * c.V > unpackedSize_) continue;
            uint8_t* out = dest_ + at;
            // The samples of one unit go out one after another: with H = V = 2, unit v = 1, u = 3
            // takes rows 2 and 3, columns 6 and 7 of the area.
            for (int j = 0; j < c.V; ++j)
              for (int i = 0; i < c.H; ++i)
                *out++ = area[(v * c.V + j) * areaWidth + u * c.H + i];
          }
        }
      }
    }
}

}  // namespace ktv::picture
