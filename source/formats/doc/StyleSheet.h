// The style sheet (STSH) of the table stream: its header (STSHI) and one
// style description (STD) per slot, each carrying its formatting as raw
// property-modifier lists (UPX grpprls) that the styles import applies.
#pragma once

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"

#include <memory>
#include <string>
#include <vector>

class TdxStyleSheetInformation {
 public:
  static constexpr uint16_t kBaseSizePost2000 = 18;
  uint16_t FStylesCount = 0;
  uint16_t FBaseStyleDescriptionSize = kBaseSizePost2000;
  uint16_t FFlags = 1;  // bit 0: built-in style names are stored
  uint16_t FMaxStyleIdentifier = 0x5B;
  uint16_t FFixedIndexStylesCount = 0;
  uint16_t FBuiltInStyleNameVersion = 0;
  uint16_t FDefaultASCIIFont = 0, FDefaultEastAsianFont = 0, FDefaultOthersFont = 0;

  static TdxStyleSheetInformation FromStream(ByteReader& reader, size_t offset);
  static TdxStyleSheetInformation CreateDefault();
  void Write(ByteWriter& writer) const;
  bool ContainsStdfPost2000() const { return FBaseStyleDescriptionSize == kBaseSizePost2000; }
  bool IsBuiltInStyleNamesStored() const { return FFlags & 1; }
};

enum class TdxStyleType : uint8_t { Paragraph = 0, Character = 1, Table = 2, NumberingList = 3 };

class TdxStyleDescriptionBase {
 public:
  static constexpr int16_t kNoStyle = 0xFFF;
  TdxStyleDescriptionBase(TdxStyleType type, int16_t upxCount) : FStyleType(type), FUpxCount(upxCount) {}
  virtual ~TdxStyleDescriptionBase() = default;

  uint16_t FStyleIdentifier = 0xFFE;
  TdxStyleType FStyleType;
  int16_t FUpxCount;
  int16_t FBaseStyleIndex = kNoStyle;
  int16_t FNextStyleIndex = 0;
  bool FHidden = false, FQFormat = false;
  int16_t FLinkedStyleIndex = 0;
  uint16_t FPriority = 0;
  int32_t FStyleIndex = 0;
  std::u16string FStyleName;
  int16_t FBaseSize = TdxStyleSheetInformation::kBaseSizePost2000;

  // The STD at the reader's position (after its cbStd).
  void Read(ByteReader& reader, int16_t baseSize, bool isExtended);
  void Write(ByteWriter& writer, bool isExtended) const;

  // The UPX payloads, empty where the kind has none.
  std::vector<uint8_t> FParagraphUPX, FCharacterUPX, FTableUPX;

 protected:
  virtual void ReadUpxs(ByteReader& reader, size_t start) = 0;
  virtual void WriteUpxs(ByteWriter& writer, size_t start) const = 0;
  static std::vector<uint8_t> ReadParagraphGrpprl(ByteReader& reader);
  void ReadParagraphUpxs(ByteReader& reader, size_t start);
  void WriteParagraphUpxs(ByteWriter& writer, size_t start) const;
};

class TdxParagraphStyleDescription : public TdxStyleDescriptionBase {
 public:
  TdxParagraphStyleDescription() : TdxStyleDescriptionBase(TdxStyleType::Paragraph, 2) {}

 protected:
  void ReadUpxs(ByteReader& reader, size_t start) override { ReadParagraphUpxs(reader, start); }
  void WriteUpxs(ByteWriter& writer, size_t start) const override { WriteParagraphUpxs(writer, start); }
};

class TdxCharacterStyleDescription : public TdxStyleDescriptionBase {
 public:
  TdxCharacterStyleDescription() : TdxStyleDescriptionBase(TdxStyleType::Character, 1) {}

 protected:
  void ReadUpxs(ByteReader& reader, size_t start) override;
  void WriteUpxs(ByteWriter& writer, size_t start) const override;
};

class TdxTableStyleDescription : public TdxStyleDescriptionBase {
 public:
  TdxTableStyleDescription() : TdxStyleDescriptionBase(TdxStyleType::Table, 3) {}

 protected:
  void ReadUpxs(ByteReader& reader, size_t start) override;
  void WriteUpxs(ByteWriter& writer, size_t start) const override;
};

class TdxListStyleDescription : public TdxStyleDescriptionBase {
 public:
  TdxListStyleDescription() : TdxStyleDescriptionBase(TdxStyleType::NumberingList, 1) {}

 protected:
  void ReadUpxs(ByteReader& reader, size_t start) override;
  void WriteUpxs(ByteWriter& writer, size_t start) const override;
};

class TdxDocStyleSheet {
 public:
  // An istd has 12 bits: slots beyond these are never addressed and not read.
  static constexpr size_t kMaxStyles = 4096;
  TdxStyleSheetInformation FStylesInformation;
  // Indexed by istd; an empty slot holds no description.
  std::vector<std::unique_ptr<TdxStyleDescriptionBase>> FStyles;

  // Reads no further than size bytes from offset; a slot whose kind is not
  // 0-3 raises "Invalid Doc file".
  static std::unique_ptr<TdxDocStyleSheet> FromStream(ByteReader& reader, int64_t offset, int64_t size);
  static std::unique_ptr<TdxDocStyleSheet> CreateDefault();
  void Write(ByteWriter& writer) const;

  const TdxStyleDescriptionBase* Style(int32_t istd) const {
    return istd >= 0 && size_t(istd) < FStyles.size() ? FStyles[size_t(istd)].get() : nullptr;
  }
};
