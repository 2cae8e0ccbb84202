// The complex file information (CLX) with its piece table: where each
// stretch of character positions lies in "WordDocument" and whether it is
// stored as Windows-1252 or UTF-16; and the converter from file character
// positions to model positions used while a story is imported.
#pragma once

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"

#include <map>
#include <memory>
#include <vector>

class TEncoding;

class TdxComplexFileInformation {
 public:
  // Size 0: no piece table.  The CLX must lie inside the table stream.
  static std::unique_ptr<TdxComplexFileInformation> FromStream(ByteReader& reader, int64_t offset, int64_t size);
  // The PlcPcd of the first Pcdt; empty when there is none.
  static std::vector<uint8_t> ExtractPieceTable(std::span<const uint8_t> clx);
  const std::vector<uint8_t>& PieceTable() const { return FPieceTable; }
  void SetPieceTable(std::vector<uint8_t> bytes) { FPieceTable = std::move(bytes); }
  void Write(ByteWriter& writer) const;

 private:
  std::vector<uint8_t> FPieceTable;
};

class TdxPieceDescriptor {
 public:
  static constexpr size_t kSize = 8;
  static constexpr uint32_t kCompressedFlag = 0x40000000;
  uint16_t FDescriptorStart = 0;
  uint32_t FFc = 0;
  uint16_t FDescriptorEnd = 0;

  static TdxPieceDescriptor FromByteArray(std::span<const uint8_t> bytes);
  static TdxPieceDescriptor FromFileOffset(uint32_t fc);
  void ToByteArray(ByteWriter& writer) const;
  bool IsCompressed() const { return FFc & kCompressedFlag; }
  const TEncoding* GetEncoding() const;
  // The byte offset of the piece's text in "WordDocument".
  uint32_t GetOffset() const;
};

class TdxDocPieceTable {
 public:
  static std::unique_ptr<TdxDocPieceTable> FromByteArray(std::span<const uint8_t> plcPcd);
  static std::unique_ptr<TdxDocPieceTable> CreateDefault(int32_t textStartOffset, int32_t lastCharacterPosition);
  std::vector<uint8_t> ToByteArray() const;

  bool IsDefault() const { return FIsDefault; }
  int32_t PcdCount() const { return FPcdCount; }
  const std::vector<int32_t>& CharacterPositions() const { return FCharacterPositions; }
  const TdxPieceDescriptor& Piece(int32_t index) const { return FPieceDescriptors.at(size_t(index)); }
  bool IsCompressed(int32_t index) const { return FIsDefault || Piece(index).IsCompressed(); }
  const TEncoding* GetEncoding(int32_t index) const;
  uint32_t GetOffset(int32_t index) const;
  // Bytes of the piece's text: characters, times 2 for UTF-16.
  int64_t GetLength(int32_t index) const;

  void AddEntry(int32_t characterPosition, const TdxPieceDescriptor& descriptor);
  void AddLastPosition(int32_t characterPosition);

 private:
  bool FIsDefault = false;
  int32_t FPcdCount = 0;
  std::vector<int32_t> FCharacterPositions;
  std::vector<TdxPieceDescriptor> FPieceDescriptors;
};

class TdxPositionList : public std::vector<int32_t> {
 public:
  using std::vector<int32_t>::vector;
  // A new sorted list without duplicates; this list is sorted and compacted too.
  TdxPositionList CreateList();
  void UnionWith(const std::vector<int32_t>& values) { insert(end(), values.begin(), values.end()); }
};

class TdxPositionConverter {
 public:
  struct TPositionConverterState {
    int32_t FStart = 0, FEnd = 0;
    std::map<int32_t, int32_t> FPositionsMapping, FSkippedPositionsMapping;
    int32_t FCurrentPositionIndex = -1;
  };

  void BeginInit();
  void AppendPositions(const std::vector<int32_t>& positions);
  void EndInit();
  void BeginEmbeddedContent(int32_t start, int32_t end);
  void EndEmbeddedContent();
  void AdvanceNext(int32_t modelPosition, int32_t characterPosition, int32_t length);
  int32_t CalculatePositionIndex(int32_t characterPosition) const;
  bool ContainsPosition(int32_t characterPosition) const;
  bool TryConvert(int32_t characterPosition, bool skipDeleted, int32_t& modelPosition) const;
  bool TryConvert(int32_t characterPosition, int32_t& modelPosition) const {
    return TryConvert(characterPosition, false, modelPosition);
  }
  int32_t GetNextObtainablePosition(int32_t characterPosition) const;
  int32_t GetPrevObtainablePosition(int32_t characterPosition) const;

 private:
  // The index of a collected position, -1 when it is not one.
  int32_t IndexOf(int32_t characterPosition) const;
  bool Mapped(int32_t characterPosition, int32_t& modelPosition) const;

  bool FEditEnabled = false;
  TdxPositionList FOriginalPositions, FUniquePositions;
  TPositionConverterState* FCurrentState = nullptr;
  std::vector<TPositionConverterState*> FStates;
  std::vector<std::unique_ptr<TPositionConverterState>> FStateList;
};
