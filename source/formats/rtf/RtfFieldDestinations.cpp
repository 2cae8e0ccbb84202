/*
 * Reads RTF field groups into the document model. Keyword handlers switch between destinations for
 * the instruction and the result, and all of them work on the innermost entry of the importer's
 * field stack. A field is built in strict order at the importer's current position: its begin mark
 * when the first instruction content arrives, one separator when the code ends, and its end mark
 * when the field group closes, after which the entry is popped. Where hyperlinks are not allowed,
 * a hyperlink's instruction is dropped and its result is read without a field around it.
 */
#include "formats/rtf/RtfFieldDestinations.h"

#include "formats/rtf/RtfImporter.h"

using namespace richedit;

namespace {

bool HyperlinksAllowed(TdxRtfImporter& importer) {
  return importer.DocumentModel().DocumentCapabilities.HyperlinksAllowed;
}

// Fields can nest, so the last entry is the innermost one. Null means no field is open, and
// callers must check for it.
TdxRtfFieldInfo* TopFieldOf(TdxRtfImporter& importer) {
  auto& fields = importer.Fields();
  return fields.empty() ? nullptr : fields.back().get();
}

// The code-end mark, before anything that is not instruction.
void EndFieldCode(TdxRtfImporter& importer, TdxRtfFieldInfo& field) {
  // Does nothing before the field has begun or after its separator is placed, so callers can call
  // this before each piece of content and still get one separator.
  if (!field.HasField || field.CodeEnded) return;
  TdxImportFieldHelper(importer.PieceTable()).ProcessFieldSeparator(field.Import, importer.Position());
  field.CodeEnded = true;
}

// Finds the word anywhere in the text, ignoring the case of ASCII letters: in " hyperlink x" the
// match starts at index 1, where h (104) is folded to H (72).
bool ContainsHyperlink(std::u16string_view text) {
  static constexpr std::u16string_view kWord = u"HYPERLINK";
  if (text.size() < kWord.size()) return false;
  for (size_t start = 0; start + kWord.size() <= text.size(); ++start) {
    size_t k = 0;
    while (k < kWord.size()) {
      char16_t c = text[start + k];
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
      if (c != kWord[k]) break;
      ++k;
    }
    if (k == kWord.size()) return true;
  }
  return false;
}

std::shared_ptr<TdxRichEditRtfDestinationBase> NewInstructionDestination(TdxRtfImporter& importer) {
  if (HyperlinksAllowed(importer)) return std::make_shared<TdxCodeFieldDestination>(importer);
  return std::make_shared<TdxCodeFieldHyperlinksDisabledDestination>(importer);
}

// "fldinst" and "fldrslt" open groups of their own inside the field group.
TdxRtfFieldInfo* CheckedFieldGroupKeyword(TdxRtfImporter& importer) {
  auto* current = dynamic_cast<TdxFieldSubDestination*>(&importer.Destination());
  // Outside a field destination the keyword is ignored: the callers stop on null.
  if (!current) return nullptr;
  // At level 1 or below the keyword stands directly in the field group instead of in a group of
  // its own, and the import is stopped.
  if (current->NestedGroupLevel() <= 1) TdxRtfImporter::ThrowInvalidRtfFile();
  return TopFieldOf(importer);
}

void FieldInstructionHandler(TdxRtfImporter& importer, int32_t, bool) {
  TdxRtfFieldInfo* field = CheckedFieldGroupKeyword(importer);
  if (!field) return;
  // The text builds from start to end: once the result has begun, a further
  // instruction group reads into the result.
  if (field->CodeEnded)
    importer.SetDestination(std::make_shared<TdxResultFieldDestination>(importer));
  else
    importer.SetDestination(NewInstructionDestination(importer));
}

void FieldResultHandler(TdxRtfImporter& importer, int32_t, bool) {
  TdxRtfFieldInfo* field = CheckedFieldGroupKeyword(importer);
  if (!field) return;
  if (field->HasField) {
    // Must come before the result is read, so that the separator lands between the code and the
    // first result text.
    EndFieldCode(importer, *field);
    importer.SetDestination(std::make_shared<TdxResultFieldDestination>(importer));
  } else if (!HyperlinksAllowed(importer) && field->IsHyperlink) {
    // The instruction was a dropped hyperlink, so no field was begun; the result is kept as
    // ordinary text.
    importer.SetDestination(std::make_shared<TdxResultFieldDestination>(importer));
  } else {
    // No instruction before it: the result is read as the code.
    importer.SetDestination(NewInstructionDestination(importer));
  }
}

TdxKeywordTranslatorTable CreateFieldKeywords() {
  TdxKeywordTranslatorTable table;
  table.Add("fldinst", FieldInstructionHandler);
  table.Add("fldrslt", FieldResultHandler);
  table.Add("fldlock", [](TdxRtfImporter& i, int32_t, bool) {
    if (TdxRtfFieldInfo* field = TopFieldOf(i)) field->IsLock = true;
  });
  // This keyword and the next two do nothing but have to be in the table: TdxFieldDestination ends
  // the field code on a keyword it does not find here.
  table.Add("fldedit", [](TdxRtfImporter&, int32_t, bool) {});
  table.Add("flddirty", [](TdxRtfImporter&, int32_t, bool) {});
  table.Add("fldpriv", [](TdxRtfImporter&, int32_t, bool) {});
  // The model has no option that updates fields on paste, so the flag always holds.
  table.Add("dxfldcodeview", [](TdxRtfImporter& i, int32_t, bool) {
    if (TdxRtfFieldInfo* field = TopFieldOf(i)) field->IsCodeView = true;
  });
  return table;
}

void FinishField(TdxRtfImporter& importer) {
  auto& fields = importer.Fields();
  if (fields.empty()) return;
  TdxRtfFieldInfo& field = *fields.back();
  // False only for a dropped hyperlink, which leaves no field. A field group that had neither
  // instruction nor result still gets its begin, separator and end here.
  if (field.HasField || !field.IsHyperlink) {
    TdxImportFieldHelper helper(importer.PieceTable());
    if (!field.HasField) {
      helper.ProcessFieldBegin(field.Import, importer.Position());
      field.HasField = true;
    }
    // Places the separator if no result did so; a field without a result needs it before its end
    // mark.
    EndFieldCode(importer, field);
    field.Import.FLocked = field.IsLock;
    field.Import.FField.IsCodeView = field.IsCodeView;
    helper.ProcessFieldEnd(field.Import, importer.Position());
  }
  // Done for dropped hyperlinks too, so the enclosing field is on top again. The reference taken
  // above is no longer valid after this.
  fields.pop_back();
}

}  // namespace

const TdxKeywordTranslatorTable& dxRtfFieldKeywordTable() {
  static const TdxKeywordTranslatorTable table = CreateFieldKeywords();
  return table;
}

// Field groups ---------------------------------------------------------------------------

TdxFieldSubDestination::TdxFieldSubDestination(TdxRtfImporter& importer)
    : TdxDefaultDestination(importer, importer.PieceTable()) {}

// CreateInstance keeps the concrete class, and the copied level lets the clone go on counting from
// the same depth.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxFieldSubDestination::CreateClone() {
  std::shared_ptr<TdxFieldSubDestination> clone = CreateInstance();
  clone->FNestedGroupLevel = FNestedGroupLevel;
  return clone;
}

void TdxFieldSubDestination::BeforePopRtfState() {
  TdxDefaultDestination::BeforePopRtfState();
  // Compares the level before lowering it: closing a group at level 3 just leaves 2, while closing
  // at level 1 ends the part and calls ProcessGroupEnd.
  if (FNestedGroupLevel-- == 1) ProcessGroupEnd();
}

TdxRtfFieldInfo* TdxFieldSubDestination::TopField() const { return TopFieldOf(Importer()); }

// Safe to repeat: the begin mark is placed once, at the position reached when the first content
// needs it.
void TdxFieldSubDestination::EnsureFieldCreated(TdxRtfFieldInfo& field) {
  if (field.HasField) return;
  TdxImportFieldHelper(Importer().PieceTable()).ProcessFieldBegin(field.Import, Importer().Position());
  field.HasField = true;
}

const TdxKeywordTranslatorTable* TdxFieldDestination::GetKeywordHT() const { return &dxRtfFieldKeywordTable(); }

bool TdxFieldDestination::ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter) {
  // Comes before the base handles the keyword, so whatever the keyword adds to the text falls
  // behind the separator.
  if (!dxRtfFieldKeywordTable().Find(keyword))
    if (TdxRtfFieldInfo* field = TopField()) EndFieldCode(Importer(), *field);
  return TdxFieldSubDestination::ProcessKeywordCore(keyword, parameterValue, hasParameter);
}

void TdxFieldDestination::ProcessControlCharCore(char16_t ch) {
  // "\*" merely marks a destination that may be skipped and "\'" merely introduces a hex byte;
  // neither is content that would end the code.
  if (ch != u'*' && ch != u'\'')
    if (TdxRtfFieldInfo* field = TopField()) EndFieldCode(Importer(), *field);
  TdxFieldSubDestination::ProcessControlCharCore(ch);
}

void TdxFieldDestination::ProcessCharCore(char16_t ch) {
  if (TdxRtfFieldInfo* field = TopField()) EndFieldCode(Importer(), *field);
  TdxFieldSubDestination::ProcessCharCore(ch);
}

void TdxFieldDestination::ProcessTextCore(std::u16string_view text) {
  if (TdxRtfFieldInfo* field = TopField()) EndFieldCode(Importer(), *field);
  TdxFieldSubDestination::ProcessTextCore(text);
}

void TdxFieldDestination::ProcessGroupEnd() { FinishField(Importer()); }

std::shared_ptr<TdxFieldSubDestination> TdxFieldDestination::CreateInstance() {
  return std::make_shared<TdxFieldDestination>(Importer());
}

// Instruction ----------------------------------------------------------------------------------

void TdxCodeFieldDestination::StartNewField() {
  // The outer field must have its begin mark before the nested one starts, or the inner field
  // would come to stand in front of it.
  if (TdxRtfFieldInfo* field = TopField()) EnsureFieldCreated(*field);
  TdxFieldSubDestination::StartNewField();
}

void TdxCodeFieldDestination::ProcessCharCore(char16_t ch) {
  if (TdxRtfFieldInfo* field = TopField()) EnsureFieldCreated(*field);
  TdxFieldSubDestination::ProcessCharCore(ch);
}

void TdxCodeFieldDestination::ProcessTextCore(std::u16string_view text) {
  if (TdxRtfFieldInfo* field = TopField()) EnsureFieldCreated(*field);
  TdxFieldSubDestination::ProcessTextCore(text);
}

void TdxCodeFieldDestination::ProcessGroupEnd() {
  // An empty instruction still makes the field.
  if (TdxRtfFieldInfo* field = TopField()) EnsureFieldCreated(*field);
}

std::shared_ptr<TdxFieldSubDestination> TdxCodeFieldDestination::CreateInstance() {
  return std::make_shared<TdxCodeFieldDestination>(Importer());
}

void TdxCodeFieldHyperlinksDisabledDestination::ProcessCharCore(char16_t ch) {
  TdxRtfFieldInfo* field = TopField();
  if (field && field->IsHyperlink) return;
  TdxCodeFieldDestination::ProcessCharCore(ch);
}

void TdxCodeFieldHyperlinksDisabledDestination::ProcessTextCore(std::u16string_view text) {
  TdxRtfFieldInfo* field = TopField();
  // Once the instruction is known to be a hyperlink, the rest of it is dropped as well.
  if (field && field->IsHyperlink) return;
  // The text holding the word is dropped before EnsureFieldCreated can run, so HasField is not set
  // by it.
  if (field && ContainsHyperlink(text)) {
    field->IsHyperlink = true;
    return;
  }
  TdxCodeFieldDestination::ProcessTextCore(text);
}

void TdxCodeFieldHyperlinksDisabledDestination::ProcessGroupEnd() {
  TdxRtfFieldInfo* field = TopField();
  // Returning here keeps the base from creating an empty field, which FieldResultHandler would
  // then treat as a real one.
  if (field && field->IsHyperlink) return;
  TdxCodeFieldDestination::ProcessGroupEnd();
}

std::shared_ptr<TdxFieldSubDestination> TdxCodeFieldHyperlinksDisabledDestination::CreateInstance() {
  return std::make_shared<TdxCodeFieldHyperlinksDisabledDestination>(Importer());
}

std::shared_ptr<TdxFieldSubDestination> TdxResultFieldDestination::CreateInstance() {
  return std::make_shared<TdxResultFieldDestination>(Importer());
}
