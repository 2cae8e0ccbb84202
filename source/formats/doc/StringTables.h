// String tables (STTB) of the table stream, the revision-mark threading
// tables the writer emits, font entries (FFN) and the reader's font manager.
#pragma once

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/doc/PropertyContainer.h"

#include <memory>
#include <string>
#include <vector>

class TEncoding;

// Removes characters below U+0020 other than tab, line feed and carriage
// return, and every U+FFFF.
std::u16string RemoveControlCharacters(std::u16string_view text);

class TdxDocStringTableBase {
 public:
  virtual ~TdxDocStringTableBase() = default;
  bool IsExtended() const { return FIsExtended; }
  const TEncoding* Encoding() const { return FEncoding; }
  int32_t Count() const { return FCount; }
  int32_t ExtraDataSize() const { return FExtraDataSize; }
  void SetExtraDataSize(int32_t size) { FExtraDataSize = size; }
  // The bytes the last ReadTable consumed from its offset.
  int64_t ReadSize() const { return FReadSize; }

  // Size 0, or an offset beyond the stream: an empty table.  The table's
  // bytes are bounded by its size; a table cut short raises EEndOfData.
  virtual void ReadTable(ByteReader& reader, int64_t offset, int64_t size);
  virtual void Write(ByteWriter& writer);

 protected:
  virtual void ReadEntries(ByteReader& reader);
  virtual bool ReadExtendedMarker(ByteReader& reader);
  virtual const TEncoding* SelectEncoding();
  virtual int32_t ReadCount(ByteReader& reader) { return reader.I16LE(); }
  virtual int32_t ReadExtraDataSize(ByteReader& reader) { return reader.I16LE(); }
  virtual void WriteEntries(ByteWriter& writer);
  virtual void WriteExtendedMarker(ByteWriter& writer) { writer.U16LE(0xFFFF); }
  virtual void WriteCount(ByteWriter& writer) { writer.U16LE(uint16_t(FCount)); }
  virtual void WriteExtraDataSize(ByteWriter& writer) { writer.U16LE(uint16_t(FExtraDataSize)); }
  virtual void ReadString(ByteReader&) {}
  virtual void ReadExtraData(ByteReader&) {}
  virtual void WriteString(ByteWriter&, int32_t) {}
  virtual void WriteExtraData(ByteWriter& writer, int32_t) { writer.Fill(0, size_t(FExtraDataSize)); }

  bool FIsExtended = false;
  const TEncoding* FEncoding = nullptr;
  int32_t FCount = 0;
  int32_t FExtraDataSize = 0;
  int64_t FReadSize = 0;
};

class TdxDocStringTable : public TdxDocStringTableBase {
 public:
  TdxDocStringTable() = default;
  explicit TdxDocStringTable(std::vector<std::u16string> data) : FData(std::move(data)) {}
  static std::unique_ptr<TdxDocStringTable> FromStream(ByteReader& reader, int64_t offset, int64_t size);

  const std::vector<std::u16string>& Data() const { return FData; }
  std::vector<std::u16string> ExtractData() { return std::move(FData); }
  void SetData(std::vector<std::u16string> data) { FData = std::move(data); }
  bool ShouldWriteEmptyTable = false;

  // Always the extended form; nothing for an empty table unless ShouldWriteEmptyTable.
  void Write(ByteWriter& writer) override;

 protected:
  bool ReadExtendedMarker(ByteReader& reader) override;
  const TEncoding* SelectEncoding() override;
  void ReadString(ByteReader& reader) override;
  void ReadExtraData(ByteReader& reader) override;
  void WriteString(ByteWriter& writer, int32_t index) override;

 private:
  std::vector<std::u16string> FData;
};

class TdxRmdThreading {
 public:
  TdxRmdThreading();
  void Write(ByteWriter& writer);

 private:
  TdxDocStringTable FSttbMessage, FSttbStyle, FSttbAuthorAttrib, FSttbAuthorValue, FSttbMessageAttrib,
      FSttbMessageValue;
};

class TdxDocFontFamilyName {
 public:
  std::u16string FAlternateFontName;
  uint8_t FAlternateFontNameStartIndex = 0;
  int16_t FBaseWeight = 400;
  uint8_t FCharsetIdentifier = 1;
  uint8_t FFontFamilyId = 4;
  std::u16string FFontName;
  uint8_t FTotalLength = 0;

  // One entry at the reader's position, bounded by its own cbFfnM1 + 1 bytes.
  static TdxDocFontFamilyName FromStream(ByteReader& reader);
  void Write(ByteWriter& writer) const;
  void SetFontName(std::u16string_view name);
  uint8_t CalcTotalLength() const { return uint8_t(2 * FFontName.size() + 41); }
  static std::u16string NormalizeFontName(std::u16string_view name);
};

class TdxDocFontManager {
 public:
  // Reads the font table at offset, no further than size bytes.
  TdxDocFontManager(ByteReader& reader, int64_t offset, int64_t size);
  TdxDocFontManager() = default;

  // "Times New Roman" for an index outside the table.
  std::u16string GetFontName(int32_t index) const;
  void SetFontName(TdxDocPropertyContainer& container);
  bool TryResetFontName(TdxDocPropertyContainer& container);
  const std::vector<TdxDocFontFamilyName>& DocumentFonts() const { return FDocumentFonts; }

 private:
  std::u16string FPreviousFont = u"Times New Roman";
  bool FShouldResetFont = false;
  std::vector<TdxDocFontFamilyName> FDocumentFonts;
};
