// Raw pixel data: samples of the bitmap's own size (bytes, 16-bit words,
// 32-bit floats, machine order), rows top to bottom padded to the row
// alignment, interleaved or one plane per channel, or the same samples as
// decimal or hexadecimal text, one value a line when written. The file's
// C, M, Y, K bytes are inks; the bitmap keeps them inverted.
#include "formats/image/raw/RawBitmap.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "components/imaging/IEException.h"
#include "formats/image/streams/BufferedStream.h"

namespace {

constexpr int32_t kBufferSize = 65536;
constexpr size_t kMaxDigits = 34;

struct Layout {
  int Channels = 1;     // samples a pixel
  int SampleBytes = 1;  // 0 for 1-bit pixels
  bool Float = false;
  bool Planes = false;  // may be stored as planes
  bool Swap = false;    // red and blue stand the other way round in the file
  bool Inks = false;    // CMYK: the file's samples are the inverted bytes
};

bool LayoutOf(const TIEBitmap& b, const TIOParams& p, Layout& l) {
  switch (b.PixelFormat()) {
    case ie1g: l = {1, 0}; return true;
    case ie8p:
    case ie8g: l = {1, 1}; return true;
    case ie16g: l = {1, 2}; return true;
    case ie32f: l = {1, 4, true}; return true;
    case ie24RGB: l = {3, 1, false, true, p.BMPRAW_ChannelOrder() == coRGB}; return true;
    case ie48RGB: l = {3, 2, false, true, p.BMPRAW_ChannelOrder() == coBGR}; return true;
    case ieCMYK: l = {4, 1, false, true, false, true}; return true;
    default: return false;
  }
}

// Bytes of a file row of width pixels at bits each, aligned to align bits.
int64_t FileRowBytes(int64_t width, int bits, int align) {
  if (align == 32) return (width * bits + 31) / 32 * 4;
  return (width * bits + align - 1) / align * (align / 8);
}

// The bitmap's byte offset of file sample k of a pixel.
int SampleOffset(const Layout& l, int k) {
  if (l.Swap) k = k == 0 ? 2 : k == 2 ? 0 : k;
  return k * l.SampleBytes;
}

// Reads and writes one sample of SampleBytes at p as an unsigned value or
// a float.
uint32_t Sample(const uint8_t* p, int bytes) {
  if (bytes == 1) return *p;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void SetSample(uint8_t* p, int bytes, uint64_t v) {
  if (bytes == 1) {
    *p = uint8_t(std::min<uint64_t>(v, 255));
    return;
  }
  const uint16_t w = uint16_t(std::min<uint64_t>(v, 65535));
  std::memcpy(p, &w, 2);
}

class TextReader {
 public:
  TextReader(TIEBufferedReadStream& in, bool hex) : in_(in), hex_(hex) {}

  // The next number: decimal digits or upper-case hexadecimal characters,
  // at most 34 of them; false at the end of the data.
  bool Integer(uint64_t& value) {
    std::string t;
    if (!Gather(t, [this](int c) { return Digit(c); })) return false;
    value = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value, hex_ ? 16 : 10);
    if (r.ec == std::errc::result_out_of_range) value = UINT64_MAX;
    return true;
  }
  // A decimal float with its sign, fraction and exponent.
  bool Real(float& value) {
    if (hex_) throw EIEException("Format unsupported");
    std::string t;
    if (!Gather(t, [](int c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }))
      return false;
    value = 0;
    std::from_chars(t.data(), t.data() + t.size(), value);
    return true;
  }

 private:
  bool Digit(int c) const { return (c >= '0' && c <= '9') || (hex_ && c >= 'A' && c <= 'F'); }
  template <typename Accept>
  bool Gather(std::string& t, Accept accept) {
    int c = in_.ReadByte();
    while (c >= 0 && !accept(c)) c = in_.ReadByte();
    if (c < 0) return false;
    for (; c >= 0 && accept(c); c = in_.ReadByte())
      if (t.size() < kMaxDigits) t += char(c);
    return true;
  }

  TIEBufferedReadStream& in_;
  bool hex_;
};

struct Job {
  TIEBitmap& Bitmap;
  const TIOParams& Params;
  TProgressRec& Progress;
  Layout L;
  bool Planar = false;
  bool Text = false;
  int Align = 8;
};

// The layout of the job's bitmap; false for what is neither read nor
// written.
bool Prepare(Job& j) {
  if (j.Bitmap.IsEmpty() || !LayoutOf(j.Bitmap, j.Params, j.L)) return false;
  j.Align = j.Params.BMPRAW_RowAlign();
  if (j.Align <= 0 || j.Align % 8) return false;
  j.Planar = j.L.Planes && j.Params.BMPRAW_Planes() == plPlanar;
  j.Text = j.Params.BMPRAW_DataFormat() != dfBinary;
  return !(j.Text && j.L.SampleBytes == 0);
}

void PlaneProgress(Job& j, int plane, int32_t& last) {
  DoProgress(j.Progress, plane * 100 / j.L.Channels, last);
}

void ReadBinary(Job& j, TIEBufferedReadStream& in) {
  TIEBitmap& b = j.Bitmap;
  const int32_t w = b.Width(), h = b.Height();
  int32_t last = -1;
  if (!j.Planar) {
    const int64_t fileRow = FileRowBytes(w, b.GetBitCount(), j.Align);
    const int64_t taken = std::min<int64_t>(b.GetRowLen(), fileRow);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = b.GetScanLine(y);
      if (in.Read(row, taken) != taken) return j.Progress.Abort();
      if (fileRow > taken && y + 1 < h) in.Seek(fileRow - taken, TSeekOrigin::soCurrent);
      DoProgress(j.Progress, int32_t(int64_t(y) * 100 / h), last);
    }
  } else {
    const int bytes = j.L.SampleBytes;
    const int64_t fileRow = FileRowBytes(w, 8 * bytes, j.Align);
    std::vector<uint8_t> plane(static_cast<size_t>(fileRow));
    const int pixelBytes = j.L.Channels * bytes;
    for (int k = 0; k < j.L.Channels; ++k) {
      PlaneProgress(j, k, last);
      const int at = k * bytes;  // swapped below with the interleaved data
      for (int32_t y = 0; y < h; ++y) {
        const int64_t want = (k + 1 == j.L.Channels && y + 1 == h) ? int64_t(w) * bytes : fileRow;
        if (in.Read(plane.data(), want) != want) return j.Progress.Abort();
        uint8_t* row = b.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x) std::memcpy(row + x * pixelBytes + at, plane.data() + x * bytes, size_t(bytes));
      }
    }
    DoProgress(j.Progress, 100, last);
  }
}

void ReadText(Job& j, TIEBufferedReadStream& in) {
  TIEBitmap& b = j.Bitmap;
  const int32_t w = b.Width(), h = b.Height();
  TextReader text(in, j.Params.BMPRAW_DataFormat() == dfTextHex);
  const int bytes = j.L.SampleBytes, pixelBytes = j.L.Channels * bytes;
  auto one = [&](uint8_t* p) {
    if (j.L.Float) {
      float f;
      if (!text.Real(f)) return false;
      std::memcpy(p, &f, 4);
      return true;
    }
    uint64_t v;
    if (!text.Integer(v)) return false;
    SetSample(p, bytes, v);
    return true;
  };
  int32_t last = -1;
  const int passes = j.Planar ? j.L.Channels : 1;
  for (int k = 0; k < passes; ++k) {
    if (j.Planar) PlaneProgress(j, k, last);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = b.GetScanLine(y);
      for (int32_t x = 0; x < w; ++x)
        for (int c = j.Planar ? k : 0; c < (j.Planar ? k + 1 : j.L.Channels); ++c)
          if (!one(row + x * pixelBytes + c * bytes)) return j.Progress.Abort();
      if (!j.Planar) DoProgress(j.Progress, int32_t(int64_t(y) * 100 / h), last);
    }
  }
  if (j.Planar) DoProgress(j.Progress, 100, last);
}

// Red and blue exchanged, or inks inverted, in every pixel: the file's
// order and the bitmap's.
void ToBitmapOrder(Job& j) {
  TIEBitmap& b = j.Bitmap;
  const int bytes = j.L.SampleBytes, pixelBytes = j.L.Channels * bytes;
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.GetScanLine(y);
    if (j.L.Inks)
      for (int32_t i = 0; i < b.Width() * 4; ++i) row[i] = uint8_t(~row[i]);
    if (j.L.Swap)
      for (int32_t x = 0; x < b.Width(); ++x)
        std::swap_ranges(row + x * pixelBytes, row + x * pixelBytes + bytes, row + x * pixelBytes + 2 * bytes);
  }
}

void Read(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  Job j{bitmap, params, progress, {}};
  if (!Prepare(j)) return progress.Abort();
  TIEBufferedReadStream in(stream, kBufferSize);
  const int64_t header = params.BMPRAW_HeaderSize();
  if (header < 0 || header > in.Size() - in.Position()) return progress.Abort();
  in.Seek(header, TSeekOrigin::soCurrent);
  if (j.Text) ReadText(j, in);
  else ReadBinary(j, in);
  if (!progress.IsAborting()) ToBitmapOrder(j);
}

// The bytes of file sample k of pixel x of row y, in the file's order.
void FileSample(const Job& j, const uint8_t* row, int32_t x, int k, uint8_t* out) {
  const int bytes = j.L.SampleBytes;
  std::memcpy(out, row + x * j.L.Channels * bytes + SampleOffset(j.L, k), size_t(bytes));
  if (j.L.Inks) *out = uint8_t(~*out);
}

std::string TextOf(const Job& j, const uint8_t* sample) {
  char buf[48];
  if (j.L.Float) {
    float f;
    std::memcpy(&f, sample, 4);
    auto r = std::to_chars(buf, buf + sizeof buf - 3, f);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
  }
  const uint32_t v = Sample(sample, j.L.SampleBytes);
  if (j.Params.BMPRAW_DataFormat() == dfTextHex) std::snprintf(buf, sizeof buf, "%04X", v);
  else std::snprintf(buf, sizeof buf, "%u", v);
  return buf;
}

void Write(TStream& s, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  Job j{bitmap, params, progress, {}};
  if (!Prepare(j)) return progress.Abort();
  TIEBufferedWriteStream out(s, kBufferSize, progress.Aborting);
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const int bytes = j.L.SampleBytes;
  int32_t last = -1;
  const int passes = j.Planar ? j.L.Channels : 1;
  std::vector<uint8_t> line;
  uint8_t sample[4];
  for (int k = 0; k < passes; ++k) {
    if (j.Planar) PlaneProgress(j, k, last);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = bitmap.GetScanLine(y);
      line.clear();
      if (j.Text) {
        std::string text;
        for (int32_t x = 0; x < w; ++x)
          for (int c = j.Planar ? k : 0; c < (j.Planar ? k + 1 : j.L.Channels); ++c) {
            FileSample(j, row, x, c, sample);
            text += TextOf(j, sample) + "\n";
          }
        line.assign(text.begin(), text.end());
      } else if (!j.Planar) {
        const int64_t fileRow = FileRowBytes(w, bitmap.GetBitCount(), j.Align);
        line.assign(size_t(fileRow), 0);
        if (bytes == 0) {
          std::copy(row, row + std::min<int64_t>(fileRow, bitmap.GetRowLen()), line.begin());
        } else {
          for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < j.L.Channels; ++c) FileSample(j, row, x, c, &line[size_t((x * j.L.Channels + c) * bytes)]);
        }
      } else {
        line.assign(size_t(FileRowBytes(w, 8 * bytes, j.Align)), 0);
        for (int32_t x = 0; x < w; ++x) FileSample(j, row, x, k, &line[size_t(x * bytes)]);
      }
      out.Write(line.data(), int64_t(line.size()));
      if (!j.Planar) DoProgress(progress, int32_t(int64_t(y) * 100 / h), last);
    }
  }
  if (j.Planar) DoProgress(progress, 100, last);
  out.FlushData();
}

}  // namespace

void IERealRAWReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  try {
    Read(stream, bitmap, params, progress);
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}

void IERealRAWWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  try {
    Write(stream, bitmap, params, progress);
  } catch (const EFormatError&) {
    progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}
