// The frame of the content writer: writing primitives, paragraphs, runs,
// text, fields, notes, range permissions, and run and paragraph properties.
#include "formats/docx/writer/WordProcessingMLExporter.h"

#include "components/richedit/model/Numbering.h"
#include "formats/docx/writer/WordProcessingMLText.h"

#include <algorithm>
#include <cmath>

using namespace richedit;

TdxWordProcessingMLBaseExporter::TdxWordProcessingMLBaseExporter(richedit::DocumentModel* model,
                                                                 std::shared_ptr<IdxExporterOptions> options)
    : TdxXmlBasedDocumentModelExporter(model, std::move(options)) {}

// Identifiers and formats --------------------------------------------------------

std::u16string TdxWordProcessingMLBaseExporter::ConvertColorToString(Color color) {
  // An empty colour becomes the automatic colour. For others the mask drops the alpha byte, so
  // that the value fits six digits: 0xFF102030 is written as 102030.
  if (IsEmptyColor(color)) return u"auto";
  return HexDigits(color & 0xFFFFFFu, 6);
}

std::u16string TdxWordProcessingMLBaseExporter::ConvertToHex(uint32_t value) { return HexDigits(value, 8); }

std::u16string TdxWordProcessingMLBaseExporter::StyleId(char16_t letter, int32_t index) {
  // The letter keeps style kinds apart that share an index: paragraph style 3 is P3 and character
  // style 3 is C3. References and definitions must build their ids the same way, or a reference
  // points at nothing.
  return letter + IntText(index);
}

// Tells whether XML whitespace handling could change the text: a space at either end or two in a
// row. "a b" needs no mark, "a  b" and " a" do. Only the plain space counts here, as ExportRunText
// has already taken out the tabs.
bool TdxWordProcessingMLBaseExporter::ShouldPreserveSpace(std::u16string_view text) {
  if (text.empty()) return false;
  if (text.front() == u' ' || text.back() == u' ') return true;
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i] == u' ' && text[i - 1] == u' ') return true;
  return false;
}

std::u16string TdxWordProcessingMLBaseExporter::ConvertLevelText(std::u16string_view format) {
  std::u16string out;
  out.reserve(format.size());
  ForEachDisplayFormatPart(
      format,
      [&](char16_t c) { out += c; },
      [&](int32_t level) {
        // Model levels count from 0 and the placeholders of the format from 1, so level 0 becomes
        // %1. A level at or beyond kListLevelCount is dropped, while the literal characters around
        // it stay.
        if (level < kListLevelCount) out += u'%' + IntText(level + 1);
      });
  return out;
}

// Writing primitives ---------------------------------------------------------------

void TdxWordProcessingMLBaseExporter::WriteWpStartElement(std::u16string_view name) {
  FDocumentContentWriter->WriteStartElement(Prefix(), name, Namespace());
}

void TdxWordProcessingMLBaseExporter::WriteWpEndElement() { FDocumentContentWriter->WriteEndElement(); }

void TdxWordProcessingMLBaseExporter::WriteWpEmptyElement(std::u16string_view name) {
  WriteWpStartElement(name);
  WriteWpEndElement();
}

// False writes nothing, which leaves the setting to whatever applies without the element. Use
// WriteWpOnOffElement where false has to be stated.
void TdxWordProcessingMLBaseExporter::WriteWpFlagElement(std::u16string_view name, bool value) {
  if (value) WriteWpEmptyElement(name);
}

void TdxWordProcessingMLBaseExporter::WriteWpOnOffElement(std::u16string_view name, bool value) {
  // An on/off element without a val attribute means on, so only the off state needs a value.
  if (value) WriteWpEmptyElement(name);
  else WriteWpStringValue(name, u"0");
}

void TdxWordProcessingMLBaseExporter::WriteWpStringValue(std::u16string_view name, std::u16string_view value) {
  WriteWpStartElement(name);
  WriteWpStringAttr(u"val", value);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::WriteWpIntValue(std::u16string_view name, int64_t value) {
  WriteWpIntElement(name, u"val", value);
}

void TdxWordProcessingMLBaseExporter::WriteWpIntElement(std::u16string_view name, std::u16string_view attribute,
                                                        int64_t value) {
  WriteWpStartElement(name);
  WriteWpIntAttr(attribute, value);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::WriteWpBoolValue(std::u16string_view name, bool value) {
  // The text of a boolean comes from a virtual method; the DOCX exporter gives 1 and 0.
  WriteWpStringValue(name, ConvertBoolToString(value));
}

void TdxWordProcessingMLBaseExporter::WriteWpStringAttr(std::u16string_view name, std::u16string_view value) {
  // Backs the filtered text, so it has to live until the writer call is over.
  std::u16string kept;
  FDocumentContentWriter->WriteAttributeString(Prefix(), name, Namespace(), WithoutInvalidXmlChars(value, kept));
}

void TdxWordProcessingMLBaseExporter::WriteWpIntAttr(std::u16string_view name, int64_t value) {
  WriteWpStringAttr(name, IntText(value));
}

void TdxWordProcessingMLBaseExporter::WriteWpBoolAttr(std::u16string_view name, bool value) {
  WriteWpStringAttr(name, ConvertBoolToString(value));
}

void TdxWordProcessingMLBaseExporter::WriteAttr(std::u16string_view prefix, std::u16string_view name,
                                                std::u16string_view value, std::u16string_view ns) {
  std::u16string kept;
  FDocumentContentWriter->WriteAttributeString(prefix, name, ns, WithoutInvalidXmlChars(value, kept));
}

void TdxWordProcessingMLBaseExporter::WriteStringAttr(std::u16string_view name, std::u16string_view value) {
  std::u16string kept;
  FDocumentContentWriter->WriteAttributeString(name, WithoutInvalidXmlChars(value, kept));
}

void TdxWordProcessingMLBaseExporter::WriteIntAttr(std::u16string_view name, int64_t value) {
  WriteStringAttr(name, IntText(value));
}

void TdxWordProcessingMLBaseExporter::WriteBoolAttr(std::u16string_view name, bool value) {
  WriteStringAttr(name, ConvertBoolToString(value));
}

void TdxWordProcessingMLBaseExporter::WriteStartElement(std::u16string_view prefix, std::u16string_view name,
                                                        std::u16string_view ns) {
  FDocumentContentWriter->WriteStartElement(prefix, name, ns);
}

void TdxWordProcessingMLBaseExporter::WriteEndElement() { FDocumentContentWriter->WriteEndElement(); }

// Passes the text on unfiltered, so the caller removes characters that XML forbids, as ExportText
// does.
void TdxWordProcessingMLBaseExporter::WriteText(std::u16string_view text) { FDocumentContentWriter->WriteString(text); }

// Paragraphs and runs ----------------------------------------------------------------

int32_t TdxWordProcessingMLBaseExporter::ExportParagraph(int32_t paragraphIndex) {
  WriteWpStartElement(u"p");
  // The properties go out before the base class exports the paragraph's content, since pPr has to
  // be the first child of p.
  ExportParagraphProperties(paragraphIndex);
  const int32_t result = TdxDocumentModelExporter::ExportParagraph(paragraphIndex);
  WriteWpEndElement();
  return result;
}

void TdxWordProcessingMLBaseExporter::ExportTextRun(const Run& run) {
  WriteWpStartElement(u"r");
  ExportRunProperties(run);
  ExportRunText(PieceTable().GetPlainText(run));
  WriteWpEndElement();
}

// Cuts the text at tabs and break characters and writes each piece between them as a text element
// of its own. "a\tb" gives a text element with a, a tab element and a text element with b, all
// inside the run that the caller has opened. start marks the first character not yet written.
void TdxWordProcessingMLBaseExporter::ExportRunText(std::u16string_view text) {
  const auto& breaks = Tables().RunBreaks;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\t') {
      ExportTextSegment(text, start, i);
      WriteWpEmptyElement(u"tab");
      start = i + 1;
    } else if (c == u'\u000B' || c == u'\u000C' || c == u'\u000E') {
      // A control character without an entry in the break table does not end the segment; it stays
      // in the text and goes through the character filter in ExportText.
      if (const TdxWordProcessingMLValue* type = breaks.TryGetValue(c)) {
        ExportTextSegment(text, start, i);
        ExportBreak(GetValueText(*type));
        start = i + 1;
      }
    }
  }
  // Writes what follows the last separator, or the whole text if there was none.
  ExportTextSegment(text, start, text.size());
}

void TdxWordProcessingMLBaseExporter::ExportTextSegment(std::u16string_view text, size_t start, size_t end) {
  // Two separators in a row, or one at either end of the text, leave an empty segment, which
  // writes no element.
  if (end > start) ExportText(text.substr(start, end - start));
}

void TdxWordProcessingMLBaseExporter::ExportText(std::u16string_view text) {
  std::u16string kept;
  const std::u16string_view clean = WithoutInvalidXmlChars(text, kept);
  // Text made up only of forbidden characters would otherwise leave an empty text element.
  if (clean.empty()) return;
  // Between the begin and separate marks of a field the text is an instruction and needs
  // instrText; as t it would show up as document text.
  WriteWpStartElement(FFieldCodeDepth > 0 ? u"instrText" : u"t");
  if (ShouldPreserveSpace(clean)) FDocumentContentWriter->WriteAttributeString(u"xml", u"space", {}, u"preserve");
  WriteText(clean);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportBreak(std::u16string_view type) {
  WriteWpStartElement(u"br");
  WriteWpStringAttr(u"type", type);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportFieldCodeStartRun(const Run& run) {
  ExportFieldChar(run, u"begin", true);
  // A depth rather than a flag, because a field may sit inside the code of another. The inner
  // field takes the depth from 1 to 2 and back to 1, so the rest of the outer code, and the inner
  // result within it, still go out as instrText.
  ++FFieldCodeDepth;
  TdxDocumentModelExporter::ExportFieldCodeStartRun(run);
}

void TdxWordProcessingMLBaseExporter::ExportFieldCodeEndRun(const Run& run) {
  ExportFieldChar(run, u"separate", false);
  // Ends what ExportFieldCodeStartRun began. Each start needs its matching end, or the text after
  // the field is written as instrText too. Result text becomes plain t only once the depth is back
  // at 0.
  --FFieldCodeDepth;
  TdxDocumentModelExporter::ExportFieldCodeEndRun(run);
}

void TdxWordProcessingMLBaseExporter::ExportFieldResultEndRun(const Run& run) { ExportFieldChar(run, u"end", false); }

// Writes one field mark in a run of its own, with the properties of the model run it stands for.
// Only the begin mark can carry the attribute that turns off updating.
void TdxWordProcessingMLBaseExporter::ExportFieldChar(const Run& run, std::u16string_view type, bool isBegin) {
  WriteWpStartElement(u"r");
  ExportRunProperties(run);
  WriteWpStartElement(u"fldChar");
  WriteWpStringAttr(u"fldCharType", type);
  // The run's index comes from its address, so the run must be an element of the current story's
  // run array; a copy would give a meaningless index.
  if (isBegin && FieldDisablesUpdate(int32_t(&run - PieceTable().Runs().data())))
    WriteWpStringAttr(u"disableUpdate", u"1");
  WriteWpEndElement();
  WriteWpEndElement();
}

// Looks up the field whose code starts at the run. The answer to whether a story has any such
// field is kept under the story's address, so its fields must not change during the export.
bool TdxWordProcessingMLBaseExporter::FieldDisablesUpdate(int32_t codeStartRunIndex) {
  const auto& fields = PieceTable().Fields;
  // Most stories have no such field: they are scanned once.
  auto [known, added] = FStoriesWithDisabledFields.try_emplace(&PieceTable(), false);
  // try_emplace puts in false only for a story not met before, so the scan runs once per story and
  // later calls reuse the result.
  if (added)
    known->second = std::any_of(fields.begin(), fields.end(), [](const Field& field) { return field.DisableUpdate; });
  if (!known->second) return false;
  // Reached only for stories with at least one such field. A run that starts no field's code gives
  // false.
  for (const Field& field : fields)
    if (field.CodeStartRunIndex == codeStartRunIndex) return field.DisableUpdate;
  return false;
}

void TdxWordProcessingMLBaseExporter::ExportFootNoteRun(const Run& run) {
  // With footnotes turned off in the document, neither the reference nor the note's text is
  // written.
  if (!DocumentModel().DocumentCapabilities.FootNotesAllowed) return;
  TdxDocumentModelExporter::ExportFootNoteRun(run);
  ExportNoteRun(run, true);
}

void TdxWordProcessingMLBaseExporter::ExportEndNoteRun(const Run& run) {
  if (!DocumentModel().DocumentCapabilities.EndNotesAllowed) return;
  TdxDocumentModelExporter::ExportEndNoteRun(run);
  ExportNoteRun(run, false);
}

// Serves both places where a note run occurs: in the note's own story it writes the mark, in any
// other story the reference. The kind of the current story decides, so that story must be the one
// being exported. A footnote run inside an endnote therefore counts as a reference.
void TdxWordProcessingMLBaseExporter::ExportNoteRun(const Run& run, bool footNote) {
  WriteWpStartElement(u"r");
  ExportRunProperties(run);
  // Inside the note's own text the run is the note's mark.
  if (PieceTable().Kind() == (footNote ? PieceTableKind::FootNote : PieceTableKind::EndNote))
    WriteWpEmptyElement(footNote ? u"footnoteRef" : u"endnoteRef");
  else if (footNote)
    ExportFootNoteReference(run);
  else
    ExportEndNoteReference(run);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportFootNoteReference(const Run& run) {
  auto& notes = DocumentModel().FootNotes;
  // An index outside the list writes no note, and the caller still closes the run around it. This
  // base form places the whole note inside the run and passes -1, so it has no id; the DOCX
  // exporter overrides the method.
  if (run.ObjectIndex >= 0 && run.ObjectIndex < int32_t(notes.size()))
    ExportNote(*FDocumentContentWriter, *notes[size_t(run.ObjectIndex)].Content, u"footnote", -1);
}

void TdxWordProcessingMLBaseExporter::ExportEndNoteReference(const Run& run) {
  auto& notes = DocumentModel().EndNotes;
  if (run.ObjectIndex >= 0 && run.ObjectIndex < int32_t(notes.size()))
    ExportNote(*FDocumentContentWriter, *notes[size_t(run.ObjectIndex)].Content, u"endnote", -1);
}

void TdxWordProcessingMLBaseExporter::ExportNote(ktv::TdxXmlWriter& writer, richedit::PieceTable& note,
                                                 std::u16string_view elementName, int32_t id) {
  // Sends the output to the given writer for the length of this call, so the same code can write a
  // note in place or into a separate stream. The content writer in use before comes back when the
  // scope ends.
  ContentWriterScope scope(*this, &writer);
  WriteWpStartElement(elementName);
  // A negative id means that the note stands where it is referred to and needs no id.
  if (id >= 0) WriteWpIntAttr(u"id", id);
  // The note becomes the current story while its content is written, which is how ExportNoteRun
  // recognises the note's own mark.
  PerformExportPieceTable(note, [this] { ExportPieceTable(); });
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportInlinePictureRun(const Run& run) {
  WriteWpStartElement(u"r");
  if (ShouldExportRunProperties(run)) ExportRunProperties(run);
  ExportInlinePicture(run);
  WriteWpEndElement();
}

// The base form keeps only an empty run in the place of the anchor; the DOCX exporter overrides it
// to write the drawing.
void TdxWordProcessingMLBaseExporter::ExportFloatingObjectAnchorRun(const Run&) {
  WriteWpStartElement(u"r");
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportRangePermissionStart(const RangePermission& permission) {
  const std::u16string id = IntText(FRangePermissionCounter++);
  // Start and end find each other through the address of the permission, so both calls must get
  // the same object. The ids count up in the order in which the ranges start.
  FRangePermissionIdMap[&permission] = id;
  WriteWpStartElement(u"permStart");
  WriteWpStringAttr(u"id", id);
  if (!permission.UserName.empty()) WriteWpStringAttr(u"ed", permission.UserName);
  if (!permission.Group.empty()) {
    const auto& groups = Tables().RangePermissionGroups;
    const auto it = groups.find(permission.Group);
    // A group without an entry in the table is written under its own name.
    WriteWpStringAttr(u"edGrp", it == groups.end() ? permission.Group : it->second);
  }
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportRangePermissionEnd(const RangePermission& permission) {
  const auto it = FRangePermissionIdMap.find(&permission);
  // An end whose start was not written is skipped, since its id would refer to no range.
  if (it == FRangePermissionIdMap.end()) return;
  // Copied first, because erasing the entry destroys the string it holds. With the entry gone, a
  // second end for the same permission writes nothing.
  const std::u16string id = it->second;
  FRangePermissionIdMap.erase(it);
  WriteWpStartElement(u"permEnd");
  WriteWpStringAttr(u"id", id);
  WriteWpEndElement();
}

// Run properties -------------------------------------------------------------------------

const CharacterProperties& TdxWordProcessingMLBaseExporter::CharacterPropertiesOf(const Run& run) const {
  return DocumentModel().CharacterPropertiesCache[run.CharacterPropertiesIndex];
}

// Decides whether a run needs an rPr element at all. The list has to match what
// ExportRunPropertiesCore writes: a property added there but not here is lost on runs where it is
// the only one set.
bool TdxWordProcessingMLBaseExporter::ShouldExportRunProperties(const Run& run) const {
  const CharacterProperties& p = CharacterPropertiesOf(run);
  if (p.UseFontName() || p.UseDoubleFontSize() || p.UseFontBold() || p.UseFontItalic() || p.UseFontUnderlineType() ||
      p.UseUnderlineWordsOnly() || p.UseFontStrikeoutType() || p.UseAllCaps() || p.UseForeColor() || p.UseScript() ||
      p.UseBackColor() || p.UseHidden() || p.UseNoProof())
    return true;
  // An empty underline colour is no reason for an element, as ExportUnderline leaves it out as
  // well.
  if (p.UseUnderlineColor() && !IsEmptyColor(p.UnderlineColor)) return true;
  return run.CharacterStyleIndex >= 1;
}

void TdxWordProcessingMLBaseExporter::ExportRunProperties(const Run& run) {
  if (!ShouldExportRunProperties(run)) return;
  WriteWpStartElement(u"rPr");
  // Style index 0 stands for no explicit style and gets no reference.
  if (run.CharacterStyleIndex > 0) WriteWpStringValue(u"rStyle", StyleId(u'C', run.CharacterStyleIndex));
  ExportRunPropertiesCore(CharacterPropertiesOf(run));
  WriteWpEndElement();
}

// Writes the properties marked as used, so that the others keep coming from the styles. The
// elements follow the fixed order of the schema, from rFonts to vertAlign; a new one has to go in
// its proper place, not at the end.
void TdxWordProcessingMLBaseExporter::ExportRunPropertiesCore(const CharacterProperties& p) {
  if (p.UseFontName()) {
    const std::u16string name = ConvertFontName(p.FontName);
    WriteWpStartElement(u"rFonts");
    WriteWpStringAttr(u"ascii", name);
    WriteWpStringAttr(u"hAnsi", name);
    WriteWpEndElement();
  }
  if (p.UseFontBold()) WriteWpBoolValue(u"b", p.FontBold);
  if (p.UseFontItalic()) WriteWpBoolValue(u"i", p.FontItalic);
  if (p.UseAllCaps()) WriteWpBoolValue(u"caps", p.AllCaps);
  if (p.UseFontStrikeoutType()) {
    // Single and double strikeout are separate elements. Double writes dstrike alone; any other
    // type writes strike, with true for Single and false otherwise, so that no strikeout is stated
    // explicitly.
    if (p.FontStrikeoutType == StrikeoutType::Double) WriteWpBoolValue(u"dstrike", true);
    else WriteWpBoolValue(u"strike", p.FontStrikeoutType == StrikeoutType::Single);
  }
  if (p.UseNoProof()) WriteWpBoolValue(u"noProof", p.NoProof);
  if (p.UseHidden()) WriteWpBoolValue(u"vanish", p.Hidden);
  if (p.UseForeColor()) WriteWpStringValue(u"color", ConvertColorToString(p.ForeColor));
  // The element counts in half-points, as the doubled size does: 11.5 points is stored as 23 and
  // written as 23.
  if (p.UseDoubleFontSize()) WriteWpIntValue(u"sz", p.DoubleFontSize);
  ExportUnderline(p);
  // The value 0x00FFFFFF writes no shading, 0 writes an explicit nil that says there is none, and
  // other colours become the fill of a clear pattern.
  if (p.UseBackColor() && p.BackColor != 0x00FFFFFFu) {
    WriteWpStartElement(u"shd");
    if (p.BackColor == 0) {
      WriteWpStringAttr(u"val", u"nil");
      WriteWpStringAttr(u"fill", u"auto");
    } else {
      WriteWpStringAttr(u"val", u"clear");
      WriteWpStringAttr(u"fill", ConvertColorToString(p.BackColor));
    }
    WriteWpEndElement();
  }
  if (p.UseScript()) {
    WriteWpStringValue(u"vertAlign", p.Script == CharacterScript::Subscript     ? u"subscript"
                                     : p.Script == CharacterScript::Superscript ? u"superscript"
                                                                                : u"baseline");
  }
}

// Type, colour and the words-only option share one element. With a colour alone, val is left out
// and only color is written. An empty colour does not count, so it never causes the element by
// itself.
void TdxWordProcessingMLBaseExporter::ExportUnderline(const CharacterProperties& p) {
  const bool coloured = p.UseUnderlineColor() && !IsEmptyColor(p.UnderlineColor);
  if (!p.UseFontUnderlineType() && !coloured && !p.UseUnderlineWordsOnly()) return;
  WriteWpStartElement(u"u");
  // The format has a words-only kind just for the single line. A double underline with the option
  // set is written as double, without the restriction to words.
  if (p.UseUnderlineWordsOnly() && p.UnderlineWordsOnly && p.UseFontUnderlineType() &&
      p.FontUnderlineType == UnderlineType::Single)
    WriteWpStringAttr(u"val", u"words");
  else if (p.UseFontUnderlineType())
    WriteWpStringAttr(u"val", ConvertValue(Tables().UnderlineTypes, p.FontUnderlineType, UnderlineType::Single));
  if (coloured) WriteWpStringAttr(u"color", ConvertColorToString(p.UnderlineColor));
  WriteWpEndElement();
}

// Paragraph properties -----------------------------------------------------------------

bool TdxWordProcessingMLBaseExporter::ShouldExportParagraphProperties(const Paragraph& paragraph) const {
  const ParagraphProperties& p = DocumentModel().ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex];
  if (p.UseAlignment() || p.UseFirstLineIndent() || p.UseFirstLineIndentType() || p.UseLeftIndent() ||
      p.UseRightIndent() || p.UseLineSpacing() || p.UseLineSpacingType() || p.UseSpacingAfter() ||
      p.UseSpacingBefore() || p.UseSuppressHyphenation() || p.UseSuppressLineNumbers() || p.UseContextualSpacing() ||
      p.UsePageBreakBefore() || p.UseBeforeAutoSpacing() || p.UseAfterAutoSpacing() || p.UseKeepWithNext() ||
      p.UseKeepLinesTogether() || p.UseWidowOrphanControl() || p.UseOutlineLevel() || p.UseBackColor() ||
      p.UseLeftBorder() || p.UseRightBorder() || p.UseTopBorder() || p.UseBottomBorder())
    return true;
  // From here on come the reasons outside the paragraph's own formatting: a style, the paragraph
  // mark, a list, a frame, the end of a section and custom tabs.
  if (paragraph.ParagraphStyleIndex > 0) return true;
  // The last run is the paragraph mark. Its formatting is stored inside pPr, so a formatted mark
  // needs the element even when the paragraph itself sets nothing.
  if (ShouldExportRunProperties(PieceTable().Runs()[size_t(paragraph.LastRunIndex)])) return true;
  if (paragraph.IsInList() || paragraph.FrameIndex > 0) return true;
  // The index comes from the address, so the paragraph must be an element of the current story's
  // array and not a copy.
  const int32_t index = int32_t(&paragraph - PieceTable().Paragraphs().data());
  if (ShouldExportSectionProperties(paragraph, index)) return true;
  return ShouldExportTabs(DocumentModel().TabsCache[paragraph.TabsIndex]);
}

// Gathers the paragraph's parts in schema order: the style first, then the core properties, the
// formatting of the mark and the section last. ShouldExportParagraphProperties must allow for each
// reason to write, or a paragraph with only that reason loses it.
void TdxWordProcessingMLBaseExporter::ExportParagraphProperties(int32_t paragraphIndex) {
  const Paragraph& paragraph = PieceTable().Paragraphs()[size_t(paragraphIndex)];
  if (!ShouldExportParagraphProperties(paragraph)) return;
  const richedit::DocumentModel& model = DocumentModel();
  WriteWpStartElement(u"pPr");
  if (paragraph.ParagraphStyleIndex > 0) WriteWpStringValue(u"pStyle", StyleId(u'P', paragraph.ParagraphStyleIndex));
  const int32_t list = paragraph.NumberingListIndex;
  // The index must also lie inside the list array, as a numbering reference to a list that is not
  // there would be broken.
  const bool numbered = IsNumberingListIndexValid(list) && list < int32_t(model.NumberingLists.size());
  // An empty operation tells the core to write nothing in that place.
  const Operation numbering = numbered ? Operation([&] { ExportParagraphNumbering(paragraph); }) : Operation();
  const Operation tabs = [&] { ExportTabs(model.TabsCache[paragraph.TabsIndex]); };
  // Frame index 0 means that the paragraph has no frame.
  const Operation frame = paragraph.FrameIndex > 0 && paragraph.FrameIndex < model.FramePropertiesCache.Count()
                              ? Operation([&] { ExportFrameProperties(model.FramePropertiesCache[paragraph.FrameIndex]); })
                              : Operation();
  // The numbering, tabs and frame come as callbacks because their elements belong between the
  // core's own ones. The borders are not skipped when empty, so a paragraph can state that it has
  // none and override its style.
  ExportParagraphPropertiesCore(model.ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex], false, tabs,
                                numbering, frame);
  if (model.WebSettings.IsBodyMarginsSet) WriteWpIntValue(u"divId", GetWebSettingsDivId());
  ExportRunProperties(PieceTable().Runs()[size_t(paragraph.LastRunIndex)]);
  // A section's settings are stored in the properties of a paragraph, after the mark's rPr.
  // FCurrentSection has to point at that section when this runs.
  if (ShouldExportSectionProperties(paragraph, paragraphIndex)) ExportSectionProperties(*FCurrentSection);
  WriteWpEndElement();
}

// Writes the paragraph properties in the order the schema fixes, and calls the three operations in
// their places in that order. Moving a line here changes the order of the elements and can make
// the part invalid.
void TdxWordProcessingMLBaseExporter::ExportParagraphPropertiesCore(const ParagraphProperties& p, bool skipEmptyBorders,
                                                                    const Operation& tabs, const Operation& numbering,
                                                                    const Operation& frame) {
  if (p.UseKeepWithNext()) WriteWpBoolValue(u"keepNext", p.KeepWithNext);
  if (p.UseKeepLinesTogether()) WriteWpBoolValue(u"keepLines", p.KeepLinesTogether);
  if (p.UsePageBreakBefore() && p.PageBreakBefore) WriteWpBoolValue(u"pageBreakBefore", true);
  if (frame) frame();
  if (p.UseWidowOrphanControl()) WriteWpBoolValue(u"widowControl", p.WidowOrphanControl);
  if (numbering) numbering();
  if (p.UseSuppressLineNumbers()) WriteWpBoolValue(u"suppressLineNumbers", p.SuppressLineNumbers);
  ExportParagraphBorders(p, skipEmptyBorders);
  if (p.UseBackColor()) {
    WriteWpStartElement(u"shd");
    WriteWpStringAttr(u"val", u"clear");
    WriteWpStringAttr(u"fill", ConvertColorToString(p.BackColor));
    WriteWpEndElement();
  }
  if (tabs) tabs();
  if (p.UseSuppressHyphenation()) WriteWpBoolValue(u"suppressAutoHyphens", p.SuppressHyphenation);
  ExportParagraphSpacing(p);
  ExportParagraphIndentation(p);
  if (p.UseContextualSpacing()) WriteWpBoolValue(u"contextualSpacing", p.ContextualSpacing);
  if (p.UseAlignment())
    WriteWpStringValue(u"jc", ConvertValue(Tables().ParagraphAlignments, p.Alignment, ParagraphAlignment::Left));
  // Model levels 1 to 9 are written as 0 to 8, so level 1 becomes 0. Level 0 and values out of
  // range write nothing.
  if (p.UseOutlineLevel() && p.OutlineLevel >= 1 && p.OutlineLevel <= 9) WriteWpIntValue(u"outlineLvl", p.OutlineLevel - 1);
}

void TdxWordProcessingMLBaseExporter::ExportParagraphBorders(const ParagraphProperties& p, bool skipEmpty) {
  auto qualifies = [&](bool used, const BorderInfo& border) {
    // With skipEmpty a border of style None and width 0 counts as not set; without it each used
    // border is written, even an empty one.
    return used && !(skipEmpty && border.Style == BorderLineStyle::None && border.Width == 0);
  };
  // The sides are listed in the order the schema wants for the children of pBdr.
  const std::pair<const char16_t*, std::pair<bool, const BorderInfo*>> sides[] = {
      {u"top", {qualifies(p.UseTopBorder(), p.TopBorder), &p.TopBorder}},
      {u"left", {qualifies(p.UseLeftBorder(), p.LeftBorder), &p.LeftBorder}},
      {u"bottom", {qualifies(p.UseBottomBorder(), p.BottomBorder), &p.BottomBorder}},
      {u"right", {qualifies(p.UseRightBorder(), p.RightBorder), &p.RightBorder}}};
  // Without a side to write there must be no empty pBdr element.
  if (std::none_of(std::begin(sides), std::end(sides), [](const auto& s) { return s.second.first; })) return;
  WriteWpStartElement(u"pBdr");
  for (const auto& [name, side] : sides) {
    if (!side.first) continue;
    WriteWpStartElement(name);
    ExportBorderAttributes(*side.second);
    WriteWpEndElement();
  }
  WriteWpEndElement();
}

// Gives the line attribute. The first four types count in 240ths of a line, so Single is 240 and a
// Multiple of 1.15 gives 276. Exactly and AtLeast only round the value. Under the default rounding
// mode nearbyint takes halves to the even number, so 12.5 becomes 12.
int32_t TdxWordProcessingMLBaseExporter::ConvertLineSpacingValue(LineSpacingType type, float value) const {
  switch (type) {
    case LineSpacingType::Single: return 240;
    case LineSpacingType::Sesquialteral: return 360;
    case LineSpacingType::Double: return 480;
    case LineSpacingType::Multiple: return int32_t(std::nearbyint(double(value) * 240.0));
    case LineSpacingType::Exactly:
    case LineSpacingType::AtLeast: return int32_t(std::nearbyint(double(value)));
  }
  return 240;
}

void TdxWordProcessingMLBaseExporter::ExportParagraphSpacing(const ParagraphProperties& p) {
  if (!p.UseSpacingBefore() && !p.UseSpacingAfter() && !p.UseLineSpacingType() && !p.UseLineSpacing() &&
      !p.UseBeforeAutoSpacing() && !p.UseAfterAutoSpacing())
    return;
  WriteWpStartElement(u"spacing");
  if (p.UseLineSpacingType())
    WriteWpStringAttr(u"lineRule", ConvertValue(Tables().LineSpacingTypes, p.LineSpacingType, LineSpacingType::Single));
  // A type alone is enough to write the number, because for Single, Sesquialteral and Double it
  // follows from the type: Double writes 480 whatever the stored value.
  if (p.UseLineSpacing() || p.UseLineSpacingType())
    WriteWpIntAttr(u"line", ConvertLineSpacingValue(p.LineSpacingType, p.LineSpacing));
  if (p.UseSpacingBefore()) WriteWpIntAttr(u"before", UnitConverter::ModelUnitsToTwips(p.SpacingBefore));
  if (p.UseSpacingAfter()) WriteWpIntAttr(u"after", UnitConverter::ModelUnitsToTwips(p.SpacingAfter));
  if (p.UseBeforeAutoSpacing()) WriteWpBoolAttr(u"beforeAutospacing", p.BeforeAutoSpacing);
  if (p.UseAfterAutoSpacing()) WriteWpBoolAttr(u"afterAutospacing", p.AfterAutoSpacing);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportParagraphIndentation(const ParagraphProperties& p) {
  if (!p.UseFirstLineIndentType() && !p.UseFirstLineIndent() && !p.UseLeftIndent() && !p.UseRightIndent()) return;
  WriteWpStartElement(u"ind");
  // The type picks the attribute, since firstLine and hanging exclude each other and both take the
  // same stored distance. None writes a firstLine of 0, which cancels an indent that a style would
  // bring in.
  if (p.UseFirstLineIndentType()) {
    const int32_t indent = UnitConverter::ModelUnitsToTwips(p.FirstLineIndent);
    switch (p.FirstLineIndentType) {
      case FirstLineIndentType::None: WriteWpIntAttr(u"firstLine", 0); break;
      case FirstLineIndentType::Indented: WriteWpIntAttr(u"firstLine", indent); break;
      case FirstLineIndentType::Hanging: WriteWpIntAttr(u"hanging", indent); break;
    }
  }
  if (p.UseLeftIndent()) WriteWpIntAttr(u"left", UnitConverter::ModelUnitsToTwips(p.LeftIndent));
  if (p.UseRightIndent()) WriteWpIntAttr(u"right", UnitConverter::ModelUnitsToTwips(p.RightIndent));
  WriteWpEndElement();
}

// Default tabs are not written, so a list made up only of them counts as empty.
bool TdxWordProcessingMLBaseExporter::ShouldExportTabs(const TabFormattingInfo& tabs) {
  return std::any_of(tabs.Items.begin(), tabs.Items.end(), [](const TabInfo& t) { return !t.IsDefault; });
}

void TdxWordProcessingMLBaseExporter::ExportTabs(const TabFormattingInfo& tabs) {
  // Keeps an empty tabs element out of the output; ExportParagraphProperties passes this method on
  // without checking first.
  if (!ShouldExportTabs(tabs)) return;
  WriteWpStartElement(u"tabs");
  for (const TabInfo& tab : tabs.Items) {
    if (tab.IsDefault) continue;
    WriteWpStartElement(u"tab");
    // A deleted tab is written as clear, which removes a tab that the style sets at the same
    // position.
    WriteWpStringAttr(u"val", tab.Deleted ? std::u16string(u"clear")
                                          : ConvertValue(Tables().TabAlignments, tab.Alignment, TabAlignment::Left));
    // Keeps the position within 22 inches to either side, at 1440 twips to the inch: 40000 is
    // written as 31680.
    WriteWpIntAttr(u"pos", std::clamp(UnitConverter::ModelUnitsToTwips(tab.Position), -31680, 31680));
    WriteWpStringAttr(u"leader", ConvertValue(Tables().TabLeaders, tab.Leader, TabLeader::None));
    WriteWpEndElement();
  }
  WriteWpEndElement();
}

// Writes the frame as one element of attributes, with only the used values. Distances go from
// model units to twips.
void TdxWordProcessingMLBaseExporter::ExportFrameProperties(const FrameProperties& f) {
  WriteWpStartElement(u"framePr");
  if (f.UseWidth()) WriteWpIntAttr(u"w", UnitConverter::ModelUnitsToTwips(f.Width));
  if (f.UseHeight()) WriteWpIntAttr(u"h", UnitConverter::ModelUnitsToTwips(f.Height));
  if (f.UseHorizontalRule())
    WriteWpStringAttr(u"hRule", f.HorizontalRule == FrameHorizontalRule::AtLeast ? u"atLeast"
                                : f.HorizontalRule == FrameHorizontalRule::Exact ? u"exact"
                                                                                 : u"auto");
  if (f.UseTextWrapType()) {
    // The names stand in the order of the enum's values and are picked by number, so a change to
    // the enum has to be made here too. A value outside 0 to 5 falls back to auto.
    static const char16_t* const wraps[] = {u"auto", u"around", u"none", u"notBeside", u"through", u"tight"};
    const int32_t wrap = int32_t(f.TextWrapType);
    WriteWpStringAttr(u"wrap", wrap >= 0 && wrap < 6 ? wraps[wrap] : u"auto");
  }
  // Takes plain numbers so that the horizontal and vertical enums can share it. What is neither
  // page nor margin is anchored to the text.
  auto anchor = [](int32_t type, int32_t page, int32_t margin) {
    return type == page ? u"page" : type == margin ? u"margin" : u"text";
  };
  if (f.UseVerticalPositionType())
    WriteWpStringAttr(u"vAnchor", anchor(int32_t(f.VerticalPositionType), int32_t(FrameVerticalPositionType::Page),
                                         int32_t(FrameVerticalPositionType::Margin)));
  if (f.UseHorizontalPositionType())
    WriteWpStringAttr(u"hAnchor", anchor(int32_t(f.HorizontalPositionType), int32_t(FrameHorizontalPositionType::Page),
                                         int32_t(FrameHorizontalPositionType::Margin)));
  if (f.UseX()) WriteWpIntAttr(u"x", UnitConverter::ModelUnitsToTwips(f.X));
  if (f.UseHorizontalPositionAlignment() && f.HorizontalPositionAlignment != ShapeHorizontalAlignment::None) {
    // The empty first entry fills the place of 0, so that the enum value is the index: 1 gives
    // left and 5 gives outside. Values past the end write no attribute.
    static const char16_t* const aligns[] = {u"", u"left", u"center", u"right", u"inside", u"outside"};
    const int32_t align = int32_t(f.HorizontalPositionAlignment);
    if (align > 0 && align < 6) WriteWpStringAttr(u"xAlign", aligns[align]);
  }
  if (f.UseY()) WriteWpIntAttr(u"y", UnitConverter::ModelUnitsToTwips(f.Y));
  // The vertical alignment: 0 none, then top, center, bottom, inline, inside, outside.
  if (f.UseVerticalPositionAlignment() && f.VerticalPositionAlignment > 0 && f.VerticalPositionAlignment < 7) {
    // The check above keeps the number within these seven entries, so 3 gives bottom; 0 and values
    // out of range leave the attribute out.
    static const char16_t* const aligns[] = {u"", u"top", u"center", u"bottom", u"inline", u"inside", u"outside"};
    WriteWpStringAttr(u"yAlign", aligns[f.VerticalPositionAlignment]);
  }
  WriteWpEndElement();
}
