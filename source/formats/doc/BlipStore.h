// The pictures of OfficeArt: the picture store (0xF001) with its entries
// (FBSE, 0xF007), the picture records (BLIPs) of every kind with their
// identifiers, the metafile header and its compression, the wrapping of
// device-independent bitmaps, and the image factory that turns picture
// data into the model's images.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/doc/OfficeArtRecords.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using TdxMD4Digest = std::array<uint8_t, 16>;

// The 34-byte header in front of the data of a metafile picture.
struct TdxDocMetafileHeader {
  static constexpr size_t kSize = 34;
  uint32_t UncompressedSize = 0;
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t WidthInEmus = 0, HeightInEmus = 0;
  uint32_t CompressedSize = 0;
  bool Compressed = false;
  uint8_t Filter = 0xFE;

  static TdxDocMetafileHeader FromStream(ByteReader& reader);
  void Write(ByteWriter& writer) const;
  int32_t WidthInHundredthsOfMillimeter() const { return WidthInEmus / 360; }
  int32_t HeightInHundredthsOfMillimeter() const { return HeightInEmus / 360; }
};

// Makes the model's images from picture data.  Damaged data gives the
// placeholder picture, never an error.
class IdxDocOfficeImageCreator {
 public:
  virtual ~IdxDocOfficeImageCreator() = default;
  // A raster picture in whatever format its bytes hold.
  virtual richedit::OfficeImage CreateImageFromStream(std::vector<uint8_t> bytes) = 0;
  // A metafile of the given format, its size in hundredths of a millimetre.
  virtual richedit::OfficeImage CreateMetafileImage(std::vector<uint8_t> bytes, richedit::OfficeImageFormat format,
                                                    int32_t mapMode, int32_t width, int32_t height) = 0;
};

// The creator of the DOC reader: rasters are sized by the image engine;
// metafiles keep their bytes and the size of their header.
class TdxDocOfficeImageCreator : public IdxDocOfficeImageCreator {
 public:
  richedit::OfficeImage CreateImageFromStream(std::vector<uint8_t> bytes) override;
  richedit::OfficeImage CreateMetafileImage(std::vector<uint8_t> bytes, richedit::OfficeImageFormat format,
                                            int32_t mapMode, int32_t width, int32_t height) override;
};

// The picture shown for a picture that cannot be read: a small grey PNG.
const richedit::OfficeImage& DocPlaceholderImage();

// The kinds of picture record, each with its record type and instances.
enum class TdxBlipKind : uint8_t { Emf, Wmf, Pict, Jpeg, Png, Dib, Tiff };

class TdxBlipBase {
 public:
  virtual ~TdxBlipBase() = default;
  std::optional<richedit::OfficeImage> Image;  // none: the record names no picture
  std::unique_ptr<TdxDocMetafileHeader> MetafileHeader;
  uint8_t TagValue = 255;
  // The whole record in bytes, header included.
  virtual int32_t GetSize() = 0;
  void Assign(const TdxBlipBase& source);
};

// One picture record (0xF01A to 0xF02A).
class TdxBlip : public TdxBlipBase {
 public:
  explicit TdxBlip(TdxBlipKind kind) : FKind(kind) {}
  // For writing: the record kind of the image's format, with a copy of it.
  static std::unique_ptr<TdxBlip> ForImage(const richedit::OfficeImage& image);
  // None for a record type that is no picture.
  static std::unique_ptr<TdxBlip> FromStream(ByteReader& reader, const TdxOfficeArtRecordHeader& header,
                                             IdxDocOfficeImageCreator& creator);
  static std::optional<TdxBlipKind> KindOfRecordType(int32_t typeCode);

  TdxBlipKind Kind() const { return FKind; }
  bool IsMetafile() const { return FKind == TdxBlipKind::Emf || FKind == TdxBlipKind::Wmf || FKind == TdxBlipKind::Pict; }
  int32_t GetSize() override;
  // Writes the record; answers the MD4 digest of its picture data.
  TdxMD4Digest Write(ByteWriter& writer);
  // The written record type and instance.
  int32_t WrittenTypeCode() const;
  int32_t WrittenInstance() const;
  // The data as written (PNG-encoded for PNG records, compressed metafiles).
  const std::vector<uint8_t>& EncodedData();

 private:
  void ReadBitmap(ByteReader& reader, const TdxOfficeArtRecordHeader& header, IdxDocOfficeImageCreator& creator);
  void ReadMetafile(ByteReader& reader, const TdxOfficeArtRecordHeader& header, IdxDocOfficeImageCreator& creator);
  TdxBlipKind FKind;
  std::optional<std::vector<uint8_t>> FEncoded;  // none: the picture's own bytes
  bool FEncodingDone = false;
  uint32_t FUncompressedSize = 0;
  TdxMD4Digest FMd4Digest{};
  bool FDibKept = false;  // a bitmap written with its own bits
};

// A picture store entry: the picture's type, identifier and reference
// count, and where its picture record lies (at a delay offset of
// "WordDocument", or right behind it).
class TdxFileBlipStoreEntry : public TdxBlipBase {
 public:
  TdxFileBlipStoreEntry() = default;
  // For writing: the record of the image's kind; a delayed one goes to "WordDocument".
  TdxFileBlipStoreEntry(const richedit::OfficeImage& image, bool delayed);
  // embedded reads the picture records at the delay offsets; the same
  // reader as reader means the picture follows the entry.
  static std::unique_ptr<TdxFileBlipStoreEntry> FromStream(ByteReader& reader, ByteReader& embedded,
                                                           const TdxOfficeArtRecordHeader& header,
                                                           IdxDocOfficeImageCreator& creator);
  int32_t GetSize() override;
  // With "WordDocument" as embedded: the picture goes there (delayed).
  TdxMD4Digest Write(ByteWriter& writer, ByteWriter* embedded);
  static uint8_t PictureTypeOf(richedit::OfficeImageFormat format);

  int32_t ReferenceCount = 1;
  uint32_t EmbeddedBlipOffset = 0xFFFFFFFFu;
  uint8_t BlipType = 0;
  std::u16string Name;
  bool HasDelayedStream = false;
  std::unique_ptr<TdxBlip> EmbeddedBlip;
};

// A list of pictures up to end: entries and records; after each record
// the reader moves to its end (or stays where the record left it, when further).
std::vector<std::unique_ptr<TdxBlipBase>> ReadBlips(ByteReader& reader, ByteReader& embedded,
                                                    IdxDocOfficeImageCreator& creator, size_t end);

class TdxOfficeArtBlipStoreContainer : public TdxOfficeDrawingPartBase {
 public:
  static std::unique_ptr<TdxOfficeArtBlipStoreContainer> FromStream(ByteReader& reader, ByteReader& embedded,
                                                                    const TdxOfficeArtRecordHeader& header,
                                                                    IdxDocOfficeImageCreator& creator);
  int32_t HeaderVersion() const override { return 15; }
  int32_t HeaderInstanceInfo() const override { return int32_t(Blips.size()); }
  int32_t HeaderTypeCode() const override { return kOfficeArtBStoreContainer; }
  bool ShouldWrite() const override { return !Blips.empty(); }
  int32_t GetBodySize() const override;
  // The records go to the table stream, their delayed pictures to embedded.
  void Write(ByteWriter& writer, ByteWriter& embedded) const;

  std::vector<std::unique_ptr<TdxBlipBase>> Blips;
};

// Pictures kept inline (in "Data"): inflating stops at this size.
namespace limits_doc {
inline constexpr uint32_t kMaxMetafileBytes = uint32_t(256) << 20;
inline constexpr size_t kCompressMetafileAbove = 32768;
}  // namespace limits_doc
