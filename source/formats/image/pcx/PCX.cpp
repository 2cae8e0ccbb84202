// The PCX reader and writer and the DCX page functions. Readers check every
// header size against the data present; DCX changes are built whole in
// memory before they replace the stream.
#include "formats/image/pcx/PCX.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/common/ByteReader.h"
#include "formats/common/Limits.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/quantizer/IEQuantizer.h"

using namespace pcxcodec;

namespace {

constexpr uint32_t kDcxMagic = 987654321u;
constexpr size_t kHeaderSize = 128;
// The longest run one code gives: a line is at most this many times its data.
constexpr uint64_t kMaxRun = 63;

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void PutU16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void PutU32(uint8_t* p, uint32_t v) { PutU16(p, v), PutU16(p + 2, v >> 16); }

// Header fields in host form. The sizes are 32-bit because the corners 0 and 65535 give 65536, one
// more than 16 bits hold.
struct PcxHeader {
  uint8_t version = 0, encoding = 0, bitsPerPixel = 0, planes = 0;
  int32_t width = 0, height = 0;
  uint16_t dpiX = 0, dpiY = 0, bytesPerLine = 0;
  std::array<TRGB, 16> map{};
};

// False for a header the reader refuses.
bool ParseHeader(const uint8_t* h, PcxHeader& out) {
  // Byte 0 is the PCX signature, byte 2 the encoding (0 raw, 1 run-length) and byte 3 the bits per
  // pixel of one plane. Plane count and line length are not judged here; ReadPcxStream does that
  // after the preview exit.
  if (h[0] != 10 || h[3] > 8 || h[2] > 1) return false;
  ByteReader r(h, kHeaderSize);
  r.Seek(4);
  const uint16_t xmin = r.U16LE(), ymin = r.U16LE(), xmax = r.U16LE(), ymax = r.U16LE();
  // The corners are inclusive: xmin 10 and xmax 109 give a width of 100. Refusing reversed corners
  // keeps width and height at 1 or more.
  if (xmax < xmin || ymax < ymin) return false;
  out.version = h[1];
  out.encoding = h[2];
  out.bitsPerPixel = h[3];
  out.width = xmax - xmin + 1;
  out.height = ymax - ymin + 1;
  out.dpiX = r.U16LE();
  out.dpiY = r.U16LE();
  for (int i = 0; i < 16; ++i) out.map[size_t(i)] = CreateRGB(h[16 + i * 3], h[17 + i * 3], h[18 + i * 3]);
  out.planes = h[65];
  r.Seek(66);
  out.bytesPerLine = r.U16LE();
  return true;
}

// A short write sets the abort flag here, so a caller that gets false just returns. Having nothing
// to write counts as success.
bool WriteAll(TStream& s, const void* data, size_t count, TProgressRec& progress) {
  if (count == 0) return true;
  if (s.Write(data, int64_t(count)) == int64_t(count)) return true;
  progress.Abort();
  return false;
}

}  // namespace

namespace pcxcodec {

// The caller keeps at and run from call to call, because a run may cross the end of a plane line.
// With lineLength 3 and the bytes C5 07, the line becomes 07 07 07 and run keeps a count of 2 for
// the next call.
bool DecodePcxLine(const uint8_t* data, size_t size, size_t& at, uint8_t* line, size_t lineLength, bool rle,
                   TPcxRun& run) {
  size_t filled = 0;
  if (!rle) {
    // Clamping at to size keeps the unsigned subtraction from wrapping.
    const size_t n = std::min(lineLength, size - std::min(at, size));
    if (n > 0) std::memcpy(line, data + at, n);
    at += n;
    filled = n;
  } else {
    while (filled < lineLength) {
      if (run.count > 0) {
        const size_t n = std::min<size_t>(run.count, lineLength - filled);
        std::memset(line + filled, run.value, n);
        filled += n;
        run.count -= uint32_t(n);
        continue;
      }
      if (at >= size) break;
      const uint8_t b = data[at++];
      // The two top bits mark a run code, the low six give its length and the next byte its value.
      // C0 is a run of 0: its value byte is consumed and nothing is stored.
      if (b >= 0xC0) {
        if (at >= size) break;
        run.count = b & 0x3F;
        run.value = data[at++];
      } else {
        line[filled++] = b;
      }
    }
  }
  if (filled < lineLength) std::memset(line + filled, 0, lineLength - filled);  // lineLength > 0 here
  return filled == lineLength;
}

size_t EncodePcxLine(const uint8_t* source, size_t length, size_t stride, uint8_t* dest) {
  size_t out = 0;
  for (size_t i = 0; i < length;) {
    const uint8_t v = source[i * stride];
    size_t count = 1;
    while (i + count < length && count < kMaxRun && source[(i + count) * stride] == v) ++count;
    // A lone value of 0xC0 or more would read back as a run code, so it is written as a run of
    // one: C5 becomes C1 C5. Two bytes for one source byte is thus the worst case.
    if (count > 1 || v >= 0xC0) dest[out++] = uint8_t(0xC0 + count);
    dest[out++] = v;
    i += count;
  }
  if (length & 1) dest[out++] = 0;
  return out;
}

std::vector<uint32_t> ReadDcxPageTable(TStream& stream) {
  std::vector<uint32_t> offsets;
  uint8_t b[4];
  // Ends at the closing zero, at a short read or at the page limit, whichever comes first.
  while (offsets.size() < limits::kMaxDcxPages && stream.Read(b, 4) == 4) {
    const uint32_t offset = ByteReader(b, sizeof b).U32LE();
    if (offset == 0) break;
    offsets.push_back(offset);
  }
  return offsets;
}

std::vector<int64_t> DcxPageSizes(TStream& stream, const std::vector<uint32_t>& offsets) {
  const int64_t end = stream.Size();
  std::vector<int64_t> sizes;
  // The offsets need not ascend: 5000 and 1000 in a stream of 8000 bytes give the sizes 3000 and
  // 4000. Equal offsets get equal sizes, because the comparison is strict, and an offset past the
  // end gets 0.
  for (uint32_t offset : offsets) {
    int64_t next = end;
    for (uint32_t other : offsets)
      if (other > offset && int64_t(other) < next) next = other;
    sizes.push_back(std::max<int64_t>(0, next - int64_t(offset)));
  }
  return sizes;
}

}  // namespace pcxcodec

void ReadPcxStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, int64_t length, TProgressRec& progress,
                   bool preview) {
  const int64_t start = stream.Position();
  // The palette is located by counting back from the end of length, so length must not reach past
  // the stream.
  length = std::min(length, stream.Size() - start);
  uint8_t h[kHeaderSize];
  PcxHeader hd;
  if (length < int64_t(kHeaderSize) || stream.Read(h, kHeaderSize) != int64_t(kHeaderSize) || !ParseHeader(h, hd)) {
    progress.Abort();
    return;
  }
  params.SetImageCount(1);
  // A horizontal resolution equal to the image's width or height is not taken as dpi; it gives way
  // to the defaults, as a zero in either direction does.
  if (hd.dpiX == 0 || hd.dpiY == 0 || hd.dpiX == hd.width || hd.dpiX == hd.height) {
    params.SetDpiX(IEGlobalSettings().DefaultDpiX);
    params.SetDpiY(IEGlobalSettings().DefaultDpiY);
  } else {
    params.SetDpiX(hd.dpiX);
    params.SetDpiY(hd.dpiY);
  }
  // The 256-colour palette closes the data; it is there only when the data
  // holds the header, the 12 byte and 768 bytes.
  std::array<TRGB, 256> palette{};
  int64_t pixelLength = length;
  // The smallest length accepted here is 128 + 769 = 897 bytes. It leaves a pixelLength of 128, so
  // the subtraction of the header size further down cannot go below zero.
  if (hd.planes == 1 && hd.bitsPerPixel > 4 && length >= int64_t(kHeaderSize + 769)) {
    pixelLength = length - 769;  // the rows end before the 12 byte and the palette
    uint8_t raw[768];
    stream.SetPosition(start + length - 768);
    if (stream.Read(raw, 768) == 768)
      for (int i = 0; i < 256; ++i) palette[size_t(i)] = CreateRGB(raw[i * 3], raw[i * 3 + 1], raw[i * 3 + 2]);
    // Reading the palette moved the stream to the end of the image; the rows are read from this
    // position.
    stream.SetPosition(start + int64_t(kHeaderSize));
  }
  params.SetBitsPerSample(hd.bitsPerPixel);
  params.SetSamplesPerPixel(hd.planes);
  params.SetWidth(hd.width);
  params.SetHeight(hd.height);
  params.SetOriginalWidth(hd.width);
  params.SetOriginalHeight(hd.height);
  params.SetPCX_Version(hd.version);
  params.SetPCX_Compression(hd.encoding ? ioPCX_RLE : ioPCX_UNCOMPRESSED);
  params.FreeColorMap();
  if (hd.bitsPerPixel == 8) {
    params.InitColorMap(256, palette.data());
  } else if (hd.bitsPerPixel == 1 && hd.planes == 4) {
    params.InitColorMap(16, hd.map.data());
    // Four 1-bit planes form one 4-bit index, so the parameters describe a 16-colour image with
    // one sample instead of four.
    params.SetBitsPerSample(4);
    params.SetSamplesPerPixel(1);
  } else if (hd.bitsPerPixel > 0 && hd.bitsPerPixel < 8) {
    // 1 bit gives 2 entries, 2 bits give 4 and 4 bits give 16; the minimum holds deeper values to
    // the 16 colours of the header.
    params.InitColorMap(std::min(16, 1 << hd.bitsPerPixel), hd.map.data());
  }
  if (preview) return;

  const bool mono = hd.bitsPerPixel == 1 && hd.planes == 1;
  const size_t bpl = hd.bytesPerLine;
  // A plane line must hold the pixels it describes.
  if (bpl == 0 || hd.planes == 0 || hd.bitsPerPixel == 0 || bpl * 8 < uint64_t(hd.width) * hd.bitsPerPixel) {
    progress.Abort();
    return;
  }
  const uint64_t dataLength = uint64_t(pixelLength) - kHeaderSize;
  // The size the header claims is weighed against the data present before the buffers and the
  // bitmap are allocated. 1000 bytes of run-length data can stand for at most 63000 bytes; raw
  // data must be there in full.
  const uint64_t needed = uint64_t(hd.height) * hd.planes * bpl;
  if (needed > (hd.encoding ? dataLength * kMaxRun : dataLength)) {
    progress.Abort();
    return;
  }
  std::vector<uint8_t> data(static_cast<size_t>(dataLength));
  // Shrinks the buffer to the bytes that arrived, with a negative result counted as none, because
  // the decoder takes its end from data.size().
  data.resize(size_t(std::max<int64_t>(0, stream.Read(data.data(), int64_t(data.size())))));
  if (!bitmap.Allocate(hd.width, hd.height, mono ? ie1g : ie24RGB)) {
    progress.Abort();
    return;
  }
  // Holds the planes of one row back to back; plane k starts at k * bpl.
  std::vector<uint8_t> line(bpl * std::max<size_t>(1, hd.planes));
  size_t at = 0;
  TPcxRun run;
  int32_t last = -1;
  const int32_t w = hd.width;
  for (int32_t y = 0; y < hd.height; ++y) {
    bool complete = true;
    // The call stands before the && so that each plane is still decoded, or zero-filled, after an
    // earlier one ran short. Otherwise it would keep bytes of the previous row.
    for (size_t k = 0; k < hd.planes; ++k)
      complete = DecodePcxLine(data.data(), data.size(), at, line.data() + k * bpl, bpl, hd.encoding, run) && complete;
    uint8_t* row = bitmap.GetScanLine(y);
    if (hd.planes == 1 && hd.bitsPerPixel == 8) {
      for (int32_t x = 0; x < w; ++x) std::memcpy(row + x * 3, &palette[line[size_t(x)]], 3);
    } else if (hd.planes == 1 && (hd.bitsPerPixel == 2 || hd.bitsPerPixel == 4)) {
      // Packed indices into the header's 16 colours, the first in the high bits.
      const unsigned bits = hd.bitsPerPixel, perByte = 8 / bits;
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t b = line[size_t(x) / perByte];
        // With 2 bits and x = 5 the pixel is in byte 1 and the shift is 8 - 2 - 1 * 2 = 4, which
        // picks bits 4 and 5.
        const unsigned index = (b >> (8 - bits - (unsigned(x) % perByte) * bits)) & ((1u << bits) - 1);
        std::memcpy(row + x * 3, &hd.map[index], 3);
      }
    } else if (mono) {
      std::memcpy(row, line.data(), size_t((w + 7) / 8));
    } else if (hd.planes == 3 && hd.bitsPerPixel == 8) {
      // The file's planes come as red, green, blue, while a bitmap row stores blue first.
      for (int32_t x = 0; x < w; ++x) {
        row[x * 3 + 2] = line[size_t(x)];
        row[x * 3 + 1] = line[bpl + size_t(x)];
        row[x * 3] = line[2 * bpl + size_t(x)];
      }
    } else if (hd.planes == 4 && hd.bitsPerPixel == 1) {
      for (int32_t x = 0; x < w; ++x) {
        int index = 0;
        // Plane k supplies bit k of the index: a pixel set in planes 0 and 2 has index 1 + 4 = 5.
        for (size_t k = 0; k < 4; ++k)
          if (line[k * bpl + size_t(x / 8)] & (0x80 >> (x & 7))) index |= 1 << k;
        std::memcpy(row + x * 3, &hd.map[size_t(index)], 3);
      }
    }
    // The test follows the row store, so an image cut short keeps its rows up to and including
    // this one, with zeros for the absent bytes.
    if (!complete) {
      progress.Abort();
      return;
    }
    if (!DoProgress(progress, int32_t(int64_t(y + 1) * 100 / hd.height), last)) return;
  }
}

// Works on a converted copy when the pixel format does not suit, then writes the header, the rows
// and, for 8 bits, the palette. The parameters do change: more than three samples become three,
// and the colour map is replaced at the end.
void WritePcxStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  if (params.SamplesPerPixel() > 3) params.SetSamplesPerPixel(3);
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  TIEBitmap converted;
  const TIEBitmap* src = &bitmap;
  TRGB colours[2] = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
  int bits = 0;
  if (params.BitsPerSample() == 1) {
    bits = 1;
    if (bitmap.PixelFormat() != ie1g) {
      // The two colours go into the header palette. If this conversion declines, a plain format
      // change takes over and the colours are reset to black and white to match it.
      if (!bitmap.ConvertTo1bitEx(converted, &colours[0], &colours[1])) {
        converted.Assign(bitmap);
        converted.SetPixelFormat(ie1g);
        colours[0] = CreateRGB(0, 0, 0), colours[1] = CreateRGB(255, 255, 255);
      }
      src = &converted;
    }
  } else {
    bits = params.BitsPerSample() * params.SamplesPerPixel();
    if (bitmap.PixelFormat() != ie24RGB) {
      converted.Assign(bitmap);
      converted.SetPixelFormat(ie24RGB);
      src = &converted;
    }
  }
  // Stands before the first write, so a refused depth or size leaves the stream untouched.
  if ((bits != 1 && bits != 4 && bits != 8 && bits != 24) || w <= 0 || h <= 0 || w > 65536 || h > 65536) {
    progress.Abort();
    return;
  }
  uint8_t hdr[kHeaderSize] = {};
  hdr[0] = 10;
  hdr[1] = uint8_t(params.PCX_Version());
  const bool rle = params.PCX_Compression() != ioPCX_UNCOMPRESSED;
  hdr[2] = rle ? 1 : 0;
  // xmin and ymin stay 0 from the initialiser, so the last corner is the size less one.
  PutU16(hdr + 8, uint32_t(w - 1));
  PutU16(hdr + 10, uint32_t(h - 1));
  PutU16(hdr + 12, uint32_t(std::clamp(params.DpiX(), 0, 65535)));
  PutU16(hdr + 14, uint32_t(std::clamp(params.DpiY(), 0, 65535)));
  std::array<TRGB, 256> palette{};
  std::unique_ptr<TIEQuantizer> quantizer;
  size_t lineBytes = 0;
  uint8_t planes = 1;
  switch (bits) {
    case 1: lineBytes = size_t(w + 7) / 8; break;
    case 4: lineBytes = size_t(w + 1) / 2; break;
    case 8: lineBytes = size_t(w); break;
    default: lineBytes = size_t(w), planes = 3; break;
  }
  hdr[3] = bits == 24 ? 8 : uint8_t(bits);
  hdr[65] = planes;
  // Rounds up to an even count, 5 to 6. Run-length lines reach it through the zero byte
  // EncodePcxLine appends to odd lengths, raw lines through the zero padding in plain.
  const size_t bpl = (lineBytes + 1) & ~size_t(1);
  PutU16(hdr + 66, uint32_t(bpl));
  PutU16(hdr + 68, bits == 24 ? 0 : 1);
  if (bits == 1) {
    for (int i = 0; i < 2; ++i) hdr[16 + i * 3] = colours[i].r, hdr[17 + i * 3] = colours[i].g, hdr[18 + i * 3] = colours[i].b;
  } else if (bits == 4 || bits == 8) {
    // Must run before the header is written, since a 16-colour palette is part of the header. The
    // same quantizer later maps each pixel to an index of this palette.
    quantizer = std::make_unique<TIEQuantizer>(*src, palette.data(), bits == 4 ? 16 : 256);
    if (bits == 4)
      for (int i = 0; i < 16; ++i)
        hdr[16 + i * 3] = palette[size_t(i)].r, hdr[17 + i * 3] = palette[size_t(i)].g, hdr[18 + i * 3] = palette[size_t(i)].b;
  }
  if (!WriteAll(stream, hdr, kHeaderSize, progress)) return;

  // Each plane may need 2 x its length + 1 bytes, so three planes need three bytes beyond the
  // doubled size.
  std::vector<uint8_t> plain(bpl * planes), encoded(2 * bpl * planes + 3);
  int32_t last = -1;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = src->GetScanLine(y);
    // The 4-bit branch ORs two pixels into a byte and would otherwise mix in the previous row;
    // padding bytes also have to be zero.
    std::fill(plain.begin(), plain.end(), 0);
    if (bits == 1) {
      std::memcpy(plain.data(), row, lineBytes);
    } else if (bits == 4) {
      for (int32_t x = 0; x < w; ++x) {
        TRGB c;
        std::memcpy(&c, row + x * 3, 3);
        const uint8_t idx = uint8_t(quantizer->GetRGBIndex(c) & 15);
        // The even pixel takes the high half: indices 3 and 10 give the byte 3A.
        plain[size_t(x / 2)] |= (x & 1) ? idx : uint8_t(idx << 4);
      }
    } else if (bits == 8) {
      for (int32_t x = 0; x < w; ++x) {
        TRGB c;
        std::memcpy(&c, row + x * 3, 3);
        plain[size_t(x)] = uint8_t(quantizer->GetRGBIndex(c));
      }
    } else {
      for (int32_t x = 0; x < w; ++x)
        for (size_t k = 0; k < 3; ++k) plain[k * bpl + size_t(x)] = row[x * 3 + 2 - int(k)];
    }
    size_t n = 0;
    if (rle) {
      // Planes are encoded one by one, so no run written here crosses a plane border, although the
      // reader accepts such runs.
      for (size_t k = 0; k < planes; ++k) n += EncodePcxLine(plain.data() + k * bpl, lineBytes, 1, encoded.data() + n);
      if (!WriteAll(stream, encoded.data(), n, progress)) return;
    } else if (!WriteAll(stream, plain.data(), plain.size(), progress)) {
      return;
    }
    if (!DoProgress(progress, int32_t(int64_t(y + 1) * 100 / h), last)) return;
  }
  // The palette has to be the last 769 bytes, because ReadPcxStream finds it by counting back from
  // the end.
  if (bits == 8) {
    uint8_t tail[769];
    tail[0] = 12;
    for (int i = 0; i < 256; ++i)
      tail[1 + i * 3] = palette[size_t(i)].r, tail[2 + i * 3] = palette[size_t(i)].g, tail[3 + i * 3] = palette[size_t(i)].b;
    WriteAll(stream, tail, sizeof tail, progress);
  }
  params.FreeColorMap();
  if (bits == 4 || bits == 8) params.InitColorMap(bits == 4 ? 16 : 256, palette.data());
}

int32_t IEDCXCountStream(TStream& stream) {
  const int64_t at = stream.Position();
  // Steps over the magic without comparing it; the caller must already know that the stream is a
  // DCX container.
  stream.Seek(4, TSeekOrigin::soCurrent);
  const int32_t count = int32_t(ReadDcxPageTable(stream).size());
  stream.SetPosition(at);
  return count;
}

namespace {

// The page table of the container at the stream's position; false when the
// magic is missing or an offset lies outside the stream.
bool ReadContainerTable(TStream& stream, std::vector<uint32_t>& offsets) {
  uint8_t magic[4];
  if (stream.Read(magic, 4) != 4 || ByteReader(magic, sizeof magic).U32LE() != kDcxMagic) return false;
  offsets = ReadDcxPageTable(stream);
  const int64_t size = stream.Size();
  return std::all_of(offsets.begin(), offsets.end(), [&](uint32_t o) { return int64_t(o) < size; });
}

}  // namespace

void IEDCXReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress) {
  std::vector<uint32_t> offsets;
  // An empty table must stop here: the clamp below would get an upper bound of -1, under its lower
  // bound of 0.
  if (!ReadContainerTable(stream, offsets) || offsets.empty()) {
    progress.Abort();
    return;
  }
  const std::vector<int64_t> sizes = DcxPageSizes(stream, offsets);
  const int32_t index = std::clamp(params.ImageIndex(), 0, int32_t(offsets.size()) - 1);
  params.SetImageIndex(index);
  stream.SetPosition(int64_t(offsets[size_t(index)]));
  ReadPcxStream(stream, bitmap, params, sizes[size_t(index)], progress, preview);
  // Has to follow ReadPcxStream, which sets the image count to 1 for the single page it sees.
  params.SetImageCount(int32_t(offsets.size()));
}

namespace {

// The pages of the container the whole stream holds; false when it is not
// a DCX container (an empty stream holds none).
bool ReadPages(TStream& stream, std::vector<std::vector<uint8_t>>& pages) {
  pages.clear();
  if (stream.Size() == 0) return true;
  stream.SetPosition(0);
  std::vector<uint32_t> offsets;
  if (!ReadContainerTable(stream, offsets)) return false;
  const std::vector<int64_t> sizes = DcxPageSizes(stream, offsets);
  for (size_t i = 0; i < offsets.size(); ++i) {
    // A page is copied as raw bytes and not decoded, so an insert or delete carries the other
    // pages over unchanged.
    std::vector<uint8_t> page(static_cast<size_t>(sizes[i]));
    stream.SetPosition(offsets[i]);
    if (!page.empty()) stream.ReadBuffer(page.data(), int64_t(page.size()));
    pages.push_back(std::move(page));
  }
  return true;
}

// The container of these pages: magic, the table with its closing 0 and
// extra zero entries, then the pages. False when an offset passes 32 bits.
bool BuildContainer(const std::vector<std::vector<uint8_t>>& pages, size_t tableEntries, std::vector<uint8_t>& out) {
  // The table comes first, so the current size of out is the offset of the next page. Two pages of
  // 200 and 300 bytes with 3 entries start at 4 + 12 = 16 and at 216; the third entry stays 0.
  // tableEntries must exceed the page count to keep that closing zero.
  out.assign(4 + 4 * tableEntries, 0);
  PutU32(out.data(), kDcxMagic);
  for (size_t i = 0; i < pages.size(); ++i) {
    if (out.size() > 0xFFFFFFFFu) return false;
    PutU32(out.data() + 4 + 4 * i, uint32_t(out.size()));
    out.insert(out.end(), pages[i].begin(), pages[i].end());
  }
  return true;
}

void Replace(TStream& stream, const std::vector<uint8_t>& bytes) {
  // Emptying the stream first matters when the new container is shorter: leftover bytes would
  // count as part of the last page, which runs to the end of the stream.
  stream.SetSize(0);
  stream.SetPosition(0);
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

}  // namespace

int32_t IEDCXInsertStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  std::vector<std::vector<uint8_t>> pages;
  if (!ReadPages(stream, pages)) {
    progress.Abort();
    return 0;
  }
  const int32_t index = params.ImageIndex();
  // An index equal to the page count is allowed and appends.
  if (index < 0 || size_t(index) > pages.size() || pages.size() + 1 > limits::kMaxDcxPages) {
    progress.Abort();
    return int32_t(pages.size());
  }
  // The page is encoded in memory, so an abort while writing it returns before the stream is
  // touched.
  TMemoryStream page;
  WritePcxStream(page, bitmap, params, progress);
  if (progress.IsAborting()) return int32_t(pages.size());
  pages.insert(pages.begin() + index, page.Bytes());
  std::vector<uint8_t> out;
  if (!BuildContainer(pages, pages.size() + 1, out)) {
    progress.Abort();
    // pages already holds the new page, so one is taken off to report what the stream still has.
    return int32_t(pages.size()) - 1;
  }
  Replace(stream, out);
  return int32_t(pages.size());
}

int32_t IEDCXDeleteStream(TStream& stream, int32_t index) {
  std::vector<std::vector<uint8_t>> pages;
  // ReadPages accepts an empty stream as a container without pages, hence the separate size test.
  // The test for no pages also guards the clamp below.
  if (stream.Size() == 0 || !ReadPages(stream, pages) || pages.empty()) return -1;
  index = std::clamp(index, 0, int32_t(pages.size()) - 1);
  pages.erase(pages.begin() + index);
  std::vector<uint8_t> out;
  // Removing the last page leaves a container of 8 bytes, the magic and the closing zero, and
  // returns 0.
  if (!BuildContainer(pages, pages.size() + 1, out)) return -1;
  Replace(stream, out);
  return int32_t(pages.size());
}
