// The small destinations of groups that describe the document rather than
// hold its text: font and colour tables, the information group with its
// password hashes, skipped groups, hex data, headers and footers, notes, the
// page background and the default character and paragraph properties.
#pragma once

#include "formats/rtf/RtfTextDestination.h"
#include "formats/rtf/RtfFormattingState.h"

#include <memory>
#include <vector>

class TdxCodePageCharacterDecoder;

class TdxFontTableDestination : public TdxRichEditRtfDestinationBase {
 public:
  TdxFontTableDestination(TdxRtfImporter& importer, bool nestedState);
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void BeforePopRtfState() override;
  void AfterPopRtfState() override;

 protected:
  bool ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter) override;
  void ProcessCharCore(char16_t ch) override;
  const TdxControlCharTranslatorTable* GetControlCharHT() const override { return &dxRtfNameControlCharTable(); }

 private:
  void AddCurrentFontInfo();
  bool FEmptyFontInfo = true;
  std::unique_ptr<TdxRtfFontInfo> FFontInfo;
  bool FNestedState;
};

class TdxColorTableDestination : public TdxRichEditRtfDestinationBase {
 public:
  using TdxRichEditRtfDestinationBase::TdxRichEditRtfDestinationBase;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;

 protected:
  bool ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter) override;
  void ProcessCharCore(char16_t ch) override;

 private:
  int32_t R = 0, G = 0, B = 0;
  bool FWasColor = false;
};

// Titles, authors and statistics are not read; only the password hashes.
class TdxInfoDestination : public TdxRichEditRtfDestinationBase {
 public:
  using TdxRichEditRtfDestinationBase::TdxRichEditRtfDestinationBase;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

// Hex digits become bytes; blanks are ignored.
class TdxHexContentDestination : public TdxRichEditRtfDestinationBase {
 public:
  using TdxRichEditRtfDestinationBase::TdxRichEditRtfDestinationBase;
  // Hex digits are ASCII: a run of them is taken at once.
  bool TakesRawText() const override { return true; }

 protected:
  void ProcessCharCore(char16_t ch) override;
  void ProcessRawTextCore(const uint8_t* bytes, size_t count) override;
  // The bytes of a run of hex text, in order.
  virtual void ProcessBinBytesCore(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) ProcessBinCharCore(bytes[i]);
  }

 private:
  int32_t FVal = 0;
  bool FFirstPosition = true;
};

// Collects the bytes of its hex text.
class TdxHexStreamDestination : public TdxHexContentDestination {
 public:
  using TdxHexContentDestination::TdxHexContentDestination;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  const std::vector<uint8_t>& Value() const { return FValue; }

 protected:
  virtual std::shared_ptr<TdxHexStreamDestination> CreateEmptyClone() = 0;
  void ProcessBinCharCore(uint8_t ch) override { FValue.push_back(ch); }

 private:
  std::vector<uint8_t> FValue;
};

class TdxLegacyPasswordHashDestination : public TdxHexStreamDestination {
 public:
  using TdxHexStreamDestination::TdxHexStreamDestination;
  void AfterPopRtfState() override;

 protected:
  std::shared_ptr<TdxHexStreamDestination> CreateEmptyClone() override;
};

class TdxPasswordHashDestination : public TdxHexStreamDestination {
 public:
  using TdxHexStreamDestination::TdxHexStreamDestination;
  void AfterPopRtfState() override;

 protected:
  std::shared_ptr<TdxHexStreamDestination> CreateEmptyClone() override;
};

// Drops its group: text bytes are not even decoded, only "bin" is counted out.
class TdxSkipDestination : public TdxRichEditRtfDestinationBase {
 public:
  explicit TdxSkipDestination(TdxRtfImporter& importer);
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void BeforePopRtfState() override;
  bool IsSkipDestination() const override { return true; }

 protected:
  bool ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter) override;
  void ProcessControlCharCore(char16_t) override {}
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;

 private:
  std::shared_ptr<TdxCodePageCharacterDecoder> FOldDecoder;
};

// A nested group that a piece-table destination does not handle: skipped up
// to its first "par", after which the body is read again.
class TdxSkipNestedTableDestination : public TdxSkipDestination {
 public:
  using TdxSkipDestination::TdxSkipDestination;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

class TdxSectionHeaderFooterDestinationBase : public TdxDestinationPieceTable {
 public:
  TdxSectionHeaderFooterDestinationBase(TdxRtfImporter& importer, int32_t sectionIndex,
                                        richedit::HeaderFooter& headerFooter);

 protected:
  int32_t FSectionIndex;
  richedit::HeaderFooter* FHeaderFooter;
};

class TdxSectionPageHeaderDestination : public TdxSectionHeaderFooterDestinationBase {
 public:
  using TdxSectionHeaderFooterDestinationBase::TdxSectionHeaderFooterDestinationBase;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
};

class TdxSectionPageFooterDestination : public TdxSectionHeaderFooterDestinationBase {
 public:
  using TdxSectionHeaderFooterDestinationBase::TdxSectionHeaderFooterDestinationBase;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
};

// A footnote or endnote; the note joins the model's collection when its
// piece table is finished, and a reference to it is put where the group was.
class TdxFootNoteDestinationBase : public TdxDestinationPieceTable {
 public:
  struct NoteState {
    std::vector<int32_t> SelfReferenceRuns;
    int32_t NoteIndex = -1;
    bool ReferenceInserted = false;
  };
  TdxFootNoteDestinationBase(TdxRtfImporter& importer, richedit::PieceTable& note, std::shared_ptr<NoteState> state);
  void FinalizePieceTableCreation() override;
  void AfterPopRtfState() override;
  virtual void InsertSelfReferenceRun() = 0;
  virtual bool IsEndNote() const = 0;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
  std::shared_ptr<NoteState> FState;
};

class TdxFootNoteDestination : public TdxFootNoteDestinationBase {
 public:
  using TdxFootNoteDestinationBase::TdxFootNoteDestinationBase;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void InsertSelfReferenceRun() override;
  bool IsEndNote() const override { return false; }
};

class TdxEndNoteDestination : public TdxFootNoteDestinationBase {
 public:
  using TdxFootNoteDestinationBase::TdxFootNoteDestinationBase;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void InsertSelfReferenceRun() override;
  bool IsEndNote() const override { return true; }
};

// A new note over a fresh piece table that the importer holds until the end.
std::shared_ptr<TdxFootNoteDestinationBase> dxRtfCreateNoteDestination(TdxRtfImporter& importer, bool endNote);

// The page background: the fill colour of its shape.
class TdxPageBackgroundDestination : public TdxRichEditRtfDestinationBase {
 public:
  using TdxRichEditRtfDestinationBase::TdxRichEditRtfDestinationBase;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
  void BeforeNestedGroupFinishedCore(TdxRichEditRtfDestinationBase& destination) override;
};

// Reads character formatting only, into the document's defaults.
class TdxDefaultCharacterPropertiesDestination : public TdxDestinationPieceTable {
 public:
  explicit TdxDefaultCharacterPropertiesDestination(TdxRtfImporter& importer);
  bool CanAppendText() const override { return false; }
  void BeforePopRtfState() override;
  void FinalizePieceTableCreation() override {}

 protected:
  void ProcessCharCore(char16_t) override {}
  void ProcessTextCore(std::u16string_view) override {}
  const TdxControlCharTranslatorTable* GetControlCharHT() const override { return nullptr; }
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

class TdxDefaultParagraphPropertiesDestination : public TdxDestinationPieceTable {
 public:
  explicit TdxDefaultParagraphPropertiesDestination(TdxRtfImporter& importer);
  bool CanAppendText() const override { return false; }
  void BeforePopRtfState() override;
  void FinalizePieceTableCreation() override {}

 protected:
  void ProcessCharCore(char16_t) override {}
  void ProcessTextCore(std::u16string_view) override {}
  const TdxControlCharTranslatorTable* GetControlCharHT() const override { return nullptr; }
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

void dxRtfBuildAuxiliaryTables();
