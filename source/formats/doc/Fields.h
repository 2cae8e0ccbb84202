// Fields: the per-story field tables (PlcFld) with their begin, separator
// and end descriptors, the field types of the code keywords, the hyperlink
// data a HYPERLINK field keeps in "Data", and the importer that builds the
// model's fields from the field characters of a story.
#pragma once

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/containers/richtext/ImportHelpers.h"

#include <memory>
#include <string>
#include <vector>

class TdxDocPropertyContainer;

class IdxDocFieldDescriptor {
 public:
  virtual ~IdxDocFieldDescriptor() = default;
  // 19 begin, 20 separator, 21 end.
  virtual uint8_t GetBoundaryType() const = 0;
  virtual void Write(ByteWriter& writer) const = 0;
};

class TdxDocFieldBeginDescriptor : public IdxDocFieldDescriptor {
 public:
  static constexpr uint8_t kHyperlinkFieldType = 88;
  static constexpr uint8_t kUnknownFieldType = 1;
  explicit TdxDocFieldBeginDescriptor(uint8_t fieldType) : FFieldType(fieldType) {}
  uint8_t FFieldType;
  uint8_t GetBoundaryType() const override { return 19; }
  void Write(ByteWriter& writer) const override;
  // What the content reader reads from "Data" for a field of this type:
  // 49 REF, 46 NOTEREF, 42 HYPERLINK, 0 nothing.
  int CalcFieldType() const;
  // The field type of a code keyword; 1 for a keyword the table lacks.
  static uint8_t CalcFieldType(std::u16string_view keyword);
};

class TdxDocFieldSeparatorDescriptor : public IdxDocFieldDescriptor {
 public:
  uint8_t GetBoundaryType() const override { return 20; }
  void Write(ByteWriter& writer) const override;
};

class TdxDocFieldEndDescriptor : public IdxDocFieldDescriptor {
 public:
  static constexpr uint8_t kLockedFlag = 0x10;
  explicit TdxDocFieldEndDescriptor(uint8_t properties = 0x80) : FProperties(properties) {}
  uint8_t FProperties;
  uint8_t GetBoundaryType() const override { return 21; }
  void Write(ByteWriter& writer) const override;
};

// One FLD; a kind other than begin, separator or end raises "Invalid Doc file".
std::unique_ptr<IdxDocFieldDescriptor> ReadDocFieldDescriptor(ByteReader& reader);

class TdxDocFieldTable {
 public:
  std::vector<int32_t> FCharacterPositions;
  std::vector<std::unique_ptr<IdxDocFieldDescriptor>> FFieldDescriptors;

  static std::unique_ptr<TdxDocFieldTable> FromStream(ByteReader& reader, int64_t offset, int64_t size);
  void Write(ByteWriter& writer) const;
  const IdxDocFieldDescriptor* GetFieldDescriptorByIndex(size_t index) const {
    return index < FFieldDescriptors.size() ? FFieldDescriptors[index].get() : nullptr;
  }
  void AddEntry(int32_t characterPosition, std::unique_ptr<IdxDocFieldDescriptor> descriptor);
  void Finish(int32_t lastCharacterPosition) { FCharacterPositions.push_back(lastCharacterPosition); }
};

// Data a field character points to in "Data": a 68-byte header, then the body.
class TdxDocFieldBinaryData {
 public:
  static constexpr int16_t kHeaderSize = 68;
  virtual ~TdxDocFieldBinaryData() = default;

 protected:
  // Reads the header at offset; a header size other than 68 raises "Invalid Doc file".
  void ReadHeader(ByteReader& reader, uint32_t offset);
};

class TdxDocHyperlinkInfo : public TdxDocFieldBinaryData {
 public:
  static constexpr uint32_t kHasDisplayName = 0x10;
  static constexpr uint32_t kHasTargetFrame = 0x80;
  uint8_t FHyperlinkInformationFlags = 0;
  int32_t FHyperlinkObjectFlags = 0;
  std::u16string FDisplayName, FTargetFrameName;

  static std::unique_ptr<TdxDocHyperlinkInfo> FromStream(ByteReader& reader, uint32_t offset);
};

// Builds the model's fields of one piece table from its field characters.
class TdxDocFieldsImporter {
 public:
  TdxDocFieldsImporter(richedit::PieceTable& pieceTable, std::vector<std::unique_ptr<TdxImportFieldInfo>>& fieldStack)
      : FFieldHelper(pieceTable), FFieldStack(fieldStack) {}
  void ProcessFieldBegin(TdxImportInputPosition& position);
  void ProcessFieldSeparator(TdxImportInputPosition& position);
  // The container of the end character carries the field's end flags (none: no flags).
  void ProcessFieldEnd(TdxImportInputPosition& position, const TdxDocPropertyContainer* container);
  // The hyperlink data is only checked when it is read; nothing is kept.
  void ProcessHyperlinkData(const TdxDocHyperlinkInfo&) {}

 private:
  TdxImportFieldHelper FFieldHelper;
  std::vector<std::unique_ptr<TdxImportFieldInfo>>& FFieldStack;
};
