/*
 * Reads and writes OfficeArt picture records and the store that holds them. On reading, ReadBlips
 * walks the record headers and passes each record to a store entry or a bare picture record; the
 * bytes then go through an image creator. Unreadable picture data ends in a shared placeholder,
 * while a malformed record structure throws. On writing, ForImage chooses a record kind,
 * EncodedData prepares and caches the bytes once, and GetSize and Write both build on that cache.
 * A header states its length before the contents follow, so the sizes must agree with the bytes
 * that Write emits.
 */
#include "formats/doc/BlipStore.h"

#include "components/richedit/model/PictureFormat.h"
#include "formats/common/Limits.h"
#include "formats/common/Stream.h"
#include "formats/containers/crypto/HashAlgorithms.h"
#include "formats/containers/zip/ZipPackage.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/PictureGeometry.h"
#include "formats/image/engine/RedorIvIO.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

using namespace richedit;

namespace {

// Ties a picture kind to the type and instances it is read with and to the pair it is written
// with. The two differ for Dib, whose pictures normally go out as PNG records.
struct KindInfo {
  TdxBlipKind Kind;
  int32_t TypeCode;
  int32_t Single, Double;  // instances with one and with two identifiers
  int32_t WrittenType, WrittenInstance;
};

// InfoOf indexes this table by the enum value, so the rows must stay in the order of TdxBlipKind,
// and a new kind needs its row at the matching place.
constexpr KindInfo kKinds[] = {
    {TdxBlipKind::Emf, 0xF01A, 0x3D4, 0x3D5, 0xF01A, 0x3D4},  {TdxBlipKind::Wmf, 0xF01B, 0x216, 0x217, 0xF01B, 0x216},
    {TdxBlipKind::Pict, 0xF01C, 0x542, 0x543, 0xF01C, 0x542}, {TdxBlipKind::Jpeg, 0xF01D, 0x46A, 0x46B, 0xF01D, 0x46A},
    {TdxBlipKind::Png, 0xF01E, 0x6E0, 0x6E1, 0xF01E, 0x6E0},  {TdxBlipKind::Dib, 0xF01F, 0x7A8, 0x7A9, 0xF01E, 0x6E0},
    {TdxBlipKind::Tiff, 0xF029, 0x6E4, 0x6E5, 0xF029, 0x6E4},
};

const KindInfo& InfoOf(TdxBlipKind kind) { return kKinds[size_t(kind)]; }

constexpr size_t kMetafileBlockSize = 16384;
constexpr size_t kBitmapHeaderSize = 40;
constexpr int32_t kAnisotropicMapMode = 8;

// Bytes before the data: the identifiers, and the tag of the bitmap kinds.
size_t UidBlockSize(TdxBlipKind kind, int32_t instance) {
  const KindInfo& info = InfoOf(kind);
  const bool metafile = kind == TdxBlipKind::Emf || kind == TdxBlipKind::Wmf || kind == TdxBlipKind::Pict;
  const size_t tag = metafile ? 0 : 1;
  // Jpeg accepts a second pair of instances besides its table row. The bitmap kinds add one tag
  // byte, so a PNG with instance 0x6E1 has 32 + 1 = 33 bytes before its data.
  if (instance == info.Single || (kind == TdxBlipKind::Jpeg && instance == 0x6E2)) return 16 + tag;
  if (instance == info.Double || (kind == TdxBlipKind::Jpeg && instance == 0x6E3)) return 32 + tag;
  // With an unknown instance the start of the data cannot be determined, so the record is
  // rejected.
  ThrowInvalidOfficeArtContent();
}

// A BMP file around a device-independent bitmap, or none when the bits
// are not all there.  A top-down bitmap (negative height) has |height| rows.
std::optional<std::vector<uint8_t>> WrapDibAsBitmapFile(const std::vector<uint8_t>& dib) {
  ByteReader header(dib);
  if (header.U32LE() != kBitmapHeaderSize) ThrowInvalidOfficeArtContent();
  // The height is widened to 64 bits before its sign is dropped, because the lowest 32-bit value
  // has no positive counterpart in 32 bits.
  const int64_t width = header.I32LE(), height = std::llabs(int64_t(header.I32LE()));
  header.Skip(2);
  const int64_t bitCount = header.U16LE();
  const uint32_t compression = header.U32LE();
  const int64_t bits = width * bitCount;  // 64 bits: no overflow
  if (width <= 0 || height <= 0 || width > limits::kIEMaxBitmapSide || height > limits::kIEMaxBitmapSide) return std::nullopt;
  // Rows are padded to whole 32-bit units. A 24-bit row of 5 pixels has 120 bits, which gives 120
  // / 32 * 4 + 4 = 16 bytes; a row of 4 pixels has 96 bits and needs exactly 12.
  const int64_t stride = bits % 32 != 0 ? bits / 32 * 4 + 4 : bits / 8;
  int64_t pixelsOffset;
  if (compression == 0 || compression == 3) {
    if (stride * height > int64_t(dib.size()) - int64_t(kBitmapHeaderSize)) return std::nullopt;
    // Uncompressed rows are taken to fill the end of the data, so their start is counted back from
    // there. This steps over a palette or colour masks without reading them: 1164 bytes with 100
    // bytes of rows put the pixels at 1064.
    pixelsOffset = int64_t(dib.size()) - height * stride;
  } else {
    header.Seek(32);
    int64_t colors = header.U32LE();
    // For other compressions the row length does not tell the stored size, so the offset is
    // counted forward over the palette. A colour count of 0 stands for the full palette of the bit
    // depth: 8 bits give 256 colours and an offset of 40 + 256 * 4 = 1064.
    if (colors == 0 && bitCount <= 8) colors = int64_t(1) << bitCount;
    pixelsOffset = int64_t(kBitmapHeaderSize) + std::min<int64_t>(colors, 256) * 4;
    if (pixelsOffset > int64_t(dib.size())) return std::nullopt;
  }
  ByteWriter file;
  file.Append("BM");
  // The file header takes 2 + 4 + 4 + 4 = 14 bytes, which is why both the file size and the pixel
  // offset grow by 14.
  file.U32LE(uint32_t(dib.size() + 14));
  file.U32LE(0);
  file.U32LE(uint32_t(pixelsOffset + 14));
  file.Append(dib);
  return file.Take();
}

std::vector<uint8_t> InflateMetafile(const std::vector<uint8_t>& data, uint32_t declared) {
  // Drops the two-byte zlib header and up to four bytes of trailing checksum, leaving the bare
  // deflate data. The caller must pass at least two bytes, or the subtraction would wrap;
  // ReadMetafile demands three.
  TMemoryStream source(std::vector<uint8_t>(data.begin() + 2, data.end() - std::min<size_t>(data.size() - 2, 4)));
  TMemoryStream target;
  // The output limit is the smaller of the declared size and the fixed maximum, so a huge size in
  // the header cannot raise it.
  dxZLibDecompress(source, source.Size(), target, std::min(declared, limits_doc::kMaxMetafileBytes));
  return std::move(target.Bytes());
}

std::vector<uint8_t> DeflateFastest(const std::vector<uint8_t>& bytes) {
  // The buffer starts at zlib's worst-case size. compress2 then replaces size with the length
  // really used, and the resize cuts the rest off.
  uLongf size = compressBound(uLong(bytes.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), 1) != Z_OK) throw EInvalidOperation("zlib");
  out.resize(size);
  return out;
}

// The image as PNG through the image engine; none when it cannot be decoded.
std::optional<std::vector<uint8_t>> EncodeAsPng(const OfficeImage& image) {
  if (image.Bytes.empty()) return std::nullopt;
  TIEBitmap bitmap;
  TRedorIvIO io(&bitmap);
  if (!io.LoadFromBuffer(image.Bytes.data(), int64_t(image.Bytes.size()), 0)) return std::nullopt;
  TMemoryStream out;
  if (!io.SaveToStream(out, ioPNG)) return std::nullopt;
  return std::move(out.Bytes());
}

}  // namespace

// --- Images ---------------------------------------------------------------------------------

OfficeImage TdxDocOfficeImageCreator::CreateImageFromStream(std::vector<uint8_t> bytes) {
  OfficeImage image;
  using F = OfficeImageFormat;
  // The format is sniffed from the bytes and not taken from the record type, so a JPEG stored in a
  // PNG record still loads as a JPEG.
  image.RawFormat = SniffOfficeImageFormat(bytes, {F::Png, F::Jpeg, F::Gif, F::Bmp, F::Tiff, F::Icon});
  const auto geometry =
      image.RawFormat == OfficeImageFormat::None ? std::nullopt : IEPictureGeometry(bytes.data(), bytes.size());
  // An unknown format and a picture whose geometry cannot be read both end here. The geometry is
  // taken while bytes still owns the data, which is moved into the image further down.
  if (!geometry) return DocPlaceholderImage();
  image.SizeInPixels = {geometry->Width, geometry->Height};
  // A resolution that is not positive leaves the default of OfficeImage in place.
  if (geometry->DpiX > 0) image.DpiX = geometry->DpiX;
  if (geometry->DpiY > 0) image.DpiY = geometry->DpiY;
  image.Bytes = std::move(bytes);
  return image;
}

// Metafiles keep their bytes and the size their header states.  This is the
// one place where a metafile renderer gives a picture its pixels; without
// one the view shows the frame at this size.
OfficeImage TdxDocOfficeImageCreator::CreateMetafileImage(std::vector<uint8_t> bytes, OfficeImageFormat format,
                                                          int32_t mapMode, int32_t width, int32_t height) {
  (void)mapMode;
  OfficeImage image;
  image.RawFormat = format;
  image.Bytes = std::move(bytes);
  // Negative sizes, which mirrored bounds can produce, become 0.
  image.MetafileSizeInHundredthsOfMillimeter = {std::max(0, width), std::max(0, height)};
  return image;
}

const OfficeImage& DocPlaceholderImage() {
  // Built on the first call and shared afterwards. Callers get a reference to the one instance,
  // and those that store it in an Image copy it.
  static const OfficeImage placeholder = [] {
    TIEBitmap bitmap(32, 32, ie24RGB);
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        const bool border = x == 0 || y == 0 || x == 31 || y == 31;
        bitmap.SetPixelRGB(x, y, border ? TRGB{128, 128, 128} : TRGB{224, 224, 224});
      }
    TRedorIvIO io(&bitmap);
    TMemoryStream out;
    io.SaveToStream(out, ioPNG);
    OfficeImage image;
    image.RawFormat = OfficeImageFormat::Png;
    image.Bytes = std::move(out.Bytes());
    image.SizeInPixels = {32, 32};
    return image;
  }();
  return placeholder;
}

// --- Metafile header ----------------------------------------------------------------------

TdxDocMetafileHeader TdxDocMetafileHeader::FromStream(ByteReader& reader) {
  TdxDocMetafileHeader h;
  h.UncompressedSize = reader.U32LE();
  h.Left = reader.I32LE();
  h.Top = reader.I32LE();
  h.Right = reader.I32LE();
  h.Bottom = reader.I32LE();
  h.WidthInEmus = reader.I32LE();
  h.HeightInEmus = reader.I32LE();
  h.CompressedSize = reader.U32LE();
  // The flag is inverted in the file: a byte of 0 means compressed. Write emits 0 or 0xFE to
  // match.
  h.Compressed = reader.U8() == 0;
  h.Filter = reader.U8();
  return h;
}

void TdxDocMetafileHeader::Write(ByteWriter& writer) const {
  writer.U32LE(UncompressedSize);
  for (int32_t v : {Left, Top, Right, Bottom, WidthInEmus, HeightInEmus}) writer.U32LE(uint32_t(v));
  writer.U32LE(CompressedSize);
  writer.U8(Compressed ? 0 : 0xFE);
  writer.U8(0xFE);
}

// --- Picture records ------------------------------------------------------------------------

void TdxBlipBase::Assign(const TdxBlipBase& source) {
  Image = source.Image;
  // The header is owned through a unique_ptr, so it is duplicated. Source and target can then be
  // changed or destroyed independently.
  MetafileHeader = source.MetafileHeader ? std::make_unique<TdxDocMetafileHeader>(*source.MetafileHeader) : nullptr;
  TagValue = source.TagValue;
}

std::optional<TdxBlipKind> TdxBlip::KindOfRecordType(int32_t typeCode) {
  // A second record type for JPEG that has no row in the table. Such a picture is written back
  // with the table's type 0xF01D.
  if (typeCode == 0xF02A) return TdxBlipKind::Jpeg;
  for (const KindInfo& info : kKinds)
    if (info.TypeCode == typeCode) return info.Kind;
  return std::nullopt;
}

std::unique_ptr<TdxBlip> TdxBlip::FromStream(ByteReader& reader, const TdxOfficeArtRecordHeader& header,
                                             IdxDocOfficeImageCreator& creator) {
  const std::optional<TdxBlipKind> kind = KindOfRecordType(header.TypeCode);
  // The body stays unread for a foreign record type; ReadBlips moves past it with the record's
  // end.
  if (!kind) return nullptr;
  auto blip = std::make_unique<TdxBlip>(*kind);
  if (blip->IsMetafile())
    blip->ReadMetafile(reader, header, creator);
  else
    blip->ReadBitmap(reader, header, creator);
  return blip;
}

void TdxBlip::ReadBitmap(ByteReader& reader, const TdxOfficeArtRecordHeader& header, IdxDocOfficeImageCreator& creator) {
  const size_t uid = UidBlockSize(FKind, header.InstanceInfo);
  const size_t end = OfficeArtRecordEnd(reader, header);
  if (size_t(header.Length) < uid) ThrowInvalidOfficeArtContent();
  // The block size includes the tag as its last byte, so skipping one byte less leaves the reader
  // on the tag. The rest of the record up to end is picture data.
  reader.Skip(uid - 1);
  TagValue = reader.U8();
  std::vector<uint8_t> data = reader.Bytes(end - reader.Position());
  if (FKind == TdxBlipKind::Dib) {
    if (data.size() < kBitmapHeaderSize) ThrowInvalidOfficeArtContent();
    // A DIB record lacks the file header by which the creator recognises a bitmap, so one is put
    // in front first.
    std::optional<std::vector<uint8_t>> file = WrapDibAsBitmapFile(data);
    Image = file ? creator.CreateImageFromStream(std::move(*file)) : DocPlaceholderImage();
    return;
  }
  Image = creator.CreateImageFromStream(std::move(data));
}

void TdxBlip::ReadMetafile(ByteReader& reader, const TdxOfficeArtRecordHeader& header, IdxDocOfficeImageCreator& creator) {
  const size_t end = OfficeArtRecordEnd(reader, header);
  const size_t uid = UidBlockSize(FKind, header.InstanceInfo);
  if (size_t(header.Length) < uid + TdxDocMetafileHeader::kSize) ThrowInvalidOfficeArtContent();
  reader.Skip(uid);
  const TdxDocMetafileHeader h = TdxDocMetafileHeader::FromStream(reader);
  if (h.Filter != 0xFE) ThrowInvalidOfficeArtContent();
  MetafileHeader = std::make_unique<TdxDocMetafileHeader>(h);
  const size_t available = end - reader.Position();
  const uint32_t stored = h.Compressed ? h.CompressedSize : h.UncompressedSize;
  // Set in advance so that each early return below leaves a picture that can be shown.
  Image = DocPlaceholderImage();
  // Pict data is not turned into an image here, and a stored size beyond the record's end cannot
  // be read. Both cases keep the placeholder but still move the reader to the end of the record.
  if (FKind == TdxBlipKind::Pict || stored > available) {
    reader.Seek(end);
    return;
  }
  std::vector<uint8_t> data = reader.Bytes(stored);
  // Done before inflating, so that damaged data leaves the reader at the record's end as well.
  reader.Seek(end);
  if (h.Compressed) {
    // Checks the zlib header that InflateMetafile cuts away: the low four bits of the first byte
    // must name deflate, and bit 0x20 of the second would call for a preset dictionary. Three
    // bytes are the least that leaves something after the header.
    if (data.size() < 3 || (data[0] & 0x0F) != 8 || (data[1] & 0x20)) ThrowInvalidOfficeArtContent();
    try {
      data = InflateMetafile(data, h.UncompressedSize);
    } catch (const std::exception&) {
      return;  // damaged data: the placeholder
    }
  }
  // The extents are in EMU, 360 to a hundredth of a millimetre, so 360000 gives 1000, or one
  // centimetre.
  int32_t width = h.WidthInHundredthsOfMillimeter(), height = h.HeightInHundredthsOfMillimeter();
  // Without extents the bounds give the size (an extent of 0 would leave the picture without one).
  if (h.WidthInEmus == 0 && h.HeightInEmus == 0)
    width = int32_t(int64_t(h.Right) - h.Left), height = int32_t(int64_t(h.Bottom) - h.Top);
  const OfficeImageFormat format = FKind == TdxBlipKind::Emf ? OfficeImageFormat::Emf : OfficeImageFormat::Wmf;
  Image = creator.CreateMetafileImage(std::move(data), format, kAnisotropicMapMode, width, height);
}

// Bitmaps and formats without a case of their own start as Dib. EncodedData then tries to turn
// them into PNG, as it does with a GIF, which gets the Png kind here.
std::unique_ptr<TdxBlip> TdxBlip::ForImage(const OfficeImage& image) {
  TdxBlipKind kind = TdxBlipKind::Dib;
  switch (image.RawFormat) {
    case OfficeImageFormat::Emf: kind = TdxBlipKind::Emf; break;
    case OfficeImageFormat::Wmf: kind = TdxBlipKind::Wmf; break;
    case OfficeImageFormat::Gif:
    case OfficeImageFormat::Png: kind = TdxBlipKind::Png; break;
    case OfficeImageFormat::Jpeg: kind = TdxBlipKind::Jpeg; break;
    case OfficeImageFormat::Tiff: kind = TdxBlipKind::Tiff; break;
    default: break;
  }
  auto blip = std::make_unique<TdxBlip>(kind);
  blip->Image = image;
  return blip;
}

const std::vector<uint8_t>& TdxBlip::EncodedData() {
  const OfficeImage& image = Image ? *Image : DocPlaceholderImage();
  // The result is computed once per record. A later change of Image would not refresh an encoding
  // already cached, so the image must be final before the first call to GetSize or Write.
  if (FEncodingDone) return FEncoded ? *FEncoded : image.Bytes;
  FEncodingDone = true;
  // FEncoded stays empty where the picture's own bytes are written.
  if (IsMetafile()) {
    FUncompressedSize = uint32_t(image.Bytes.size());
    // The digest of a metafile covers the uncompressed bytes, so it is taken before deflating.
    FMd4Digest = dxMD4Digest(image.Bytes.data(), image.Bytes.size());
    if (image.Bytes.size() > limits_doc::kCompressMetafileAbove) FEncoded = DeflateFastest(image.Bytes);
  } else if (InfoOf(FKind).WrittenType == 0xF01E && image.RawFormat != OfficeImageFormat::Png) {
    std::optional<std::vector<uint8_t>> png = EncodeAsPng(image);
    if (!png && image.RawFormat == OfficeImageFormat::Bmp && image.Bytes.size() > 14) {
      // Not decodable here: the bitmap keeps its own bits as a DIB record.
      FKind = TdxBlipKind::Dib;
      // A DIB record holds no file header, so the 14 bytes that WrapDibAsBitmapFile would add on
      // reading are removed.
      FEncoded = std::vector<uint8_t>(image.Bytes.begin() + 14, image.Bytes.end());
      FDibKept = true;
    } else {
      FEncoded = png ? std::move(*png) : DocPlaceholderImage().Bytes;
    }
  }
  return FEncoded ? *FEncoded : image.Bytes;
}

// The answer can change from PNG to DIB while EncodedData runs, so call that first, as Write does.
int32_t TdxBlip::WrittenTypeCode() const { return FDibKept ? 0xF01F : InfoOf(FKind).WrittenType; }
int32_t TdxBlip::WrittenInstance() const { return FDibKept ? 0x7A8 : InfoOf(FKind).WrittenInstance; }

int32_t TdxBlip::GetSize() {
  const int32_t data = int32_t(EncodedData().size());
  // A metafile record has 8 header bytes, 16 of digest and the 34-byte metafile header, 58 in all.
  // A bitmap record has 8 + 16 and one tag byte, 25 in all.
  return data + (IsMetafile() ? 58 : 25);
}

TdxMD4Digest TdxBlip::Write(ByteWriter& writer) {
  // Must come first: it settles the record kind, the digest and the uncompressed size used below.
  // The header then states the length without its own 8 bytes.
  const std::vector<uint8_t>& data = EncodedData();
  TdxOfficeArtRecordHeader{0, WrittenInstance(), WrittenTypeCode(), GetSize() - 8}.Write(writer);
  if (IsMetafile()) {
    writer.Append(FMd4Digest.data(), FMd4Digest.size());
    TdxDocMetafileHeader h;
    const OfficeImage& image = Image ? *Image : DocPlaceholderImage();
    Size32 pixels = image.SizeInPixels;
    if (pixels == Size32{}) {
      const Size32 hmm = image.SizeInHundredthsOfMillimeter();
      // An inch is 2540 hundredths of a millimetre or 96 pixels, so a width of 1000 becomes 37
      // pixels, rounded down.
      pixels = {int32_t(int64_t(hmm.Width) * 96 / 2540), int32_t(int64_t(hmm.Height) * 96 / 2540)};
    }
    h.Compressed = data.size() != FUncompressedSize;
    h.CompressedSize = uint32_t(data.size());
    h.UncompressedSize = FUncompressedSize;
    h.Right = pixels.Width;
    h.Bottom = pixels.Height;
    // At 96 pixels to the inch one pixel is 914400 / 96 = 9525 EMU.
    h.WidthInEmus = int32_t(int64_t(pixels.Width) * 9525);
    h.HeightInEmus = int32_t(int64_t(pixels.Height) * 9525);
    // A metafile's own size, exact: its extents from the hundredths of a millimetre.
    if (image.SizeInPixels == Size32{} && image.MetafileSizeInHundredthsOfMillimeter != Size32{}) {
      // Going through pixels would lose the fraction: 1000 hundredths give 37 pixels and 352425
      // EMU, while 1000 * 360 keeps the full 360000.
      h.WidthInEmus = int32_t(int64_t(image.MetafileSizeInHundredthsOfMillimeter.Width) * 360);
      h.HeightInEmus = int32_t(int64_t(image.MetafileSizeInHundredthsOfMillimeter.Height) * 360);
    }
    h.Write(writer);
    for (size_t at = 0; at < data.size(); at += kMetafileBlockSize)
      writer.Append(data.data() + at, std::min(kMetafileBlockSize, data.size() - at));
    return FMd4Digest;
  }
  const size_t uid = writer.Size();
  // Keeps room for the digest, which is patched in once the data is written. Unlike a metafile's,
  // it covers the bytes as stored.
  writer.Fill(0, 16);
  writer.U8(TagValue);
  writer.Append(data);
  const TdxMD4Digest digest = dxMD4Digest(data.data(), data.size());
  writer.PatchBytes(uid, digest.data(), digest.size());
  return digest;
}

// --- Store entries ----------------------------------------------------------------------------

uint8_t TdxFileBlipStoreEntry::PictureTypeOf(OfficeImageFormat format) {
  // Bitmaps and GIF share the value of PNG because their pictures are normally re-encoded as PNG.
  switch (format) {
    case OfficeImageFormat::Bmp:
    case OfficeImageFormat::Gif:
    case OfficeImageFormat::MemoryBmp:
    case OfficeImageFormat::Png: return 6;
    case OfficeImageFormat::Emf: return 2;
    case OfficeImageFormat::Jpeg: return 5;
    case OfficeImageFormat::Tiff: return 17;
    case OfficeImageFormat::Wmf: return 3;
    default: return 1;
  }
}

TdxFileBlipStoreEntry::TdxFileBlipStoreEntry(const OfficeImage& image, bool delayed)
    : BlipType(PictureTypeOf(image.RawFormat)), HasDelayedStream(delayed), EmbeddedBlip(TdxBlip::ForImage(image)) {
  // The entry also carries the image itself, so that callers can read Image without telling
  // entries from bare records.
  Assign(*EmbeddedBlip);
}

std::unique_ptr<TdxFileBlipStoreEntry> TdxFileBlipStoreEntry::FromStream(ByteReader& reader, ByteReader& embedded,
                                                                         const TdxOfficeArtRecordHeader& header,
                                                                         IdxDocOfficeImageCreator& creator) {
  auto entry = std::make_unique<TdxFileBlipStoreEntry>();
  entry->BlipType = reader.U8();
  // Skips the second type byte, the 16-byte identifier, the two-byte tag and the four-byte size,
  // in the layout that Write produces.
  reader.Skip(23);
  entry->ReferenceCount = reader.I32LE();
  entry->EmbeddedBlipOffset = reader.U32LE();
  reader.Skip(1);
  const uint8_t nameLength = reader.U8();
  reader.Skip(2);
  // The length counts bytes and includes a two-byte terminator. A length of 1 would make the
  // subtraction below wrap, whereas 10 gives 8 bytes, or four characters, and then the terminator.
  if (nameLength == 1) ThrowInvalidOfficeArtContent();
  if (nameLength != 0) {
    const std::vector<uint8_t> name = reader.Bytes(nameLength - 2u);
    for (size_t i = 0; i + 1 < name.size(); i += 2) entry->Name.push_back(char16_t(name[i] | name[i + 1] << 8));
    reader.Skip(2);
  }
  // An entry without an offset or without references is returned with no Image. It still takes its
  // place in the list, so the entries after it keep their index.
  if (entry->EmbeddedBlipOffset == 0xFFFFFFFFu || entry->ReferenceCount == 0) return entry;
  // The two readers are compared by address: passing the same object twice says that the picture
  // follows the entry, and no seek is made.
  const bool inlinePicture = &reader == &embedded;
  if (!inlinePicture) {
    // A delay offset outside "WordDocument" names no picture we have.
    if (entry->EmbeddedBlipOffset >= embedded.Size()) {
      entry->Image = DocPlaceholderImage();
      return entry;
    }
    embedded.Seek(entry->EmbeddedBlipOffset);
  }
  if (embedded.Has(TdxOfficeArtRecordHeader::kSize)) {
    const TdxOfficeArtRecordHeader blipHeader = TdxOfficeArtRecordHeader::FromStream(embedded);
    entry->EmbeddedBlip = TdxBlip::FromStream(embedded, blipHeader, creator);
  }
  if (entry->EmbeddedBlip && entry->EmbeddedBlip->Image)
    entry->Assign(*entry->EmbeddedBlip);
  else
    entry->Image = DocPlaceholderImage();
  (void)header;
  return entry;
}

int32_t TdxFileBlipStoreEntry::GetSize() {
  const int32_t blip = EmbeddedBlip ? EmbeddedBlip->GetSize() : 0;
  // 44 is the 8-byte record header plus the 36 fixed bytes. A delayed picture lies in the other
  // stream and does not count towards the store.
  return HasDelayedStream ? 44 : 44 + blip;
}

TdxMD4Digest TdxFileBlipStoreEntry::Write(ByteWriter& writer, ByteWriter* embedded) {
  const int32_t blipSize = EmbeddedBlip ? EmbeddedBlip->GetSize() : 0;
  const bool delayed = embedded && HasDelayedStream;
  TdxOfficeArtRecordHeader{2, BlipType, kOfficeArtFBSE, 36 + (delayed ? 0 : blipSize)}.Write(writer);
  writer.U8(BlipType);
  writer.U8(BlipType);
  // Remembers where the identifier goes; the digest is known only after the picture has been
  // written. Without a picture it stays all zero.
  const size_t uid = writer.Size();
  writer.Fill(0, 16);
  writer.U16LE(0x00FF);
  writer.U32LE(uint32_t(blipSize));
  writer.U32LE(uint32_t(ReferenceCount));
  // The offset is the embedded stream's size before the picture is appended, so it points at the
  // header of the picture record. The picture must therefore be written after this field.
  if (embedded)
    writer.U32LE(delayed ? uint32_t(embedded->Size()) : 0);
  else
    writer.U32LE(0x44);
  writer.U32LE(0);  // unused, name length 0, two unused bytes
  TdxMD4Digest digest{};
  if (EmbeddedBlip) digest = EmbeddedBlip->Write(delayed ? *embedded : writer);
  writer.PatchBytes(uid, digest.data(), digest.size());
  return digest;
}

std::vector<std::unique_ptr<TdxBlipBase>> ReadBlips(ByteReader& reader, ByteReader& embedded,
                                                    IdxDocOfficeImageCreator& creator, size_t end) {
  std::vector<std::unique_ptr<TdxBlipBase>> blips;
  end = std::min(end, reader.Size());
  while (reader.Position() < end && reader.Has(TdxOfficeArtRecordHeader::kSize)) {
    const TdxOfficeArtRecordHeader header = TdxOfficeArtRecordHeader::FromStream(reader);
    const size_t recordEnd = OfficeArtRecordEnd(reader, header);
    if (header.TypeCode == kOfficeArtFBSE)
      blips.push_back(TdxFileBlipStoreEntry::FromStream(reader, embedded, header, creator));
    else if (std::unique_ptr<TdxBlip> blip = TdxBlip::FromStream(reader, header, creator))
      blips.push_back(std::move(blip));
    // An inline picture can lie beyond the end its entry states, so the reader keeps the further
    // of the two positions. It does not move backwards, and each round consumes at least a header.
    reader.Seek(std::max(reader.Position(), recordEnd));
  }
  return blips;
}

std::unique_ptr<TdxOfficeArtBlipStoreContainer> TdxOfficeArtBlipStoreContainer::FromStream(
    ByteReader& reader, ByteReader& embedded, const TdxOfficeArtRecordHeader& header, IdxDocOfficeImageCreator& creator) {
  auto store = std::make_unique<TdxOfficeArtBlipStoreContainer>();
  store->Blips = ReadBlips(reader, embedded, creator, OfficeArtRecordEnd(reader, header));
  return store;
}

int32_t TdxOfficeArtBlipStoreContainer::GetBodySize() const {
  int32_t size = 0;
  // GetSize encodes a picture on first use, so this sum may do the costly work that Write later
  // takes from the cache.
  for (const auto& blip : Blips) size += blip->GetSize();
  return size;
}

void TdxOfficeArtBlipStoreContainer::Write(ByteWriter& writer, ByteWriter& embedded) const {
  if (!ShouldWrite()) return;
  TdxOfficeArtRecordHeader{HeaderVersion(), HeaderInstanceInfo(), HeaderTypeCode(), GetBodySize()}.Write(writer);
  // The list holds two types, entries and bare picture records. Whatever is not an entry is cast
  // to TdxBlip unchecked, so a third type would need its own branch.
  for (const auto& blip : Blips) {
    if (auto* entry = dynamic_cast<TdxFileBlipStoreEntry*>(blip.get()))
      entry->Write(writer, &embedded);
    else
      static_cast<TdxBlip&>(*blip).Write(writer);
  }
}
