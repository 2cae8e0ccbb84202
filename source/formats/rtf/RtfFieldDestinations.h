// Fields: a "field" group holds an instruction group ("fldinst") and a
// result group ("fldrslt").  The model's field is built in the piece table as
// it is read: the code-start mark goes in with the first instruction text,
// the code-end mark before the first thing that is not instruction, and the
// result-end mark when the field group closes.  Fields nest: a field in an
// instruction belongs to the outer code, one in a result to the outer result.
#pragma once

#include "formats/containers/richtext/ImportHelpers.h"
#include "formats/rtf/RtfTextDestination.h"

#include <memory>

// One field being read, on the importer's field stack.
struct TdxRtfFieldInfo {
  bool IsCodeView = false, IsLock = false;
  // Set only when hyperlinks are not allowed: the instruction named one.
  bool IsHyperlink = false;
  // The code-start mark is in; the code-end mark is in.
  bool HasField = false, CodeEnded = false;
  TdxImportFieldInfo Import;
};

// A destination of one group of a field; it notices when that group closes,
// however many groups its content opens.
class TdxFieldSubDestination : public TdxDefaultDestination {
 public:
  explicit TdxFieldSubDestination(TdxRtfImporter& importer);
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void IncreaseGroupLevel() override { ++FNestedGroupLevel; }
  void BeforePopRtfState() override;
  int32_t NestedGroupLevel() const { return FNestedGroupLevel; }

 protected:
  virtual void ProcessGroupEnd() {}
  virtual std::shared_ptr<TdxFieldSubDestination> CreateInstance() = 0;
  // The field on top of the stack, or none.
  TdxRtfFieldInfo* TopField() const;
  // Puts the code-start mark in when it is not yet.
  void EnsureFieldCreated(TdxRtfFieldInfo& field);

 private:
  int32_t FNestedGroupLevel = 1;
};

// The "field" group itself.
class TdxFieldDestination : public TdxFieldSubDestination {
 public:
  using TdxFieldSubDestination::TdxFieldSubDestination;
  void StartNewField() override {}

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
  // What the group holds besides its instruction comes after the code.
  bool ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter) override;
  void ProcessControlCharCore(char16_t ch) override;
  void ProcessCharCore(char16_t ch) override;
  void ProcessTextCore(std::u16string_view text) override;
  void ProcessGroupEnd() override;
  std::shared_ptr<TdxFieldSubDestination> CreateInstance() override;
};

class TdxCodeFieldDestination : public TdxFieldSubDestination {
 public:
  using TdxFieldSubDestination::TdxFieldSubDestination;
  // A field inside the instruction: the outer field's code holds it.
  void StartNewField() override;

 protected:
  void ProcessCharCore(char16_t ch) override;
  void ProcessTextCore(std::u16string_view text) override;
  void ProcessGroupEnd() override;
  std::shared_ptr<TdxFieldSubDestination> CreateInstance() override;
};

// The instruction when the model does not allow hyperlinks: a hyperlink
// field is dropped, its result stays as plain text.
class TdxCodeFieldHyperlinksDisabledDestination : public TdxCodeFieldDestination {
 public:
  using TdxCodeFieldDestination::TdxCodeFieldDestination;

 protected:
  void ProcessCharCore(char16_t ch) override;
  void ProcessTextCore(std::u16string_view text) override;
  void ProcessGroupEnd() override;
  std::shared_ptr<TdxFieldSubDestination> CreateInstance() override;
};

class TdxResultFieldDestination : public TdxFieldSubDestination {
 public:
  using TdxFieldSubDestination::TdxFieldSubDestination;

 protected:
  std::shared_ptr<TdxFieldSubDestination> CreateInstance() override;
};

// The keywords of the field group.
const TdxKeywordTranslatorTable& dxRtfFieldKeywordTable();
