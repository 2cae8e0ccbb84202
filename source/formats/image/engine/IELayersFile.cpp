// The layers file: header and preamble, the common record of every layer,
// the kinds' records, the raw bitmap and the old record form.
#include "formats/image/engine/IELayers.h"

#include <cmath>
#include <cstring>

#include "components/imaging/IEException.h"
#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/Limits.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/metadata/BinaryFields.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/tiff/TiffCodecs.h"

namespace {

// Also the fallback text in ReadCodecBitmap when the engine gives no error message of its own.
constexpr const char* kCorrupt = "File stream is corrupt";
// Twelve characters, written without a terminator; ReadRawBitmap compares exactly twelve bytes, so
// a change here must be made there too.
constexpr const char* kRawMagic = "TIEBITMAPRAW";
// Below this version a file has no sized layer records. LayersLoadFromStream then takes the old
// form, and LoadMetaFromStream refuses such a version inside a record.
constexpr int32_t kFirstRecordVersion = 6400;
// Separates a newer file from a damaged one: a record version above the writer's own but within
// this bound asks for an update, a higher one counts as corrupt.
constexpr int32_t kLastKnownVersion = 50000;
// The common part's fixed fields before the user data.
constexpr int32_t kMinRecordSize = 4 + 4 + 4 + 16;

// The noreturn mark lets functions that return a value, such as Checked, end in this call without
// a return statement.
[[noreturn]] void Corrupt() { throw EIEException(kCorrupt); }

// Reads that fail as a corrupt file.
template <typename F>
auto Checked(F&& read) {
  try {
    return read();
  } catch (const EEndOfData&) {
    // Only running out of data is turned into the corrupt-file error. Other exceptions, such as
    // the version message, pass through unchanged.
    Corrupt();
  }
}

// The cast keeps the two's complement bits, so -1 is stored as four FF bytes and comes back as -1
// through I32LE.
void WriteI32(ByteWriter& w, int32_t v) { w.U32LE(uint32_t(v)); }
void WriteBool(ByteWriter& w, bool v) { w.U8(v ? 1 : 0); }
void WriteReal(ByteWriter& w, double v) { IEPutReal(w, v); }
void WriteWide(ByteWriter& w, const std::u16string& text) { IEPutWide(w, text); }
void WriteRect(ByteWriter& w, const TIERect& r) {
  WriteI32(w, r.Left), WriteI32(w, r.Top), WriteI32(w, r.Right), WriteI32(w, r.Bottom);
}
// The field order is the one ReadFont expects. The font carries no version of its own, so a new
// field would need a version test in every record that holds a font.
void WriteFont(ByteWriter& w, const TIELayerFont& f) {
  WriteWide(w, f.Name);
  w.U8(f.Charset);
  WriteI32(w, int32_t(f.Color));
  WriteI32(w, f.Height);
  w.U8(f.Style);
}
void WriteShadow(ByteWriter& w, const TIEVSoftShadow& s) {
  WriteBool(w, s.Enabled);
  WriteReal(w, s.Radius);
  WriteReal(w, s.OffsetX), WriteReal(w, s.OffsetY);
  WriteI32(w, s.Intensity);
  // Colours are stored blue first, as in the raw bitmap's palette.
  w.U8(s.ShadowColor.b), w.U8(s.ShadowColor.g), w.U8(s.ShadowColor.r);
}

bool ReadBool(ByteReader& r) { return r.U8() != 0; }
double ReadReal(ByteReader& r) { return IEGetReal(r); }
std::u16string ReadWide(ByteReader& r) { return IEGetWide(r); }
std::u16string ReadNarrow(ByteReader& r) {
  const int32_t n = r.I32LE();
  // The sign is tested before the cast, since a negative count would become a huge size_t. Testing
  // the length first also stops the loop from growing a string for data that is not there.
  if (n < 0 || !r.Has(size_t(n))) Corrupt();
  std::u16string text;
  for (int32_t i = 0; i < n; ++i) text.push_back(char16_t(r.U8()));  // Latin-1 for the system code page
  return text;
}
TIERect ReadRect(ByteReader& r) {
  TIERect rect;
  // Comma expressions run left to right, so the four reads happen in stream order. As arguments of
  // one function call they would have no fixed order.
  rect.Left = r.I32LE(), rect.Top = r.I32LE(), rect.Right = r.I32LE(), rect.Bottom = r.I32LE();
  return rect;
}
TIELayerFont ReadFont(ByteReader& r) {
  TIELayerFont f;
  f.Name = ReadWide(r);
  f.Charset = r.U8();
  f.Color = TColor(r.I32LE());
  f.Height = r.I32LE();
  f.Style = r.U8();
  return f;
}
TIEVSoftShadow ReadShadow(ByteReader& r, int32_t version) {
  TIEVSoftShadow s;
  s.Enabled = ReadBool(r);
  s.Radius = ReadReal(r);
  // Offsets are integers up to version 10100 and reals after it. The two forms differ in length,
  // so the wrong branch would shift each later field of the record.
  if (version > 10100) {
    s.OffsetX = ReadReal(r), s.OffsetY = ReadReal(r);
  } else {
    s.OffsetX = r.I32LE(), s.OffsetY = r.I32LE();
  }
  s.Intensity = r.I32LE();
  s.ShadowColor.b = r.U8(), s.ShadowColor.g = r.U8(), s.ShadowColor.r = r.U8();
  return s;
}

// Rounds halves to even, as the writer's size fields do.
int32_t RoundEven(double v) {
  const double r = std::nearbyint(v);
  // The negated test also catches NaN, for which every comparison is false. NaN, infinities and
  // values outside the 32-bit range give 0. In the default rounding mode 2.5 becomes 2 and 3.5
  // becomes 4.
  if (!(std::fabs(r) < 2147483647.0)) return 0;
  return int32_t(r);
}
// Cuts toward zero, so -3.7 gives -3. NaN fails the comparison and gives 0, which avoids an
// undefined conversion to int.
int32_t Truncate(double v) { return std::fabs(v) < 2147483647.0 ? int32_t(v) : 0; }

// The row length of the raw bitmap form.
int64_t RawRowLength(int64_t width, int bits, int32_t alignment) {
  // Rounds the row up to whole 32-bit units. Ten pixels of 24 bits are 240 bits: (240 + 31) / 32 =
  // 8 units, 32 bytes. With alignment 8 the line below gives 30 bytes. The 64-bit width keeps the
  // product from overflowing.
  if (alignment == 32) return ((width * bits + 31) / 32) * 4;
  return ((width * bits + alignment - 1) / alignment) * (alignment / 8);
}

TIEPixelFormat FormatOf(uint8_t v) {
  // The test comes before the cast, so no value above the last known format reaches the code that
  // picks bits per pixel.
  if (v > ie32RGB) Corrupt();
  return TIEPixelFormat(v);
}

void WriteRawBitmap(ByteWriter& w, TIEBitmap& bitmap) {
  w.Append(std::string_view(kRawMagic));
  // ReadRawBitmap accepts any value here that is not negative.
  WriteI32(w, 0);
  // The palette count goes out twice: here as the number of entries that follow, and further down
  // as the value the reader hands to SetPaletteUsed.
  const int32_t paletteCount = bitmap.GetPaletteUsed();
  WriteI32(w, paletteCount);
  for (int i = 0; i < paletteCount; ++i) {
    const TRGB c = bitmap.GetPalette(i);
    w.U8(c.b), w.U8(c.g), w.U8(c.r);
  }
  WriteI32(w, bitmap.Width());
  WriteI32(w, bitmap.Height());
  w.U8(uint8_t(bitmap.PixelFormat()));
  WriteBool(w, true);  // Full: this bitmap keeps its pixels in one block
  WriteI32(w, bitmap.GetPaletteUsed());
  WriteReal(w, bitmap.BlackValue());
  WriteReal(w, bitmap.WhiteValue());
  for (int32_t v : bitmap.ChannelOffset()) WriteI32(w, v);
  WriteBool(w, bitmap.EnableChannelOffset());
  WriteI32(w, bitmap.Contrast());
  // The reader computes the stored row length from width, format and this alignment, so it must
  // describe the rows written below, padding included.
  WriteI32(w, bitmap.BitAlignment());
  const size_t rowLen = size_t(bitmap.GetRowLen());
  for (int32_t y = 0; y < bitmap.Height(); ++y) w.Append(bitmap.GetScanLine(y), rowLen);
  const bool hasAlpha = bitmap.HasAlphaChannel();
  WriteBool(w, hasAlpha);
  if (hasAlpha) {
    TIEBitmap& alpha = *bitmap.GetAlphaChannel();
    // Alpha rows are written as one byte per pixel without padding, unlike the colour rows. The
    // reader takes exactly width bytes for each.
    for (int32_t y = 0; y < alpha.Height(); ++y) w.Append(alpha.GetScanLine(y), size_t(alpha.Width()));
    // Written only when an alpha channel follows, so the reader must ask for it under the same
    // condition.
    WriteBool(w, bitmap.AlphaFull());
  }
}

// False for a wrong magic (nothing loaded).
bool ReadRawBitmap(ByteReader& r, TIEBitmap& bitmap) {
  // The length is tested first, so a short buffer gives false and not an end-of-data exception.
  // Viewing the magic also moves the reader past it.
  if (!r.Has(12) || std::memcmp(r.View(12).data(), kRawMagic, 12) != 0) return false;
  if (r.I32LE() < 0) Corrupt();
  const int32_t paletteCount = r.I32LE();
  // The bound limits the vector's size and keeps each palette index below 256.
  if (paletteCount < 0 || paletteCount > 256) Corrupt();
  std::vector<TRGB> palette(static_cast<size_t>(paletteCount));
  for (auto& c : palette) c.b = r.U8(), c.g = r.U8(), c.r = r.U8();
  const int32_t width = r.I32LE(), height = r.I32LE();
  const TIEPixelFormat format = FormatOf(r.U8());
  const bool full = ReadBool(r);
  const int32_t paletteUsed = r.I32LE();
  const double black = ReadReal(r), white = ReadReal(r);
  std::array<int32_t, 4> channelOffset;
  for (auto& v : channelOffset) v = r.I32LE();
  const bool enableChannelOffset = ReadBool(r);
  const int32_t contrast = r.I32LE();
  const int32_t alignment = r.I32LE();
  // The alignment must be a positive multiple of 8 because RawRowLength divides by it and then
  // uses alignment / 8 as the bytes per unit. A positive width is also needed for the division in
  // the alpha check.
  if (width <= 0 || height <= 0 || format == ieNull || alignment <= 0 || alignment % 8 != 0) Corrupt();
  const int bits = IEBitsPerPixel(format);
  // This is the row length in the file. The check below divides the remaining bytes by it, as
  // multiplying height by row length could overflow on damaged values.
  const int64_t rowLen = RawRowLength(width, bits, alignment);
  // The rows must be there before anything is allocated.
  if (rowLen <= 0 || rowLen > int64_t(r.Remaining()) || int64_t(height) > int64_t(r.Remaining()) / rowLen) Corrupt();
  bitmap.FreeImage();
  // Memory rows use alignment 8 or 32 only. A file with alignment 16 is loaded into 32-bit rows,
  // so the two row lengths can differ: ten 24-bit pixels take 30 bytes at 16 and 32 at 32.
  bitmap.SetBitAlignment(alignment == 8 ? 8 : 32);
  if (!bitmap.Allocate(width, height, format)) Corrupt();
  for (int i = 0; i < paletteCount; ++i) bitmap.SetPalette(i, palette[size_t(i)]);
  // The stored count is not tied to the number of entries read, so it is brought into 0 to 256
  // here. Without palette entries the bitmap's own count is left alone.
  if (paletteCount > 0) bitmap.SetPaletteUsed(std::min(std::max(paletteUsed, 0), 256));
  // The levels are stored as reals but set as whole numbers, so a fraction is dropped.
  bitmap.SetBlackValue(Truncate(black));
  bitmap.SetWhiteValue(Truncate(white));
  bitmap.ChannelOffset() = channelOffset;
  bitmap.SetEnableChannelOffset(enableChannelOffset);
  bitmap.SetContrast(contrast);
  // The shorter of the two row lengths is copied, so neither the file's row nor the bitmap's row
  // is overrun when their padding differs.
  const size_t copy = std::min<size_t>(size_t(rowLen), size_t(bitmap.GetRowLen()));
  for (int32_t y = 0; y < height; ++y) {
    // The whole stored row is consumed even if less is copied; otherwise the next row would start
    // inside this one's padding.
    const auto row = r.View(size_t(rowLen));
    std::memcpy(bitmap.GetScanLine(y), row.data(), copy);
  }
  (void)full;
  if (ReadBool(r)) {
    // Checks that all alpha rows are present before the first is copied. Width is known to be
    // positive by now.
    if (int64_t(height) > int64_t(r.Remaining()) / width) Corrupt();
    TIEBitmap& alpha = *bitmap.GetAlphaChannel();
    for (int32_t y = 0; y < height; ++y) std::memcpy(alpha.GetScanLine(y), r.View(size_t(width)).data(), size_t(width));
    bitmap.SetAlphaFull(ReadBool(r));
  } else {
    // The target bitmap may hold an alpha channel from before the load, which must not stay with
    // the new pixels.
    bitmap.RemoveAlphaChannel();
  }
  return true;
}

// Stops at the first alpha value other than 255. A channel that is 255 throughout counts as
// opaque, so LayerFormat may store such a layer as JPEG.
bool HasTransparency(TIEBitmap& bitmap) {
  if (!bitmap.HasAlphaChannel()) return false;
  TIEBitmap& alpha = *bitmap.GetAlphaChannel();
  for (int32_t y = 0; y < alpha.Height(); ++y) {
    const uint8_t* row = alpha.GetScanLine(y);
    for (int32_t x = 0; x < alpha.Width(); ++x)
      if (row[x] != 255) return true;
  }
  return false;
}

// The format an image layer is stored in (the 10000 rule).
int32_t LayerFormat(int32_t format, TIEBitmap& bitmap) {
  // Above 9997 the number means a format to use only if the layer has transparency, with JPEG
  // otherwise. The limit lets the raw forms take part: 9999 becomes -1 and 9998 becomes -2.
  if (format > 9997) format = HasTransparency(bitmap) ? format - 10000 : ioJPEG;
  // TIFF is replaced by the compressed raw form. This comes after the subtraction, so it also
  // catches 10000 + ioTIFF.
  if (format == ioTIFF) format = -1;
  return format;
}

// A bitmap stored by a codec, written through a temporary engine.
void WriteCodecBitmap(ByteWriter& w, TIEBitmap& bitmap, int32_t format) {
  // ReadCodecBitmap refuses both types, so a layer stored this way could not be loaded again.
  if (format == ioIEN || format == ioALL) throw EIEException("A layer image cannot be stored as a layers file");
  TIEBitmap copy(bitmap);
  TRedorIvIO io(&copy);
  TIOParams& p = io.Params();
  // Chooses the codec's sample layout from the pixel format: one bit and one sample for ie1g,
  // eight bits and one sample for ie8g, eight bits and three samples for the rest.
  if (copy.PixelFormat() == ie1g) {
    p.SetBitsPerSample(1), p.SetSamplesPerPixel(1);
  } else {
    p.SetBitsPerSample(8);
    if (copy.PixelFormat() == ie8g) {
      p.SetSamplesPerPixel(1), p.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);
    } else {
      p.SetSamplesPerPixel(3), p.SetJPEG_ColorSpace(ioJPEG_YCbCr);
    }
  }
  TMemoryStream out;
  // The check comes before anything is appended, so a failed save adds no bytes to the record. The
  // engine's own message is preferred if there is one.
  if (!io.SaveToStream(out, format)) throw EIEException(io.LastError().empty() ? "Cannot write the layer image" : io.LastError());
  w.Append(out.Bytes());
}

std::vector<uint8_t> InflateRaw(std::span<const uint8_t> data) {
  // The output may not exceed the memory limit or the allowed ratio to the input, whichever is
  // smaller. The extra 4096 bytes leave room for very short inputs.
  const size_t limit = size_t(std::min<int64_t>(limits::kMaxInMemoryBytes, int64_t(data.size()) * limits::kMaxDeflateRatio + 4096));
  try {
    return IEZDecompress(data.data(), data.size(), data.size() * 4, limit);
  } catch (const EZDecompressionError&) {
    Corrupt();
  }
}

// Reads an image of a codec's type from the bytes into bitmap.
void ReadCodecBitmap(std::span<const uint8_t> data, int32_t format, bool mask, TIEBitmap& bitmap) {
  // A layer image stored as a layers file would read itself again.
  if (format <= 0 || format == ioIEN || format == ioALL) Corrupt();
  TMemoryStream in(std::vector<uint8_t>(data.begin(), data.end()));
  // The format number alone is not enough: the content is examined too, so a layers file stored
  // under another codec's number does not start a nested load.
  if (FindStreamFormat(in) == ioIEN) Corrupt();
  TRedorIvIO io(&bitmap);
  io.Params().SetNativePixelFormat(mask);
  if (!io.LoadFromStream(in, format)) throw EIEException(io.LastError().empty() ? kCorrupt : io.LastError());
}

// A bitmap stored in format: for -1 and -2 a byte count and the raw form,
// else a codec's image file filling the rest of the bytes.
void ReadStoredBitmap(ByteReader& r, int32_t format, bool mask, TIEBitmap& bitmap, size_t codecEnd) {
  if (format == -1 || format == -2) {
    // The raw forms carry their own byte count, which confines the inner reader to that data. The
    // codec forms have none and run up to codecEnd.
    const int32_t count = r.I32LE();
    if (count < 0 || !r.Has(size_t(count))) Corrupt();
    const auto data = r.View(size_t(count));
    if (format == -1) {
      // The inflated bytes are held in a local that outlives the reader working on them.
      const std::vector<uint8_t> raw = InflateRaw(data);
      ByteReader rr(raw);
      Checked([&] { return ReadRawBitmap(rr, bitmap); });
    } else {
      ByteReader rr(data);
      Checked([&] { return ReadRawBitmap(rr, bitmap); });
    }
    return;
  }
  // Without this test the subtraction below would wrap to a huge length if the position were
  // already past the end.
  if (codecEnd < r.Position()) Corrupt();
  ReadCodecBitmap(r.View(codecEnd - r.Position()), format, mask, bitmap);
}

// The thumbnail: with a size field from 7003, a JPEG from 9030 (else PNG).
// An old PNG without a size field ends after its IEND chunk.
size_t PngLength(ByteReader& r) {
  // A second reader walks the chunks, so the caller's position does not move and the result is a
  // plain length from the start of the PNG.
  ByteReader p(r.Data() + r.Position(), r.Remaining());
  p.Skip(8);
  while (true) {
    const uint32_t length = p.U32BE();
    const std::string type = p.String(4);
    if (length > p.Remaining()) Corrupt();
    // Skips the chunk's data and its four CRC bytes; length and type are already read. An IEND
    // chunk has no data and takes 12 bytes, so a PNG of only signature and IEND would measure 8 +
    // 12 = 20.
    p.Skip(size_t(length) + 4);
    if (type == "IEND") return p.Position();
  }
}

// Reads what the header holds in the stream (at most its size) into memory.
std::vector<uint8_t> ReadBytes(TStream& stream, int64_t count) {
  const int64_t left = stream.Size() - stream.Position();
  // The count often comes straight from a file field. Comparing it with what is left in the stream
  // before allocating keeps a damaged field from asking for a huge buffer.
  if (count < 0 || count > left) Corrupt();
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (count) stream.ReadBuffer(bytes.data(), count);
  return bytes;
}

int32_t StreamI32(TStream& stream) {
  const std::vector<uint8_t> b = ReadBytes(stream, 4);
  return ByteReader(b).I32LE();
}
// ReadBytes returns exactly one byte or throws, so the index is valid.
uint8_t StreamU8(TStream& stream) { return ReadBytes(stream, 1)[0]; }
std::u16string StreamWide(TStream& stream) {
  const int32_t n = StreamI32(stream);
  // The count is in UTF-16 units of two bytes each. The product is taken in 64 bits, as a count of
  // 2^30 would overflow a 32-bit int when doubled.
  if (n < 0 || int64_t(n) * 2 > stream.Size() - stream.Position()) Corrupt();
  const std::vector<uint8_t> b = ReadBytes(stream, int64_t(n) * 2);
  std::u16string text(size_t(n), u'\0');
  // The low byte comes first, so 41 00 is the letter A.
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(b[2 * i] | b[2 * i + 1] << 8);
  return text;
}

void ReadThumbnail(TStream& stream, int32_t version, TIEBitmap* thumbnail) {
  int64_t length;
  int32_t type = version >= 9030 ? ioJPEG : ioPNG;
  if (version >= 7003) {
    // The size field counts its own four bytes: a JPEG of 1000 bytes is stored with 1004. A value
    // below 4 is therefore corrupt.
    length = int64_t(StreamI32(stream)) - 4;
    if (length < 0) Corrupt();
  } else {
    // Without a size field the end can only be found by walking the PNG, so the rest of the stream
    // is read, measured and given back by the seek below.
    std::vector<uint8_t> rest = ReadBytes(stream, stream.Size() - stream.Position());
    ByteReader r(rest);
    length = int64_t(Checked([&] { return PngLength(r); }));
    stream.Seek(-int64_t(rest.size()), TSeekOrigin::soCurrent);
  }
  const std::vector<uint8_t> image = ReadBytes(stream, length);
  // The image is read before this test, so the stream ends up behind the thumbnail even if the
  // caller does not want it.
  if (!thumbnail) return;
  ReadCodecBitmap(image, type, false, *thumbnail);
}

}  // namespace

// Common part.

void TIELayer::SaveToStream(TStream& stream, bool metaOnly, int32_t compressionFormat) {
  ByteWriter w;
  SaveMetaToStream(w);
  SaveKindToStream(w, metaOnly, compressionFormat);
  // The size is known only once the kind's part is written, so the record is built in memory and
  // its first field patched. The value includes the field itself.
  w.PatchU32LE(0, uint32_t(w.Size()));
  stream.WriteBuffer(w.Bytes().data(), int64_t(w.Size()));
}

void TIELayer::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  const int32_t size = StreamI32(stream);
  // The size counts from the record's start, so it is compared with the bytes from there and not
  // from behind the size field.
  if (size < kMinRecordSize || size > stream.Size() - start) Corrupt();
  // Goes back so that the record includes its size field, which LoadMetaFromStream reads again.
  stream.SetPosition(start);
  // Taking the whole record at once leaves the stream at the next record however many bytes the
  // kind's reader uses, and keeps that reader inside this record.
  const std::vector<uint8_t> record = ReadBytes(stream, size);
  ByteReader r(record);
  Checked([&] {
    // The common part must come first: it yields the version, and the kinds' readers use Props,
    // for example IsMask for images and Rotate for lines.
    const int32_t version = LoadMetaFromStream(r);
    LoadKindFromStream(r, version);
    return 0;
  });
}

// Writes each field with no version tests, in the order LoadMetaFromStream reads them. A new field
// needs a higher kIELayersVersion and a matching test there, or older files would be read out of
// step.
void TIELayer::SaveMetaToStream(ByteWriter& w) const {
  const TIELayerProps& p = Props;
  WriteI32(w, 0);  // record size, patched
  WriteI32(w, kIELayersVersion);
  WriteI32(w, int32_t(kind_));
  w.Append(p.Guid.data(), 16);
  // Sizes are rounded but positions further down are cut toward zero: a width of 101.5 is stored
  // as 102, a position of 101.5 as 101.
  WriteI32(w, RoundEven(p.Width));
  WriteI32(w, RoundEven(p.Height));
  WriteBool(w, p.Visible), WriteBool(w, p.VisibleBox), WriteBool(w, p.Selectable);
  WriteI32(w, p.Transparency);
  WriteReal(w, p.Opacity), WriteReal(w, p.FillOpacity);
  WriteI32(w, Truncate(p.PosX)), WriteI32(w, Truncate(p.PosY));
  WriteRect(w, p.ClientAreaBox);
  WriteBool(w, p.Cropped), WriteBool(w, p.Locked);
  w.U8(p.Operation);
  WriteI32(w, int32_t(p.UserData.size()));
  w.Append(p.UserData);
  WriteWide(w, p.Name), WriteWide(w, p.Hint), WriteWide(w, p.URL);
  WriteBool(w, p.IsMask), WriteBool(w, p.MaskInverted), WriteBool(w, p.DrawOuter);
  WriteReal(w, p.Rotate), WriteReal(w, p.RotateCenterX), WriteReal(w, p.RotateCenterY);
  w.U8(p.Flip);
  WriteI32(w, p.AlphaEdgeFeathering);
  WriteBool(w, p.Selected);
  WriteI32(w, p.GroupIndex);
  WriteBool(w, p.AspectRatioLocked), WriteBool(w, p.AntiAlias);
  WriteReal(w, p.OriginalAspectRatio);
  WriteI32(w, p.Tag);
  WriteI32(w, int32_t(p.BorderColor));
  WriteI32(w, p.BorderWidth);
  WriteI32(w, int32_t(p.FillColor)), WriteI32(w, int32_t(p.FillColor2));
  w.U8(p.FillGradient);
  WriteShadow(w, p.SoftShadow), WriteShadow(w, p.InnerGlow);
  const TIELayerTextStyling& t = p.TextStyling;
  WriteI32(w, t.BorderWidth), WriteI32(w, int32_t(t.BorderColor));
  w.U8(t.BorderLineJoin);
  WriteI32(w, t.FillTransparency1), WriteI32(w, t.FillTransparency2), WriteI32(w, int32_t(t.FillColor2));
  w.U8(t.FillGradient);
  w.U8(p.RulerMode), w.U8(p.RulerUnits), w.U8(p.ScaleLocking);
  WriteReal(w, p.ModifiedDate);
}

int32_t TIELayer::LoadMetaFromStream(ByteReader& r) {
  TIELayerProps& p = Props;
  LayerSize = r.I32LE();
  const int32_t version = r.I32LE();
  if (version > kIELayersVersion && version <= kLastKnownVersion)
    throw EIEException("Unsupported IEN file version. Update software to newer version");
  // The header's version is checked apart from this one, so each record must also stand in the
  // known range by itself.
  if (version < kFirstRecordVersion || version > kLastKnownVersion) Corrupt();
  r.I32LE();  // kind, given by the caller's layer
  r.Read(p.Guid.data(), 16);
  p.Width = r.I32LE(), p.Height = r.I32LE();
  p.Visible = ReadBool(r), p.VisibleBox = ReadBool(r), p.Selectable = ReadBool(r);
  p.Transparency = r.I32LE();
  p.Opacity = ReadReal(r);
  // A field that an older record lacks is not read, and the layer keeps the value it had before
  // the load. The same holds for the other version tests below.
  if (version >= 8003) p.FillOpacity = ReadReal(r);
  p.PosX = r.I32LE(), p.PosY = r.I32LE();
  p.ClientAreaBox = ReadRect(r);
  p.Cropped = ReadBool(r), p.Locked = ReadBool(r);
  p.Operation = r.U8();
  const int32_t userLength = r.I32LE();
  if (userLength < 0 || !r.Has(size_t(userLength))) Corrupt();
  p.UserData = r.Bytes(size_t(userLength));
  p.Name = ReadWide(r);
  if (version >= 10100) p.Hint = ReadWide(r);
  if (version >= 10000) p.URL = ReadWide(r);
  p.IsMask = ReadBool(r);
  if (version >= 8003) p.MaskInverted = ReadBool(r);
  p.DrawOuter = ReadBool(r);
  p.Rotate = ReadReal(r), p.RotateCenterX = ReadReal(r), p.RotateCenterY = ReadReal(r);
  if (version >= 9000) p.Flip = r.U8();
  p.AlphaEdgeFeathering = r.I32LE();
  p.Selected = ReadBool(r);
  p.GroupIndex = r.I32LE();
  p.AspectRatioLocked = ReadBool(r), p.AntiAlias = ReadBool(r);
  p.OriginalAspectRatio = ReadReal(r);
  if (version >= 7001) p.Tag = r.I32LE();
  p.BorderColor = TColor(r.I32LE());
  p.BorderWidth = r.I32LE();
  p.FillColor = TColor(r.I32LE()), p.FillColor2 = TColor(r.I32LE());
  const uint8_t gradient = r.U8();
  // Before version 10000 the gradient was stored one lower, with 8 standing for 0: a stored 0
  // becomes 1, 7 becomes 8, and 8 becomes 0.
  p.FillGradient = version >= 10000 ? gradient : gradient == 8 ? 0 : uint8_t(gradient + 1);
  p.SoftShadow = ReadShadow(r, version);
  if (version >= 9010) p.InnerGlow = ReadShadow(r, version);
  if (version >= 10000) {
    TIELayerTextStyling& t = p.TextStyling;
    t.BorderWidth = r.I32LE(), t.BorderColor = TColor(r.I32LE());
    t.BorderLineJoin = r.U8();
    t.FillTransparency1 = r.I32LE(), t.FillTransparency2 = r.I32LE(), t.FillColor2 = TColor(r.I32LE());
    t.FillGradient = r.U8();
  }
  // Up to version 10100 the ruler settings are not in the common part; the line and text readers
  // take them from their own records.
  if (version >= 10101) p.RulerMode = r.U8(), p.RulerUnits = r.U8();
  // From 10310 to 11309 the record holds a byte in this place that is not used as the scale
  // locking. It is read and dropped so that the fields behind it line up.
  if (version >= 11310) p.ScaleLocking = r.U8();
  else if (version >= 10310) r.U8();
  if (version >= 11450) p.ModifiedDate = ReadReal(r);
  return version;
}

// A kind without an old form refuses the data. The image layer overrides this.
void TIELayer::LoadFromLegacyStream(ByteReader&, int32_t, int32_t) { Corrupt(); }

// Image layer.

void TIEImageLayer::SaveKindToStream(ByteWriter& w, bool metaOnly, int32_t format) {
  // A fixed block of 24 bytes: the enabled flag at 0, the rate at 8 to 15, style at 16 and source
  // at 17. The other bytes stay zero.
  uint8_t magnify[24] = {};
  magnify[0] = Magnify.Enabled ? 1 : 0;
  std::memcpy(magnify + 8, &Magnify.Rate, 8);
  magnify[16] = Magnify.Style, magnify[17] = Magnify.Source;
  w.Append(magnify, 24);
  w.U8(ResampleFilter);
  WriteBool(w, UseResampleFilter);
  // A bitmap one pixel wide or less counts as no image, and the record then ends after the format
  // number.
  const bool hasBitmap = !metaOnly && Bitmap.Width() > 1 && !Bitmap.IsEmpty();
  WriteBool(w, hasBitmap);
  // Settled per layer, since the result can depend on this bitmap's transparency. The resolved
  // number is stored, so the reader never meets the values above 9997.
  UsedFormat = LayerFormat(format, Bitmap);
  WriteI32(w, UsedFormat);
  if (!hasBitmap) return;
  if (UsedFormat == -1 || UsedFormat == -2) {
    ByteWriter raw;
    WriteRawBitmap(raw, Bitmap);
    std::vector<uint8_t> data =
        UsedFormat == -1 ? IEZCompress(raw.Bytes().data(), raw.Size(), 1) : raw.Take();
    // The count is needed by ReadStoredBitmap for the raw forms. A codec's image gets none, so it
    // must remain the last thing in the record.
    WriteI32(w, int32_t(data.size()));
    w.Append(data);
  } else {
    WriteCodecBitmap(w, Bitmap, UsedFormat);
  }
}

void TIEImageLayer::LoadKindFromStream(ByteReader& r, int32_t) {
  const auto magnify = r.View(24);
  Magnify.Enabled = magnify[0] != 0;
  std::memcpy(&Magnify.Rate, magnify.data() + 8, 8);
  Magnify.Style = magnify[16], Magnify.Source = magnify[17];
  ResampleFilter = r.U8();
  UseResampleFilter = ReadBool(r);
  const bool hasBitmap = ReadBool(r);
  UsedFormat = r.I32LE();
  if (!hasBitmap) {
    // A reused layer may still hold an earlier image, which must not survive a record without one.
    Bitmap.FreeImage();
    return;
  }
  ReadStoredBitmap(r, UsedFormat, Props.IsMask, Bitmap, r.Size());
}

void TIEImageLayer::LoadFromLegacyStream(ByteReader& r, int32_t v, int32_t fileFormat) {
  TIELayerProps& p = Props;
  p.Visible = ReadBool(r), p.VisibleBox = ReadBool(r);
  p.Transparency = r.I32LE();
  // The argument v is the file's version from the header. The old form has no size per layer, so
  // each of these tests must match exactly or the following layers are misread.
  if (v > 6) p.Opacity = ReadReal(r);
  p.PosX = r.I32LE(), p.PosY = r.I32LE();
  p.Cropped = ReadBool(r), p.Locked = ReadBool(r);
  Magnify.Enabled = ReadBool(r);
  Magnify.Rate = ReadReal(r);
  Magnify.Style = r.U8();
  if (v > 2) Magnify.Source = r.U8();
  p.Operation = r.U8();
  p.Width = r.I32LE(), p.Height = r.I32LE();
  if (v > 2) {
    ResampleFilter = r.U8();
    UseResampleFilter = ReadBool(r);
    p.Name = ReadNarrow(r);
    const int32_t userLength = r.I32LE();
    if (userLength < 0 || !r.Has(size_t(userLength))) Corrupt();
    p.UserData = r.Bytes(size_t(userLength));
    p.IsMask = ReadBool(r);
  }
  if (v > 3) p.Selectable = ReadBool(r);
  if (v > 5) p.DrawOuter = ReadBool(r);
  if (v > 7) p.AlphaEdgeFeathering = r.I32LE();
  if (v > 8) {
    // The order differs from the newer records: here the centre comes before the angle.
    p.RotateCenterX = ReadReal(r), p.RotateCenterY = ReadReal(r), p.Rotate = ReadReal(r);
    p.GroupIndex = r.I32LE();
    p.Selected = ReadBool(r);
  }
  // The sum of the two numbers is the image's position from the file's start, which is why the
  // reader spans the whole file. Both are widened to 64 bits so the sum cannot overflow.
  const int64_t a = r.I32LE(), b = r.I32LE();
  const size_t after = r.Position();
  const int64_t at = a + b;
  if (at < 0 || at > int64_t(r.Size())) Corrupt();
  r.Seek(size_t(at));
  ReadStoredBitmap(r, fileFormat, p.IsMask, Bitmap, r.Size());
  // The image lies apart from the layer's fields, and the next layer's fields follow at the
  // remembered position.
  r.Seek(after);
  p.ClientAreaBox = {};
  // Old files have one format for the whole file, taken from the header.
  UsedFormat = fileFormat;
}

// Shape layer.

void TIEShapeLayer::SaveKindToStream(ByteWriter& w, bool, int32_t) {
  w.U8(uint8_t(Shape));
  WriteI32(w, ShapeModifier);
}

void TIEShapeLayer::LoadKindFromStream(ByteReader& r, int32_t) {
  const uint8_t shape = r.U8();
  // An unknown shape number falls back to a rectangle, so the rest of the layer still loads.
  Shape = shape < kIEShapeCount ? TIEShape(shape) : iesRectangle;
  ShapeModifier = r.I32LE();
}

// Line layer.

void TIELineLayer::SaveKindToStream(ByteWriter& w, bool, int32_t) {
  WriteI32(w, int32_t(LineColor)), WriteI32(w, LineWidth), WriteI32(w, int32_t(LineFillColor));
  WriteFont(w, LabelFont);
  WriteWide(w, LabelText);
  w.U8(LabelAlignment), w.U8(LabelPosition), w.U8(LabelShape);
  WriteBool(w, ReadOnly);
  WriteI32(w, ShapeSize);
  w.U8(StartShape), w.U8(EndShape);
  WriteReal(w, Curve), WriteReal(w, LabelHorzMargin), WriteReal(w, LabelVertMargin);
  w.U8(TextOverflow);
  WriteReal(w, StartPoint.X), WriteReal(w, StartPoint.Y), WriteReal(w, EndPoint.X), WriteReal(w, EndPoint.Y);
  WriteRect(w, Offset);
}

void TIELineLayer::LoadKindFromStream(ByteReader& r, int32_t version) {
  LineColor = TColor(r.I32LE()), LineWidth = r.I32LE(), LineFillColor = TColor(r.I32LE());
  LabelFont = ReadFont(r);
  LabelText = ReadWide(r);
  LabelAlignment = r.U8(), LabelPosition = r.U8(), LabelShape = r.U8();
  ReadOnly = ReadBool(r);
  ShapeSize = r.I32LE();
  StartShape = r.U8(), EndShape = r.U8();
  if (version >= 9000) Curve = ReadReal(r);
  // The older forms hold bytes that are not used. The three skips add up: 16 bytes for version
  // 7000, 17 for 7001 and 9 for 8000.
  if (version <= 7001) r.Skip(8);
  if (version < 9000) r.Skip(8);
  if (version >= 7001 && version <= 8999) r.Skip(1);
  if (version >= 7004 && version <= 10100) {
    Props.RulerMode = ReadBool(r) ? iermLabel : iermNone;
    Props.RulerUnits = r.U8();
  }
  if (version >= 8000) {
    LabelHorzMargin = ReadReal(r), LabelVertMargin = ReadReal(r);
    TextOverflow = r.U8();
  }
  if (version >= 9000) {
    // A braced list is evaluated left to right, so X is read before Y.
    StartPoint = {ReadReal(r), ReadReal(r)};
    EndPoint = {ReadReal(r), ReadReal(r)};
    Offset = ReadRect(r);
    return;
  }
  // Older records: the line through the layer box at its angle.
  const TIERect box = Rect();
  const double cx = (box.Left + box.Right) / 2.0, cy = (box.Top + box.Bottom) / 2.0;
  // The angle is rounded to whole degrees, so a rotation of 0.4 counts as none in the test below.
  const double angle = std::round(Props.Rotate) * M_PI / 180.0;
  const double half = std::hypot(box.Width(), box.Height()) / 2.0;
  if (half > 0 && std::round(Props.Rotate) != 0) {
    // Y grows downward, so the sine is added at the start and subtracted at the end. For a box
    // from (0, 0) to (30, 40) the centre is (15, 20) and half the diagonal is 25; at 90 degrees
    // the line runs from (15, 45) to (15, -5).
    StartPoint = {cx - half * std::cos(angle), cy + half * std::sin(angle)};
    EndPoint = {cx + half * std::cos(angle), cy - half * std::sin(angle)};
  } else {
    // Without rotation the line is the box's diagonal from top left to bottom right.
    StartPoint = {double(box.Left), double(box.Top)};
    EndPoint = {double(box.Right), double(box.Bottom)};
  }
}

// Polyline layer.

void TIEPolylineLayer::SaveKindToStream(ByteWriter& w, bool, int32_t) {
  WriteI32(w, int32_t(Points.size()));
  for (const TIEDPoint& p : Points) WriteReal(w, p.X), WriteReal(w, p.Y);
  WriteBool(w, PolylineClosed), WriteBool(w, AutoSize);
}

void TIEPolylineLayer::LoadKindFromStream(ByteReader& r, int32_t version) {
  const int32_t count = r.I32LE();
  const size_t pointSize = version >= 8006 ? 16 : 8;
  // A point takes two 8-byte reals from version 8006 and two 4-byte integers before. Dividing the
  // remaining bytes by that size bounds the count before the vector is sized.
  if (count < 0 || size_t(count) > r.Remaining() / pointSize) Corrupt();
  Points.assign(size_t(count), {});
  const TIERect box = Rect();
  for (TIEDPoint& p : Points) {
    if (version >= 8006) {
      p.X = ReadReal(r), p.Y = ReadReal(r);
    } else {  // bitmap coordinates to the relative space
      const double x = r.I32LE(), y = r.I32LE();
      // The box spans 0 to 1000 on each axis: with a box from 100 to 300, an x of 150 becomes 50 *
      // 1000 / 200 = 250. An empty box gives 0 and avoids a division by zero.
      p.X = box.Width() > 0 ? (x - box.Left) * 1000.0 / box.Width() : 0;
      p.Y = box.Height() > 0 ? (y - box.Top) * 1000.0 / box.Height() : 0;
    }
  }
  PolylineClosed = ReadBool(r);
  if (version >= 8000) AutoSize = ReadBool(r);
}

// Angle layer.

void TIEAngleLayer::SaveKindToStream(ByteWriter& w, bool, int32_t) {
  WriteFont(w, LabelFont);
  WriteWide(w, LabelText);
  WriteI32(w, LabelDecimalPlaces);
  w.U8(AngleMode);
  // No count is written, so the reader must have the same number of angle points.
  for (const TIEPoint& p : AnglePoints) WriteI32(w, p.X), WriteI32(w, p.Y);
  WriteReal(w, RealPosX), WriteReal(w, RealPosY), WriteReal(w, RealWidth), WriteReal(w, RealHeight);
  WriteReal(w, WasRotate);
  WriteRect(w, Offset);
  WriteReal(w, SweepAngle);
}

void TIEAngleLayer::LoadKindFromStream(ByteReader& r, int32_t version) {
  if (version < 8005) throw EIEException("Unexpected version");
  LabelFont = ReadFont(r);
  LabelText = ReadWide(r);
  LabelDecimalPlaces = r.I32LE();
  AngleMode = r.U8();
  for (TIEPoint& p : AnglePoints) p.X = r.I32LE(), p.Y = r.I32LE();
  RealPosX = ReadReal(r), RealPosY = ReadReal(r), RealWidth = ReadReal(r), RealHeight = ReadReal(r);
  WasRotate = ReadReal(r);
  Offset = ReadRect(r);
  // Records before 10210 hold no sweep angle, and the field is set to -999 in its place.
  SweepAngle = version >= 10210 ? ReadReal(r) : -999;
}

// Text layer.

void TIETextLayer::SaveKindToStream(ByteWriter& w, bool, int32_t) {
  WriteWide(w, Text);
  WriteWide(w, RichText);
  WriteBool(w, EnableFormatting);
  w.U8(uint8_t(BorderShape));
  WriteFont(w, Font);
  WriteBool(w, AutoSize), WriteBool(w, ReadOnly);
  w.U8(uint8_t(Alignment)), w.U8(uint8_t(Layout));
  WriteBool(w, WordWrap);
  WriteReal(w, HorzMargin), WriteReal(w, VertMargin);
  w.U8(TextOverflow);
  WriteReal(w, BorderRotate), WriteReal(w, TextOffsetX), WriteReal(w, TextOffsetY);
}

void TIETextLayer::LoadKindFromStream(ByteReader& r, int32_t version) {
  Text = ReadWide(r);
  if (version >= 8006) {
    RichText = ReadWide(r);
    EnableFormatting = ReadBool(r);
  } else {
    // Records before 8006 have no rich text, so formatting is switched off and the plain text is
    // what counts.
    EnableFormatting = false;
  }
  const uint8_t shape = r.U8();
  BorderShape = shape < kIEShapeCount ? TIEShape(shape) : iesRectangle;
  Font = ReadFont(r);
  AutoSize = ReadBool(r), ReadOnly = ReadBool(r);
  const uint8_t alignment = r.U8(), layout = r.U8();
  // Unknown alignment and layout numbers fall back to left and top, so they do not fail the load.
  Alignment = alignment <= iejJustify ? TIEAlignment(alignment) : iejLeft;
  Layout = layout <= ielBottom ? TIELayout(layout) : ielTop;
  if (version >= 8000) {
    WordWrap = ReadBool(r);
    HorzMargin = ReadReal(r), VertMargin = ReadReal(r);
    TextOverflow = r.U8();
    if (version <= 10100) {
      Props.RulerMode = ReadBool(r) ? iermLabel : iermNone;
      Props.RulerUnits = r.U8();
    }
  }
  if (version >= 8002) BorderRotate = ReadReal(r);
  if (version >= 9025) TextOffsetX = ReadReal(r), TextOffsetY = ReadReal(r);
}

// Header and records.

bool IELayersLoadHeaderFromStream(TStream& stream, TLayerHeader& header, int32_t& width, int32_t& height,
                                  std::u16string& description, bool& layer0Included, TIEBitmap* thumbnail,
                                  bool readThumbnail) {
  // The outputs are set before any return, so versions before 7000, whose header ends after the
  // layer count, still give defined values. Layer 0 counts as included unless a flag says
  // otherwise.
  width = height = 0;
  description.clear();
  layer0Included = true;
  // 25 bytes are the 13-byte magic and three 32-bit numbers. False means that this is not a layers
  // file, while damage found after the magic throws.
  if (stream.Size() - stream.Position() < 25) return false;
  const std::vector<uint8_t> head = ReadBytes(stream, 25);
  if (std::memcmp(head.data(), IELayers_File_Magic, 13) != 0) return false;
  std::memcpy(header.Magic, head.data(), 13);
  ByteReader r(head.data() + 13, 12);
  header.Version = r.I32LE();
  header.FileFormat = r.I32LE();
  header.LayersCount = r.I32LE();
  if (header.Version <= 0) return false;
  if (header.LayersCount < 0) Corrupt();
  if (header.Version >= 7000) {
    width = StreamI32(stream);
    height = StreamI32(stream);
    description = StreamWide(stream);
    if (header.Version >= 8002) layer0Included = StreamU8(stream) != 0;
    // With readThumbnail false the stream stops at the thumbnail's flag and not at the first
    // layer, so a caller that goes on to the layers must pass true.
    if (readThumbnail) {
      if (StreamU8(stream) != 0) ReadThumbnail(stream, header.Version, thumbnail);
      else if (thumbnail) thumbnail->FreeImage();
    }
  }
  return true;
}

void ReadLayerPropsFromStream(TStream& stream, bool restore, int32_t& layerSize, std::array<uint8_t, 16>& guid,
                              TIELayerKind& kind) {
  const int64_t start = stream.Position();
  const std::vector<uint8_t> b = ReadBytes(stream, kMinRecordSize);
  ByteReader r(b);
  layerSize = r.I32LE();
  r.I32LE();
  // Only the low byte of the kind is used, and it is checked before the cast to the enum.
  const uint8_t k = uint8_t(r.I32LE());
  if (k > ielkAngle) Corrupt();
  kind = TIELayerKind(k);
  r.Read(guid.data(), 16);
  // With restore the stream returns to the record's start, which TIELayer::LoadFromStream needs
  // because it begins with the size field.
  if (restore) stream.SetPosition(start);
}

void TIELayersView::LayersSaveToStream(TStream& stream, int32_t format, TProgressRec* progress, bool saveThumbnail,
                                       bool excludeImageLayers, bool excludeLayer0, bool selectedOnly) {
  int32_t lastPercent = -1;
  if (progress) DoProgress(*progress, 0, lastPercent);
  const int current = current_;
  // Which layers are written.
  std::vector<TIELayer*> written;
  for (size_t i = 0; i < layers_.size(); ++i) {
    TIELayer& layer = *layers_[i];
    // The filters add up: a layer is left out as soon as one of them applies.
    if ((selectedOnly && !layer.Props.Selected) || (excludeImageLayers && layer.Kind() == ielkImage) ||
        (excludeLayer0 && i == 0))
      continue;
    written.push_back(&layer);
  }
  ByteWriter w;
  w.Append(IELayers_File_Magic, 13);
  WriteI32(w, kIELayersVersion);
  WriteI32(w, format);
  // The count must match the records written below, so it is that of the filtered list and not of
  // all layers.
  WriteI32(w, int32_t(written.size()));
  int32_t maxWidth = 0, maxHeight = 0;
  // The stored size covers all layers, including those left out of the file.
  for (const auto& layer : layers_) {
    maxWidth = std::max(maxWidth, layer->Width());
    maxHeight = std::max(maxHeight, layer->Height());
  }
  WriteI32(w, maxWidth), WriteI32(w, maxHeight);
  WriteWide(w, io_ ? io_->GetParams().IEN_Description() : std::u16string());
  // On loading without append, a set flag puts the first record into the existing layer 0, while a
  // cleared one adds it as a new layer.
  WriteBool(w, !excludeLayer0);
  // The thumbnail: the merged layers scaled to the global thumbnail size.
  TIEBitmap thumbnail;
  const int32_t side = IEGlobalSettings().ThumbnailSize;
  // A global size below 1 turns the thumbnail off, and a merged image under 5 pixels on a side
  // gets none either. The bitmap then stays empty and only a false flag is written.
  if (saveThumbnail && side >= 1) {
    TIEBitmap merged;
    LayersSaveMergedTo(merged);
    if (merged.Width() >= 5 && merged.Height() >= 5) {
      // With a side of 100, an image of 400 x 800 becomes 100 x 200 and one of 800 x 400 becomes
      // 200 x 100. The products are taken in 64 bits, and the computed side is at least 1.
      if (merged.Width() < merged.Height() && merged.Width() > side)
        merged.ResampleTo(thumbnail, side, std::max(1, int32_t(int64_t(merged.Height()) * side / merged.Width())));
      else if (merged.Height() > side)
        merged.ResampleTo(thumbnail, std::max(1, int32_t(int64_t(merged.Width()) * side / merged.Height())), side);
      else
        thumbnail.Assign(merged);
      // The thumbnail is stored as JPEG, which has no alpha channel.
      thumbnail.RemoveAlphaChannel();
    }
  }
  WriteBool(w, !thumbnail.IsEmpty());
  if (!thumbnail.IsEmpty()) {
    ByteWriter image;
    WriteCodecBitmap(image, thumbnail, ioJPEG);
    // The four added bytes are the size field itself, which ReadThumbnail takes off again.
    WriteI32(w, int32_t(image.Size() + 4));
    w.Append(image.Bytes());
  }
  stream.WriteBuffer(w.Bytes().data(), int64_t(w.Size()));
  for (size_t k = 0; k < written.size(); ++k) {
    // Dividing by one more than the number of layers keeps the value below 100 inside the loop for
    // small counts: three layers report 25, 50 and 75.
    if (progress)
      DoProgress(*progress, int32_t(std::nearbyint(double(k + 1) * 100.0 / double(written.size() + 1))), lastPercent);
    written[k]->SaveToStream(stream, false, format);
  }
  // Puts the selection back in case the work above has changed the current layer.
  if (current_ != current) SetLayersCurrent(current);
}

bool TIELayersView::LayersLoadFromStream(TStream& stream, bool append, TProgressRec* progress) {
  int32_t lastPercent = -1;
  if (progress) DoProgress(*progress, 0, lastPercent);
  // The stream need not start at the file, so positions in old files are counted from here.
  const int64_t fileStart = stream.Position();
  TLayerHeader header;
  int32_t width = 0, height = 0;
  std::u16string description;
  bool layer0Included = true;
  // The thumbnail is asked for with a null target, which moves the stream past it without
  // decoding. Nothing in the view has changed when this returns false.
  if (!IELayersLoadHeaderFromStream(stream, header, width, height, description, layer0Included, nullptr, true))
    return false;
  if (io_) {
    TIOParams& p = io_->GetParams();
    p.SetIEN_Compression(header.FileFormat);
    p.IE_UpdateIENProps(header.Version, header.LayersCount);
    p.SetIEN_Description({});
    p.SetImageCount(1);
    if (header.Version >= 7000) {
      p.SetIEN_Description(description);
      p.SetWidth(width), p.SetHeight(height);
      p.SetOriginalWidth(width), p.SetOriginalHeight(height);
    }
  }
  // Removes from the end down to one layer. The remaining layer 0 is filled or replaced in the
  // loop, and stays as it is if the file has no layers.
  if (!append)
    while (layers_.size() > 1) LayersRemove(int(layers_.size()) - 1);
  // Old files: the whole file in memory, each record read in place.
  std::vector<uint8_t> whole;
  ByteReader legacy;
  if (header.Version < kFirstRecordVersion) {
    const int64_t at = stream.Position();
    stream.SetPosition(fileStart);
    whole = ReadBytes(stream, stream.Size() - fileStart);
    // The reader works on the bytes in the vector declared outside the loop, so that vector must
    // not change until the last layer is read.
    legacy = ByteReader(whole);
    legacy.Seek(size_t(at - fileStart));
  }
  for (int32_t i = 0; i < header.LayersCount; ++i) {
    if (progress)
      DoProgress(*progress, int32_t(std::nearbyint(double(i + 1) * 100.0 / double(header.LayersCount + 1))),
                 lastPercent);
    // Records before the first sized version carry no kind, so each of their layers is loaded as
    // an image layer.
    TIELayerKind kind = ielkImage;
    if (header.Version >= kFirstRecordVersion) {
      int32_t size;
      std::array<uint8_t, 16> guid;
      // Looks ahead for the kind, since the layer object must be of the right type before it can
      // read its record.
      ReadLayerPropsFromStream(stream, true, size, guid, kind);
    }
    if (append || i > 0 || !layer0Included) {
      LayersAdd(kind);
    } else {
      // A layer 0 of the same kind is kept and loaded over; only a different kind needs a new
      // object.
      if (layers_[0]->Kind() != kind) ReplaceLayer(0, IECreateLayer(kind));
      SetLayersCurrent(0);
    }
    // The target is the current layer, so both branches above must leave the layer to be filled as
    // the current one.
    TIELayer& layer = *layers_[size_t(current_)];
    if (header.Version >= kFirstRecordVersion) {
      layer.LoadFromStream(stream);
    } else {
      // TIELayer::LoadFromStream converts end-of-data errors itself, whereas the old form's reader
      // relies on the caller for that.
      Checked([&] {
        layer.LoadFromLegacyStream(legacy, header.Version, header.FileFormat);
        return 0;
      });
    }
  }
  // The old form was read from memory, so the stream is moved to match: behind the last layer's
  // fields.
  if (!whole.empty()) stream.SetPosition(fileStart + int64_t(legacy.Position()));
  // Headers before version 7000 hold no image size, so it is taken from the loaded bitmap once the
  // layers are in place.
  if (io_ && header.Version < 7000) {
    TIOParams& p = io_->GetParams();
    if (TIEBitmap* b = IOBitmap()) {
      p.SetWidth(b->Width()), p.SetHeight(b->Height());
      p.SetOriginalWidth(b->Width()), p.SetOriginalHeight(b->Height());
    }
  }
  if (!append) SetLayersCurrent(0);
  return true;
}
