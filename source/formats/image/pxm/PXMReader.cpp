// The portable map reader: a header of tokens (runs of letters and digits;
// "#" starts a comment to the end of the line), then text or binary
// samples. Every sample is scaled by the header's maximum (to 8 bits
// truncated, to 16 bits rounded) and values above the maximum count as the
// maximum.
#include <algorithm>
#include <charconv>
#include <new>
#include <string>
#include <vector>

#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/pxm/PXM.h"
#include "formats/image/streams/BufferedStream.h"

namespace {

constexpr int32_t kBufferSize = 65536;
constexpr size_t kMaxTokenLength = 64;

bool IsAlnum(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

class Tokens {
 public:
  enum Kind { kWord, kComment, kEnd };
  explicit Tokens(TIEBufferedReadStream& in) : in_(in) {}

  // The next word or comment. The byte that ends a word is consumed with
  // it, unless it starts a comment.
  Kind Next(std::string& text) {
    text.clear();
    // A '#' that ended the previous word was already taken from the stream, so it is looked at
    // first; otherwise the comment would be read as words.
    int c = pending_ >= 0 ? pending_ : in_.ReadByte();
    pending_ = -1;
    while (c >= 0 && !IsAlnum(c) && c != '#') c = in_.ReadByte();
    if (c < 0) return kEnd;
    if (c == '#') {
      while ((c = in_.ReadByte()) >= 0 && c != '\r' && c != '\n')
        if (text.size() < 4096) text += char(c);
      text = Trimmed(text);
      return kComment;
    }
    for (; c >= 0 && IsAlnum(c); c = in_.ReadByte())
      if (text.size() < kMaxTokenLength) text += char(c);
    // In "P5#x" the word is P5 and the '#' is kept for the next call, which returns the comment x.
    if (c == '#') pending_ = c;
    return kWord;
  }
  // The next word, comments skipped; false at the end of the data.
  bool NextWord(std::string& text) {
    for (;;) {
      const Kind k = Next(text);
      if (k == kWord) return true;
      if (k == kEnd) return false;
    }
  }
  void DropPending() { pending_ = -1; }

 private:
  TIEBufferedReadStream& in_;
  int pending_ = -1;
};

// A decimal number; -1 when the word is not one (or does not fit).
int64_t NumberOf(const std::string& word) {
  int64_t v = 0;
  const auto r = std::from_chars(word.data(), word.data() + word.size(), v);
  // Overflow counts as a very large number: as a side it fails the size limit, as a sample Scale
  // cuts it to the maximum.
  if (r.ec == std::errc::result_out_of_range) return INT64_MAX;
  // The whole word must be digits: "12a" stops at the a and gives -1.
  return r.ec == std::errc() && r.ptr == word.data() + word.size() ? v : -1;
}

// The value is limited before the multiplication, so the product stays small. With maximum 1000,
// value 500 gives 127 for 255 (127.5 truncated) and 32768 for 65535 (32767.5 rounded). The maximum
// must not be 0, which Run checks.
uint32_t Scale(uint64_t value, uint64_t maximum, uint64_t to) {
  const uint64_t v = std::min(value, maximum) * to;
  return uint32_t(to == 255 ? v / maximum : (v + maximum / 2) / maximum);
}

struct Header {
  char Magic = 0;  // '1' .. '6', 0 when the first word is not a magic
  int64_t Width = -1, Height = -1, Maximum = -1;
};

class Reader {
 public:
  Reader(TStream& s, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress)
      : in_(s, kBufferSize), tokens_(in_), bitmap_(bitmap), p_(params), progress_(progress) {}
  void Run(bool preview);

 private:
  void ReadHeader();
  bool Allocate();
  void DecodeText();
  void DecodeBinary();
  bool Row(int64_t done) { return DoProgress(progress_, int32_t(done * 100 / h_.Height), last_); }

  // Shared with tokens_, so the header is read as words and the samples continue from the same
  // position as words or raw bytes.
  TIEBufferedReadStream in_;
  Tokens tokens_;
  TIEBitmap& bitmap_;
  TIOParams& p_;
  TProgressRec& progress_;
  Header h_;
  bool wide_ = false;  // two bytes a sample
  int32_t last_ = -1;
};

// Words fill the magic, width, height and maximum in that order, with comments allowed between
// them. If the data ends early, the missing fields keep -1 and Run rejects them.
void Reader::ReadHeader() {
  p_.PXM_Comments().clear();
  int64_t* fields[3] = {&h_.Width, &h_.Height, &h_.Maximum};
  int wanted = -1;  // -1: the magic; then the fields
  std::string t;
  for (;;) {
    const Tokens::Kind k = tokens_.Next(t);
    if (k == Tokens::kEnd) break;
    if (k == Tokens::kComment) {
      p_.PXM_Comments().push_back(t);
      continue;
    }
    if (wanted < 0) {
      h_.Magic = t.size() == 2 && t[0] == 'P' && t[1] >= '1' && t[1] <= '6' ? t[1] : 0;
    } else {
      *fields[wanted] = NumberOf(t);
    }
    ++wanted;
    const int needed = h_.Magic == '1' || h_.Magic == '4' ? 2 : 3;
    // Stops right after the last field, whose word took one separator byte with it; the next byte
    // is the first sample. Bitmaps have no maximum, so P1 and P4 end after the height.
    if (wanted == needed) break;
  }
  // A '#' directly after the last field counts as that separator, so it must not turn up again
  // when P2 or P3 samples are read as words.
  tokens_.DropPending();
  if (h_.Magic == '1' || h_.Magic == '4') h_.Maximum = 1;
}

// The bitmap of the magic, once the data present is known to be able to
// hold the samples (text samples take at least two bytes, one for P1).
bool Reader::Allocate() {
  const int64_t w = h_.Width, h = h_.Height;
  if (w > kIEMaxBitmapSide || h > kIEMaxBitmapSide) return false;
  const double pixels = double(w) * double(h), present = double(in_.Size() - in_.Position());
  const int samples = h_.Magic == '3' || h_.Magic == '6' ? 3 : 1;
  double need = 0;
  switch (h_.Magic) {
    case '1': need = pixels; break;
    case '2':
    // A digit and a separator for each sample, except that the last needs no separator: two P2
    // pixels can be "0 1", 2 * 2 - 1 = 3 bytes.
    case '3': need = pixels * samples * 2 - 1; break;
    case '4': need = double((w + 7) / 8) * double(h); break;
    default: need = pixels * samples * (wide_ ? 2 : 1);
  }
  if (need > present) return false;
  TIEPixelFormat format = ie24RGB;
  if (h_.Magic == '1' || h_.Magic == '4') format = ie1g;
  else if (wide_ && p_.NativePixelFormat()) format = h_.Magic == '5' ? ie16g : ie48RGB;
  return bitmap_.Allocate(int32_t(w), int32_t(h), format);
}

void Reader::DecodeText() {
  const int32_t w = int32_t(h_.Width), h = int32_t(h_.Height);
  if (h_.Magic == '1') {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = bitmap_.GetScanLine(y);
      // x advances only on a digit, so "0110" is four pixels with or without white space between.
      for (int32_t x = 0; x < w;) {
        const int c = in_.ReadByte();
        if (c < 0) return progress_.Abort();
        if (c != '0' && c != '1') continue;
        // The file's 0 is white and becomes a set bit; pixel 10 sets 0x20 in byte 1. Bits are only
        // ever set here, so the row must start out zeroed.
        if (c == '0') row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        ++x;
      }
      if (!Row(y + 1)) return;
    }
    return;
  }
  const int samples = h_.Magic == '3' ? 3 : 1;
  std::string t;
  for (int32_t y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap_.GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      uint8_t v[3];
      for (int i = 0; i < samples; ++i) {
        if (!tokens_.NextWord(t)) return progress_.Abort();
        // A word that is no number gives -1 and is taken as 0.
        v[i] = uint8_t(Scale(uint64_t(std::max<int64_t>(0, NumberOf(t))), uint64_t(h_.Maximum), 255));
      }
      row[x] = samples == 3 ? CreateRGB(v[0], v[1], v[2]) : TRGB{v[0], v[0], v[0]};
    }
    if (!Row(y + 1)) return;
  }
}

void Reader::DecodeBinary() {
  const int32_t w = int32_t(h_.Width), h = int32_t(h_.Height);
  const bool bilevel = h_.Magic == '4';
  const int samples = h_.Magic == '6' ? 3 : 1, bytes = wide_ ? 2 : 1;
  const size_t rowBytes = bilevel ? size_t(w + 7) / 8 : size_t(w) * samples * bytes;
  const TIEPixelFormat format = bitmap_.PixelFormat();
  // Each possible sample value, scaled to the bitmap's range.
  const uint64_t maximum = uint64_t(h_.Maximum), to = format == ie16g || format == ie48RGB ? 65535 : 255;
  // 256 or 65536 entries, so the division is done once for each value and not for each sample.
  std::vector<uint16_t> scaled(bilevel ? 0 : size_t(1) << (8 * bytes));
  for (size_t v = 0; v < scaled.size(); ++v) scaled[v] = uint16_t(Scale(v, maximum, to));
  std::vector<uint8_t> in(rowBytes);
  for (int32_t y = 0; y < h; ++y) {
    if (in_.Read(in.data(), int64_t(rowBytes)) != int64_t(rowBytes)) return progress_.Abort();
    uint8_t* out = bitmap_.GetScanLine(y);
    if (bilevel) {
      for (size_t i = 0; i < rowBytes; ++i) out[i] = uint8_t(~in[i]);
    } else {
      // Two-byte samples have the high byte first: 0x01 0x02 is 0x0102.
      auto sample = [&](size_t i) { return scaled[wide_ ? size_t(in[2 * i]) << 8 | in[2 * i + 1] : in[i]]; };
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(x) * samples;
        switch (format) {
          case ie16g: reinterpret_cast<uint16_t*>(out)[x] = sample(i); break;
          case ie48RGB: reinterpret_cast<TRGB48*>(out)[x] = TRGB48{sample(i), sample(i + 1), sample(i + 2)}; break;
          default: {
            TRGB& px = reinterpret_cast<TRGB*>(out)[x];
            if (samples == 3) px = CreateRGB(uint8_t(sample(i)), uint8_t(sample(i + 1)), uint8_t(sample(i + 2)));
            else px.r = px.g = px.b = uint8_t(sample(i));
          }
        }
      }
    }
    if (!Row(y + 1)) return;
  }
}

void Reader::Run(bool preview) {
  ReadHeader();
  // Without a size, nothing but the comments has been changed in the parameters.
  if (h_.Width < 1 || h_.Height < 1) return progress_.Abort();
  p_.FreeColorMap();
  p_.SetWidth(int32_t(std::min<int64_t>(h_.Width, INT32_MAX)));
  p_.SetHeight(int32_t(std::min<int64_t>(h_.Height, INT32_MAX)));
  p_.SetOriginalWidth(p_.Width());
  p_.SetOriginalHeight(p_.Height());
  p_.SetDpiX(IEGlobalSettings().DefaultDpiX);
  p_.SetDpiY(IEGlobalSettings().DefaultDpiY);
  p_.SetImageCount(1);
  // Comes after the size is stored, so a header with a bad magic or maximum still leaves width and
  // height in the parameters.
  if (!h_.Magic || h_.Maximum < 1 || h_.Maximum > 65535) return progress_.Abort();
  // A maximum of 255 fits one byte, 256 needs two. Text samples are numbers of any length, so P2
  // and P3 are never wide.
  wide_ = (h_.Magic == '5' || h_.Magic == '6') && h_.Maximum >= 256;
  const bool bilevel = h_.Magic == '1' || h_.Magic == '4', colour = h_.Magic == '3' || h_.Magic == '6';
  p_.SetBitsPerSample(bilevel ? 1 : wide_ ? 16 : 8);
  p_.SetSamplesPerPixel(colour ? 3 : 1);
  if (preview) return;
  if (!Allocate()) return progress_.Abort();
  if (h_.Magic <= '3') DecodeText();
  else DecodeBinary();
}

}  // namespace

void PXMReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress) {
  // Both exceptions become the abort flag; the caller sees neither.
  try {
    Reader(stream, bitmap, params, progress).Run(preview);
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}
