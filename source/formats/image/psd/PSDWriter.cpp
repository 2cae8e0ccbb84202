// The Photoshop writer: header, colour map, resources, the layer records
// and their channels, then the merged image, all PackBits-coded. The
// document is built in memory and written in one piece; the caller's
// layers are converted in copies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "formats/containers/codepage/Encoding.h"
#include "formats/image/jpeg/JpegWriter.h"
#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/psd/PSD.h"
#include "formats/image/tiff/TiffCodecs.h"

namespace {

// Keys are exactly four characters, short ones padded with a space, because the layer record takes
// them through Text with no length. Both lookups scan from the top and take the first match.
// Normal blending is deliberately absent: it is the fallback in either direction.
struct Blend {
  const char* key;
  uint8_t op;
};
constexpr Blend kBlends[] = {
    {"diff", ielSub},      {"fdiv", ielDiv},        {"mul ", ielMul},    {"lite", ielMAX},     {"dark", ielMIN},
    {"scrn", ielScreen},   {"smud", ielExclusion},  {"over", ielOverlay}, {"hLit", ielHardLight}, {"sLit", ielXFader},
    {"div ", ielColorEdge}, {"idiv", ielColorBurn}, {"vLit", ielGlow},   {"pLit", ielEat},     {"lLit", ielStamp},
    {"hue ", ielHue},      {"sat ", ielSaturation}, {"colr", ielColor},  {"lum ", ielLuminosity},
};

// Growing big-endian buffer for the whole document. Lengths that are not known yet are written as
// zeros, their offset is kept from Pos(), and PatchBe fills them in later. Offsets are kept rather
// than pointers because the vector may reallocate as it grows.
class Out {
 public:
  std::vector<uint8_t> b;
  size_t Pos() const { return b.size(); }
  // Writes the low `bytes` bytes of v, highest first, so Be(768, 4) gives 00 00 03 00. Higher bits
  // are dropped silently.
  void Be(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  }
  // Overwrites in place and never grows the buffer, so the bytes from `at` must already have been
  // reserved.
  void PatchBe(size_t at, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b[at + size_t(bytes - 1 - i)] = uint8_t(v >> (8 * i));
  }
  void Bytes(const void* p, size_t n) { b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }
  void Text(const char* s) { Bytes(s, std::strlen(s)); }
};

// The file's colour mode number, bits per sample and colour channel count, with the pixel format
// that images are converted to before their rows are read. A mode of -1 means the format cannot be
// written.
struct Mode {
  int mode = -1, depth = 8, channels = 1;
  TIEPixelFormat format = ieNull;
};

// Alpha is not counted in channels, so ie32RGB maps to the same three-channel ie24RGB as plain
// RGB. A format that is not listed gives the default Mode, which makes IEWritePSD abort.
Mode ModeOf(TIEPixelFormat f) {
  switch (f) {
    case ie1g: return {0, 1, 1, ie1g};
    case ie8p: return {2, 8, 1, ie8p};
    case ie8g: return {1, 8, 1, ie8g};
    case ie16g: return {1, 16, 1, ie16g};
    case ie24RGB: case ie32RGB: return {3, 8, 3, ie24RGB};
    case ie48RGB: return {3, 16, 3, ie48RGB};
    case ieCMYK: return {4, 8, 4, ieCMYK};
    case ieCIELab: return {9, 8, 3, ieCIELab};
    default: return {};
  }
}

// Row y of channel slot (-1 alpha) at the document's depth.
void ChannelRow(const TIEBitmap& b, const Mode& m, int slot, int32_t y, std::vector<uint8_t>& row) {
  const int32_t w = b.Width();
  row.clear();
  if (slot < 0) {
    const uint8_t* a = const_cast<TIEBitmap&>(b).GetAlphaChannel()->GetScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      // The 8-bit alpha value is repeated to fill 16 bits, which keeps the full range: 255 becomes
      // 65535 and 128 becomes 0x8080.
      if (m.depth == 16) row.push_back(a[x]), row.push_back(a[x]);
      else row.push_back(a[x]);
    }
    return;
  }
  const uint8_t* p = b.GetScanLine(y);
  switch (m.format) {
    case ie1g:
      // Bits are inverted because bitmap mode stores black as 1. Whole bytes are copied, so a
      // width of 10 gives 2 bytes.
      for (int32_t i = 0; i < (w + 7) / 8; ++i) row.push_back(uint8_t(~p[i]));
      break;
    case ie24RGB:
      // Pixels are held as blue, green, red, while slot 0 is red: slot 0 reads byte 2 of the pixel
      // and slot 2 reads byte 0.
      for (int32_t x = 0; x < w; ++x) row.push_back(p[x * 3 + 2 - slot]);
      break;
    case ie16g:
    case ie48RGB: {
      const auto* words = reinterpret_cast<const uint16_t*>(p);
      for (int32_t x = 0; x < w; ++x) {
        // Samples are interleaved words in memory. They are split high byte first here, since the
        // file is big-endian.
        const uint16_t v = words[size_t(x) * size_t(m.channels) + size_t(slot)];
        row.push_back(uint8_t(v >> 8)), row.push_back(uint8_t(v));
      }
      break;
    }
    default:
      for (int32_t x = 0; x < w; ++x) {
        uint8_t v = p[size_t(x) * size_t(m.channels) + size_t(slot)];
        // The a and b channels move from signed values to values offset by 128: -3, held as 253,
        // becomes 125, and 0 becomes 128. Lightness, slot 0, is left alone.
        if (m.format == ieCIELab && slot > 0) v = uint8_t(v + 128);
        row.push_back(v);
      }
  }
}

// A mask's 8-bit rows at the document's depth.
void MaskRow(const TIEBitmap& mask, const Mode& m, int32_t y, std::vector<uint8_t>& row) {
  const uint8_t* p = mask.GetScanLine(y);
  row.clear();
  for (int32_t x = 0; x < mask.Width(); ++x) {
    row.push_back(p[x]);
    if (m.depth == 16) row.push_back(p[x]);
  }
}

using RowFn = std::function<void(int32_t y, std::vector<uint8_t>& row)>;

// One coded channel: its compression word, the count table and the rows.
void LayerChannel(Out& o, bool psb, int32_t height, const RowFn& rowOf) {
  o.Be(1, 2);
  const int countBytes = psb ? 4 : 2;
  const size_t table = o.Pos();
  o.b.resize(o.b.size() + size_t(height) * size_t(countBytes));
  std::vector<uint8_t> row, packed;
  for (int32_t y = 0; y < height; ++y) {
    rowOf(y, row);
    packed.clear();
    PackBitsEncode(row.data(), row.size(), packed);
    o.Bytes(packed.data(), packed.size());
    o.PatchBe(table + size_t(y) * size_t(countBytes), packed.size(), countBytes);
  }
}

struct Prepared {
  TIEBitmap bitmap;
  const TIEImageLayer* source = nullptr;
  const TIEBitmap* mask = nullptr;
  TIEBitmap maskCopy;
  int32_t maskX = 0, maskY = 0;
};

// The two zero bytes after the id are an empty name. The stored size leaves out the padding byte:
// 3 bytes of data are recorded as 3 but take up 4, so the next resource starts at an even offset.
void Resource(Out& o, uint16_t id, const std::vector<uint8_t>& data) {
  o.Text("8BIM");
  o.Be(id, 2);
  o.Be(0, 2);
  o.Be(data.size(), 4);
  o.Bytes(data.data(), data.size());
  if (data.size() & 1) o.Be(0, 1);
}

// Writes a count of 16-bit units, then the units, with no terminator. Each char is widened on its
// own, so the text should be plain ASCII.
void PutName(Out& o, const char* text) {
  std::u16string s;
  for (const char* c = text; *c; ++c) s += char16_t(*c);
  o.Be(s.size(), 4);
  for (char16_t c : s) o.Be(c, 2);
}

// The palette index of the first transparent pixel of an indexed image, or -1.
int TransparentIndex(const TIEBitmap& b) {
  if (!b.HasAlphaChannel()) return -1;
  TIEBitmap* a = const_cast<TIEBitmap&>(b).GetAlphaChannel();
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* ar = a->GetScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x)
      if (ar[x] == 0) return b.GetScanLine(y)[x];
  }
  return -1;
}

}  // namespace

std::string IEPSDBlendKey(uint8_t operation) {
  // The operation is reduced modulo 128 first, so 128 + n gives the same key as n.
  operation %= 128;
  for (const Blend& b : kBlends)
    if (b.op == operation) return b.key;
  return "norm";
}

uint8_t IEPSDBlendOperation(const std::string& key) {
  for (const Blend& b : kBlends)
    if (key == b.key) return b.op;
  return ielNormal;
}

// Everything is collected in Out and reaches the stream in a single write at the end, so an
// unsupported or empty source aborts with nothing written. The merged image, or the first layer
// when there is none, sets the mode, depth and size for the document, and every layer is converted
// to that format.
void IEWritePSD(TStream& stream, TIOParams& params, TProgressRec& progress, const TIEBitmap* merged,
                const std::vector<const TIEImageLayer*>& layers) {
  // With no layers the merged image is the only picture in the file, so the flag is forced on.
  // This changes the caller's params.
  if (layers.empty()) params.SetPSD_HasMergedImage(true);
  const TIEBitmap* docSource = merged ? merged : (!layers.empty() ? &layers[0]->Bitmap : nullptr);
  const Mode m = docSource ? ModeOf(docSource->PixelFormat()) : Mode{};
  // A null docSource yields a Mode of -1, so the first test short-circuits before the pointer is
  // used.
  if (m.mode < 0 || docSource->IsEmpty()) {
    progress.Abort();
    return;
  }
  TIEBitmap image;
  image.Assign(*docSource);
  if (image.PixelFormat() != m.format) image.SetPixelFormat(m.format);
  image.RemoveAlphaChannel();
  const bool psb = params.PSD_LargeDocumentFormat();
  // The large document format widens section and channel lengths from 4 to 8 bytes and row counts
  // from 2 to 4.
  const int lenBytes = psb ? 8 : 4;

  // The layers, converted in copies; a mask layer belongs to the one before.
  std::vector<Prepared> prepared;
  for (size_t i = 0; i < layers.size(); ++i) {
    const TIEImageLayer* l = layers[i];
    if (l->Props.IsMask) {
      // Only the first mask after a layer is taken. A second one, or a mask ahead of any layer, is
      // skipped.
      if (!prepared.empty() && !prepared.back().mask) {
        Prepared& p = prepared.back();
        p.maskCopy.Assign(l->Bitmap);
        if (p.maskCopy.PixelFormat() != ie8g) p.maskCopy.SetPixelFormat(ie8g);
        const int32_t w = l->Width(), h = l->Height();
        if (w > 0 && h > 0 && (w != p.maskCopy.Width() || h != p.maskCopy.Height())) {
          TIEBitmap scaled;
          p.maskCopy.ResampleTo(scaled, w, h);
          if (scaled.PixelFormat() != ie8g) scaled.SetPixelFormat(ie8g);
          p.maskCopy = std::move(scaled);
        }
        p.mask = &p.maskCopy;
        p.maskX = int32_t(std::lround(l->Props.PosX));
        p.maskY = int32_t(std::lround(l->Props.PosY));
      }
      continue;
    }
    Prepared p;
    p.source = l;
    p.bitmap.Assign(l->Bitmap);
    const int32_t w = l->Width(), h = l->Height();
    // A layer's own size may differ from its bitmap's. The record has no scale, so the pixels are
    // resampled to the layer's size. Format conversion comes afterwards, so it also covers a
    // format changed by resampling.
    if (w > 0 && h > 0 && (w != p.bitmap.Width() || h != p.bitmap.Height())) {
      TIEBitmap scaled;
      p.bitmap.ResampleTo(scaled, w, h);
      p.bitmap = std::move(scaled);
    }
    if (p.bitmap.PixelFormat() != m.format) p.bitmap.SetPixelFormat(m.format);
    if (m.mode != 0) p.bitmap.GetAlphaChannel();
    prepared.push_back(std::move(p));
  }

  Out o;
  o.Text("8BPS");
  o.Be(psb ? 2 : 1, 2);
  o.Be(0, 6);
  o.Be(uint64_t(m.channels), 2);
  o.Be(uint64_t(image.Height()), 4);
  o.Be(uint64_t(image.Width()), 4);
  o.Be(uint64_t(m.depth), 2);
  o.Be(uint64_t(m.mode), 2);
  if (m.format == ie8p) {
    o.Be(768, 4);
    // The palette is stored by component: 256 reds, then greens, then blues. Entry 5 has its red
    // at byte 5, green at 261 and blue at 517.
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) {
        const TRGB v = image.GetPalette(i);
        o.Be(c == 0 ? v.r : c == 1 ? v.g : v.b, 1);
      }
  } else {
    o.Be(0, 4);
  }

  // Resources.
  const size_t resources = o.Pos();
  o.Be(0, 4);
  {
    Out r;
    // Resolution is 16.16 fixed point, so 300 dpi is written as 300 * 65536 = 19660800. Negative
    // values become 0.
    r.Be(uint64_t(std::max(0, params.DpiX())) * 65536, 4), r.Be(1, 2), r.Be(1, 2);
    r.Be(uint64_t(std::max(0, params.DpiY())) * 65536, 4), r.Be(1, 2), r.Be(1, 2);
    Resource(o, 1005, r.b);
  }
  // Transparency is read from docSource, because the working copy has already lost its alpha
  // channel.
  const int transparent = m.format == ie8p && docSource->PixelFormat() == ie8p ? TransparentIndex(*docSource) : -1;
  if (transparent >= 0) {
    Out r;
    r.Be(uint64_t(transparent), 2);
    Resource(o, 1047, r.b);
  }
  const std::string iptc = params.IPTC_Info().SaveToStandardBuffer(false);
  if (!iptc.empty()) Resource(o, 1028, std::vector<uint8_t>(iptc.begin(), iptc.end()));
  if (params.InputICCProfile_Assigned() && params.InputICCProfile().RawLength() > 0) {
    const TIEICC& icc = params.InputICCProfile();
    Resource(o, 1039, std::vector<uint8_t>(icc.Raw(), icc.Raw() + icc.RawLength()));
  }
  if (params.EXIF_Bitmap() && !params.EXIF_Bitmap()->IsEmpty()) {
    TIEBitmap thumb;
    thumb.Assign(*params.EXIF_Bitmap());
    if (thumb.PixelFormat() != ie24RGB) thumb.SetPixelFormat(ie24RGB);
    TMemoryStream jpeg;
    TIOParams fresh;
    // The thumbnail is encoded with its own params and progress record, so a failure there only
    // drops the thumbnail and does not abort the document.
    std::atomic<bool> aborting{false};
    TProgressRec none;
    NullProgressRec(aborting, true, none);
    WriteJpegStream(jpeg, thumb, fresh, none);
    if (!aborting.load()) {
      Out r;
      const uint64_t w = uint64_t(thumb.Width()), h = uint64_t(thumb.Height());
      r.Be(1, 4), r.Be(w, 4), r.Be(h, 4), r.Be(w * 3, 4), r.Be(w * h * 3, 4), r.Be(uint64_t(jpeg.Size()), 4);
      r.Be(24, 2), r.Be(1, 2);
      r.Bytes(jpeg.Memory(), size_t(jpeg.Size()));
      Resource(o, 1036, r.b);
    }
  }
  {
    Out r;
    r.Be(1, 4);
    r.Be(params.PSD_HasMergedImage() ? 1 : 0, 1);
    PutName(r, "RedorIv 12.0.0");
    PutName(r, "RedorIv 12.0.0 2023");
    r.Be(1, 4);
    Resource(o, 1057, r.b);
  }
  if (!params.XMP_Info().empty()) Resource(o, 1060, std::vector<uint8_t>(params.XMP_Info().begin(), params.XMP_Info().end()));
  if (params.EXIF_HasEXIFData()) {
    std::string exif;
    if (SaveEXIFToStandardBuffer(params, exif, false) && !exif.empty())
      Resource(o, 1058, std::vector<uint8_t>(exif.begin(), exif.end()));
  }
  if (o.Pos() & 1) o.Be(0, 1);
  // The 4 subtracted is the length field itself, which the stored length does not count.
  o.PatchBe(resources, o.Pos() - resources - 4, 4);

  // Layer and mask information.
  const size_t section = o.Pos();
  o.Be(0, lenBytes);
  if (!prepared.empty()) {
    const size_t info = o.Pos();
    o.Be(0, lenBytes);
    // Bitmap mode holds no layers, so for ie1g the layer info keeps a length of zero and only the
    // merged image carries pixels.
    if (m.format != ie1g) {
      o.Be(prepared.size(), 2);
      // For each layer, the offsets of the channel length fields and the channel ids in the same
      // order. All records come before any pixel data, so the lengths are patched in the second
      // loop.
      std::vector<std::vector<size_t>> lengthSlots(prepared.size());
      std::vector<std::vector<int>> channelSlots(prepared.size());
      for (size_t i = 0; i < prepared.size(); ++i) {
        const Prepared& p = prepared[i];
        const int32_t x = int32_t(std::lround(p.source->Props.PosX)), y = int32_t(std::lround(p.source->Props.PosY));
        o.Be(uint32_t(y), 4), o.Be(uint32_t(x), 4);
        // Bottom and right are exclusive: a layer at y = 10 with height 20 ends at 30.
        o.Be(uint32_t(y + p.bitmap.Height()), 4), o.Be(uint32_t(x + p.bitmap.Width()), 4);
        std::vector<int>& slots = channelSlots[i];
        if (p.bitmap.HasAlphaChannel()) slots.push_back(-1);
        for (int c = 0; c < m.channels; ++c) slots.push_back(c);
        if (p.mask) slots.push_back(-2);
        o.Be(slots.size(), 2);
        for (int s : slots) {
          // Ids are stored as signed 16-bit values: alpha -1 becomes FFFF and the mask's -2
          // becomes FFFE.
          o.Be(uint16_t(int16_t(s)), 2);
          lengthSlots[i].push_back(o.Pos());
          o.Be(0, lenBytes);
        }
        o.Text("8BIM");
        o.Text(IEPSDBlendKey(p.source->Props.Operation).c_str());
        // Opacity is clamped, then truncated rather than rounded: 0.5 gives 127.
        o.Be(uint64_t(std::clamp(p.source->Props.Opacity, 0.0, 1.0) * 255.0), 1);
        o.Be(0, 1);
        // Bit value 2 marks the layer as hidden.
        o.Be(p.source->Props.Visible ? 0 : 2, 1);
        o.Be(0, 1);
        const size_t extra = o.Pos();
        o.Be(0, 4);
        if (p.mask) {
          // 20 is the size of what follows: four 4-byte edges, then 1 + 1 + 2 bytes.
          o.Be(20, 4);
          o.Be(uint32_t(p.maskY), 4), o.Be(uint32_t(p.maskX), 4);
          o.Be(uint32_t(p.maskY + p.mask->Height()), 4), o.Be(uint32_t(p.maskX + p.mask->Width()), 4);
          o.Be(0, 1), o.Be(0, 1), o.Be(0, 2);
        } else {
          o.Be(0, 4);
        }
        o.Be(0, 4);
        std::vector<uint8_t> name = TdxEncoding::ANSI()->GetBytes(p.source->Props.Name);
        // The name's length is a single byte, so longer names are cut at 255 bytes.
        if (name.size() > 255) name.resize(255);
        o.Be(name.size(), 1);
        o.Bytes(name.data(), name.size());
        while ((name.size() + 1) % 4) name.push_back(0), o.Be(0, 1);
        o.PatchBe(extra, o.Pos() - extra - 4, 4);
      }
      int32_t last = -1;
      for (size_t i = 0; i < prepared.size(); ++i) {
        const Prepared& p = prepared[i];
        for (size_t k = 0; k < channelSlots[i].size(); ++k) {
          const int s = channelSlots[i][k];
          const size_t start = o.Pos();
          if (s == -2) {
            LayerChannel(o, psb, p.mask->Height(), [&](int32_t y, std::vector<uint8_t>& row) { MaskRow(*p.mask, m, y, row); });
          } else {
            LayerChannel(o, psb, p.bitmap.Height(), [&](int32_t y, std::vector<uint8_t>& row) { ChannelRow(p.bitmap, m, s, y, row); });
          }
          // The channel length includes the compression word and the count table, since start is
          // taken before them.
          o.PatchBe(lengthSlots[i][k], o.Pos() - start, lenBytes);
        }
        DoProgress(progress, int32_t(i * 100 / prepared.size()), last);
      }
    }
    o.PatchBe(info, o.Pos() - info - size_t(lenBytes), lenBytes);
    o.Be(0, 4);
    o.PatchBe(section, o.Pos() - section - size_t(lenBytes), lenBytes);
  }

  // The merged image: one compression word and one table for every channel.
  if (!params.PSD_HasMergedImage()) {
    TIEBitmap white;
    white.Allocate(image.Width(), image.Height(), image.PixelFormat());
    white.Fill(CreateRGB(255, 255, 255));
    if (white.PixelFormat() == ie8p) {
      for (int i = 0; i < 256; ++i) white.SetPalette(i, image.GetPalette(i));
      white.Fill(CreateRGB(255, 255, 255));
    }
    image = std::move(white);
  }
  o.Be(1, 2);
  const int countBytes = psb ? 4 : 2;
  const size_t table = o.Pos();
  const int32_t h = image.Height();
  // Unlike the layer channels, all counts for all channels come before the first row. With h = 100
  // in a PSD, channel 1 row 5 is entry 105, at byte 210 of the table.
  o.b.resize(o.b.size() + size_t(h) * size_t(m.channels) * size_t(countBytes));
  std::vector<uint8_t> row, packed;
  for (int c = 0; c < m.channels; ++c)
    for (int32_t y = 0; y < h; ++y) {
      ChannelRow(image, m, c, y, row);
      packed.clear();
      PackBitsEncode(row.data(), row.size(), packed);
      o.Bytes(packed.data(), packed.size());
      o.PatchBe(table + (size_t(c) * size_t(h) + size_t(y)) * size_t(countBytes), packed.size(), countBytes);
    }
  // A short write is reported as an abort.
  if (stream.Write(o.b.data(), int64_t(o.b.size())) != int64_t(o.b.size())) progress.Abort();
}
