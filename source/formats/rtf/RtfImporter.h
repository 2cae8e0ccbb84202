// The RTF reader: one TdxRtfImporter reads one stream into one document
// model.  It tokenizes the bytes (groups, control words and symbols, hex
// pairs, binary data, Unicode characters with their skipped fallbacks), keeps
// the group stack with the formatting state of each group, hands everything
// to the current destination, and turns the pending formatting into model
// paragraphs, runs and sections.
#pragma once

#include "formats/containers/richtext/ImporterExporter.h"
#include "formats/rtf/RtfDestination.h"
#include "formats/rtf/RtfFormattingState.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TStream;
class TdxRtfTableReader;
struct TdxRtfListTables;
struct TdxRtfOldNumbering;
struct TdxRtfFieldInfo;

class TdxRtfDocumentImporterOptions : public TdxDocumentImporterOptions {
 public:
  void CopyFrom(const IdxImporterOptions& source) override;
  bool IgnoreDeletedText = false;
  bool PasteFromIE = false;
  bool SuppressLastParagraphDelete = false;
  bool CopySingleCellAsText = false;
};

enum class TdxRichEditRtfParsingState { Normal = 0, BinData = 1, HexData = 2 };

// The state of one piece table being filled.
class TdxRichEditRtfPieceTableInfo : public TdxImportPieceTableInfoBase {
 public:
  TdxRichEditRtfPieceTableInfo(TdxRtfImporter& importer, richedit::PieceTable& pieceTable);
  ~TdxRichEditRtfPieceTableInfo() override;
  TdxRtfInputPosition& Position() { return FPosition; }
  TdxRtfTableReader& TableReader() { return *FTableReader; }
  // Paragraph index to the RTF table style number its "yts" named.
  std::map<int32_t, int32_t> ParagraphTableStyles;
  // The fields being read, innermost last.
  std::vector<std::unique_ptr<TdxRtfFieldInfo>> Fields;

 private:
  TdxRtfInputPosition FPosition;
  std::unique_ptr<TdxRtfTableReader> FTableReader;
};

struct TdxRichEditRtfParserStateItem {
  std::shared_ptr<TdxRichEditRtfDestinationBase> Destination;
  std::unique_ptr<TdxRtfInputPositionState> InputPositionState;
};

// The group stack: one item per open group, the piece tables being filled
// and the current destination.
class TdxRichEditRtfParserStateManager {
 public:
  explicit TdxRichEditRtfParserStateManager(TdxRtfImporter& importer) : FImporter(importer) {}
  ~TdxRichEditRtfParserStateManager();

  void Initialize(richedit::PieceTable& mainPieceTable);
  TdxRichEditRtfDestinationBase& Destination() const { return *FDestination; }
  // The replaced destination stays alive until the reader has left it.
  void SetDestination(std::shared_ptr<TdxRichEditRtfDestinationBase> destination);
  TdxRichEditRtfPieceTableInfo& PieceTableInfo() const { return *FPieceTables.back(); }
  int32_t StateCount() const { return int32_t(FStates.size()); }
  void PushState();
  // Closes the innermost group; the leaving destination is returned to the caller.
  std::shared_ptr<TdxRichEditRtfDestinationBase> PopState();
  void ReleaseSuperfluousDestinations() { FSuperfluousDestinations.clear(); }

  TdxRichEditRtfParsingState ParsingState = TdxRichEditRtfParsingState::Normal;

 private:
  void SetDestinationCore(std::shared_ptr<TdxRichEditRtfDestinationBase> destination, bool check);

  TdxRtfImporter& FImporter;
  std::vector<std::shared_ptr<TdxRichEditRtfPieceTableInfo>> FPieceTables;
  std::vector<TdxRichEditRtfParserStateItem> FStates;
  std::shared_ptr<TdxRichEditRtfDestinationBase> FDestination;
  std::vector<std::shared_ptr<TdxRichEditRtfDestinationBase>> FSuperfluousDestinations;
};

class TdxRtfImporter : public TdxDocumentModelImporter {
 public:
  TdxRtfImporter(richedit::DocumentModel& model, std::shared_ptr<IdxImporterOptions> options);
  ~TdxRtfImporter() override;

  [[noreturn]] static void ThrowInvalidRtfFile();
  [[noreturn]] static void ThrowUnexpectedEndOfFile();

  // State.
  TdxRichEditRtfParserStateManager& StateManager() { return *FStateManager; }
  TdxRichEditRtfDestinationBase& Destination() const { return FStateManager->Destination(); }
  void SetDestination(std::shared_ptr<TdxRichEditRtfDestinationBase> destination);
  TdxRichEditRtfPieceTableInfo& PieceTableInfo() const { return FStateManager->PieceTableInfo(); }
  TdxRtfInputPosition& Position() const { return PieceTableInfo().Position(); }
  richedit::PieceTable& PieceTable() const { return PieceTableInfo().PieceTable(); }
  TdxRtfTableReader& TableReader() const { return PieceTableInfo().TableReader(); }
  std::vector<std::unique_ptr<TdxRtfFieldInfo>>& Fields() const { return PieceTableInfo().Fields; }
  TdxRtfDocumentProperties& DocumentProperties() { return *FDocumentProperties; }
  const TdxRtfDocumentImporterOptions& Options() const { return *FRtfOptions; }
  int32_t BinCharCount() const { return FBinCharCount; }
  // A count of 0 or less raises "'%s' is not a valid value for 'BinCharCount'".
  void SetBinCharCount(int32_t count);
  int32_t OptionalGroupLevel() const { return FOptionalGroupLevel; }
  void SetOptionalGroupLevel(int32_t level) { FOptionalGroupLevel = level; }

  // Characters.
  void FlushDecoder();
  void ParseUnicodeChar(char16_t ch);
  void ParseCharWithoutDecoding(char16_t ch);
  void DecreaseSkipCount() { FSkipCount = FSkipCount > 0 ? FSkipCount - 1 : 0; }
  void SetCodePage(uint32_t codePage);
  void SetFont(const TdxRtfFontInfo& fontInfo);

  // Styles, users and lists.
  int32_t GetCharacterStyleIndex(int32_t rtfCharacterStyleIndex) const;
  int32_t GetParagraphStyleIndex(int32_t rtfParagraphStyleIndex) const;
  int32_t GetTableStyleIndex(int32_t rtfTableStyleIndex, int32_t unknownStyleIndex) const;
  virtual std::u16string GetUserNameById(int32_t id) const;
  richedit::CharacterProperties GetStyleMergedCharacterProperties(int32_t rtfStyleIndex) const;
  richedit::CharacterProperties GetStyleMergedParagraphCharacterProperties(int32_t rtfCharacterStyleIndex,
                                                                           int32_t rtfParagraphStyleIndex) const;
  richedit::ParagraphProperties GetStyleMergedParagraphProperties(int32_t rtfStyleIndex) const;
  // The tab stops of a model paragraph style with those it inherits.
  richedit::TabFormattingInfo GetParagraphStyleTabs(int32_t paragraphStyleIndex) const;
  virtual void LinkParagraphStylesWithNumberingLists();
  void AddNumberingListToParagraph(int32_t paragraphIndex, int32_t listIndex, int32_t levelIndex);
  void ConvertListToAllowedType(int32_t listIndex);
  // True the first time only: the styles' lists are settled once per load.
  bool ResolveStyleNumberingOnce() { return !std::exchange(FStyleNumberingResolved, true); }

  // Paragraphs and sections.
  void InsertParagraph();
  void InsertSection();
  void ApplyFormattingToLastParagraph();
  void ApplyParagraphFormatting(int32_t paragraphIndex, bool sectionBreak);
  void ApplySectionFormatting(bool skipNumbering);
  void ApplyLineSpacing(TdxRtfParagraphFormattingInfo& info) const;

  // Writes into target the values of info that differ from the parent's.
  static void ApplyCharacterProperties(richedit::CharacterProperties& target, const richedit::CharacterProperties& info,
                                       const richedit::CharacterProperties& parent, bool resetUse);
  static void ApplyParagraphProperties(richedit::ParagraphProperties& target, const richedit::ParagraphProperties& info,
                                       const richedit::ParagraphProperties& parent, bool resetUse);
  void ApplyParagraphProperties(richedit::ParagraphProperties& target, int32_t parentParagraphRtfStyleIndex,
                                TdxRtfParagraphFormattingInfo& info) const;
  static richedit::TableProperties ApplyTableProperties(const richedit::TableProperties& info,
                                                        const richedit::TableProperties& parent);
  static richedit::TableRowProperties ApplyTableRowProperties(const richedit::TableRowProperties& info,
                                                              const richedit::TableRowProperties& parent);
  static richedit::TableCellProperties ApplyTableCellProperties(const richedit::TableCellProperties& info,
                                                                const richedit::TableCellProperties& parent);
  // The imported tabs against those of the parent style.
  richedit::TabFormattingInfo ApplyTabs(int32_t parentParagraphRtfStyleIndex, const richedit::TabFormattingInfo& imported) const;

  // A piece table the reader creates (a note's) lives here until the model takes it.
  richedit::PieceTable& AdoptPieceTable(std::unique_ptr<richedit::PieceTable> pieceTable);
  std::unique_ptr<richedit::PieceTable> ReleasePieceTable(richedit::PieceTable& pieceTable);

  std::map<int32_t, int32_t> CharacterStyleCollectionIndex, ParagraphStyleCollectionIndex, TableStyleCollectionIndex;
  std::map<int32_t, int32_t> LinkParagraphStyleIndexToCharacterStyleIndex, NextParagraphStyleIndexTable;
  std::map<int32_t, int32_t> ListOverrideIndexToNumberingListIndexMap;
  std::map<int32_t, TdxRtfNumberingListInfo> ParagraphStyleListOverrideIndexMap;
  // The list and override tables as read (created on first use).
  std::shared_ptr<TdxRtfListTables> ListTables;
  // The outline levels and simple lists of the old paragraph numbering.
  std::shared_ptr<TdxRtfOldNumbering> OldNumbering;
  bool IsContainsParagraphFrame = false;
  bool UpdateFields = true;

 protected:
  void ImportCore(TStream& stream) override;
  [[noreturn]] void ThrowInvalidFile() override { ThrowInvalidRtfFile(); }
  virtual void ImportRtfStream(TStream& stream);
  // True when no group is left open.
  virtual bool PopRtfState();
  virtual void TranslateControlChar(char16_t ch);

 private:
  void CheckSignature(TStream& stream);
  void ReadBytes(TStream& stream);
  int ReadByte() { return FPosition < FSize ? FData[FPosition++] : -1; }
  // The delimiter to handle next, or -1 when none is handed back.
  int ParseRtfKeyword();
  void TranslateKeyword(std::string_view keyword, int32_t parameterValue, bool hasParameter);
  void PushRtfState();
  void ParseChar(uint8_t ch);
  // Text bytes in a row, none of them skipped.
  void ParseText(const uint8_t* bytes, size_t count);
  void ParseHexChar(int ch);
  void ParseBinChar(uint8_t ch);
  void EndOfInput();
  void ApplyParagraphFormattingInfo(richedit::Paragraph& paragraph, const TdxRtfParagraphFormattingInfo& info);
  void ApplyParagraphFrame(int32_t paragraphIndex);
  int32_t CharacterPropertiesOf(TdxRtfInputPosition& position);

  std::shared_ptr<TdxRtfDocumentImporterOptions> FRtfOptions;
  std::unique_ptr<TdxRtfDocumentProperties> FDocumentProperties;
  std::vector<std::unique_ptr<richedit::PieceTable>> FPendingPieceTables;
  std::unique_ptr<TdxRichEditRtfParserStateManager> FStateManager;
  int32_t FBinCharCount = 0;
  int32_t FOptionalGroupLevel;
  int32_t FSkipCount = 0;
  std::string FKeyword, FParameterValueString;
  std::optional<richedit::ParagraphProperties> FLastParagraphFormatting;
  int32_t FLastParagraphPropertiesCacheIndex = -1;
  bool FStyleNumberingResolved = false;

  // The bytes being read; the stream stays where the reading left it.
  std::vector<uint8_t> FOwnedData;
  const uint8_t* FData = nullptr;
  size_t FSize = 0, FPosition = 0;
};

inline constexpr int32_t kRtfNoOptionalGroup = 2147483647;

// The tab stops of a paragraph style with those its parents add.
richedit::TabFormattingInfo dxParagraphStyleTabs(const richedit::DocumentModel& model, int32_t paragraphStyleIndex);
