// The file information block at offset 0 of "WordDocument": version, flags,
// text boundaries, story lengths and one (offset, size) pair per structure
// of the table stream.  Size 0 means the structure is absent.
#pragma once

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"

#include <cstdint>
#include <string_view>
#include <vector>

enum class TdxFileInformationFlag : uint8_t {
  TemplateDocument, GlossaryDocument, ComplexFormat, HasPictures, QuickSaves, Encryped, TableStreamType,
  ReadOnlyRecommended, WritePreservation, ExtendedCharset, LoadOverride, FarEast, Obfuscated
};

// A set over TdxFileInformationFlag, bit k for ordinal k.
class TdxFileInformationFlags {
 public:
  TdxFileInformationFlags() = default;
  explicit TdxFileInformationFlags(uint16_t bits) : bits_(bits) {}
  bool Contains(TdxFileInformationFlag flag) const { return bits_ >> unsigned(flag) & 1u; }
  void Include(TdxFileInformationFlag flag) { bits_ |= uint16_t(1u << unsigned(flag)); }
  void Exclude(TdxFileInformationFlag flag) { bits_ &= uint16_t(~(1u << unsigned(flag))); }
  uint16_t Bits() const { return bits_; }
  // The flags word at offset 10 and back.
  static TdxFileInformationFlags FromFlagsWord(uint16_t word);
  uint16_t ToFlagsWord() const;
  bool operator==(const TdxFileInformationFlags&) const = default;

 private:
  uint16_t bits_ = 0;
};

// (stem, FIB offset) of every structure pair, in the record's field order.
#define DOC_FIB_PAIRS(P)                                                                            \
  P(ComplexFileInformation, 418) P(HeadersFootersPositions, 242) P(CharacterTable, 250)              \
  P(ParagraphTable, 258) P(SectionTable, 202) P(ParagraphHeights, 218) P(StyleSheet, 162)            \
  P(FootNotesReference, 170) P(FootNotesText, 178) P(CommentsReference, 186) P(CommentsText, 194)    \
  P(CommentsNameTable, 450) P(CommentsFirstTable, 490) P(CommentsLimTable, 498)                      \
  P(CommentsAuthorTable, 442) P(MainDocumentTextBoxesText, 602) P(HeaderTextBoxesText, 618)          \
  P(FontTable, 274) P(MainDocumentFieldTable, 282) P(FootNotesFieldTable, 298)                       \
  P(HeadersFootersFieldTable, 290) P(CommentsFieldTable, 306) P(EndNotesFieldTable, 538)             \
  P(MainDocumentTextBoxesFieldTable, 610) P(HeaderTextBoxesFieldTable, 626)                          \
  P(BookmarkNamesTable, 322) P(BookmarkStartInfo, 330) P(BookmarkEndInfo, 338)                       \
  P(MainDocumentFileShapeTable, 474) P(EndNotesReference, 522) P(EndnotesText, 530)                  \
  P(HeadersFootersFileShapeTable, 482) P(DrawingObjectTable, 554) P(DocumentVariables, 634)          \
  P(ListFormatInformation, 738) P(RangeEditPermissionsInformation, 1282)                             \
  P(RangeEditPermissionsStartInfo, 1290) P(RangeEditPermissionsEndInfo, 1298)                        \
  P(RangeEditPermissionsUsernames, 1306) P(ListFormatOverrideInformation, 746)                       \
  P(MainTextBoxBreakTable, 754) P(HeadersFootersTextBoxBreakTable, 762) P(DocumentProperties, 402)   \
  P(RmdThreading, 906) P(DocumentFileRecords, 946)

class TdxFileInformationBlock {
 public:
  static constexpr size_t kPairBlobOffset = 154;
  // The size of the block this writer produces (164 pairs and the nFibNew part).
  static constexpr size_t kWrittenSize = 1472;

  uint32_t FVersion = 0;
  TdxFileInformationFlags FFlags;
  int32_t FFirstCharacterFileOffset = 0;
  int32_t FLastCharacterFileOffset = 0;
  int32_t FLastByteFileOffset = 0;
  int32_t FFirstCHPXFormattedDiskPageNumber = 0;
  int32_t FCharactersFormattedDiskPageCount = 0;
  int32_t FFirstPAPXFormattedDiskPageNumber = 0;
  int32_t FParagraphsFormattedDiskPageCount = 0;
  int32_t FMainDocumentLength = 0;
  int32_t FFootNotesLength = 0;
  int32_t FHeadersFootersLength = 0;
  int32_t FMacroLength = 0;
  int32_t FCommentsLength = 0;
  int32_t FEndNotesLength = 0;
  int32_t FMainDocumentTextBoxesLength = 0;
  int32_t FHeaderTextBoxesLength = 0;
#define DOC_FIB_PAIR_FIELDS(stem, offset) int32_t F##stem##Offset = 0; int32_t F##stem##Size = 0;
  DOC_FIB_PAIRS(DOC_FIB_PAIR_FIELDS)
#undef DOC_FIB_PAIR_FIELDS

  // Every value from its fixed offset.  A pair that lies beyond the FIB's own
  // pair count (cbRgFcLcb at 152) is absent.  A stream too short for a field
  // that the FIB claims raises EEndOfData.
  void Read(ByteReader& reader);
  // Writes the block at offsets 0..kWrittenSize of the writer, growing it first.
  void Write(ByteWriter& writer) const;

  // Every story length is non-negative and together they fit in the
  // "WordDocument" stream (longer stories could only come from pieces that
  // overlap).
  bool StoryLengthsFit(size_t wordDocumentBytes) const;

  // Story starts and ends; a sum beyond the 32-bit range stops at its end.
  static int32_t AddPositions(int64_t a, int64_t b) {
    const int64_t sum = a + b;
    return int32_t(sum < INT32_MIN ? INT32_MIN : sum > INT32_MAX ? INT32_MAX : sum);
  }
  int32_t GetHeadersFootersStart() const { return AddPositions(FMainDocumentLength, FFootNotesLength); }
  int32_t GetMacroStart() const { return AddPositions(GetHeadersFootersStart(), FHeadersFootersLength); }
  int32_t GetCommentsStart() const { return AddPositions(GetMacroStart(), FMacroLength); }
  int32_t GetEndnotesStart() const { return AddPositions(GetCommentsStart(), FCommentsLength); }
  int32_t GetMainDocumentTextBoxesStart() const { return AddPositions(GetEndnotesStart(), FEndNotesLength); }
  int32_t GetHeaderTextBoxesStart() const {
    return AddPositions(GetMainDocumentTextBoxesStart(), FMainDocumentTextBoxesLength);
  }

  // Every field as (name, value), in declaration order (listings and tests).
  struct NamedValue {
    std::string_view name;
    int64_t value;
  };
  std::vector<NamedValue> Fields() const;
};
