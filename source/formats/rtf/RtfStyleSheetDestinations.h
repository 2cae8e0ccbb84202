// The style sheet: one entry group per paragraph, character or table style.
// Entries use the keywords of running text for their formatting; their text
// up to ";" is the style's name.  The importer's maps record which model
// style each RTF style number became.
#pragma once

#include "formats/rtf/RtfTextDestination.h"

#include <string>

namespace richedit {
enum class ConditionalTableStyleFormattingType : int32_t;
}

// The style-sheet group and, by cloning, each paragraph-style entry.
class TdxStyleSheetDestination : public TdxDestinationPieceTable {
 public:
  explicit TdxStyleSheetDestination(TdxRtfImporter& importer, std::u16string styleName = {});
  bool CanAppendText() const override { return false; }
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override;
  void FinalizePieceTableCreation() override {}
  // The links and next styles the entries named, once the group is read.
  void ApplyStyleLinks();

  bool FQFormat = false;
  std::u16string FStyleName;

 protected:
  void ProcessCharCore(char16_t ch) override;
  void ProcessTextCore(std::u16string_view text) override;
  const TdxControlCharTranslatorTable* GetControlCharHT() const override { return &dxRtfNameControlCharTable(); }
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;

 private:
  void CreateParagraphStyle(const TdxStyleSheetDestination& entry);
};

class TdxDestinationCharacterStyle : public TdxDestinationPieceTable {
 public:
  TdxDestinationCharacterStyle(TdxRtfImporter& importer, int32_t styleNumber);
  bool CanAppendText() const override { return false; }
  void BeforePopRtfState() override;
  void FinalizePieceTableCreation() override {}

  bool FQFormat = false;
  std::u16string FStyleName;

 protected:
  void ProcessCharCore(char16_t ch) override;
  const TdxControlCharTranslatorTable* GetControlCharHT() const override { return &dxRtfNameControlCharTable(); }
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

class TdxDestinationTableStyle : public TdxDestinationPieceTable {
 public:
  TdxDestinationTableStyle(TdxRtfImporter& importer, int32_t styleNumber);
  bool CanAppendText() const override { return false; }
  // Groups nested in a table-style entry are skipped.
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void BeforePopRtfState() override;
  void FinalizePieceTableCreation() override {}

  richedit::ConditionalTableStyleFormattingType FConditionalTableStyleFormattingType;
  bool FQFormat = false;
  int32_t FRtfStyleIndex;
  std::u16string FStyleName;

 protected:
  void ProcessCharCore(char16_t ch) override;
  const TdxControlCharTranslatorTable* GetControlCharHT() const override { return &dxRtfNameControlCharTable(); }
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

// The first non-empty piece of a comma-separated name list, trimmed.
std::u16string dxRtfPrimaryStyleName(std::u16string_view text);

void dxRtfBuildStyleSheetTables();
