// Bin tables and the 512-byte formatted disk pages (FKPs) of "WordDocument"
// that hold the direct character (CHPX) and paragraph (PAPX) formatting of
// ranges of file offsets, the page helper that applies them, and the
// borders that cut the text into runs.
#pragma once

#include "formats/doc/Sprms.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

class TdxBinTable {
 public:
  static constexpr size_t kPageSize = 512;
  // The table must lie inside the table stream.
  static std::unique_ptr<TdxBinTable> FromStream(ByteReader& reader, int64_t offset, int64_t size,
                                                 int64_t wordDocumentLength);
  // The byte offset of the page holding fc; none for an offset before the first page.
  std::optional<uint32_t> GetFKPOffset(int32_t fc) const;
  // Every run boundary of every page, page after page.
  std::vector<int32_t> GetBorders(const ByteReader& wordDocument, bool paragraphPages = false) const;
  void Write(ByteWriter& writer) const;

  void AddEntry(int32_t firstFileOffset, uint32_t pageOffset);
  // The closing offset of the last page: the bin table covers no text
  // beyond its pages (other readers look up the FKP of every offset it covers).
  void AddLastPosition(int32_t fileOffset) { FPositions.push_back(fileOffset); }
  void UpdateSectorsOffsets(int32_t n);

  const std::vector<int32_t>& Positions() const { return FPositions; }
  const std::vector<uint32_t>& SectorsOffsets() const { return FSectorsOffsets; }

 private:
  std::vector<int32_t> FPositions;
  std::vector<uint32_t> FSectorsOffsets;
};

class TdxFormattedDiskPageBase {
 public:
  virtual ~TdxFormattedDiskPageBase() = default;
  int32_t GetFirstOffset() const { return FFc.empty() ? 0 : FFc.front(); }
  void AddLastPosition(int32_t fileOffset) { FFc.push_back(fileOffset); }
  // The entry's word offset for the run holding fc; 0 when it has none.
  uint8_t GetInnerOffset(int32_t fc) const;
  void Write(ByteWriter& writer) const;

  std::vector<int32_t> FFc;
  std::vector<uint8_t> FInnerOffsets;

 protected:
  void ReadPage(const ByteReader& reader, size_t pageOffset);
  virtual void ReadInnerOffsets(ByteReader& page, size_t runs) = 0;
  virtual void WriteInnerOffsets(ByteWriter& writer) const = 0;
  virtual void WriteGrpprls(ByteWriter& writer, size_t pageStart) const = 0;
  // Runs a page of this kind can hold at most.
  virtual size_t MaxRuns() const = 0;
  // The page's bytes as read (empty for a page beyond the stream).
  std::vector<uint8_t> FBytes;
};

class TdxCHPXFormattedDiskPage : public TdxFormattedDiskPageBase {
 public:
  static std::unique_ptr<TdxCHPXFormattedDiskPage> FromStream(const ByteReader& reader, size_t pageOffset);
  // The grpprl of the entry at a word offset, empty when 0 or out of the page.
  std::span<const uint8_t> GetGrpprl(uint8_t innerOffset) const;

  std::vector<std::vector<uint8_t>> FGrpchpx;  // writing: per run
  int32_t FLastActiveInnerOffset = 511;

 protected:
  void ReadInnerOffsets(ByteReader& page, size_t runs) override;
  void WriteInnerOffsets(ByteWriter& writer) const override;
  void WriteGrpprls(ByteWriter& writer, size_t pageStart) const override;
  size_t MaxRuns() const override { return 101; }
};

class TdxPAPXFormattedDiskPage : public TdxFormattedDiskPageBase {
 public:
  static std::unique_ptr<TdxPAPXFormattedDiskPage> FromStream(const ByteReader& reader, size_t pageOffset);
  struct Papx {
    uint16_t styleIndex = 0;
    std::span<const uint8_t> grpprl;  // empty when it would leave the page
  };
  std::optional<Papx> GetPapx(uint8_t innerOffset) const;

  std::vector<uint16_t> FStyleIndexes;          // writing: per run
  std::vector<std::vector<uint8_t>> FGrppapx;   // writing: per run

 protected:
  void ReadInnerOffsets(ByteReader& page, size_t runs) override;
  void WriteInnerOffsets(ByteWriter& writer) const override;
  void WriteGrpprls(ByteWriter& writer, size_t pageStart) const override;
  size_t MaxRuns() const override { return 29; }
};

enum class TdxTextRunStartReason : uint8_t { TextRunMark, ParagraphMark, SectionMark, ColumnBreak, TableUnitMark };

class TdxTextRunStartReasons {
 public:
  TdxTextRunStartReasons() = default;
  TdxTextRunStartReasons(TdxTextRunStartReason reason) { Include(reason); }
  void Include(TdxTextRunStartReason reason) { bits_ |= uint8_t(1u << unsigned(reason)); }
  void Include(TdxTextRunStartReasons other) { bits_ |= other.bits_; }
  void Exclude(TdxTextRunStartReason reason) { bits_ &= uint8_t(~(1u << unsigned(reason))); }
  bool Contains(TdxTextRunStartReason reason) const { return bits_ >> unsigned(reason) & 1u; }
  uint8_t Bits() const { return bits_; }
  bool operator==(const TdxTextRunStartReasons&) const = default;

 private:
  uint8_t bits_ = 0;
};

struct TdxTextRunBorder {
  int32_t FOffset = 0;
  TdxTextRunStartReasons FReason;
  int32_t Offset() const { return FOffset; }
  TdxTextRunStartReasons Reason() const { return FReason; }
};

// Compares a border with an offset, for binary searches over borders sorted by offset.
struct TdxTextRunBorderComparable {
  int32_t FOffset;
  int CompareTo(const TdxTextRunBorder& border) const {
    return FOffset < border.FOffset ? -1 : FOffset > border.FOffset ? 1 : 0;
  }
};

// Sorts the borders by offset and merges the reasons of equal offsets.
void NormalizeTextRunBorders(std::vector<TdxTextRunBorder>& borders);

class TdxFormattedDiskPageHelper {
 public:
  TdxFormattedDiskPageHelper(const ByteReader& mainStreamReader, std::unique_ptr<TdxBinTable> characterTable,
                             std::unique_ptr<TdxBinTable> paragraphTable, ByteReader* dataStreamReader);

  // The CHPX properties of the run holding fc.  The helper owns the container;
  // runs with the same CHPX share one.
  TdxDocPropertyContainer* UpdateCharacterProperties(int32_t fc, TdxDocCommandFactoryBase& factory);
  // Adds the PAPX properties of the paragraph holding fc.
  void UpdateParagraphProperties(int32_t fc, TdxDocPropertyContainer& container);
  // Sorted by offset, each offset once.
  std::vector<TdxTextRunBorder> GetTextRunBorders() const;
  void AddTextRunBorders(const TdxBinTable& table, TdxTextRunStartReason reason,
                         std::vector<TdxTextRunBorder>& borders) const;

 private:
  TdxCHPXFormattedDiskPage* CharacterPage(uint32_t offset);
  TdxPAPXFormattedDiskPage* ParagraphPage(uint32_t offset);

  std::map<uint32_t, std::unique_ptr<TdxCHPXFormattedDiskPage>> FCharacterFKPs;
  std::map<uint32_t, std::unique_ptr<TdxPAPXFormattedDiskPage>> FParagraphsFKPs;
  ByteReader FMainStreamReader;
  ByteReader* FDataStreamReader;
  std::unique_ptr<TdxBinTable> FCharactersBinTable, FParagraphsBinTable;
  std::map<std::pair<uint32_t, uint8_t>, std::unique_ptr<TdxDocPropertyContainer>> FObjectsToDelete;
  std::unique_ptr<TdxDocPropertyContainer> FEmptyContainer;
};
