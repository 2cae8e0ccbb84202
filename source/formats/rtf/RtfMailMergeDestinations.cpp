/*
 * Reads mail-merge settings and document variables from their groups and stores them in the
 * document model. Handlers in the keyword tables either write a simple value at once or open a
 * string destination, whose modifier stores the text when the group closes. Field-mapping keywords
 * write to the last entry of the model's FieldsMapData, so a group's entry has to be appended
 * before its keywords arrive. Document variables take another path: nested groups deliver first
 * the name and then the value, and the enclosing group stores the pair when it closes.
 */
#include "formats/rtf/RtfMailMergeDestinations.h"

#include "formats/rtf/RtfImporter.h"

#include <algorithm>

using namespace richedit;

namespace {

using TPropertyModifier = TdxStringPropertyBaseDestination::TPropertyModifier;

// Makes the string destination current for the group being read. The modifier does not run here
// but when that group closes, so whatever it captures must still exist then.
void OpenStringProperty(TdxRtfImporter& importer, TPropertyModifier modifier) {
  importer.SetDestination(std::make_shared<TdxStringPropertyBaseDestination>(importer, std::move(modifier)));
}

// The member pointer is a template argument, so each property gets a plain function that fits the
// keyword table and needs no captured state.
template <std::u16string MailMergeProperties::*Property>
void MailMergeStringHandler(TdxRtfImporter& importer, int32_t, bool) {
  MailMergeProperties* properties = &importer.DocumentModel().MailMergeProperties;
  OpenStringProperty(importer, [properties](const std::u16string& value) { properties->*Property = value; });
}

// The entry the field-mapping keywords write: the last one.
size_t CurrentFieldMapData(TdxRtfImporter& importer) {
  auto& entries = importer.DocumentModel().MailMergeProperties.FieldsMapData;
  // Mapping keywords may come before an entry exists. Adding one here also keeps size() - 1 from
  // wrapping round on an empty list.
  if (entries.empty()) entries.emplace_back();
  return entries.size() - 1;
}

// Looks the entry up afresh on each call. Do not keep the reference while entries are being added,
// since growth may move them.
FieldMapData& CurrentEntry(TdxRtfImporter& importer) {
  return importer.DocumentModel().MailMergeProperties.FieldsMapData[CurrentFieldMapData(importer)];
}

template <std::u16string FieldMapData::*Property>
void FieldMapStringHandler(TdxRtfImporter& importer, int32_t, bool) {
  // The entry is fixed now; the list may grow before the group closes.
  auto* entries = &importer.DocumentModel().MailMergeProperties.FieldsMapData;
  // With three entries this gives 2, and the text still goes to entry 2 if a fourth is appended
  // before the group closes. The lambda indexes the list again instead of holding a pointer to the
  // entry.
  const size_t index = CurrentFieldMapData(importer);
  OpenStringProperty(importer, [entries, index](const std::u16string& value) { (*entries)[index].*Property = value; });
}

const TdxKeywordTranslatorTable& MailMergeKeywordTable() {
  // Built on the first call and shared by every later one; initialisation of a local static is
  // thread-safe in C++.
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("mmconnectstr", MailMergeStringHandler<&MailMergeProperties::ConnectionString>);
    t.Add("mmquery", MailMergeStringHandler<&MailMergeProperties::Query>);
    t.Add("mmdatasource", MailMergeStringHandler<&MailMergeProperties::DataSource>);
    // Each mapping group is an entry of its own.
    t.Add("mmodsofldmpdata", [](TdxRtfImporter& i, int32_t, bool) {
      // Appended before the destination is set, because the mapping keywords write the last entry;
      // without it they would overwrite the previous mapping.
      i.DocumentModel().MailMergeProperties.FieldsMapData.emplace_back();
      i.SetDestination(std::make_shared<TdxFieldMapDataDestination>(i));
    });
    return t;
  }();
  return table;
}

const TdxKeywordTranslatorTable& FieldMapKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("mmfttypenull", [](TdxRtfImporter& i, int32_t, bool) { CurrentEntry(i).FieldType = 0; });
    t.Add("mmfttypedbcolumn", [](TdxRtfImporter& i, int32_t, bool) { CurrentEntry(i).FieldType = 1; });
    // Registered with an empty handler, so these types are recognised but leave FieldType as it
    // was.
    for (const char* keyword : {"mmfttypeaddress", "mmfttypesalutation", "mmfttypemapped", "mmfttypebarcode"})
      t.Add(keyword, [](TdxRtfImporter&, int32_t, bool) {});
    t.Add("mmodsoname", FieldMapStringHandler<&FieldMapData::ColumnName>);
    t.Add("mmodsomappedname", FieldMapStringHandler<&FieldMapData::MappedName>);
    // Without a parameter the column becomes -1, which cannot be mistaken for column 0.
    t.Add("mmodsofmcolumn", [](TdxRtfImporter& i, int32_t v, bool h) { CurrentEntry(i).ColumnIndex = h ? v : -1; });
    // The bare keyword switches the flag on, as does a non-zero parameter; an explicit 0 switches
    // it off.
    t.Add("mmodsodynaddr", [](TdxRtfImporter& i, int32_t v, bool h) { CurrentEntry(i).DynamicAddress = !h || v != 0; });
    t.Add("mmodsolid", [](TdxRtfImporter& i, int32_t v, bool h) {
      // A missing or negative id is stored as 0; 1033, for example, is kept as it is.
      CurrentEntry(i).MergeFieldNameLanguageId = h && v >= 0 ? v : 0;
    });
    return t;
  }();
  return table;
}

const TdxControlCharTranslatorTable& StringPropertyControlCharTable() {
  static const TdxControlCharTranslatorTable table = [] {
    TdxControlCharTranslatorTable t;
    // File paths and connection strings often contain backslashes, which RTF writes escaped.
    t.Add(u'\\', EscapedCharHandler);
    return t;
  }();
  return table;
}

// Unicode escapes give their character; the fallback after them is skipped.
const TdxKeywordTranslatorTable& StringPropertyKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("u", UnicodeKeywordHandler);
    return t;
  }();
  return table;
}

}  // namespace

// A clone needs nothing but the importer, since the settings are written straight to the model.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxMailMergeDestination::CreateClone() {
  return std::make_shared<TdxMailMergeDestination>(Importer());
}

const TdxKeywordTranslatorTable* TdxMailMergeDestination::GetKeywordHT() const { return &MailMergeKeywordTable(); }

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxFieldMapDataDestination::CreateClone() {
  return std::make_shared<TdxFieldMapDataDestination>(Importer());
}

const TdxKeywordTranslatorTable* TdxFieldMapDataDestination::GetKeywordHT() const { return &FieldMapKeywordTable(); }

// String properties ----------------------------------------------------------------------

TdxStringPropertyBaseDestination::TdxStringPropertyBaseDestination(TdxRtfImporter& importer, TPropertyModifier modifier)
    : TdxRichEditRtfDestinationBase(importer), FModifier(std::move(modifier)) {}

// The clone gets the same target through a copy of the modifier but starts with no text, because
// FValue is not passed on.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxStringPropertyBaseDestination::CreateClone() {
  return std::make_shared<TdxStringPropertyBaseDestination>(Importer(), FModifier);
}

const TdxControlCharTranslatorTable* TdxStringPropertyBaseDestination::GetControlCharHT() const {
  return &StringPropertyControlCharTable();
}

const TdxKeywordTranslatorTable* TdxStringPropertyBaseDestination::GetKeywordHT() const {
  return &StringPropertyKeywordTable();
}

// Strips blanks and double quotes from both ends in any mixture and leaves those inside alone: a
// blank, a quote, then a b and a quote gives a b. The second loop stops at start, so a value made
// up of such characters becomes empty.
void TdxStringPropertyBaseDestination::AfterPopRtfState() {
  auto trimmed = [](char16_t c) { return c == u' ' || c == u'"'; };
  size_t start = 0, end = FValue.size();
  while (start < end && trimmed(FValue[start])) ++start;
  while (end > start && trimmed(FValue[end - 1])) --end;
  // An empty value is passed on too and replaces what the property held. The test matters because
  // calling an empty std::function throws.
  if (FModifier) FModifier(FValue.substr(start, end - start));
}

// Document variables -----------------------------------------------------------------------

std::shared_ptr<TdxStringValueDestination> TdxDocumentVariableDestination::CreateEmptyClone() {
  // Nested groups get this same type with empty fields. A clone without a name stores nothing when
  // it closes, so the pair is stored by the enclosing group alone.
  return std::make_shared<TdxDocumentVariableDestination>(Importer());
}

// The first nested group of this type gives the name, and each later one replaces the value.
// Groups of other types are ignored and do not use up the name's turn.
void TdxDocumentVariableDestination::NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  auto* nested = dynamic_cast<TdxDocumentVariableDestination*>(&destination);
  if (!nested) return;
  if (FIsNameRead) {
    FName = dxRtfTrim(nested->Value());
    FIsNameRead = false;
  } else {
    // The value is the whole text of its group, ";" included.
    FValue = dxRtfTrim(nested->FullValue());
  }
}

void TdxDocumentVariableDestination::AfterPopRtfState() {
  // A variable needs both parts; with an empty name or value nothing is stored, and an existing
  // variable of that name keeps its value.
  if (FName.empty() || FValue.empty()) return;
  richedit::DocumentModel& model = Importer().DocumentModel();
  // The reserved name sets a document property and returns before the variable list is touched.
  // The comparison is case-sensitive, and a value other than the two spelled out gives Auto.
  if (FName == kRtfUpdateDocVariablesBeforePrintName) {
    using U = UpdateDocVariablesBeforePrint;
    model.DocumentProperties.UpdateDocVariablesBeforePrint = FValue == u"always" ? U::Always
                                                             : FValue == u"never" ? U::Never
                                                                                  : U::Auto;
    return;
  }
  auto& variables = model.Variables;
  // A repeated name replaces the earlier value in place, so names stay unique and keep their first
  // position.
  auto existing = std::find_if(variables.begin(), variables.end(), [&](const auto& v) { return v.first == FName; });
  if (existing != variables.end())
    existing->second = FValue;
  else
    variables.emplace_back(FName, FValue);
}

// Calling each accessor forces its static table to be built now instead of at the first keyword;
// further calls change nothing.
void dxRtfBuildMailMergeTables() {
  (void)MailMergeKeywordTable();
  (void)FieldMapKeywordTable();
  (void)StringPropertyControlCharTable();
  (void)StringPropertyKeywordTable();
}
