// The shape anchor table (PlcSpa): the character position of each floating
// shape's anchor with its file shape address (FSPA: shape identifier,
// rectangle, wrapping and positioning), and the text-box break table
// (PlcfBkd) of the text-box stories.
#pragma once

#include "components/richedit/model/Types.h"
#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct TdxFileShapeAddress {
  static constexpr size_t kSize = 26;
  static constexpr uint8_t kNoWrap = 255;  // written for shapes that do not wrap
  int32_t ShapeIdentifier = 0;
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // twips
  richedit::ShapeHorizontalPositionType HorisontalPositionType = richedit::ShapeHorizontalPositionType::Margin;
  richedit::ShapeVerticalPositionType VericalPositionType = richedit::ShapeVerticalPositionType::Margin;
  uint8_t TextWrapType = 0;  // a FloatingObjectTextWrapType, or kNoWrap
  richedit::FloatingObjectTextWrapSide TextWrapSide = richedit::FloatingObjectTextWrapSide::Both;
  bool UseIsBehindDoc = false, IsBehindDoc = false, Locked = false;
  int32_t FTextBoxesCount = 0;

  static TdxFileShapeAddress FromStream(ByteReader& reader);
  void Write(ByteWriter& writer) const;
  int32_t WidthInTwips() const { return int32_t(int64_t(Right) - Left); }
  int32_t HeightInTwips() const { return int32_t(int64_t(Bottom) - Top); }
};

class TdxFileShapeAddressTable {
 public:
  // A table that reaches past the stream fails with the reader's error.
  static std::unique_ptr<TdxFileShapeAddressTable> FromStream(ByteReader& reader, int64_t offset, int64_t size);
  void AddEntry(int32_t cp, TdxFileShapeAddress address);
  void Finish(int32_t cp) { FCharacterPositions.push_back(cp); }
  void Write(ByteWriter& writer) const;
  // The shape anchored at a CP, or none.
  const TdxFileShapeAddress* Find(int32_t cp) const;
  size_t AddressesCount() const { return FShapeAddresses.size(); }
  const std::vector<int32_t>& CharacterPositions() const { return FCharacterPositions; }

 private:
  std::vector<int32_t> FCharacterPositions;
  std::vector<TdxFileShapeAddress> FShapeAddresses;
  std::map<int32_t, size_t> FTranslationTable;  // the first address at a CP
};

struct TdxBreakDescriptor {
  int16_t Index = 0;
};

class TdxBreakDescriptorTable {
 public:
  // Out of the stream: an empty table.
  static std::unique_ptr<TdxBreakDescriptorTable> FromStream(ByteReader& reader, int64_t offset, int64_t size);
  void AddEntry(int32_t cp);
  void Finish(int32_t cp);
  void Write(ByteWriter& writer) const;

  std::vector<int32_t> CharacterPositions;
  std::vector<TdxBreakDescriptor> BreakDescriptors;

 private:
  int16_t FCurrentIndex = 0;
};
