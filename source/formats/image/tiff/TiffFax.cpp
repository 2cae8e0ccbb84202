// CCITT T.4 / T.6 run-length coding of bilevel rows.
#include <algorithm>
#include <array>
#include <cstring>

#include "formats/image/tiff/TiffCodecs.h"

namespace {

constexpr int kWhite = 0, kBlack = 1;
// Both are negative, so a caller tells a stop from a real run length with one test for run < 0.
constexpr int32_t kEol = -2, kNoData = -3;

// The bits are spelled as characters, first transmitted bit first. In kModeCodes the run member
// holds a Mode value instead of a pixel count.
struct Code {
  const char* bits;
  int32_t run;
};

// ITU-T T.4 terminating and make-up codes.
constexpr Code kWhiteCodes[] = {
    {"00110101", 0},      {"000111", 1},        {"0111", 2},          {"1000", 3},          {"1011", 4},
    {"1100", 5},          {"1110", 6},          {"1111", 7},          {"10011", 8},         {"10100", 9},
    {"00111", 10},        {"01000", 11},        {"001000", 12},       {"000011", 13},       {"110100", 14},
    {"110101", 15},       {"101010", 16},       {"101011", 17},       {"0100111", 18},      {"0001100", 19},
    {"0001000", 20},      {"0010111", 21},      {"0000011", 22},      {"0000100", 23},      {"0101000", 24},
    {"0101011", 25},      {"0010011", 26},      {"0100100", 27},      {"0011000", 28},      {"00000010", 29},
    {"00000011", 30},     {"00011010", 31},     {"00011011", 32},     {"00010010", 33},     {"00010011", 34},
    {"00010100", 35},     {"00010101", 36},     {"00010110", 37},     {"00010111", 38},     {"00101000", 39},
    {"00101001", 40},     {"00101010", 41},     {"00101011", 42},     {"00101100", 43},     {"00101101", 44},
    {"00000100", 45},     {"00000101", 46},     {"00001010", 47},     {"00001011", 48},     {"01010010", 49},
    {"01010011", 50},     {"01010100", 51},     {"01010101", 52},     {"00100100", 53},     {"00100101", 54},
    {"01011000", 55},     {"01011001", 56},     {"01011010", 57},     {"01011011", 58},     {"01001010", 59},
    {"01001011", 60},     {"00110010", 61},     {"00110011", 62},     {"00110100", 63},     {"11011", 64},
    {"10010", 128},       {"010111", 192},      {"0110111", 256},     {"00110110", 320},    {"00110111", 384},
    {"01100100", 448},    {"01100101", 512},    {"01101000", 576},    {"01100111", 640},    {"011001100", 704},
    {"011001101", 768},   {"011010010", 832},   {"011010011", 896},   {"011010100", 960},   {"011010101", 1024},
    {"011010110", 1088},  {"011010111", 1152},  {"011011000", 1216},  {"011011001", 1280},  {"011011010", 1344},
    {"011011011", 1408},  {"010011000", 1472},  {"010011001", 1536},  {"010011010", 1600},  {"011000", 1664},
    {"010011011", 1728},
};

constexpr Code kBlackCodes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},             {"011", 4},
    {"0011", 5},           {"0010", 6},           {"00011", 7},          {"000101", 8},         {"000100", 9},
    {"0000100", 10},       {"0000101", 11},       {"0000111", 12},       {"00000100", 13},      {"00000111", 14},
    {"000011000", 15},     {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},   {"00000010111", 24},
    {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},  {"000011001100", 28},  {"000011001101", 29},
    {"000001101000", 30},  {"000001101001", 31},  {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},
    {"000011010011", 35},  {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},  {"000001010100", 44},
    {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},  {"000001100100", 48},  {"000001100101", 49},
    {"000001010010", 50},  {"000001010011", 51},  {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},
    {"000000100111", 55},  {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},  {"0000001111", 64},
    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256}, {"000000110011", 320}, {"000000110100", 384},
    {"000000110101", 448}, {"0000001101100", 512}, {"0000001101101", 576}, {"0000001001010", 640},
    {"0000001001011", 704}, {"0000001001100", 768}, {"0000001001101", 832}, {"0000001110010", 896},
    {"0000001110011", 960}, {"0000001110100", 1024}, {"0000001110101", 1088}, {"0000001110110", 1152},
    {"0000001110111", 1216}, {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600}, {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes shared by both colours.
constexpr Code kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// Two-dimensional mode codes.
enum Mode { kPass, kHorizontal, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3, kExtension, kModeEol, kModeInvalid };
constexpr Code kModeCodes[] = {
    {"0001", kPass}, {"001", kHorizontal}, {"1", kV0},         {"011", kVR1},          {"000011", kVR2},
    {"0000011", kVR3}, {"010", kVL1},      {"000010", kVL2},  {"0000010", kVL3},      {"0000001", kExtension},
};

// One slot of a lookup table: the run or Mode that a bit window begins with, and how many bits of
// the window belong to the code.
struct Entry {
  int8_t length = 0;  // 0: no code
  int32_t run = 0;
};

// These equal the longest codes of their tables, 13 bits for runs and 7 for modes, so one window
// of that width is enough to recognise a code. A longer code would make the shift in Fill
// negative.
constexpr int kLookupBits = 13;
constexpr int kModeBits = 7;

// Leading zeros are lost in the number: "0001" and "1" both give 1. The length therefore has to
// travel with the value.
uint32_t CodeValue(const char* bits) {
  uint32_t v = 0;
  for (const char* p = bits; *p; ++p) v = v << 1 | uint32_t(*p == '1');
  return v;
}

// Stores a code under each window that starts with it. Black run 2 is "11": with 13 lookup bits it
// starts at 3 << 11 = 6144 and takes 2048 slots, up to 8191. No code is the prefix of another, so
// the ranges don't overlap.
template <size_t N>
void Fill(std::vector<Entry>& table, int lookupBits, const Code (&codes)[N]) {
  for (const Code& c : codes) {
    const int len = int(std::strlen(c.bits));
    const uint32_t first = CodeValue(c.bits) << (lookupBits - len);
    for (uint32_t i = 0; i < (1u << (lookupBits - len)); ++i) table[first + i] = Entry{int8_t(len), c.run};
  }
}

// Holds both directions of the coding: run and mode turn bit windows into values for the decoder,
// term and makeup turn runs into codes for the encoder.
struct Tables {
  std::vector<Entry> run[2];
  std::vector<Entry> mode;
  // Encoder side: code and length per run (terminating 0..63, make-up / 64).
  struct Out {
    uint32_t code = 0;
    int length = 0;
  };
  // The longest make-up run is 2560, and 2560 / 64 = 40, hence 41 slots. Slot 0 stays empty, since
  // a run below 64 has no make-up code.
  Out term[2][64], makeup[2][41];

  Tables() {
    for (int c = 0; c < 2; ++c) {
      run[c].assign(size_t(1) << kLookupBits, Entry{});
      if (c == kWhite) Fill(run[c], kLookupBits, kWhiteCodes);
      else Fill(run[c], kLookupBits, kBlackCodes);
      Fill(run[c], kLookupBits, kExtendedCodes);
      // EOL: eleven zeros and a one.
      const uint32_t eol = 1u << (kLookupBits - 12);
      // With a 13-bit window the 12-bit EOL leaves one free bit, so it takes slots 2 and 3.
      for (uint32_t i = 0; i < eol; ++i) run[c][eol + i] = Entry{12, kEol};
    }
    mode.assign(size_t(1) << kModeBits, Entry{});
    Fill(mode, kModeBits, kModeCodes);
    // Splits the codes as T.4 does: runs 0 to 63 go to term by their length, longer ones to makeup
    // by multiples of 64, so 1728 lands in slot 27.
    auto outOf = [&](const Code& code, int colour) {
      Out o{CodeValue(code.bits), int(std::strlen(code.bits))};
      if (code.run < 64) term[colour][code.run] = o;
      else makeup[colour][code.run / 64] = o;
    };
    for (const Code& c : kWhiteCodes) outOf(c, kWhite);
    for (const Code& c : kBlackCodes) outOf(c, kBlack);
    for (const Code& c : kExtendedCodes) outOf(c, kWhite), outOf(c, kBlack);
  }
};

// The tables are built on the first call and then shared read-only by the decoder and the encoder.
const Tables& T() {
  static const Tables tables;
  return tables;
}

// The first change beyond a0 that starts the given colour's opposite run:
// even indexes turn to black, odd ones back to white. Changes end with three
// sentinels at the width.
size_t FindChange(const std::vector<int32_t>& changes, int32_t a0, int colour, size_t hint) {
  // The low bit of the index is the colour, so stepping by two keeps looking at changes of the
  // right kind. The hint saves a search from the row's start. The walk goes backwards first
  // because a vertical-left code can place a0 before a change that was already passed.
  size_t i = (hint & ~size_t(1)) | size_t(colour);
  // Setting the low bit can step one past the last element; going back two keeps the parity.
  if (i >= changes.size()) i -= 2;
  while (i >= 2 && changes[i - 2] > a0) i -= 2;
  while (i + 2 < changes.size() && changes[i] <= a0) i += 2;
  // With no change left beyond a0 this is one of the sentinels, so the caller reads the width.
  return i;
}

// Takes the changes in pairs, black from the first up to but not including the second. Pixels are
// stored first at the high bit, with black as 1.
void DrawChanges(const std::vector<int32_t>& changes, int32_t width, uint8_t* row) {
  std::memset(row, 0, size_t(width + 7) / 8);
  for (size_t i = 0; i + 1 < changes.size(); i += 2) {
    int32_t from = std::min(changes[i], width), to = std::min(changes[i + 1], width);
    // A pair that starts at the width is made of sentinels, so nothing more is to be drawn.
    if (from >= width) break;
    // Zero-length runs are valid in the code stream and give empty pairs.
    if (from >= to) continue;
    const int32_t firstByte = from >> 3, lastByte = (to - 1) >> 3;
    // The masks cut the run out of its end bytes. For pixels 2 to 4 head is 0x3F and tail 0xF8,
    // and together they give 0x38. For 3 to 9 they stay apart: 0x1F in byte 0 and 0xC0 in byte 1.
    const uint8_t head = uint8_t(0xFF >> (from & 7)), tail = uint8_t(0xFF << (7 - ((to - 1) & 7)));
    if (firstByte == lastByte) {
      row[firstByte] |= uint8_t(head & tail);
    } else {
      row[firstByte] |= head;
      if (lastByte > firstByte + 1) std::memset(row + firstByte + 1, 0xFF, size_t(lastByte - firstByte - 1));
      row[lastByte] |= tail;
    }
  }
}

}  // namespace

// Mirrors each byte in place, so 0x13 becomes 0xC8. A second call restores the data.
void TiffReverseBits(uint8_t* data, size_t size) {
  static const auto kTable = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= uint8_t(0x80 >> b);
      t[size_t(i)] = r;
    }
    return t;
  }();
  for (size_t i = 0; i < size; ++i) data[i] = kTable[data[i]];
}

// Lists the positions where the colour changes, starting from an assumed white pixel before the
// row. Even entries thus begin black and odd ones white; a row that begins black has 0 as its
// first entry. A row byte of 0x38 with width 8 gives 2, 5, 8, 8, 8.
void FaxChangingElements(const uint8_t* row, int32_t width, std::vector<int32_t>& out) {
  out.clear();
  int colour = kWhite;
  int32_t x = 0;
  while (x < width) {
    // Skip whole bytes of the current colour.
    const uint8_t same = colour == kWhite ? 0x00 : 0xFF;
    while ((x & 7) == 0 && x + 8 <= width && row[x >> 3] == same) x += 8;
    // The byte skip can end exactly at the width, where there is no further pixel to read.
    if (x >= width) break;
    const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
    if (bit != colour) {
      out.push_back(x);
      colour = bit;
    }
    ++x;
  }
  // Three sentinels let FindChange stop at either parity and still leave an entry after it for b2.
  out.push_back(width);
  out.push_back(width);
  out.push_back(width);
}

// Decoder.

TIEFaxDecoder::TIEFaxDecoder(TIEFaxMode mode, const uint8_t* data, size_t size, int32_t width, int fillOrder)
    : mode_(mode), data_(data, data + size), size_(size), width_(std::max(0, width)) {
  // Reversal works on the decoder's own copy, so the caller's bytes stay as they are and the
  // reading code can assume high bit first.
  if (fillOrder == 2) TiffReverseBits(data_.data(), data_.size());
  // size_ keeps the real length; the zero padding lets Peek32 load eight bytes even from the last
  // data byte.
  data_.resize(size + 8, 0);
  // The row above the first one counts as all white, which is a change list of sentinels alone.
  reference_ = {width_, width_, width_};
}

// Returns the next 32 bits without consuming them. At bit_ 13 it loads from byte 1 and shifts out
// 5 bits; of the 64 loaded at least 57 remain, more than are returned. Past the data it returns
// zeros.
uint32_t TIEFaxDecoder::Peek32() const {
  const size_t byte = size_t(bit_ >> 3);
  if (byte >= size_) return 0;
  uint64_t v;
  std::memcpy(&v, data_.data() + byte, 8);  // the data is padded by 8 bytes
  v = __builtin_bswap64(v);
  return uint32_t((v << (bit_ & 7)) >> 32);
}

// Adds up make-up codes until a terminating code below 64 ends the run: white 200 arrives as 192
// and then 8. On a stop the part summed so far is dropped and a negative value returned.
int32_t TIEFaxDecoder::ReadRun(int colour) {
  const auto& table = T().run[colour];
  int32_t total = 0;
  for (;;) {
    if (AtEnd()) return kNoData;
    const uint32_t bits = Peek32();
    const Entry& e = table[bits >> (32 - kLookupBits)];
    if (e.length == 0) {
      if ((bits >> (32 - 12)) == 0) return kEol;  // fill zeros before an EOL
      ++bit_;  // no code: skip a bit
      continue;
    }
    // The EOL is not consumed here, so that SkipEol finds it at the start of the next row.
    if (e.run == kEol) return kEol;
    bit_ += uint64_t(e.length);
    total += e.run;
    if (e.run < 64) return total;
  }
}

bool TIEFaxDecoder::SkipEol() {
  // Zero fill bits, then 000000000001.
  const uint64_t start = bit_;
  while (!AtEnd()) {
    const uint32_t bits = Peek32();
    if (bits == 0) {
      bit_ += 32;
      continue;
    }
    // bits is not zero here, which the count of leading zeros requires. Fill counts as part of the
    // EOL: 15 zeros and a one move bit_ by 16.
    const int zeros = __builtin_clz(bits);
    if (zeros < 11) break;
    bit_ += uint64_t(zeros) + 1;
    return true;
  }
  bit_ = start;
  return false;
}

int TIEFaxDecoder::DecodeMode() {
  // The end of the data is reported as an EOL, so Decode2D has a single way of stopping.
  if (AtEnd()) return kModeEol;
  const uint32_t bits = Peek32();
  const Entry& e = T().mode[bits >> (32 - kModeBits)];
  // The mode codes cover 127 of the 128 windows, so this is the one of seven zeros. It is an EOL
  // or fill when 11 zeros lead the next 12 bits; otherwise one bit is skipped and the caller tries
  // again.
  if (e.length == 0) {
    if ((bits >> (32 - 12)) <= 1) return kModeEol;
    ++bit_;
    return kModeInvalid;
  }
  bit_ += uint64_t(e.length);
  return e.run;
}

// Reads alternating runs, white first, and records where they end. Runs 2, 3, 3 at width 8 give 2,
// 5 and the sentinels, the same list that FaxChangingElements makes from those pixels.
void TIEFaxDecoder::Decode1D(uint8_t* row, std::vector<int32_t>& changes) {
  changes.clear();
  int colour = kWhite;
  int32_t a0 = 0;
  while (a0 < width_) {
    const int32_t run = ReadRun(colour);
    if (run < 0) break;
    a0 = std::min(width_, a0 + run);
    // A white run up to the width starts nothing black and is not recorded; a black one must be,
    // to close its pair.
    if (a0 < width_ || colour == kBlack) changes.push_back(a0);
    colour ^= 1;
  }
  // A row that ends inside a black run is black to its end.
  if (changes.size() & 1) changes.push_back(width_);
  for (int i = 0; i < 3; ++i) changes.push_back(width_);
  DrawChanges(changes, width_, row);
}

// Rebuilds a row from its differences to reference_. When decoding stops early, the changes found
// so far are still drawn.
void TIEFaxDecoder::Decode2D(uint8_t* row, std::vector<int32_t>& changes) {
  changes.clear();
  int colour = kWhite;
  // Starting before the first pixel lets a reference change at 0 count as lying beyond a0. Lengths
  // are measured from start, which is 0 in that case.
  int32_t a0 = -1;
  size_t hint = 0;
  while (a0 < width_) {
    const int mode = DecodeMode();
    if (mode == kExtension) metExtension_ = true;
    if (mode == kModeEol || mode == kExtension) break;
    if (mode == kModeInvalid) continue;
    const int32_t start = std::max(a0, 0);
    hint = FindChange(reference_, a0, colour, hint);
    // b1 is the next reference change to the opposite of the current colour, and b2 the change
    // after it.
    const int32_t b1 = reference_[hint];
    const int32_t b2 = reference_[std::min(hint + 1, reference_.size() - 1)];
    if (mode == kPass) {
      // Pass moves a0 below b2 without recording a change, so the current run goes on in the same
      // colour.
      a0 = std::max(start, std::min(b2, width_));
      if (a0 == start && b2 <= start) break;  // no progress: damaged data
      continue;
    }
    if (mode == kHorizontal) {
      const int32_t r1 = ReadRun(colour);
      // A failed first run is carried into r2, so no second run is read after it.
      const int32_t r2 = r1 < 0 ? r1 : ReadRun(colour ^ 1);
      if (r1 < 0 || r2 < 0) break;
      const int32_t a1 = std::min(width_, start + r1), a2 = std::min(width_, a1 + r2);
      changes.push_back(a1);
      changes.push_back(a2);
      a0 = a2;
      continue;
    }
    // Indexed by Mode, so its order must follow the enum. The first three zeros stand for kPass,
    // kHorizontal and kV0.
    static constexpr int kOffsets[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
    // With b1 at 5, kVR2 places the change at 7. The clamp keeps changes in ascending order and
    // inside the row, as DrawChanges and FindChange need.
    const int32_t a1 = std::clamp(b1 + kOffsets[mode], start, width_);
    changes.push_back(a1);
    a0 = a1;
    colour ^= 1;
  }
  if (changes.size() & 1) changes.push_back(width_);
  for (int i = 0; i < 3; ++i) changes.push_back(width_);
  DrawChanges(changes, width_, row);
}

void TIEFaxDecoder::DecodeRow(uint8_t* row) {
  switch (mode_) {
    case TIEFaxMode::MH:
      Decode1D(row, current_);
      // Rounds up to the next byte, so 13 becomes 16 and 16 stays. The word-aligned mode does the
      // same with 16 bits, taking 17 to 32.
      bit_ = (bit_ + 7) & ~uint64_t(7);
      break;
    case TIEFaxMode::MHWordAligned:
      Decode1D(row, current_);
      bit_ = (bit_ + 15) & ~uint64_t(15);
      break;
    case TIEFaxMode::G3_1D:
      SkipEol();
      Decode1D(row, current_);
      break;
    case TIEFaxMode::G3_2D: {
      SkipEol();
      // The bit after the EOL tells how the row is coded, 1 for one-dimensional. At the end of the
      // data the one-dimensional path yields a white row.
      const bool oneD = AtEnd() || (Peek32() >> 31) != 0;
      ++bit_;
      if (oneD) Decode1D(row, current_);
      else Decode2D(row, current_);
      break;
    }
    case TIEFaxMode::G4: Decode2D(row, current_); break;
  }
  // The finished row becomes the reference for the next, also after a 1D row, since a 2D row may
  // follow it. Swapping reuses both buffers.
  reference_.swap(current_);
}

// Encoder.

TIEFaxEncoder::TIEFaxEncoder(TIEFaxMode mode, int32_t width, int fillOrder, std::vector<uint8_t>& out)
    : mode_(mode), width_(std::max(0, width)), fillOrder_(fillOrder), out_(out), start_(out.size()) {
  // As in the decoder, the first row is compared with an all-white one; both sides must start
  // alike.
  reference_ = {width_, width_, width_};
}

// Fewer than 8 bits wait in pending_ between calls. With 3 waiting, a 13-bit code completes two
// bytes. Bits already written stay above the waiting ones, and the cast to a byte drops them.
void TIEFaxEncoder::PutBits(uint32_t code, int length) {
  pending_ = pending_ << length | (code & ((1u << length) - 1));
  pendingBits_ += length;
  while (pendingBits_ >= 8) {
    pendingBits_ -= 8;
    out_.push_back(uint8_t(pending_ >> pendingBits_));
  }
}

void TIEFaxEncoder::PadToByte() {
  if (pendingBits_ > 0) PutBits(0, 8 - pendingBits_);
}

// A run ends with a terminating code even when nothing is left over: 64 is make-up 64 and then 0.
// For 2700 the loop sends 2560 and 128, and 12 follows.
void TIEFaxEncoder::PutRun(int32_t run, int colour) {
  const Tables& t = T();
  while (run >= 64) {
    const int32_t chunk = std::min<int32_t>(run, 2560) / 64;
    PutBits(t.makeup[colour][chunk].code, t.makeup[colour][chunk].length);
    run -= chunk * 64;
  }
  PutBits(t.term[colour][run].code, t.term[colour][run].length);
}

// Colours alternate from white, so a row beginning with black starts with a white run of 0.
void TIEFaxEncoder::Encode1D(const std::vector<int32_t>& changes) {
  int32_t a0 = 0;
  int colour = kWhite;
  for (size_t i = 0; a0 < width_; ++i) {
    const int32_t a1 = std::min(changes[std::min(i, changes.size() - 1)], width_);
    PutRun(a1 - a0, colour);
    a0 = a1;
    colour ^= 1;
  }
  if (width_ == 0) PutRun(0, kWhite);
}

// Picks pass, vertical or horizontal mode from a1, b1 and b2. Its a0 and colour must move exactly
// as in Decode2D, or the two sides would look up different reference changes.
void TIEFaxEncoder::Encode2D(const std::vector<int32_t>& changes) {
  int32_t a0 = -1;
  int colour = kWhite;
  size_t ia = 0, ib = 0;
  while (a0 < width_) {
    const int32_t start = std::max(a0, 0);
    ia = FindChange(changes, a0, colour, ia);
    ib = FindChange(reference_, a0, colour, ib);
    const int32_t a1 = changes[ia], b1 = reference_[ib];
    const int32_t b2 = reference_[std::min(ib + 1, reference_.size() - 1)];
    if (b2 < a1) {
      PutBits(0x1, 4);  // pass
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      // Indexed by a1 - b1 + 3, from three pixels left to three right. Index 3 is the one-bit code
      // for no shift; index 0 is 2 in 7 bits, "0000010".
      static constexpr uint32_t kCode[7] = {0x02, 0x02, 0x2, 0x1, 0x3, 0x03, 0x03};
      static constexpr int kLen[7] = {7, 6, 3, 1, 3, 6, 7};
      const int d = a1 - b1 + 3;
      PutBits(kCode[d], kLen[d]);
      a0 = a1;
      colour ^= 1;
    } else {
      const int32_t a2 = changes[std::min(ia + 1, changes.size() - 1)];
      PutBits(0x1, 3);  // horizontal
      // Measured from start, so a first run counts from pixel 0 and not from -1. Both runs are
      // sent, hence the colour stays the same.
      PutRun(a1 - start, colour);
      PutRun(a2 - a1, colour ^ 1);
      a0 = a2;
    }
  }
}

void TIEFaxEncoder::EncodeRow(const uint8_t* row) {
  std::vector<int32_t> changes;
  FaxChangingElements(row, width_, changes);
  switch (mode_) {
    case TIEFaxMode::MH:
      Encode1D(changes);
      PadToByte();
      break;
    case TIEFaxMode::MHWordAligned:
      Encode1D(changes);
      PadToByte();
      // Counted from start_, because out_ may already hold other data whose length says nothing
      // about this block's alignment.
      if ((out_.size() - start_) & 1) out_.push_back(0);
      break;
    case TIEFaxMode::G3_1D:
      PutBits(1, 12);
      Encode1D(changes);
      break;
    case TIEFaxMode::G3_2D:
      PutBits(1, 12);
      // The tag bit read by DecodeRow: the first row is sent one-dimensionally, later ones
      // relative to their predecessor.
      PutBits(firstRow_ ? 1 : 0, 1);
      if (firstRow_) Encode1D(changes);
      else Encode2D(changes);
      break;
    case TIEFaxMode::G4: Encode2D(changes); break;
  }
  firstRow_ = false;
  reference_.swap(changes);
}

void TIEFaxEncoder::Finish() {
  if (mode_ == TIEFaxMode::G4) {
    // Two EOL codes in a row mark the end of a G4 block.
    PutBits(1, 12);
    PutBits(1, 12);
  } else if (mode_ == TIEFaxMode::G3_2D) {
    PutBits(1, 12);
  }
  PadToByte();
  // Bits are mirrored once the last byte is padded, and just from start_ on, so earlier output is
  // not touched.
  if (fillOrder_ == 2) TiffReverseBits(out_.data() + start_, out_.size() - start_);
  // The state goes back to that of a new encoder, so the next EncodeRow starts an independent
  // block behind this one.
  start_ = out_.size();
  pending_ = 0;
  pendingBits_ = 0;
  firstRow_ = true;
  reference_ = {width_, width_, width_};
}
