// Three small table-stream structures: the section table (PlcfSed) with the
// SEPX of each section in "WordDocument", the header/footer story positions
// (PlcfHdd) with the object lists read for each story, and the document
// file records, of which the list-styles record links lists to list styles.
#pragma once

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"

#include <memory>
#include <vector>

class TdxDocPropertyContainer;
class TdxDocObjectCollection;

class TdxSectionPropertiesHelper {
 public:
  static std::unique_ptr<TdxSectionPropertiesHelper> FromStream(ByteReader& mainStreamReader,
                                                                ByteReader& tableStreamReader, int64_t offset,
                                                                int64_t size);
  // The SEPX of the current section into the container; then the next
  // section is current (also when this one has none).
  void UpdateCurrentSectionProperties(ByteReader& mainStreamReader, ByteReader* dataStreamReader,
                                      TdxDocPropertyContainer& container);
  const std::vector<int32_t>& GetSectionStartPositions() const { return FSectionStartPositions; }
  const std::vector<int32_t>& GetSectionPropertyDescriptorOffsets() const { return FSectionPropertyDescriptorOffsets; }

  void AddEntry(int32_t sectionStart, int32_t sepxOffset);
  void AddLastPosition(int32_t lastPosition) { FSectionStartPositions.push_back(lastPosition); }
  void UpdateOffsets(int32_t base);
  void Write(ByteWriter& writer) const;

 private:
  std::vector<int32_t> FSectionStartPositions;
  std::vector<int32_t> FSectionPropertyDescriptorOffsets;
  size_t FCurrentSectionIndex = 0;
};

class TdxDocHeadersFootersPositions {
 public:
  static std::unique_ptr<TdxDocHeadersFootersPositions> FromStream(ByteReader& reader, int64_t offset, int64_t size);
  void Write(ByteWriter& writer) const;
  void AdvanceNext() { ++FCurrentStoryIndex; }
  bool IsEmpty() const { return FCharacterPositions.empty(); }
  bool IsLastHeaderFooter() const { return FCharacterPositions.size() == FCurrentStoryIndex + 2; }
  // The end of the current story; 0 beyond the table.
  int32_t GetNextStoryPosition() const {
    return FCurrentStoryIndex + 1 < FCharacterPositions.size() ? FCharacterPositions[FCurrentStoryIndex + 1] : 0;
  }
  size_t CurrentStoryIndex() const { return FCurrentStoryIndex; }
  std::vector<int32_t> FCharacterPositions;

 private:
  size_t FCurrentStoryIndex = 0;
};

// The object list of every header/footer story in story order.  Stories
// 0-5 are the note separators; then six stories per section.
class TdxDocHeadersFooters {
 public:
  TdxDocObjectCollection& AddCollection();
  TdxDocObjectCollection* GetActiveCollection() const { return FCollections.empty() ? nullptr : FCollections.back().get(); }
  TdxDocObjectCollection* GetCollectionByIndex(size_t index) const {
    return index < FCollections.size() ? FCollections[index].get() : nullptr;
  }
  size_t Count() const { return FCollections.size(); }
  TdxDocObjectCollection* GetEvenPageHeaderObjects(size_t section) const { return GetCollectionByIndex(6 * section + 6); }
  TdxDocObjectCollection* GetOddPageHeaderObjects(size_t section) const { return GetCollectionByIndex(6 * section + 7); }
  TdxDocObjectCollection* GetEvenPageFooterObjects(size_t section) const { return GetCollectionByIndex(6 * section + 8); }
  TdxDocObjectCollection* GetOddPageFooterObjects(size_t section) const { return GetCollectionByIndex(6 * section + 9); }
  TdxDocObjectCollection* GetFirstPageHeaderObjects(size_t section) const { return GetCollectionByIndex(6 * section + 10); }
  TdxDocObjectCollection* GetFirstPageFooterObjects(size_t section) const { return GetCollectionByIndex(6 * section + 11); }

 private:
  std::vector<std::unique_ptr<TdxDocObjectCollection>> FCollections;
};

struct TdxListStylesRecordItem {
  int32_t FListIndex = 0;
  int32_t FStyleIndex = 0;
  bool FStyleDefinition = false;
};

class TdxDocumentFileRecords {
 public:
  static constexpr uint8_t kListStylesRecordType = 6;
  std::vector<TdxListStylesRecordItem> FListStyles;

  // Records follow each other up to the end of the block; reading stops at
  // a record whose length is 0 or less, or that runs past the block.
  static std::unique_ptr<TdxDocumentFileRecords> FromStream(ByteReader& reader, int64_t offset, int64_t size);
  void Write(ByteWriter& writer) const;

 private:
  void Read(ByteReader& reader, int64_t offset, int64_t size);
  void ReadListStylesRecord(ByteReader& reader, size_t end);
};
