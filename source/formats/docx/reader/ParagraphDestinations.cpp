// Paragraphs and their properties, runs and their properties, text, breaks,
// tabs, symbols, note references, fields, hyperlinks, bookmarks and range
// permissions.
#include "formats/docx/reader/OpenXmlDestinations.h"

#include "formats/docx/common/WordProcessingMLValues.h"
#include "formats/rtf/RtfImporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

using namespace richedit;
namespace ns = dxOpenXmlNamespaces;

// Reads the content of a w:p into model text, fields and formatting. Tables map element names to
// handlers; a handler acts at once on the importer or returns a destination for the child
// elements, and property handlers find their owner on top of the importer's destination stack.
// Properties gather in the input position. Text takes its character formatting from there as it is
// appended, so run properties must be read before the text they format, while paragraph formatting
// is applied when the w:p closes. Fields may be opened and closed by different runs and are
// matched through a stack in the piece table info.
template <bool EndNote>
TdxDestinationPtr dxCreateNoteSelfReference(TdxOpenXmlImporter& importer, TdxXmlReader& reader);

namespace {

const TdxWordProcessingMLTables& Tables() { return WordProcessingMLTables(); }

template <class D>
TdxDestinationPtr Transparent(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  return dxCreateTransparentDestination<D>(importer, reader);
}

// The handler tables hold plain functions taking importer and reader, so the importer's member
// factories need small adapters such as this one and those below.
TdxDestinationPtr CreateParagraph(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  return importer.CreateParagraphDestination();
}
TdxDestinationPtr CreateRun(TdxOpenXmlImporter& importer, TdxXmlReader&) { return importer.CreateRunDestination(); }
TdxDestinationPtr CreateBookmarkStart(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  return importer.CreateBookmarkStartElementDestination();
}
TdxDestinationPtr CreateBookmarkEnd(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  return importer.CreateBookmarkEndElementDestination();
}
TdxDestinationPtr CreateTable(TdxOpenXmlImporter& importer, TdxXmlReader&) { return importer.CreateTableDestination(); }

// Bookmarks and range permissions --------------------------------------------------

void ReadBookmarkName(TdxXmlReader& reader, TdxImportBookmarkInfo& info) {
  // An absent w:name leaves FName as it is, so an end mark without a name does not wipe the one
  // its start mark gave.
  if (const auto name = TdxOpenXmlImporter::ReadWpAttribute(reader, u"name")) info.FName = dxTrim(*name);
}

// The editor and the group (kept by the model's name of the group).
void ReadPermissionEditors(TdxXmlReader& reader, TdxImportRangePermissionInfo& info) {
  if (const auto user = TdxOpenXmlImporter::ReadWpAttribute(reader, u"ed")) info.UserName = dxTrim(*user);
  if (const auto group = TdxOpenXmlImporter::ReadWpAttribute(reader, u"edGrp")) {
    info.Group = dxTrim(*group);
    for (const auto& [name, written] : Tables().RangePermissionGroups)
      if (written == info.Group) {
        // Breaking off keeps the new name from being compared with the spellings of later entries.
        // A group that matches no entry stays as it was written, trimmed.
        info.Group = name;
        break;
      }
  }
}

// A start or end mark: the entry its id names (made when first named) takes
// the position; a mark without an id is passed over.
template <auto Infos, auto ReadNames, bool Start>
class TdxRangeMarkElementDestination : public TdxLeafElementDestination {
 public:
  using TdxLeafElementDestination::TdxLeafElementDestination;
  void ProcessElementOpen(TdxXmlReader& reader) override {
    const std::u16string id = dxTrim(TdxOpenXmlImporter::ReadAttribute(reader, u"id"));
    if (id.empty()) return;
    // Start and end marks with the same id share one entry, so either may be read first. For a new
    // id operator[] yields a null pointer, which the next line fills.
    auto& info = (FImporter.PieceTableInfo().*Infos)[id];
    // The entry's type is taken from the map that Infos points to, so one template serves
    // bookmarks and range permissions alike.
    if (!info) info = std::make_unique<typename std::remove_reference_t<decltype(info)>::element_type>();
    ReadNames(reader, *info);
    (Start ? info->FStart : info->FEnd) = FImporter.Position().LogPosition();
  }
};

template <bool Start>
using TdxBookmarkElementDestination =
    TdxRangeMarkElementDestination<&TdxImportPieceTableInfo::FBookmarks, &ReadBookmarkName, Start>;
template <bool Start>
using TdxRangePermissionElementDestination =
    TdxRangeMarkElementDestination<&TdxImportPieceTableInfo::FRangePermissions, &ReadPermissionEditors, Start>;

// Run properties --------------------------------------------------------------------

// The character formatting of the run properties on top of the stack.
CharacterProperties* RunProperties(TdxOpenXmlImporter& importer, TdxRunPropertiesTarget* target = nullptr) {
  // Property handlers run while the destination of their parent element is still on top of the
  // stack, so peeking finds the rPr. A null result tells the caller that something other than run
  // properties is being read.
  auto* owner = dynamic_cast<TdxRunPropertiesDestination*>(importer.PeekDestination());
  if (!owner) return nullptr;
  if (target) *target = owner->Target();
  return &owner->Properties();
}

// Makes a table handler from a function that reads one property. The value comes from the
// element's attributes; the empty destination then takes the element's content without reading
// anything from it.
template <void (*Read)(TdxOpenXmlImporter&, TdxXmlReader&, CharacterProperties&)>
TdxDestinationPtr RunProperty(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  CharacterProperties* properties = RunProperties(importer);
  if (!properties) return nullptr;
  Read(importer, reader, *properties);
  return std::make_shared<TdxEmptyDestination>(importer);
}

// The setter is called for false as well as true, so an element that switches bold off leaves an
// explicit value instead of no value. The other on/off readers here work the same way.
void ReadBold(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) { p.SetFontBold(i.GetWpSTOnOffValue(r, u"val")); }
void ReadItalic(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) { p.SetFontItalic(i.GetWpSTOnOffValue(r, u"val")); }
void ReadCaps(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) { p.SetAllCaps(i.GetWpSTOnOffValue(r, u"val")); }
void ReadHidden(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) { p.SetHidden(i.GetWpSTOnOffValue(r, u"val")); }
void ReadNoProof(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) { p.SetNoProof(i.GetWpSTOnOffValue(r, u"val")); }
void ReadStrike(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) {
  p.SetFontStrikeoutType(i.GetWpSTOnOffValue(r, u"val") ? StrikeoutType::Single : StrikeoutType::None);
}
void ReadDoubleStrike(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) {
  p.SetFontStrikeoutType(i.GetWpSTOnOffValue(r, u"val") ? StrikeoutType::Double : StrikeoutType::None);
}
void ReadForeColor(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) {
  const std::u16string value = TdxOpenXmlImporter::ReadAttribute(r, u"val");
  // "auto" sets colour 0 explicitly, whereas a value that parses to 0 further down sets nothing
  // and leaves the property as it was.
  if (value == u"auto") {
    p.SetForeColor(0);
    return;
  }
  const Color color = TdxOpenXmlImporter::ParseColor(value, 0);
  if (color != 0) p.SetForeColor(color);
}
void ReadHighlight(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) {
  const auto value = TdxOpenXmlImporter::ReadWpAttribute(r, u"val");
  if (!value) return;
  Color color = 0;
  // The table is keyed by colour with the spelling as its value, hence the lookup from value to
  // key. A result of 0, which is also the starting value, leaves the background alone.
  Tables().HighlightColors.TryGetKey(*value, color);
  if (color != 0) p.SetBackColor(color);
}
void ReadRunShading(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) {
  const Color fill = i.GetWpSTColorValue(r, u"fill", 0);
  if (fill == 0) return;
  // Shading is used only as a flat fill: with no pattern, "nil" or "clear" the fill becomes the
  // background, and with another pattern the element has no effect.
  if (const auto pattern = TdxOpenXmlImporter::ReadWpAttribute(r, u"val"); pattern && *pattern != u"nil" && *pattern != u"clear")
    return;
  // Highlight and shading share the background colour, and highlight wins in either order: it
  // overwrites a shading read earlier, and a shading read later finds the colour taken.
  if (IsEmptyColor(p.BackColor)) p.SetBackColor(fill);
}
void ReadUnderline(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) {
  const auto value = TdxOpenXmlImporter::ReadWpAttribute(r, u"val");
  // A w:u without a value means no underline, but its colour is still read below.
  if (!value) {
    p.SetFontUnderlineType(UnderlineType::None);
  } else if (*value == u"words") {
    // "words" stands for two model properties, a single line and the words-only flag, so it cannot
    // go through the table of underline types.
    p.SetFontUnderlineType(UnderlineType::Single);
    p.SetUnderlineWordsOnly(true);
  } else {
    p.SetFontUnderlineType(Tables().UnderlineTypes.GetKeyByStringDef(*value, UnderlineType::Single));
  }
  const Color color = i.GetWpSTColorValue(r, u"color", 0);
  if (color != 0) p.SetUnderlineColor(color);
}
void ReadFontSize(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) {
  // The size is written in half points, which is what the doubled font size holds: 24 means 12
  // points. An absent value gives -1 and, like 0, sets nothing.
  const int32_t value = i.GetWpSTIntegerValue(r, u"val", -1);
  if (value >= 1) p.SetDoubleFontSize(std::max(1, value));
}
void ReadScript(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) {
  const std::u16string value = TdxOpenXmlImporter::ReadAttribute(r, u"val");
  // Another spelling, or none, leaves the script untouched.
  if (value == u"baseline") p.SetScript(CharacterScript::Normal);
  else if (value == u"subscript") p.SetScript(CharacterScript::Subscript);
  else if (value == u"superscript") p.SetScript(CharacterScript::Superscript);
}
void ReadFontName(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) {
  // The ascii font is preferred and hAnsi is the fallback. With neither present no font name is
  // set, so an inherited one can show through.
  std::u16string name = TdxOpenXmlImporter::ReadAttribute(r, u"ascii");
  if (name.empty()) name = TdxOpenXmlImporter::ReadAttribute(r, u"hAnsi");
  if (!name.empty()) p.SetFontName(name);
}
// Variant for the document defaults. They have nothing to fall back on, so when both font
// attributes are absent a fixed font name is set instead of leaving the property open.
void ReadDefaultFontName(TdxOpenXmlImporter& i, TdxXmlReader& r, CharacterProperties& p) {
  ReadFontName(i, r, p);
  if (TdxOpenXmlImporter::ReadAttribute(r, u"ascii").empty() && TdxOpenXmlImporter::ReadAttribute(r, u"hAnsi").empty())
    p.SetFontName(u"Calibri");
}
void ReadLanguage(TdxOpenXmlImporter&, TdxXmlReader&, CharacterProperties&) {}

// The style index goes into the input position, not into the character properties, and the place
// depends on which rPr is being read. An id that matches no style leaves the index unchanged.
TdxDestinationPtr ReadRunStyle(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  TdxRunPropertiesTarget target = TdxRunPropertiesTarget::Run;
  if (!RunProperties(importer, &target)) return nullptr;
  if (const auto id = TdxOpenXmlImporter::ReadWpAttribute(reader, u"val")) {
    const int32_t index = importer.LookupCharacterStyleIndex(*id);
    if (index >= 0) {
      // The paragraph mark's style is kept apart until the paragraph closes, so that it does not
      // reach the text of the runs. With the target Other neither branch applies and the style is
      // dropped.
      if (target == TdxRunPropertiesTarget::ParagraphMark)
        importer.Position().FParagraphMarkCharacterStyleIndex = index;
      else if (target == TdxRunPropertiesTarget::Run &&
               importer.DocumentModel().DocumentCapabilities.CharacterStyleAllowed)
        importer.Position().CharacterStyleIndex = index;
    }
  }
  return std::make_shared<TdxEmptyDestination>(importer);
}

// Run content --------------------------------------------------------------------

class TdxTextDestination : public TdxLeafElementDestination {
 public:
  using TdxLeafElementDestination::TdxLeafElementDestination;
  // Cleans the text of w:t and w:instrText before it is appended. Instruction text is inserted
  // like other text and becomes the field's code by lying between the field's begin and separator.
  bool ProcessText(TdxXmlReader& reader) override {
    const std::u16string& value = reader.Value();
    if (value.empty()) return true;
    std::u16string text;
    text.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
      const char16_t c = value[i];
      if (c == u'\r' || c == u'\n') {
        // Two different line end characters in a row count as one break and two equal ones as two:
        // "a\r\nb" becomes "a\vb", while "a\n\nb" keeps two '\v'.
        if (i + 1 < value.size() && (value[i + 1] == u'\r' || value[i + 1] == u'\n') && value[i + 1] != c) ++i;
        text.push_back(u'\v');
      } else if (c == u'\x1E') {
        // '\x1E' is turned into an ordinary hyphen, and '\x1F' falls through the last condition
        // and is dropped.
        text.push_back(u'-');
      } else if (c != u'\x1F') {
        text.push_back(c);
      }
    }
    dxInsertText(FImporter, text);
    return true;
  }
};

// The hyphen goes in as a plain character, so the model does not keep that it was non-breaking.
void InsertNoBreakHyphen(TdxOpenXmlImporter& importer, TdxXmlReader&) { dxInsertText(importer, u"-"); }

void InsertCarriageReturn(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  switch (importer.InnerOptions().LineBreakSubstitute) {
    // A paragraph inserted here takes its mark formatting from the current run and is not given
    // the paragraph properties gathered so far; those are applied when the w:p closes.
    case TdxLineBreakSubstitute::Paragraph: {
      TdxImportInputPosition& position = importer.Position();
      importer.PieceTable().InsertParagraph(position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
      break;
    }
    case TdxLineBreakSubstitute::Space:
      dxInsertText(importer, u" ");
      break;
    // None means that no substitute is used: the break stays a '\v' in the text.
    case TdxLineBreakSubstitute::None:
      dxInsertText(importer, u"\v");
      break;
  }
}

void InsertBreak(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  // A w:br without a type is a line break, so '\v' is the starting value that the table lookup may
  // replace.
  char16_t c = u'\v';
  if (const auto type = TdxOpenXmlImporter::ReadWpAttribute(reader, u"type")) Tables().RunBreaks.TryGetKey(*type, c);
  dxInsertText(importer, std::u16string(1, c));
}

void InsertTab(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  // Where the document may not hold tabs, a space still keeps the words on either side apart.
  dxInsertText(importer, importer.DocumentModel().DocumentCapabilities.TabSymbolAllowed ? u"\t" : u" ");
}

void InsertSeparator(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  TdxImportInputPosition& position = importer.Position();
  // The third argument is the index of the object the run refers to. A separator refers to none,
  // hence -1, where a note reference passes the note's index.
  importer.PieceTable().InsertObjectRun(RunKind::Separator, -1, position.CharacterPropertiesIndex(),
                                        position.CharacterStyleIndex);
}

void InsertSymbol(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  const auto font = TdxOpenXmlImporter::ReadWpAttribute(reader, u"font");
  const auto code = TdxOpenXmlImporter::ReadWpAttribute(reader, u"char");
  // Font and code only make sense together, since the code picks a character of that font. Without
  // either one nothing is inserted.
  if (!font || !code) return;
  const std::u16string digits = dxTrim(*code);
  // Four hexadecimal digits are the most that fit in one char16_t, so longer codes are refused
  // before they could be cut off by the cast below.
  if (digits.empty() || digits.size() > 4) return;
  uint32_t value = 0;
  for (char16_t c : digits) {
    const int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (d < 0) return;
    // Each digit shifts the value by four bits: "F0B7" goes through 0xF, 0xF0 and 0xF0B, and ends
    // as 0xF0B7.
    value = value << 4 | uint32_t(d);
  }
  CharacterProperties& formatting = importer.Position().CharacterFormatting;
  // The symbol's font is meant for one character. The formatting is saved, changed for the
  // insertion and put back, so later text in the same run keeps the run's font.
  const CharacterProperties saved = formatting;
  formatting.SetFontName(*font);
  dxInsertText(importer, std::u16string(1, char16_t(value)));
  formatting = saved;
}

template <bool EndNote>
void InsertNoteReference(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  const DocumentCapabilities& capabilities = importer.DocumentModel().DocumentCapabilities;
  // Where the document does not allow this kind of note, the reference is passed over and no
  // placeholder is left in the text.
  if (!(EndNote ? capabilities.EndNotesAllowed : capabilities.FootNotesAllowed)) return;
  const std::u16string id = TdxOpenXmlImporter::ReadAttribute(reader, u"id");
  // The lookup yields an index only for a note the importer already knows, so the notes have to be
  // read before the text that refers to them. An unknown id inserts nothing.
  const int32_t index = EndNote ? importer.LookupEndNote(id) : importer.LookupFootNote(id);
  if (index < 0) return;
  TdxImportInputPosition& position = importer.Position();
  importer.PieceTable().InsertObjectRun(EndNote ? RunKind::EndNote : RunKind::FootNote, index,
                                        position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
}

// The destination writes straight into the input position, so each property counts for the text
// that follows it. The reset clears what an earlier rPr left; text placed before the rPr keeps the
// formatting it was inserted with.
TdxDestinationPtr CreateRunProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  importer.ResetPositionCharacterProperties();
  return std::make_shared<TdxRunPropertiesDestination>(importer, importer.Position().CharacterFormatting,
                                                       TdxRunPropertiesTarget::Run);
}

// Fields --------------------------------------------------------------------------------

void ProcessFieldBegin(TdxOpenXmlImporter& importer, bool disableUpdate, std::optional<HyperlinkInfo> hyperlink = {}) {
  TdxImportPieceTableInfo& story = importer.PieceTableInfo();
  // The info lives on the heap, so its address stays the same while the stack grows or shrinks.
  // ProcessFieldEnd relies on this when it uses the address as a key.
  auto info = std::make_unique<TdxImportFieldInfo>();
  info->FDisableUpdate = disableUpdate;
  info->FField.Hyperlink = std::move(hyperlink);
  TdxImportFieldHelper(story.PieceTable()).ProcessFieldBegin(*info, story.FPosition);
  // Pushed after the begin has been processed; from here on the separator and the end that come
  // next belong to this field.
  story.FFieldInfoStack.push_back(std::move(info));
}

void ProcessFieldSeparator(TdxOpenXmlImporter& importer) {
  TdxImportPieceTableInfo& story = importer.PieceTableInfo();
  // A separator belongs to the innermost open field. Without an open one back() would be
  // undefined, so the file is rejected.
  if (story.FFieldInfoStack.empty()) throw EFormatError("Invalid OpenXml file: a field separator without a field");
  TdxImportFieldHelper(story.PieceTable()).ProcessFieldSeparator(*story.FFieldInfoStack.back(), story.FPosition);
}

// Closes the innermost open field and settles parents from the inside out. With A around B, B ends
// first and its index is noted under A's info; when A ends, its index is written as the parent of
// B.
void ProcessFieldEnd(TdxOpenXmlImporter& importer) {
  TdxImportPieceTableInfo& story = importer.PieceTableInfo();
  if (story.FFieldInfoStack.empty()) throw EFormatError("Invalid OpenXml file: a field end without a field");
  // The info is moved out before the pop and lives until the function returns, because its address
  // is still needed to find the children.
  std::unique_ptr<TdxImportFieldInfo> info = std::move(story.FFieldInfoStack.back());
  story.FFieldInfoStack.pop_back();
  const int32_t index = TdxImportFieldHelper(story.PieceTable()).ProcessFieldEnd(*info, story.FPosition);
  // Nested fields end first: they wait for the index of the field around them.
  auto& fields = story.PieceTable().Fields;
  if (auto it = importer.FieldChildren.find(info.get()); it != importer.FieldChildren.end()) {
    for (int32_t child : it->second) fields[size_t(child)].Parent = index;
    // The entry has to go before the info is freed: a later field allocated at the same address
    // would otherwise take over these children.
    importer.FieldChildren.erase(it);
  }
  // After the pop, back() is the field around this one. A field at the outermost level notes
  // nothing and so is given no parent here.
  if (!story.FFieldInfoStack.empty()) importer.FieldChildren[story.FFieldInfoStack.back().get()].push_back(index);
}

// The begin, separate and end marks usually stand in different runs, so no destination could hold
// the field between them; the stack of the piece table info does. Other types are ignored.
void ReadFieldChar(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  const std::u16string type = TdxOpenXmlImporter::ReadAttribute(reader, u"fldCharType");
  const bool disableUpdate = importer.GetWpSTOnOffValue(reader, u"disableUpdate", false);
  if (type == u"begin") ProcessFieldBegin(importer, disableUpdate);
  else if (type == u"separate") ProcessFieldSeparator(importer);
  else if (type == u"end") ProcessFieldEnd(importer);
}

// Declared ahead because the classes below return these tables, while the tables in turn name the
// classes as handlers for nested fields and links.
TdxElementHandlerTable& FieldSimpleTable();
TdxElementHandlerTable& HyperlinkTable();

class TdxFieldSimpleDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override { return FieldSimpleTable(); }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    FFieldCode = TdxOpenXmlImporter::ReadAttribute(reader, u"instr");
    // Without an instruction no field is made, yet the runs inside are still read and appear as
    // plain text. The close handler tests the same string, which keeps begin and end paired.
    if (FFieldCode.empty()) return;
    ProcessFieldBegin(FImporter, false);
    // The code is inserted between begin and separator, and the child elements read afterwards
    // form the result, giving the same order as a field made of w:fldChar marks.
    dxInsertText(FImporter, FFieldCode);
    ProcessFieldSeparator(FImporter);
  }
  void ProcessElementClose(TdxXmlReader&) override {
    if (!FFieldCode.empty()) ProcessFieldEnd(FImporter);
  }

 private:
  std::u16string FFieldCode;
};

class TdxHyperlinkDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override { return HyperlinkTable(); }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    // Remembered for the close handler, which must end a field only if one was begun. Where links
    // are not allowed the content is still read, as ordinary text.
    FAllowed = FImporter.DocumentModel().DocumentCapabilities.HyperlinksAllowed;
    if (!FAllowed) return;
    HyperlinkInfo info;
    for (bool more = reader.MoveToNextAttribute(); more; more = reader.MoveToNextAttribute()) {
      const std::u16string& name = reader.LocalName();
      const std::u16string value = reader.Value();
      if (name == u"id") {
        // The id names a relation of the document, and the address is that relation's target. An
        // id without a relation leaves the address unset, but the link is made all the same.
        if (const TdxOpenXmlRelation* relation = FImporter.GetDocumentRelations().LookupRelationById(value))
          info.NavigateUri = relation->FTarget;
      } else if (name == u"anchor") {
        info.Anchor = value;
      } else if (name == u"tgtFrame") {
        info.Target = value;
      } else if (name == u"tooltip") {
        info.ToolTip = value;
      } else if (name == u"history") {
        info.Visited = !FImporter.GetOnOffValue(value, true);
      } else if (name == u"docLocation") {
      } else if (reader.Name().find(u"xmlns") == std::u16string::npos) {
        // An attribute that is neither known nor a namespace declaration makes the whole file
        // invalid. "docLocation" has its empty branch above so that it is accepted without being
        // used.
        reader.MoveToElement();
        TdxOpenXmlImporter::ThrowInvalidOpenXmlFile();
      }
    }
    // The loop leaves the reader on an attribute; it has to be back on the element before the
    // child elements are read.
    reader.MoveToElement();
    // The field gets its own copy of the link data, as info is needed again to write the
    // instruction text. The order matters: begin, instruction, separator, and then the children as
    // the visible result.
    ProcessFieldBegin(FImporter, false, info);
    TdxImportPieceTableInfo& story = FImporter.PieceTableInfo();
    TdxImportFieldHelper(story.PieceTable()).InsertHyperlinkInstruction(info, story.FPosition);
    ProcessFieldSeparator(FImporter);
  }
  void ProcessElementClose(TdxXmlReader&) override {
    if (FAllowed) ProcessFieldEnd(FImporter);
  }

 private:
  bool FAllowed = false;
};

// The static table is built on the first call and shared afterwards. It names simple fields and
// links themselves, so they can nest to any depth.
TdxElementHandlerTable& FieldSimpleTable() {
  static TdxElementHandlerTable table{{u"r", &CreateRun},
                                      {u"fldSimple", &dxCreateDestination<TdxFieldSimpleDestination>},
                                      {u"hyperlink", &dxCreateDestination<TdxHyperlinkDestination>},
                                      {u"sdt", &Transparent<TdxStructuredDocumentDestination>},
                                      {u"customXml", &Transparent<TdxCustomXmlDestination>},
                                      {u"ins", &Transparent<TdxCustomXmlDestination>},
                                      {u"moveTo", &Transparent<TdxCustomXmlDestination>},
                                      {u"del", &dxCreateEmptyDestination},
                                      {u"moveFrom", &dxCreateEmptyDestination}};
  return table;
}

// Besides runs and nested fields a link may hold bookmarks and range permissions, which take the
// position inside the link's text.
TdxElementHandlerTable& HyperlinkTable() {
  static TdxElementHandlerTable table{
      {u"r", &CreateRun},
      {u"fldSimple", &dxCreateDestination<TdxFieldSimpleDestination>},
      {u"hyperlink", &dxCreateDestination<TdxHyperlinkDestination>},
      {u"bookmarkStart", &CreateBookmarkStart},
      {u"bookmarkEnd", &CreateBookmarkEnd},
      {u"permStart", &dxCreateDestination<TdxRangePermissionElementDestination<true>>},
      {u"permEnd", &dxCreateDestination<TdxRangePermissionElementDestination<false>>},
      {u"sdt", &Transparent<TdxStructuredDocumentDestination>},
      {u"customXml", &Transparent<TdxCustomXmlDestination>},
      {u"ins", &Transparent<TdxCustomXmlDestination>},
      {u"moveTo", &Transparent<TdxCustomXmlDestination>},
      {u"del", &dxCreateEmptyDestination},
      {u"moveFrom", &dxCreateEmptyDestination}};
  return table;
}

// Paragraph properties ------------------------------------------------------------

class TdxParagraphPropertiesDestination : public TdxParagraphPropertiesBaseDestination {
 public:
  // The base class works on the paragraph formatting and tab stops held in the input position,
  // where ApplyParagraphProperties picks them up when the w:p closes. The shared pointer keeps the
  // paragraph alive, as its numbering fields are written through it.
  TdxParagraphPropertiesDestination(TdxOpenXmlImporter& importer, TdxParagraphDestination& paragraph)
      : TdxParagraphPropertiesBaseDestination(importer, importer.Position().FParagraphFormatting,
                                              importer.Position().FParagraphTabs),
        FParagraph(std::static_pointer_cast<TdxParagraphDestination>(paragraph.shared_from_this())) {
    TdxImportInputPosition& position = importer.Position();
    position.FParagraphMarkCharacterFormatting = CharacterProperties();
    position.FParagraphMarkCharacterStyleIndex = 0;
    // A w:pPr starts afresh, so nothing of an earlier one carries over. The paragraph formatting
    // itself is cleared by CreateParagraphProperties just before this object is made.
    position.FParagraphStyleIndex = 0;
    position.FParagraphTabs = TabFormattingInfo();
  }
  TdxParagraphDestination& Paragraph() const { return *FParagraph; }
  // List id and level are stored in the paragraph's destination, since the paragraph does not yet
  // exist in its final form; ApplyParagraphNumbering uses them after the insertion.
  void SetNumberingId(int32_t id) override { FParagraph->NumberingId = id; }
  void SetListLevelIndex(int32_t level) override { FParagraph->ListLevelIndex = level; }
  bool ReadsFrame() const override { return true; }

 private:
  std::shared_ptr<TdxParagraphDestination> FParagraph;
};

// Matches each kind of paragraph properties built on the base class, so the common handlers serve
// them all; ParagraphOwner is the narrower test for the w:pPr of a paragraph.
TdxParagraphPropertiesBaseDestination* ParagraphPropertiesOwner(TdxOpenXmlImporter& importer) {
  return dynamic_cast<TdxParagraphPropertiesBaseDestination*>(importer.PeekDestination());
}

// The w:pPr of a w:p (pStyle and sectPr belong to it alone).
TdxParagraphPropertiesDestination* ParagraphOwner(TdxOpenXmlImporter& importer) {
  return dynamic_cast<TdxParagraphPropertiesDestination*>(importer.PeekDestination());
}

// Counterpart of RunProperty for paragraph properties: one function reads the attributes, and the
// element's content is ignored.
template <void (*Read)(TdxOpenXmlImporter&, TdxXmlReader&, ParagraphProperties&)>
TdxDestinationPtr ParagraphProperty(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  TdxParagraphPropertiesBaseDestination* owner = ParagraphPropertiesOwner(importer);
  if (!owner) return nullptr;
  Read(importer, reader, owner->Properties());
  return std::make_shared<TdxEmptyDestination>(importer);
}

void ReadSpacing(TdxOpenXmlImporter& i, TdxXmlReader& r, ParagraphProperties& p) {
  const int32_t after = i.GetWpSTIntegerValue(r, u"after");
  if (after != TdxOpenXmlImporter::kUnsetInteger) p.SetSpacingAfter(UnitConverter::TwipsToModelUnits(after));
  const int32_t before = i.GetWpSTIntegerValue(r, u"before");
  if (before != TdxOpenXmlImporter::kUnsetInteger) p.SetSpacingBefore(UnitConverter::TwipsToModelUnits(before));
  // Both automatic flags are written even when the attributes are absent, as false. The distances
  // are set only when they are present.
  p.SetBeforeAutoSpacing(i.GetWpSTOnOffValue(r, u"beforeAutospacing", false));
  p.SetAfterAutoSpacing(i.GetWpSTOnOffValue(r, u"afterAutospacing", false));
  const int32_t line = i.GetWpSTIntegerValue(r, u"line");
  if (line == TdxOpenXmlImporter::kUnsetInteger) return;
  // Zero and negative heights cannot be used as a distance or a factor, so the line spacing falls
  // back to single and the rule is not read.
  if (line <= 0) {
    p.SetLineSpacingType(LineSpacingType::Single);
    return;
  }
  const std::u16string rule = TdxOpenXmlImporter::ReadAttribute(r, u"lineRule");
  // With "atLeast" or "exact" the number is a distance in twips. Both spellings of "atLeast" are
  // accepted.
  if (rule == u"atLeast" || rule == u"at-least") {
    p.SetLineSpacingType(LineSpacingType::AtLeast);
    p.SetLineSpacing(float(UnitConverter::TwipsToModelUnits(line)));
  } else if (rule == u"exact") {
    p.SetLineSpacingType(LineSpacingType::Exactly);
    p.SetLineSpacing(float(UnitConverter::TwipsToModelUnits(line)));
  } else if (line == 240) {
    p.SetLineSpacingType(LineSpacingType::Single);
  } else if (line == 360) {
    p.SetLineSpacingType(LineSpacingType::Sesquialteral);
  } else if (line == 480) {
    p.SetLineSpacingType(LineSpacingType::Double);
  } else {
    p.SetLineSpacingType(LineSpacingType::Multiple);
    // For example 276 is stored as a factor of 276 / 240 = 1.15.
    p.SetLineSpacing(float(line) / 240.0f);
  }
}

void ReadIndents(TdxOpenXmlImporter& i, TdxXmlReader& r, ParagraphProperties& p) {
  const int32_t left = i.GetWpSTIntegerValue(r, u"left");
  if (left != TdxOpenXmlImporter::kUnsetInteger) p.SetLeftIndent(UnitConverter::TwipsToModelUnits(left));
  const int32_t right = i.GetWpSTIntegerValue(r, u"right");
  if (right != TdxOpenXmlImporter::kUnsetInteger) p.SetRightIndent(UnitConverter::TwipsToModelUnits(right));
  const int32_t firstLine = i.GetWpSTIntegerValue(r, u"firstLine");
  if (firstLine != TdxOpenXmlImporter::kUnsetInteger) {
    // The model keeps the direction as a type and the distance without sign: a firstLine of -360
    // becomes a hanging indent of 360 twips, and 0 explicitly means no first line indent.
    p.SetFirstLineIndentType(firstLine > 0 ? FirstLineIndentType::Indented
                             : firstLine < 0 ? FirstLineIndentType::Hanging
                                             : FirstLineIndentType::None);
    // std::abs is undefined for INT32_MIN, whose positive value does not fit in 32 bits, so the
    // largest value stands in for it.
    p.SetFirstLineIndent(UnitConverter::TwipsToModelUnits(firstLine == INT32_MIN ? INT32_MAX : std::abs(firstLine)));
  }
  // Read after firstLine on purpose: when both attributes are present, the hanging indent replaces
  // the type and the distance just set.
  const int32_t hanging = i.GetWpSTIntegerValue(r, u"hanging");
  if (hanging != TdxOpenXmlImporter::kUnsetInteger) {
    p.SetFirstLineIndentType(FirstLineIndentType::Hanging);
    p.SetFirstLineIndent(UnitConverter::TwipsToModelUnits(hanging));
  }
}

// The setter is a template argument, so each on/off paragraph element gets its own handler without
// a function of its own.
template <void (ParagraphProperties::*Set)(const bool&)>
void ReadParagraphFlag(TdxOpenXmlImporter& i, TdxXmlReader& r, ParagraphProperties& p) {
  (p.*Set)(i.GetWpSTOnOffValue(r, u"val"));
}

void ReadAlignment(TdxOpenXmlImporter& i, TdxXmlReader& r, ParagraphProperties& p) {
  if (const auto value = TdxOpenXmlImporter::ReadWpAttribute(r, u"val"))
    p.SetAlignment(Tables().ParagraphAlignments.GetKeyByStringDef(*value, ParagraphAlignment::Left));
}

void ReadOutlineLevel(TdxOpenXmlImporter& i, TdxXmlReader& r, ParagraphProperties& p) {
  const int32_t level = i.GetWpSTIntegerValue(r, u"val", 9);
  // The file counts heading levels from 0 to 8 and the model from 1 to 9, with 0 for body text: 0
  // becomes 1 and 8 becomes 9. An absent value reads as 9 and so, like other numbers outside the
  // range, gives 0.
  p.SetOutlineLevel(level >= 0 && level <= 8 ? level + 1 : 0);
}

void ReadParagraphShading(TdxOpenXmlImporter& i, TdxXmlReader& r, ParagraphProperties& p) {
  const ShadingPattern pattern = i.GetShadingPatternDef(r, u"val", ShadingPattern::Clear);
  const Color fill = i.GetWpSTColorValue(r, u"fill", 0x00FFFFFFu);
  const Color color = i.GetWpSTColorValue(r, u"color", 0x00FFFFFFu);
  // The model has one background colour and no pattern, so fill, pattern colour and pattern are
  // merged into one. A result of 0 leaves the background unset.
  const Color back = dxShadingPatternToColor(fill, color, pattern);
  if (back != 0) p.SetBackColor(back);
}

// Frames, borders, tab stops ---------------------------------------------------------

// A w:framePr: its values go to the input position's frame in twips, as read.
TdxDestinationPtr ReadFrame(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  TdxParagraphPropertiesBaseDestination* owner = ParagraphPropertiesOwner(importer);
  if (!owner) return nullptr;
  // Owners that do not read frames still accept the element, so its attributes are ignored without
  // touching the frame in the input position.
  if (!owner->ReadsFrame()) return std::make_shared<TdxEmptyDestination>(importer);
  TdxImportInputPosition& position = importer.Position();
  FrameProperties& frame = position.FParagraphFrameFormatting;
  // Cleared first, so that only the attributes of this element count when frame.use is tested at
  // the end.
  frame = FrameProperties();
  // Only attributes that are present call their setter, and each setter marks its value as used;
  // absent ones stay out of the frame.
  auto integer = [&](std::u16string_view name, auto&& set) {
    const int32_t value = importer.GetWpSTIntegerValue(reader, name);
    if (value != TdxOpenXmlImporter::kUnsetInteger) set(value);
  };
  // A word of the list sets the value of its position in the list.
  auto word = [&](std::u16string_view name, std::initializer_list<std::pair<const char16_t*, int32_t>> words,
                  auto&& set) {
    const auto text = TdxOpenXmlImporter::ReadWpAttribute(reader, name);
    if (!text) return;
    for (const auto& [spelling, value] : words)
      if (*text == spelling) return set(value);
  };
  integer(u"w", [&](int32_t v) { frame.SetWidth(v); });
  integer(u"h", [&](int32_t v) {
    // A height without a rule counts as a minimum. The hRule attribute is read next and replaces
    // this when present: a height of 400 alone is at least 400, and with "exact" it is exactly
    // 400.
    frame.SetHeight(v);
    frame.SetHorizontalRule(FrameHorizontalRule::AtLeast);
  });
  using Rule = FrameHorizontalRule;
  word(u"hRule", {{u"auto", int32_t(Rule::Auto)}, {u"atLeast", int32_t(Rule::AtLeast)}, {u"exact", int32_t(Rule::Exact)}},
       [&](int32_t v) { frame.SetHorizontalRule(Rule(v)); });
  integer(u"vSpace", [&](int32_t v) { frame.SetVerticalPadding(v); });
  integer(u"hSpace", [&](int32_t v) { frame.SetHorizontalPadding(v); });
  using Wrap = FrameTextWrapType;
  word(u"wrap",
       {{u"auto", int32_t(Wrap::Auto)}, {u"around", int32_t(Wrap::Around)}, {u"none", int32_t(Wrap::None)},
        {u"notBeside", int32_t(Wrap::NotBeside)}, {u"through", int32_t(Wrap::Through)}, {u"tight", int32_t(Wrap::Tight)}},
       [&](int32_t v) { frame.SetTextWrapType(Wrap(v)); });
  using V = FrameVerticalPositionType;
  word(u"vAnchor", {{u"margin", int32_t(V::Margin)}, {u"page", int32_t(V::Page)}, {u"text", int32_t(V::Paragraph)}},
       [&](int32_t v) { frame.SetVerticalPositionType(V(v)); });
  using H = FrameHorizontalPositionType;
  word(u"hAnchor", {{u"margin", int32_t(H::Margin)}, {u"page", int32_t(H::Page)}, {u"text", int32_t(H::Column)}},
       [&](int32_t v) { frame.SetHorizontalPositionType(H(v)); });
  integer(u"x", [&](int32_t v) { frame.SetX(v); });
  using A = ShapeHorizontalAlignment;
  word(u"xAlign",
       {{u"center", int32_t(A::Center)}, {u"inside", int32_t(A::Inside)}, {u"left", int32_t(A::Left)},
        {u"outside", int32_t(A::Outside)}, {u"right", int32_t(A::Right)}},
       [&](int32_t v) { frame.SetHorizontalPositionAlignment(A(v)); });
  integer(u"y", [&](int32_t v) { frame.SetY(v); });
  // The vertical alignment: 0 none, then top, center, bottom, inline, inside, outside.
  word(u"yAlign", {{u"top", 1}, {u"center", 2}, {u"bottom", 3}, {u"inline", 4}, {u"inside", 5}, {u"outside", 6}},
       [&](int32_t v) { frame.SetVerticalPositionAlignment(v); });
  // An element that sets no value is not taken as a frame. The flag records that the text holds at
  // least one paragraph with a frame.
  if (frame.use != 0) position.FIsContainsParagraphFrame = true;
  return std::make_shared<TdxEmptyDestination>(importer);
}

class TdxParagraphBordersDestination : public TdxElementDestination {
 public:
  TdxParagraphBordersDestination(TdxOpenXmlImporter& importer, ParagraphProperties& properties)
      : TdxElementDestination(importer), FProperties(&properties) {
    // All four sides are set to an empty border before any is read, so a w:pBdr that names only
    // the top still gives explicit values for the other three.
    properties.SetTopBorder({});
    properties.SetLeftBorder({});
    properties.SetBottomBorder({});
    properties.SetRightBorder({});
  }
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"top", &Side<&ParagraphProperties::SetTopBorder>},
                                              {u"left", &Side<&ParagraphProperties::SetLeftBorder>},
                                              {u"bottom", &Side<&ParagraphProperties::SetBottomBorder>},
                                              {u"right", &Side<&ParagraphProperties::SetRightBorder>}};
    return table;
  }

 private:
  // One handler for the four sides, told apart by the setter. It finds the borders destination on
  // the stack and writes through it to the properties the w:pBdr belongs to.
  template <void (ParagraphProperties::*Set)(const BorderInfo&)>
  static TdxDestinationPtr Side(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
    auto* owner = dynamic_cast<TdxParagraphBordersDestination*>(importer.PeekDestination());
    if (!owner) return nullptr;
    BorderInfo border;
    const BorderLineStyle style = importer.GetWpEnumValue(reader, u"val", BorderLineStyle::None, Tables().BorderLineStyles);
    const Color color = importer.GetWpSTColorValue(reader, u"color", 0);
    const bool frame = importer.GetWpSTOnOffValue(reader, u"frame", false);
    const bool shadow = importer.GetWpSTOnOffValue(reader, u"shadow", false);
    // When these four values are all at their defaults the border keeps its initial ones. The
    // offset and width below are applied in any case, as they may be given without a style.
    if (style != BorderLineStyle::None || color != 0 || frame || shadow) {
      border.Style = style;
      border.BorderColor = color;
      border.Frame = frame;
      border.Shadow = shadow;
    }
    // The distance is written in whole points, the width further down in eighths of a point, so
    // each has its own conversion.
    if (const int32_t space = importer.GetWpSTIntegerValue(reader, u"space"); space != TdxOpenXmlImporter::kUnsetInteger)
      border.Offset = dxPointsToModelUnits(space);
    if (const int32_t size = importer.GetWpSTIntegerValue(reader, u"sz"); size != TdxOpenXmlImporter::kUnsetInteger)
      border.Width = dxEighthPointsToModelUnits(size);
    (owner->FProperties->*Set)(border);
    return std::make_shared<TdxEmptyDestination>(importer);
  }
  ParagraphProperties* FProperties;
};

TdxDestinationPtr ReadBorders(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  TdxParagraphPropertiesBaseDestination* owner = ParagraphPropertiesOwner(importer);
  return owner ? std::make_shared<TdxParagraphBordersDestination>(importer, owner->Properties()) : nullptr;
}

class TdxTabsDestination : public TdxElementDestination {
 public:
  // Works on the tab list of the owner, not on a copy, so each stop added here is at once part of
  // the paragraph's formatting.
  TdxTabsDestination(TdxOpenXmlImporter& importer, TabFormattingInfo& tabs)
      : TdxElementDestination(importer), FTabs(&tabs) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"tab", &ReadTab}};
    return table;
  }

 private:
  static TdxDestinationPtr ReadTab(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
    auto* owner = dynamic_cast<TdxTabsDestination*>(importer.PeekDestination());
    if (!owner) return nullptr;
    const int32_t position = importer.GetWpSTIntegerValue(reader, u"pos");
    // A stop without a position cannot be placed and is dropped.
    if (position != TdxOpenXmlImporter::kUnsetInteger) {
      TabInfo tab;
      tab.Position = UnitConverter::TwipsToModelUnits(position);
      tab.Leader = importer.GetWpEnumValue(reader, u"leader", TabLeader::None, Tables().TabLeaders);
      tab.Alignment = importer.GetWpEnumValue(reader, u"val", TabAlignment::Left, Tables().TabAlignments);
      // A "clear" stop is added like the others but marked as deleted, so the list tells an
      // explicit removal at that position from there being no stop.
      tab.Deleted = TdxOpenXmlImporter::ReadWpAttribute(reader, u"val") == std::u16string(u"clear");
      owner->FTabs->Add(tab);
    }
    return std::make_shared<TdxEmptyDestination>(importer);
  }
  TabFormattingInfo* FTabs;
};

TdxDestinationPtr ReadTabs(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  TdxParagraphPropertiesBaseDestination* owner = ParagraphPropertiesOwner(importer);
  return owner ? std::make_shared<TdxTabsDestination>(importer, owner->Tabs()) : nullptr;
}

TdxDestinationPtr CreateParagraphMarkRunProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  if (!ParagraphPropertiesOwner(importer)) return nullptr;
  CharacterProperties& mark = importer.Position().FParagraphMarkCharacterFormatting;
  mark = CharacterProperties();
  // For a w:p the formatting is that of the paragraph mark, including its character style. For
  // other owners the target is Other, with which ReadRunStyle ignores a w:rStyle.
  return std::make_shared<TdxRunPropertiesDestination>(
      importer, mark, ParagraphOwner(importer) ? TdxRunPropertiesTarget::ParagraphMark : TdxRunPropertiesTarget::Other);
}

// Accepted only in the w:pPr of a w:p. An id that matches no style leaves index 0, which the
// properties destination set when it was opened.
TdxDestinationPtr ReadParagraphStyle(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  if (!ParagraphOwner(importer)) return nullptr;
  if (const auto id = TdxOpenXmlImporter::ReadWpAttribute(reader, u"val")) {
    const int32_t index = importer.LookupParagraphStyleIndex(*id);
    if (index >= 0) importer.Position().FParagraphStyleIndex = index;
  }
  return std::make_shared<TdxEmptyDestination>(importer);
}

TdxDestinationPtr ReadInnerSection(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  TdxParagraphPropertiesDestination* owner = ParagraphOwner(importer);
  if (!owner) return nullptr;
  // This only marks the paragraph; the section break is inserted when the w:p closes, after its
  // text. Inside a table, or where sections are not allowed, an ordinary paragraph is made, though
  // the w:sectPr is still read.
  owner->Paragraph().ShouldInsertSection =
      importer.DocumentModel().DocumentCapabilities.SectionsAllowed && !importer.GetInsideTable();
  return dxCreateSectionDestination(importer, reader);
}

class TdxNumberingReferenceDestination : public TdxElementDestination {
 public:
  // The owner is taken here because it is on top of the stack only now: when w:ilvl and w:numId
  // are read, this destination is on top. The shared pointer keeps the owner alive meanwhile.
  TdxNumberingReferenceDestination(TdxOpenXmlImporter& importer, TdxParagraphPropertiesBaseDestination& owner)
      : TdxElementDestination(importer),
        FOwner(std::static_pointer_cast<TdxParagraphPropertiesBaseDestination>(owner.shared_from_this())) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"ilvl", &ReadLevel}, {u"numId", &ReadNumberingId}};
    return table;
  }

 private:
  static TdxDestinationPtr ReadLevel(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
    auto* owner = dynamic_cast<TdxNumberingReferenceDestination*>(importer.PeekDestination());
    if (!owner) return nullptr;
    // Levels run from 0 to 8. An absent value reads as -1 and becomes 0, and 12 becomes 8.
    owner->FOwner->SetListLevelIndex(std::clamp(importer.GetWpSTIntegerValue(reader, u"val", -1), 0, 8));
    return std::make_shared<TdxEmptyDestination>(importer);
  }
  static TdxDestinationPtr ReadNumberingId(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
    auto* owner = dynamic_cast<TdxNumberingReferenceDestination*>(importer.PeekDestination());
    if (!owner) return nullptr;
    const int32_t id = importer.GetWpSTIntegerValue(reader, u"val");
    // A numId of 0 takes the paragraph out of its style's list. It is stored as -2 to tell it from
    // an absent number, with which the style's list still applies.
    owner->FOwner->SetNumberingId(id == 0 ? -2 : id);
    return std::make_shared<TdxEmptyDestination>(importer);
  }
  std::shared_ptr<TdxParagraphPropertiesBaseDestination> FOwner;
};

TdxDestinationPtr ReadNumberingReference(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  TdxParagraphPropertiesBaseDestination* owner = ParagraphPropertiesOwner(importer);
  return owner ? std::make_shared<TdxNumberingReferenceDestination>(importer, *owner) : nullptr;
}

// Valid only directly inside a w:p. The formatting is reset before the destination is made, so the
// new w:pPr replaces earlier values instead of adding to them.
TdxDestinationPtr CreateParagraphProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* paragraph = dynamic_cast<TdxParagraphDestination*>(importer.PeekDestination());
  if (!paragraph) return nullptr;
  importer.Position().FParagraphFormatting = ParagraphProperties();
  return std::make_shared<TdxParagraphPropertiesDestination>(importer, *paragraph);
}

// A smart tag has no effect of its own: runs inside it are read as if they stood in the paragraph,
// and tags may nest.
class TdxSmartTagDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"smartTag", &dxCreateDestination<TdxSmartTagDestination>},
                                              {u"r", &CreateRun}};
    return table;
  }
};

}  // namespace

int32_t dxPointsToModelUnits(int32_t points) {
  // Twenty model units make a point, so 12 points give 240. The product is formed in 64 bits and
  // then clamped, so that large input cannot overflow.
  return int32_t(std::clamp<int64_t>(int64_t(points) * 20, INT32_MIN, INT32_MAX));
}

// The fraction is cut off, not rounded: at 20 units a point, 1 eighth is 2.5 units and becomes 2,
// while 4 eighths become 10. Clamping comes before the cast because converting a double out of
// range to int32_t is undefined.
int32_t dxEighthPointsToModelUnits(int32_t eighths) {
  const double value = std::trunc(double(UnitConverter::PointsToModelUnitsF(float(eighths) * 0.125f)));
  return int32_t(std::clamp<double>(value, INT32_MIN, INT32_MAX));
}

// Text goes in here with the formatting and character style held by the input position at this
// moment; changing the position later does not affect it. Empty text adds nothing.
void dxInsertText(TdxOpenXmlImporter& importer, std::u16string_view text) {
  if (text.empty()) return;
  TdxImportInputPosition& position = importer.Position();
  importer.PieceTable().AppendText(text, position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
}

// Paragraph ----------------------------------------------------------------------------

TdxParagraphDestination::TdxParagraphDestination(TdxOpenXmlImporter& importer) : TdxElementDestination(importer) {
  // The input position outlives the paragraph, so what the previous one left is cleared here; a
  // w:p without a w:pPr then gets default formatting.
  TdxImportInputPosition& position = importer.Position();
  position.FParagraphFormatting = ParagraphProperties();
  position.FParagraphStyleIndex = 0;
  position.FParagraphMarkCharacterFormatting = CharacterProperties();
  position.FParagraphMarkCharacterStyleIndex = 0;
  position.FParagraphTabs = TabFormattingInfo();
}

bool TdxParagraphDestination::IsChoiceNamespaceSupported(std::u16string_view namespaceUri) const {
  if (namespaceUri.size() != ns::kWordProcessingShape.size()) return false;
  for (size_t i = 0; i < namespaceUri.size(); ++i)
    if (std::tolower(int(namespaceUri[i])) != std::tolower(int(ns::kWordProcessingShape[i]))) return false;
  return true;
}

// Nothing is known to be complete before the end tag, so the paragraph is finished here: its text
// is already in place, and now the mark is inserted and the gathered properties are applied.
void TdxParagraphDestination::ProcessElementClose(TdxXmlReader&) {
  TdxImportInputPosition& position = FImporter.Position();
  // The mark is inserted with the position's character formatting, so the formatting of the w:rPr
  // in the w:pPr has to be moved there first, replacing that of the last run.
  position.CharacterFormatting = position.FParagraphMarkCharacterFormatting;
  position.CharacterStyleIndex = position.FParagraphMarkCharacterStyleIndex;
  if (ShouldInsertSection) InsertSection();
  else InsertParagraphCore();
  // Keeps the character style of the paragraph mark from carrying over to text inserted after this
  // paragraph.
  position.CharacterStyleIndex = 0;
}

void TdxParagraphDestination::InsertParagraphCore() {
  DocumentModel& model = FImporter.DocumentModel();
  // Where paragraphs are not allowed a space takes the place of the mark, so the words of
  // neighbouring paragraphs do not run together. The paragraph properties are not applied.
  if (!model.DocumentCapabilities.ParagraphsAllowed) {
    dxInsertText(FImporter, u" ");
    return;
  }
  TdxImportInputPosition& position = FImporter.Position();
  // Read before the insertion, so the properties go to the paragraph that holds the text just read
  // and not to the one that follows the new mark.
  const int32_t index = position.ParagraphIndex();
  FImporter.PieceTable().InsertParagraph(position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
  ApplyParagraphProperties(index);
  const DocumentCapabilities& capabilities = model.DocumentCapabilities;
  // Any one of the three list kinds is enough to try numbering; where several levels are not
  // allowed, ApplyParagraphNumbering falls back to level 0.
  if (capabilities.BulletedListAllowed || capabilities.SimpleListAllowed || capabilities.MultiLevelListAllowed)
    ApplyParagraphNumbering(index);
}

void TdxParagraphDestination::InsertSection() {
  TdxImportInputPosition& position = FImporter.Position();
  // As in InsertParagraphCore, the index is taken before the break is inserted, so the formatting
  // lands on the paragraph that ends the section.
  const int32_t index = position.ParagraphIndex();
  FImporter.PieceTable().InsertSection(position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
  ApplyParagraphProperties(index);
  // Text read from here on belongs to the section just inserted, so the importer's current section
  // moves on with it.
  FImporter.SetCurrentSectionToLast();
}

// Moves what the input position has gathered onto the paragraph. Formatting, frame and tab stops
// are stored as indexes into the model's caches; the style is set first because the tab stops are
// compared with it.
void TdxParagraphDestination::ApplyParagraphProperties(int32_t paragraphIndex) {
  DocumentModel& model = FImporter.DocumentModel();
  TdxImportInputPosition& position = FImporter.Position();
  Paragraph& paragraph = FImporter.PieceTable().ParagraphAt(paragraphIndex);
  paragraph.ParagraphStyleIndex = position.FParagraphStyleIndex;
  paragraph.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(position.FParagraphFormatting);
  // A frame is stored only if some value was set, the paragraph has none yet (index 0) and the
  // document allows frames.
  if (position.FParagraphFrameFormatting.use != 0 && paragraph.FrameIndex == 0 &&
      model.DocumentCapabilities.ParagraphFramesAllowed)
    paragraph.FrameIndex = model.FramePropertiesCache.Intern(position.FParagraphFrameFormatting);
  // Neither the paragraph's constructor nor its w:pPr clears the frame. Left here, it would be
  // given to the next paragraph that has no w:framePr.
  position.FParagraphFrameFormatting = FrameProperties();
  // Stops the paragraph's style already sets are not repeated.
  paragraph.TabsIndex = model.TabsCache.Intern(
      NormalizeTabs(position.FParagraphTabs, dxParagraphStyleTabs(model, paragraph.ParagraphStyleIndex)));
}

// Distinguishes three cases: no number given, where the style's list is used; a number that leads
// to a list; and -2, which takes the paragraph out of its style's list.
void TdxParagraphDestination::ApplyParagraphNumbering(int32_t paragraphIndex) {
  // Taken before the clamp on the next line, after which an absent level could no longer be told
  // from an explicit 0.
  const bool ownLevel = ListLevelIndex != TdxOpenXmlImporter::kUnsetInteger;
  ListLevelIndex = std::max(0, ListLevelIndex);
  DocumentModel& model = FImporter.DocumentModel();
  if (NumberingId == TdxOpenXmlImporter::kUnsetInteger) {
    // The list of the nearest style that names one (python-docx's list
    // styles) becomes the paragraph's own, as the counters and writers read
    // only the paragraph's; its level is the paragraph's when it names one.
    PieceTable& pieceTable = FImporter.PieceTable();
    const auto [list, styleLevel] = model.ParagraphStyleNumbering(pieceTable.ParagraphAt(paragraphIndex).ParagraphStyleIndex);
    // The style names no list, so the paragraph stays without numbering.
    if (list < 0) return;
    const int32_t level = ownLevel ? ListLevelIndex : styleLevel;
    pieceTable.AddNumberingListToParagraph(paragraphIndex, list, model.DocumentCapabilities.MultiLevelListAllowed ? level : 0);
    return;
  }
  // Where lists of several levels are not allowed, every item goes to level 0.
  const int32_t level = model.DocumentCapabilities.MultiLevelListAllowed ? ListLevelIndex : 0;
  const int32_t listIndex = FImporter.LookupNumberingListIndex(NumberingId);
  PieceTable& pieceTable = FImporter.PieceTable();
  if (listIndex >= 0) {
    pieceTable.AddNumberingListToParagraph(paragraphIndex, listIndex, level);
    return;
  }
  Paragraph& paragraph = pieceTable.ParagraphAt(paragraphIndex);
  const int32_t style = paragraph.ParagraphStyleIndex;
  // Removal has to be stored only if the style has a list to be removed from; otherwise the
  // paragraph is left as it is. The range check guards the style index before it is used.
  if (NumberingId == -2 && style >= 0 && style < model.ParagraphStyles.Count() &&
      model.ParagraphStyles[style].NumberingListIndex >= 0) {
    pieceTable.AddNumberingListToParagraph(paragraphIndex, -2, level);
    // A copy is changed and interned again, because the cached set may be shared with other
    // paragraphs.
    ParagraphProperties properties = model.ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex];
    // Without the list its indents should not show either. Values the paragraph does not set
    // itself become explicit zeros, so they are no longer inherited; those it does set are kept.
    if (!properties.UseFirstLineIndentType()) properties.SetFirstLineIndentType(FirstLineIndentType::None);
    if (!properties.UseFirstLineIndent()) properties.SetFirstLineIndent(0);
    if (!properties.UseLeftIndent()) properties.SetLeftIndent(0);
    paragraph.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(properties);
  }
}

TdxRunDestination::TdxRunDestination(TdxOpenXmlImporter& importer) : TdxElementDestination(importer) {
  // Each run starts without the formatting of the one before, which also covers runs that have no
  // w:rPr.
  importer.ResetPositionCharacterProperties();
}

bool TdxRunDestination::IsChoiceNamespaceSupported(std::u16string_view namespaceUri) const {
  auto equal = [](std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(int(a[i])) != std::tolower(int(b[i]))) return false;
    return true;
  };
  // A run accepts two kinds of alternative content: word processing shapes, as the paragraph does,
  // and also pictures.
  return equal(namespaceUri, ns::kWordProcessingShape) || equal(namespaceUri, u"pic");
}

TdxDestinationPtr TdxOpenXmlImporter::CreateParagraphDestination() {
  return std::make_shared<TdxParagraphDestination>(*this);
}
TdxDestinationPtr TdxOpenXmlImporter::CreateRunDestination() { return std::make_shared<TdxRunDestination>(*this); }
TdxDestinationPtr TdxOpenXmlImporter::CreateBookmarkStartElementDestination() {
  return std::make_shared<TdxBookmarkElementDestination<true>>(*this);
}
TdxDestinationPtr TdxOpenXmlImporter::CreateBookmarkEndElementDestination() {
  return std::make_shared<TdxBookmarkElementDestination<false>>(*this);
}

// Tables --------------------------------------------------------------------------------

namespace {

// Elements read alike in the body and inside a paragraph: bookmarks, range
// permissions, comment ranges, content controls and tracked changes.
void AddRangeElements(TdxElementHandlerTable& table) {
  // These entries are added to the body and the paragraph tables alike, so a bookmark or content
  // control is read by the same handler on either level.
  for (const auto& [name, handler] : std::initializer_list<std::pair<const char16_t*, TdxElementHandler>>{
           {u"bookmarkStart", &CreateBookmarkStart},
           {u"bookmarkEnd", &CreateBookmarkEnd},
           {u"permStart", &dxCreateDestination<TdxRangePermissionElementDestination<true>>},
           {u"permEnd", &dxCreateDestination<TdxRangePermissionElementDestination<false>>},
           {u"commentRangeStart", &dxCreateEmptyDestination},
           {u"commentRangeEnd", &dxCreateEmptyDestination},
           {u"sdt", &Transparent<TdxStructuredDocumentDestination>},
           {u"customXml", &Transparent<TdxCustomXmlDestination>},
           // Tracked changes: insertions are read as text, deletions stay out.
           {u"ins", &Transparent<TdxCustomXmlDestination>},
           {u"moveTo", &Transparent<TdxCustomXmlDestination>},
           {u"del", &dxCreateEmptyDestination},
           {u"moveFrom", &dxCreateEmptyDestination}})
    table.Add(name, handler);
}

}  // namespace

TdxElementHandlerTable& dxBodyElementTable() {
  // The lambda lets the shared entries be added while the static is being initialised, so callers
  // get the table only when it is complete.
  static TdxElementHandlerTable table = [] {
    TdxElementHandlerTable t{{u"p", &CreateParagraph}, {u"tbl", &CreateTable}};
    AddRangeElements(t);
    return t;
  }();
  return table;
}

TdxElementHandlerTable& dxParagraphElementTable() {
  static TdxElementHandlerTable table = [] {
    // Field marks and instruction text are accepted directly in the paragraph too, next to their
    // usual place inside a run.
    TdxElementHandlerTable t{{u"pPr", &CreateParagraphProperties},
                             {u"r", &CreateRun},
                             {u"fldSimple", &dxCreateDestination<TdxFieldSimpleDestination>},
                             {u"hyperlink", &dxCreateDestination<TdxHyperlinkDestination>},
                             {u"fldChar", &dxAction<ReadFieldChar>},
                             {u"instrText", &dxCreateDestination<TdxTextDestination>},
                             {u"smartTag", &dxCreateDestination<TdxSmartTagDestination>}};
    AddRangeElements(t);
    return t;
  }();
  return table;
}

TdxElementHandlerTable& dxRunElementTable() {
  // The order of the entries has no bearing on the result: the text is built in the order in which
  // the elements come in the file. Runs may nest, and each one resets the character formatting
  // when it opens.
  static TdxElementHandlerTable table{{u"r", &CreateRun},
                                      {u"rPr", &CreateRunProperties},
                                      {u"t", &dxCreateDestination<TdxTextDestination>},
                                      {u"instrText", &dxCreateDestination<TdxTextDestination>},
                                      {u"noBreakHyphen", &dxAction<InsertNoBreakHyphen>},
                                      {u"cr", &dxAction<InsertCarriageReturn>},
                                      {u"br", &dxAction<InsertBreak>},
                                      {u"tab", &dxAction<InsertTab>},
                                      // A positional tab: the model has none of its own, so a tab keeps the words apart.
                                      {u"ptab", &dxAction<InsertTab>},
                                      {u"fldChar", &dxAction<ReadFieldChar>},
                                      {u"footnoteReference", &dxAction<InsertNoteReference<false>>},
                                      {u"endnoteReference", &dxAction<InsertNoteReference<true>>},
                                      {u"footnoteRef", &dxCreateNoteSelfReference<false>},
                                      {u"endnoteRef", &dxCreateNoteSelfReference<true>},
                                      {u"commentReference", &dxCreateEmptyDestination},
                                      {u"spr", &dxAction<InsertSeparator>},
                                      {u"sym", &dxAction<InsertSymbol>},
                                      {u"ruby", &Transparent<TdxRubyDestination>}};
  return table;
}

TdxElementHandlerTable& dxParagraphPropertiesElementTable() {
  // Serves each kind of paragraph properties built on the common base. "pStyle" and "sectPr" check
  // for themselves that they stand in the w:pPr of a w:p, and "framePr" asks its owner.
  static TdxElementHandlerTable table{
      {u"rPr", &CreateParagraphMarkRunProperties},
      {u"spacing", &ParagraphProperty<ReadSpacing>},
      {u"ind", &ParagraphProperty<ReadIndents>},
      {u"suppressAutoHyphens", &ParagraphProperty<ReadParagraphFlag<&ParagraphProperties::SetSuppressHyphenation>>},
      {u"suppressLineNumbers", &ParagraphProperty<ReadParagraphFlag<&ParagraphProperties::SetSuppressLineNumbers>>},
      {u"supressLineNumbers", &ParagraphProperty<ReadParagraphFlag<&ParagraphProperties::SetSuppressLineNumbers>>},
      {u"contextualSpacing", &ParagraphProperty<ReadParagraphFlag<&ParagraphProperties::SetContextualSpacing>>},
      {u"pageBreakBefore", &ParagraphProperty<ReadParagraphFlag<&ParagraphProperties::SetPageBreakBefore>>},
      {u"keepNext", &ParagraphProperty<ReadParagraphFlag<&ParagraphProperties::SetKeepWithNext>>},
      {u"keepLines", &ParagraphProperty<ReadParagraphFlag<&ParagraphProperties::SetKeepLinesTogether>>},
      {u"widowControl", &ParagraphProperty<ReadParagraphFlag<&ParagraphProperties::SetWidowOrphanControl>>},
      {u"jc", &ParagraphProperty<ReadAlignment>},
      {u"outlineLvl", &ParagraphProperty<ReadOutlineLevel>},
      {u"tabs", &ReadTabs},
      {u"shd", &ParagraphProperty<ReadParagraphShading>},
      {u"framePr", &ReadFrame},
      {u"pBdr", &ReadBorders},
      {u"pStyle", &ReadParagraphStyle},
      {u"sectPr", &ReadInnerSection},
      {u"numPr", &ReadNumberingReference}};
  return table;
}

TdxElementHandlerTable& dxRunPropertiesElementTable() {
  // Shared by the properties of runs and of paragraph marks. The entries differ only in the
  // function they wrap, apart from "rStyle", which needs to know whose properties are read.
  static TdxElementHandlerTable table{{u"b", &RunProperty<ReadBold>},
                                      {u"i", &RunProperty<ReadItalic>},
                                      {u"caps", &RunProperty<ReadCaps>},
                                      {u"vanish", &RunProperty<ReadHidden>},
                                      {u"color", &RunProperty<ReadForeColor>},
                                      {u"highlight", &RunProperty<ReadHighlight>},
                                      {u"shd", &RunProperty<ReadRunShading>},
                                      {u"strike", &RunProperty<ReadStrike>},
                                      {u"dstrike", &RunProperty<ReadDoubleStrike>},
                                      {u"u", &RunProperty<ReadUnderline>},
                                      {u"sz", &RunProperty<ReadFontSize>},
                                      {u"vertAlign", &RunProperty<ReadScript>},
                                      {u"rFonts", &RunProperty<ReadFontName>},
                                      {u"lang", &RunProperty<ReadLanguage>},
                                      {u"noProof", &RunProperty<ReadNoProof>},
                                      {u"rStyle", &ReadRunStyle}};
  return table;
}

TdxElementHandlerTable& dxDefaultRunPropertiesElementTable() {
  static TdxElementHandlerTable table = [] {
    // A copy, so replacing the font handler does not touch the table for runs. Entries added to
    // the run table after this first call do not appear here.
    TdxElementHandlerTable t = dxRunPropertiesElementTable();
    t.Set(u"rFonts", &RunProperty<ReadDefaultFontName>);
    return t;
  }();
  return table;
}

// Each call builds its table if that has not happened yet and otherwise does nothing. The order is
// free, as a table that needs another one fetches it itself.
void dxOpenXmlBuildParagraphTables() {
  dxBodyElementTable();
  dxParagraphElementTable();
  dxRunElementTable();
  dxParagraphPropertiesElementTable();
  dxRunPropertiesElementTable();
  dxDefaultRunPropertiesElementTable();
  FieldSimpleTable();
  HyperlinkTable();
}

void dxOpenXmlBuildTables() {
  // The comma expression runs the builders from left to right as part of initialising a static, so
  // they run once, on the first call. The language makes other threads wait until that is done,
  // after which further calls return at once.
  static const bool built = (dxOpenXmlBuildParagraphTables(), dxOpenXmlBuildDocumentTables(),
                             dxOpenXmlBuildStyleTables(), dxOpenXmlBuildTableTables(), dxOpenXmlBuildDrawingTables(),
                             dxOpenXmlBuildVmlTables(), true);
  (void)built;
}
