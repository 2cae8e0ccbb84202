// The destination of running text: it appends the decoded characters to its
// story with the input position's formatting, owns the vocabulary of
// character, paragraph, symbol, tab and numbering keywords (the adders below
// fill any table with them), and finishes its story at the end.
#pragma once

#include "formats/rtf/RtfDestination.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace richedit {
enum class ShadingPattern : int32_t;
}

class TdxDestinationPieceTable : public TdxRichEditRtfDestinationBase {
 public:
  TdxDestinationPieceTable(TdxRtfImporter& importer, richedit::PieceTable& targetPieceTable);

  bool CanAppendText() const override { return true; }
  // Nested groups that a derived class does not handle are skipped up to their first "par".
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  richedit::PieceTable& PieceTable() const override { return *FTargetPieceTable; }
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override;
  virtual void FinalizeLastParagraph();
  // Runs once, when the story is complete.
  virtual void FinalizePieceTableCreation();
  // Pushes a new field on the importer's stack and reads the field group.
  virtual void StartNewField();

  static void AddCharacterPropertiesKeywords(TdxKeywordTranslatorTable& table);
  static void AddParagraphPropertiesKeywords(TdxKeywordTranslatorTable& table);
  static void AddCommonCharacterKeywords(TdxKeywordTranslatorTable& table);
  static void AddCommonParagraphKeywords(TdxKeywordTranslatorTable& table);
  static void AddCommonSymbolsAndObjectsKeywords(TdxKeywordTranslatorTable& table);
  static void AddCommonTabKeywords(TdxKeywordTranslatorTable& table);
  static void AddCommonNumberingListsKeywords(TdxKeywordTranslatorTable& table);
  // The row, cell and nesting marks, then the table properties.
  static void AppendTableKeywords(TdxKeywordTranslatorTable& table);
  static void AppendTablePropertiesKeywords(TdxKeywordTranslatorTable& table);
  static void ResetParagraphPropertiesKeywordHandler(TdxRtfImporter& importer, int32_t parameterValue, bool hasParameter);

  // RTF shading in hundredths of a percent and the model's patterns.
  static richedit::ShadingPattern GetShadingPattern(int32_t value);
  static int32_t GetShadingValue(richedit::ShadingPattern pattern);

 protected:
  void ProcessCharCore(char16_t ch) override;
  void ProcessTextCore(std::u16string_view text) override;
  const TdxControlCharTranslatorTable* GetControlCharHT() const override;
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
  // Re-applies the formatting of paragraphs and runs against their merged parents.
  void NormalizeProperties();
  // The same for the tables, their rows and cells.
  void NormalizeTableProperties();
  // The code marks of every field take the formatting of their code.
  void ApplyFieldCodeFormatting();

 private:
  void AppendText(std::u16string_view text);
  richedit::PieceTable* FTargetPieceTable;
};

// The destination of the document body: the running-text vocabulary plus the
// document-level groups, settings, breaks, protection and notes.
class TdxDefaultDestination : public TdxDestinationPieceTable {
 public:
  using TdxDestinationPieceTable::TdxDestinationPieceTable;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override;
  void FinalizeLastParagraph() override;

  static void AddDocumentProtectionKeywords(TdxKeywordTranslatorTable& table);
  static void AddDocumentPropertiesKeywords(TdxKeywordTranslatorTable& table);
  static void AddSectionKeywords(TdxKeywordTranslatorTable& table);
  static void AddFootNoteAndEndNoteKeywords(TdxKeywordTranslatorTable& table);
  static void AddCommentKeywords(TdxKeywordTranslatorTable& table);

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

// Builds every class table of the reader (at start-up).
void dxRtfBuildKeywordTables();
