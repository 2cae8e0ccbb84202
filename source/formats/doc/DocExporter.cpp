/*
 * Writes a document model as a binary Word file held in an OLE container. Export builds the font,
 * style and list tables, then walks the stories in a fixed order: main text, footnotes, headers,
 * endnotes, text boxes. Runs and paragraphs are registered with the page writer at the current
 * character position before their characters reach the main stream, and fields, notes, shapes,
 * bookmarks and permissions note their positions on the same walk. WriteFileStructures then lays
 * out pages, sections and side tables and records each offset and size in the information block.
 * Write copies the finished buffers into the container.
 */
#include "formats/doc/DocExporter.h"

#include "formats/common/Stream.h"
#include "formats/common/StreamRoom.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/doc/CharacterParagraphCommands.h"
#include "formats/doc/ContentBuilder.h"
#include "formats/doc/Conversions.h"
#include "formats/doc/Descriptors.h"
#include "formats/doc/DocPictures.h"
#include "formats/doc/DocumentProperties.h"
#include "formats/doc/Fields.h"
#include "formats/doc/FileInformationBlock.h"
#include "formats/doc/PieceTable.h"
#include "formats/doc/StringTables.h"

#include <algorithm>

using namespace richedit;

namespace {

// Raised where a step that has to succeed did not, such as a command of an unexpected class or a
// property list that fits no empty page. The exception ends the export.
[[noreturn]] void InternalError() { throw EdxRichEditException("An internal error occurred"); }

// --- Sprm emission ----------------------------------------------------------------

void Sprm(ByteWriter& w, uint16_t opcode, const ByteWriter& operand) { w.Append(BuildSprmBytes(opcode, operand.Bytes())); }
void Sprm8(ByteWriter& w, uint16_t opcode, uint8_t value) {
  ByteWriter o;
  o.U8(value);
  Sprm(w, opcode, o);
}
// The range runs from the smallest signed to the largest unsigned 16-bit value, so one helper
// serves both kinds of operand. -5 becomes 0xFFFB, 40000 stays 0x9C40 and 70000 is held at 0xFFFF.
// A caller with a strictly signed operand has to clamp it first.
void Sprm16(ByteWriter& w, uint16_t opcode, int32_t value) {
  ByteWriter o;
  o.U16LE(uint16_t(int16_t(std::clamp<int32_t>(value, INT16_MIN, UINT16_MAX))));
  Sprm(w, opcode, o);
}
void Sprm32(ByteWriter& w, uint16_t opcode, uint32_t value) {
  ByteWriter o;
  o.U32LE(value);
  Sprm(w, opcode, o);
}
void SprmColor(ByteWriter& w, uint16_t opcode, Color color) {
  ByteWriter o;
  TdxDocColorReference reference;
  reference.FColor = color;
  reference.GetBytes(o);
  Sprm(w, opcode, o);
}
// Only the background colour is set here; the other fields keep the values of a newly made
// descriptor.
void SprmShading(ByteWriter& w, uint16_t opcode, Color background) {
  ByteWriter o;
  TdxDocShadingDescriptor shading;
  shading.FBackgroundColor = background;
  shading.Write(o);
  Sprm(w, opcode, o);
}
void SprmBorder(ByteWriter& w, uint16_t opcode, const BorderInfo& border) {
  ByteWriter o;
  TdxBorderDescriptor::ConvertFromBorderInfo(border).Write(o);
  Sprm(w, opcode, o);
}
void SprmWidth(ByteWriter& w, uint16_t opcode, const WidthUnit& width) {
  ByteWriter o;
  TdxWidthUnitOperand::ConvertFromWidthUnitInfo(width).GetBytes(o);
  Sprm(w, opcode, o);
}

// A width in twips when it is held in model units, else 0.
int32_t ModelWidthTwips(const WidthUnit& width) {
  // Other unit types yield 0 so that they drop out of the sums this value goes into, such as the
  // left edge of a table row.
  return width.Type == WidthUnitType::ModelUnits ? UnitConverter::ModelUnitsToTwips(width.Value) : 0;
}

// Nil alone counts as not set. A width of 0 in model units is set and gets written.
bool WidthSet(const WidthUnit& width) { return width.Type != WidthUnitType::Nil; }

// A cell-range operand [index, index] with sides and a width.
void SprmCellWidth(ByteWriter& w, uint16_t opcode, size_t index, uint8_t sides, const WidthUnit& width) {
  TdxCellSpacingOperand operand;
  // Start and end are the same index, so one record covers one cell. The table-wide callers pass
  // index 0, and the row code stays below 63, so the narrowing to a byte loses nothing.
  operand.FStartIndex = uint8_t(index);
  operand.FEndIndex = uint8_t(index);
  operand.FCellBorders = sides;
  operand.FWidthUnit = TdxWidthUnitOperand::ConvertFromWidthUnitInfo(width);
  ByteWriter o;
  operand.Write(o);
  Sprm(w, opcode, o);
}

// The margins a record sets, in the order bottom, left, right, top.
template <class Write>
void ForSetMargins(const CellMargins& margins, Write&& write) {
  // The callback gets the side's flag and its width. Sides of type Nil are passed over, so margins
  // with four Nil sides write nothing at all.
  const std::pair<uint8_t, const WidthUnit*> sides[] = {{kCellSideBottom, &margins.Bottom},
                                                        {kCellSideLeft, &margins.Left},
                                                        {kCellSideRight, &margins.Right},
                                                        {kCellSideTop, &margins.Top}};
  for (const auto& [side, width] : sides)
    if (WidthSet(*width)) write(side, *width);
}

// The operand of the frame and table position sprms.
uint8_t AnchorsOperand(TdxDocHorizontalAnchor horizontal, TdxDocVerticalAnchor vertical) {
  // The vertical code goes to bits 4 and 5 and the horizontal one to bits 6 and 7, while the low
  // four bits stay 0. A vertical code of 2 with a horizontal code of 1 gives 0x20 | 0x40 = 0x60.
  return uint8_t(uint8_t(vertical) << 4 | uint8_t(horizontal) << 6);
}

// The anchors of a floating table as the position sprm.
void SprmTablePosition(ByteWriter& w, const TableFloatingPosition& position) {
  // The table's anchor values are cast straight to the position types of a paragraph frame, so the
  // two numberings must stay equal. That lets tables and frames share one conversion and one
  // operand layout.
  const auto horizontal =
      TdxDocCommandFramePosition::HorizontalTypeToDocHorizontalType(FrameHorizontalPositionType(position.HorizontalAnchor));
  const auto vertical =
      TdxDocCommandFramePosition::VerticalTypeToDocVerticalType(FrameVerticalPositionType(position.VerticalAnchor));
  Sprm8(w, 0x360D, AnchorsOperand(horizontal, vertical));
}

// A floating table is placed by alignment unless its position is absolute both ways.
bool TablePositionIsAbsolute(const TableFloatingPosition& position) {
  // Both alignments are held as plain numbers. Alignment on one axis is enough to make the result
  // false.
  return position.HorizontalAlign == int32_t(ShapeHorizontalAlignment::None) && position.VerticalAlign == 0;
}

// Codes of the aligned table positions; the vertical ones in the reader's
// order (none, inline, top, center, bottom, inside, outside).
int32_t TableHorizontalPositionCode(const TableFloatingPosition& position) {
  using A = ShapeHorizontalAlignment;
  // Alignment and offset share one operand: 0 and the negative multiples of four down to -16 stand
  // for alignments. Without an alignment the position itself goes out in twips.
  switch (A(position.HorizontalAlign)) {
    case A::Left: return 0;
    case A::Center: return -4;
    case A::Right: return -8;
    case A::Inside: return -12;
    case A::Outside: return -16;
    default: return UnitConverter::ModelUnitsToTwips(position.TableHorizontalPosition);
  }
}

int32_t TableVerticalPositionCode(const TableFloatingPosition& position) {
  // Indexed by VerticalAlign, so 3 (center) gives -8. The first slot only keeps the numbering in
  // step, because 0 (none) takes the twips path below, as does a value above 6.
  static constexpr int32_t kCodes[] = {0, 0, -4, -8, -12, -16, -20};
  if (position.VerticalAlign >= 1 && position.VerticalAlign <= 6) return kCodes[position.VerticalAlign];
  return UnitConverter::ModelUnitsToTwips(position.TableVerticalPosition);
}

// Each call replaces the thread's factory with one bound to the given model, which ends the life
// of the factory returned before. Use the reference at once, as the callers do to create a single
// command, and do not keep it.
const TdxDocCommandFactory& CommandFactory(const DocumentModel& model) {
  static thread_local std::unique_ptr<TdxDocCommandFactory> factory;
  factory = std::make_unique<TdxDocCommandFactory>(model);
  return *factory;
}

// The character property actions: only the properties the record marks as used.
void WriteCharacterProperties(ByteWriter& w, const DocumentModel& model, const CharacterProperties& p, int32_t fontIndex,
                              bool defaultSize) {
  // Sprms are appended in a fixed order, and a property the record does not mark as used leaves no
  // trace, so that the style's value stays in force. fontIndex matters only when the font name is
  // used; otherwise callers pass 0.
  if (p.UseAllCaps()) Sprm8(w, 0x083B, p.AllCaps);
  // Colours 0 and 0xFFFFFF count as no background and write no shading, even when the record marks
  // the colour as used.
  if (p.UseBackColor() && p.BackColor != 0 && p.BackColor != 0xFFFFFF) SprmShading(w, 0xCA71, p.BackColor);
  if (p.UseForeColor()) SprmColor(w, 0x6870, p.ForeColor);
  if (p.UseUnderlineColor()) SprmColor(w, 0x6877, p.UnderlineColor);
  if (p.UseFontBold()) Sprm8(w, 0x0835, p.FontBold);
  if (p.UseFontItalic()) Sprm8(w, 0x0836, p.FontItalic);
  // The model holds one font name, so the same index goes out under all three font opcodes.
  if (p.UseFontName())
    for (uint16_t opcode : {0x4A4F, 0x4A50, 0x4A51}) Sprm16(w, opcode, fontIndex);
  if (p.UseDoubleFontSize()) {
    Sprm16(w, 0x4A43, p.DoubleFontSize);
  } else if (defaultSize) {
    // The run sets no size and has neither a character style nor a paragraph style of its own, so
    // its size is spelled out: that of paragraph style 0 if it sets one, else the document
    // default. A size of 0 or less writes nothing.
    const CharacterProperties normal = model.ParagraphStyleCharacterProperties(0);
    const int32_t size = normal.UseDoubleFontSize() ? normal.DoubleFontSize : model.DefaultCharacterProperties.DoubleFontSize;
    if (size > 0) Sprm16(w, 0x4A43, size);
  }
  if (p.UseFontStrikeoutType()) {
    // Both strikeout sprms are written, with at most one of them on. Setting Single thereby clears
    // a Double that comes from the style, and a type that is neither of the two clears both.
    Sprm8(w, 0x0837, p.FontStrikeoutType == StrikeoutType::Single);
    Sprm8(w, 0x2A53, p.FontStrikeoutType == StrikeoutType::Double);
  }
  // Underline type and the words-only flag share one sprm, so a command object combines the two.
  // The lambda reads the model's current record and appends the finished sprm to the list.
  auto underline = [&] {
    auto command = CommandFactory(model).CreateCommand(0x2A3E);
    auto* u = dynamic_cast<TdxDocCommandUnderline*>(command.get());
    if (!u) InternalError();
    u->SetFontUnderlineType(p.FontUnderlineType);
    u->SetUnderlyneWordsOnly(p.UnderlineWordsOnly);
    u->Write(w);
  };
  if (p.UseFontUnderlineType()) underline();
  if (p.UseHidden()) Sprm8(w, 0x083C, p.Hidden);
  if (p.UseScript())
    Sprm8(w, 0x2A48, p.Script == CharacterScript::Superscript ? 1 : p.Script == CharacterScript::Subscript ? 2 : 0);
  if (p.UseUnderlineWordsOnly() && p.UseFontUnderlineType() && p.FontUnderlineType == UnderlineType::Single) underline();
}

// Returns the line spacing and tells through multiple how to read it. Proportional spacing counts
// 240 to a line, so a factor of 1.25 gives 300. Fixed heights are in twips, and the sign separates
// them: exact heights are negative, minimum heights positive.
int32_t LineSpacingValue(const ParagraphProperties& p, bool& multiple) {
  multiple = p.LineSpacingType != LineSpacingType::Exactly && p.LineSpacingType != LineSpacingType::AtLeast;
  switch (p.LineSpacingType) {
    case LineSpacingType::Single: return 240;
    case LineSpacingType::Sesquialteral: return 360;
    case LineSpacingType::Double: return 480;
    case LineSpacingType::Multiple: return int32_t(p.LineSpacing * 240.0f);
    case LineSpacingType::Exactly: return -UnitConverter::ModelUnitsToTwips(int32_t(p.LineSpacing));
    case LineSpacingType::AtLeast: return UnitConverter::ModelUnitsToTwips(int32_t(p.LineSpacing));
  }
  // Reached only for a value outside the enumeration, which is then written as single spacing;
  // multiple is already true in that case.
  return 240;
}

// A paragraph frame: wrap, height (minimum when at least), width, position, anchors.
void WriteFrameProperties(ByteWriter& w, const FrameProperties& f) {
  Sprm8(w, 0x2423, TdxDocCommandFrameWrapType::TextWrapTypeToDocWrapType(f.TextWrapType));
  // The height is held to 15 bits because the top bit of the operand is the "at least" flag. A
  // minimum height of 500 goes out as 500 | 0x8000 = 0x81F4, an exact one as 0x01F4.
  const int32_t height = std::clamp(f.Height, 0, 0x7FFF);
  Sprm16(w, 0x442B, f.HorizontalRule == FrameHorizontalRule::AtLeast ? height | 0x8000 : height);
  Sprm16(w, 0x841A, f.Width);
  Sprm16(w, 0x8418, UnitConverter::ModelUnitsToTwips(f.X));
  Sprm16(w, 0x8419, UnitConverter::ModelUnitsToTwips(f.Y));
  const auto horizontal = TdxDocCommandFramePosition::HorizontalTypeToDocHorizontalType(f.HorizontalPositionType);
  const auto vertical = TdxDocCommandFramePosition::VerticalTypeToDocVerticalType(f.VerticalPositionType);
  Sprm8(w, 0x261B, AnchorsOperand(horizontal, vertical));
}

// The paragraph property actions after the list and tab actions.
void WriteParagraphProperties(ByteWriter& w, const ParagraphProperties& p, const FrameProperties* frame = nullptr) {
  if (p.UseAlignment()) Sprm8(w, 0x2461, doc::ParagraphAlignmentToCode(p.Alignment));
  if (p.UseFirstLineIndent()) {
    // The sign tells the kinds of indent apart: a value of 360 stays 360 when indented and becomes
    // -360 otherwise. The first line, left and right indents each go out under two opcodes, and
    // both must carry the same value.
    const int32_t indent = p.FirstLineIndentType == FirstLineIndentType::Indented ? p.FirstLineIndent : -p.FirstLineIndent;
    Sprm16(w, 0x8411, indent);
    Sprm16(w, 0x8460, indent);
  }
  if (p.UseLeftIndent()) {
    Sprm16(w, 0x845E, p.LeftIndent);
    Sprm16(w, 0x840F, p.LeftIndent);
  }
  // Spacing type and value share one operand, so using either of them writes both.
  if (p.UseLineSpacingType() || p.UseLineSpacing()) {
    bool multiple = true;
    const int32_t value = LineSpacingValue(p, multiple);
    ByteWriter o;
    // The upper limit is the signed maximum here, unlike in Sprm16. A minimum height above 32767
    // would otherwise turn negative and read as an exact height.
    o.U16LE(uint16_t(int16_t(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX))));
    // The second word tells the reader how to take the first: 1 for a multiple of the line, 0 for
    // a height in twips.
    o.U16LE(multiple ? 1 : 0);
    Sprm(w, 0x6412, o);
  }
  if (p.UseRightIndent()) {
    Sprm16(w, 0x845D, p.RightIndent);
    Sprm16(w, 0x840E, p.RightIndent);
  }
  if (p.UseSpacingAfter()) Sprm16(w, 0xA414, p.SpacingAfter);
  if (p.UseSpacingBefore()) Sprm16(w, 0xA413, p.SpacingBefore);
  if (p.UseSuppressHyphenation()) Sprm8(w, 0x242A, p.SuppressHyphenation);
  if (p.UseSuppressLineNumbers()) Sprm8(w, 0x240C, p.SuppressLineNumbers);
  if (p.UseContextualSpacing()) Sprm8(w, 0x246D, p.ContextualSpacing);
  if (p.UsePageBreakBefore()) Sprm8(w, 0x2407, p.PageBreakBefore);
  if (p.UseBeforeAutoSpacing()) Sprm8(w, 0x245B, p.BeforeAutoSpacing);
  if (p.UseAfterAutoSpacing()) Sprm8(w, 0x245C, p.AfterAutoSpacing);
  if (p.UseKeepWithNext()) Sprm8(w, 0x2406, p.KeepWithNext);
  if (p.UseKeepLinesTogether()) Sprm8(w, 0x2405, p.KeepLinesTogether);
  if (p.UseWidowOrphanControl()) Sprm8(w, 0x2431, p.WidowOrphanControl);
  // The model counts heading levels from 1 (0: body text); the file from 0 (9: body text).
  if (p.UseOutlineLevel()) Sprm8(w, 0x2640, uint8_t(p.OutlineLevel >= 1 && p.OutlineLevel <= 9 ? p.OutlineLevel - 1 : 9));
  // White counts as no background, as it does for characters, but a colour of 0 is written here.
  if (p.UseBackColor() && p.BackColor != 0xFFFFFF) SprmShading(w, 0xC64D, p.BackColor);
  // Only paragraphs of the text pass a frame; the style lists leave the pointer null.
  if (frame) WriteFrameProperties(w, *frame);
  if (p.UseLeftBorder()) SprmBorder(w, 0xC64F, p.LeftBorder);
  if (p.UseRightBorder()) SprmBorder(w, 0xC651, p.RightBorder);
  if (p.UseTopBorder()) SprmBorder(w, 0xC64E, p.TopBorder);
  if (p.UseBottomBorder()) SprmBorder(w, 0xC650, p.BottomBorder);
}

// The list action: -2 removes numbering, an index from 0 sets list and level.
void WriteListAction(ByteWriter& w, int32_t numberingListIndex, int32_t listLevelIndex) {
  // Any other negative index writes nothing, so the list of the paragraph's style stays in force.
  // That differs from -2, which writes a 0 to take the paragraph out of its list.
  if (numberingListIndex == -2) {
    Sprm16(w, 0x460B, 0);
  } else if (numberingListIndex >= 0) {
    // The level first: other readers place the paragraph in its list as
    // soon as they meet the list index.
    Sprm8(w, 0x260A, uint8_t(listLevelIndex));
    // List numbers in the file count from 1 because 0 means no list, so the model's list 0 is
    // written as 1.
    Sprm16(w, 0x460B, numberingListIndex + 1);
  }
}

void WriteTabs(ByteWriter& w, const DocumentModel& model, const TabFormattingInfo& tabs) {
  // Without tabs no sprm is written at all.
  if (tabs.Empty()) return;
  auto command = CommandFactory(model).CreateCommand(0xC60D);
  auto* t = dynamic_cast<TdxDocCommandChangeParagraphTabsBase*>(command.get());
  if (!t) InternalError();
  // The command holds a pointer to the caller's tabs, not a copy, so the tabs have to outlive the
  // Write call below.
  t->FTabs = &tabs;
  t->Write(w);
}

// A value outside the enumeration falls back to 2, the code of a section that starts on the next
// page.
uint8_t StartTypeCode(SectionStartType type) {
  switch (type) {
    case SectionStartType::Continuous: return 0;
    case SectionStartType::Column: return 1;
    case SectionStartType::NextPage: return 2;
    case SectionStartType::EvenPage: return 3;
    case SectionStartType::OddPage: return 4;
  }
  return 2;
}

// The code is the separator's place in the table, so a colon gives 2. A character that is not in
// the table gets 0, the code of the first entry.
uint8_t ChapterSeparatorCode(char16_t separator) {
  static constexpr char16_t kSeparators[] = {u'\x1F', u'.', u':', u'\x2014', u'\x2013'};
  for (uint8_t i = 0; i < 5; ++i)
    if (kSeparators[i] == separator) return i;
  return 0;
}

// Footnotes and endnotes have the same three settings and differ only in their opcodes, so a
// setting added for one kind needs an opcode for the other too.
void WriteNoteSettings(ByteWriter& w, const SectionFootNote& note, bool footNote) {
  Sprm16(w, footNote ? 0x5040 : 0x5042, doc::NumberingFormatToCode(note.Format));
  Sprm8(w, footNote ? 0x303C : 0x303E, doc::NoteRestartToCode(note.NumberingRestartType));
  Sprm16(w, footNote ? 0x503F : 0x5041, note.StartingNumber);
}

// Returns the first word of a field code, ended by white space or by the backslash of a switch, so
// that DATE directly followed by a switch still yields DATE. A blank code gives an empty string.
// Upper and lower case are kept as they are.
std::u16string FieldKeyword(std::u16string_view code) {
  size_t start = code.find_first_not_of(u" \t\r\n");
  if (start == std::u16string_view::npos) return {};
  size_t end = code.find_first_of(u" \t\r\n\\", start);
  return std::u16string(code.substr(start, end == std::u16string_view::npos ? code.npos : end - start));
}

// Room for the whole buffer is reserved first, then the bytes go over in blocks of 1 MiB. A buffer
// of 3000000 bytes is written as 1048576, 1048576 and 902848 bytes. An empty buffer writes no
// block.
void CopyToStream(TStream& target, const ByteWriter& source) {
  constexpr size_t kBlock = 1 << 20;
  const auto& bytes = source.Bytes();
  ReserveWriteRoom(target, int64_t(bytes.size()));
  for (size_t at = 0; at < bytes.size(); at += kBlock)
    target.WriteBuffer(bytes.data() + at, int64_t(std::min(kBlock, bytes.size() - at)));
}

// Counts the register calls still in force, so that several users share one registration: the
// first call adds the format and the last matching unregister call removes it.
int gDocExportRegistrations = 0;

}  // namespace

// --- Format entry -------------------------------------------------------------------

void TdxDocDocumentExporterOptions::CopyFrom(const IdxExporterOptions& source) {
  // Options of another class hand over the common part only, and Compatibility keeps its current
  // value.
  TdxDocumentExporterOptions::CopyFrom(source);
  if (auto* other = dynamic_cast<const TdxDocDocumentExporterOptions*>(&source)) Compatibility = other->Compatibility;
}

std::unique_ptr<IdxExporterOptions> TdxDocDocumentExporter::SetupSaving() const {
  return std::make_unique<TdxDocDocumentExporterOptions>();
}

bool TdxDocDocumentExporter::SaveDocument(DocumentModel& model, TStream& stream, IdxExporterOptions& options) {
  std::shared_ptr<IdxExporterOptions> shared;
  // The options belong to the caller, so the shared pointer gets a deleter that does nothing, and
  // the object must live until the export returns. Options of another class are not passed on; the
  // pointer stays null and the exporter works without them.
  if (dynamic_cast<TdxDocDocumentExporterOptions*>(&options)) shared.reset(&options, [](IdxExporterOptions*) {});
  SaveDocumentContent(model, DocumentFormat::Doc, stream, shared);
  return true;
}

std::unique_ptr<TdxCustomDocumentModelExporter> TdxExportDocFormat::GetExporter(
    DocumentModel& model, std::shared_ptr<IdxExporterOptions> options) const {
  return std::make_unique<TdxDocExporter>(&model, std::move(options));
}

void dxRegisterDocExportFormat() {
  if (gDocExportRegistrations++ == 0) TdxExportFileFormats::RegisterFileFormat<TdxExportDocFormat>();
}

void dxUnregisterDocExportFormat() {
  // The first test keeps surplus unregister calls from driving the counter below zero, which would
  // make the next register call skip the registration.
  if (gDocExportRegistrations > 0 && --gDocExportRegistrations == 0)
    TdxExportFileFormats::UnRegisterFileFormat<TdxExportDocFormat>();
}

// --- FKP writer -----------------------------------------------------------------------

TdxFKPWriter::TdxFKPWriter(ByteWriter& dataStream)
    : FData(dataStream),
      FCharacterPage(std::make_unique<TdxCHPXFormattedDiskPage>()),
      FParagraphPage(std::make_unique<TdxPAPXFormattedDiskPage>()) {}

// Tries to place a run on the current page. Property lists fill the page from its end downwards,
// while file offsets and list offsets grow from its start. When the two would meet the result is
// false and the page is unchanged, so the caller can close it and try again on a new one.
bool TdxFKPWriter::TryAddCharacter(int32_t fc, const std::vector<uint8_t>& grpprl) {
  TdxCHPXFormattedDiskPage& page = *FCharacterPage;
  const size_t entries = page.FInnerOffsets.size();
  int32_t position = page.FLastActiveInnerOffset;
  if (!grpprl.empty()) {
    // A list takes one extra byte for its length and has to start at an even offset, because the
    // offset is stored halved in a single byte. From offset 500 a list of 6 bytes moves down to
    // 493, is evened to 492 and is stored as 246.
    position -= int32_t(grpprl.size()) + 1;
    if (position % 2) --position;
  }
  // With this run the page front holds entries + 2 file offsets of four bytes, the closing one
  // included, and entries + 1 list offsets of one byte, together 5 * entries + 9. For 10 entries
  // that is 48 + 11 = 59 bytes, and no list may start below it.
  if (position < int32_t(5 * entries + 9)) return false;
  if (!grpprl.empty()) page.FLastActiveInnerOffset = position;
  page.FFc.push_back(fc);
  // An offset of 0 marks a run without properties, which takes no room in the lower part of the
  // page.
  page.FInnerOffsets.push_back(grpprl.empty() ? 0 : uint8_t(position / 2));
  page.FGrpchpx.push_back(grpprl);
  return true;
}

// Closes the page with fc as the end of its last run and starts a new one. The bin table entry
// comes first: it needs the place the page is about to take, which is the size of the page buffer
// before the write.
void TdxFKPWriter::CompleteCharacterPage(int32_t fc) {
  FCharactersBinTable.AddEntry(FCharacterPage->GetFirstOffset(), uint32_t(FPages.Size()));
  FCharacterPage->AddLastPosition(fc);
  FCharacterPage->Write(FPages);
  FCharacterPage = std::make_unique<TdxCHPXFormattedDiskPage>();
}

// Records that a run with these properties begins at cp. Its end is not stored; it is the start of
// the next run or the closing offset of the page. Calls must therefore come in text order, each
// before its characters are appended.
void TdxFKPWriter::WriteTextRun(int32_t cp, const std::vector<uint8_t>& grpprl) {
  const int32_t fc = FileOffset(cp);
  if (TryAddCharacter(fc, grpprl)) return;
  CompleteCharacterPage(fc);
  // The page is empty by now, so a second refusal means the list is too long for a page of its
  // own. Character lists have no way out to the data stream, as paragraph lists do.
  if (!TryAddCharacter(fc, grpprl)) InternalError();
}

// The paragraph counterpart of TryAddCharacter: lists grow downwards from the end of the page, and
// on false nothing has changed.
bool TdxFKPWriter::TryAddParagraph(int32_t fc, uint16_t styleIndex, const std::vector<uint8_t>& grpprl) {
  TdxPAPXFormattedDiskPage& page = *FParagraphPage;
  const size_t entries = page.FInnerOffsets.size();
  // Besides the sprms the entry holds a two-byte style index and a length of one or two bytes,
  // whichever makes the total even. A list of 7 bytes takes 10 and one of 8 bytes takes 12. On an
  // empty page the latter starts at 510 - 12 = 498, stored as 249.
  const int32_t size = int32_t(grpprl.size()) + (grpprl.size() % 2 ? 3 : 4);
  int32_t position = (entries ? FLastParagraphPosition : 510) - size;
  if (position % 2) --position;
  // Each paragraph needs 13 bytes at the page front besides its four-byte file offset. With the
  // new entry that makes 4 * (entries + 2) + 13 * (entries + 1) = 17 * entries + 21 bytes.
  if (position < int32_t(17 * entries + 21)) return false;
  FLastParagraphPosition = position;
  page.FFc.push_back(fc);
  page.FInnerOffsets.push_back(uint8_t(position / 2));
  page.FStyleIndexes.push_back(styleIndex);
  page.FGrppapx.push_back(grpprl);
  return true;
}

void TdxFKPWriter::CompleteParagraphPage(int32_t fc) {
  // As with the character page, the entry is made before the write, while the buffer size still is
  // the place of this page.
  FParagraphsBinTable.AddEntry(FParagraphPage->GetFirstOffset(), uint32_t(FPages.Size()));
  FParagraphPage->AddLastPosition(fc);
  FParagraphPage->Write(FPages);
  FParagraphPage = std::make_unique<TdxPAPXFormattedDiskPage>();
  FLastParagraphPosition = 510;
}

// Goes through three stages: the current page, a fresh page, and finally a short reference to the
// data stream. An empty page takes a list of up to 485 bytes, which fills 488 bytes with its
// header and starts at 22, just above the limit of 21.
void TdxFKPWriter::WriteParagraph(int32_t cp, uint16_t styleIndex, const std::vector<uint8_t>& grpprl) {
  const int32_t fc = FileOffset(cp);
  if (TryAddParagraph(fc, styleIndex, grpprl)) return;
  // An empty page is not closed, since it would be written without entries and its successor would
  // have no more room than it has.
  if (!FParagraphPage->FInnerOffsets.empty()) {
    CompleteParagraphPage(fc);
    if (TryAddParagraph(fc, styleIndex, grpprl)) return;
  }
  // Too large for a page: the list moves to "Data" and the page points to it.
  ByteWriter huge;
  // The reference holds the data stream's size as it is now, which is where the length word and
  // the list go below. Nothing may be added to that stream in between. The style index stays in
  // the page entry; only the sprms move.
  Sprm32(huge, 0x6646, uint32_t(FData.Size()));
  if (!TryAddParagraph(fc, styleIndex, huge.Bytes())) InternalError();
  FData.U16LE(uint16_t(grpprl.size()));
  FData.Append(grpprl);
}

// Row properties go to the data stream whatever their size, and the page entry holds just a sprm
// with their offset. The length is stored in 16 bits, which is why longer lists are refused before
// anything is written.
void TdxFKPWriter::WriteTableProperties(int32_t cp, uint16_t styleIndex, const std::vector<uint8_t>& grpprl) {
  if (grpprl.size() > UINT16_MAX) InternalError();
  ByteWriter reference;
  Sprm32(reference, 0x646B, uint32_t(FData.Size()));
  FData.U16LE(uint16_t(grpprl.size()));
  FData.Append(grpprl);
  WriteParagraph(cp, styleIndex, reference.Bytes());
}

// To be called once, after the last character. Both open pages and both bin tables are closed at
// the same file offset, so that runs and paragraphs cover the text to its end.
void TdxFKPWriter::Finish(int32_t finalCp) {
  const int32_t fcLast = FileOffset(finalCp);
  CompleteCharacterPage(fcLast);
  CompleteParagraphPage(fcLast);
  FCharactersBinTable.AddLastPosition(fcLast);
  FParagraphsBinTable.AddLastPosition(fcLast);
  // The pages follow the text at the next multiple of 512. Text that ends at offset 2500 gives
  // 3011 / 512 = 5, so the first page lies at 2560. WriteFileStructures aligns the main stream in
  // the same way, and the two must stay in step.
  const int32_t pagesBefore = (fcLast + 511) / 512;
  FCharactersBinTable.UpdateSectorsOffsets(pagesBefore);
  FParagraphsBinTable.UpdateSectorsOffsets(pagesBefore);
}

// --- Bookmarks and permissions --------------------------------------------------------

namespace {

// Writes the positions first and then one record per entry with its index and two zero bytes.
// There has to be one position more than there are indexes, the last one closing the table. A lone
// closing position means there are no entries, and nothing is written.
void WriteFirstTable(ByteWriter& w, const std::vector<int32_t>& cps, const std::vector<int32_t>& indexes, bool wide) {
  if (cps.size() < 2) return;
  for (int32_t cp : cps) w.U32LE(uint32_t(cp));
  for (int32_t index : indexes) {
    wide ? w.U32LE(uint32_t(index)) : w.U16LE(uint16_t(index));
    w.U8(0);
    w.U8(0);
  }
}

// The table of end positions has no records behind it; the start table's indexes point into it.
void WriteLimTable(ByteWriter& w, const std::vector<int32_t>& cps) {
  if (cps.size() < 2) return;
  for (int32_t cp : cps) w.U32LE(uint32_t(cp));
}

}  // namespace

// -1 marks a bookmark that is still open. When a name comes twice the first start is kept.
void TdxDocBookmarkWriter::AddBookmarkStart(const std::u16string& name, int32_t cp) { FRanges.try_emplace(name, cp, -1); }

// An end without a start is ignored. If a name ends more than once, the last end counts.
void TdxDocBookmarkWriter::AddBookmarkEnd(const std::u16string& name, int32_t cp) {
  if (auto it = FRanges.find(name); it != FRanges.end()) it->second.second = cp;
}

// Starts and ends go to the file as two separately sorted tables, and each start carries the index
// of its end. Names are written in the order of the starts, which is how a reader matches them.
// Bookmarks that never ended are left out; if none remains, the block keeps its fields unchanged.
void TdxDocBookmarkWriter::Write(ByteWriter& table, int32_t lastCp, TdxFileInformationBlock& fib) const {
  struct Entry {
    std::u16string name;
    int32_t start, end;
  };
  std::vector<Entry> bookmarks;
  std::vector<int32_t> ends;
  for (const auto& [name, range] : FRanges)
    if (range.second >= 0) {
      bookmarks.push_back({name, range.first, range.second});
      ends.push_back(range.second);
    }
  if (bookmarks.empty()) return;
  std::stable_sort(bookmarks.begin(), bookmarks.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
  std::sort(ends.begin(), ends.end());
  std::vector<std::u16string> names;
  std::vector<int32_t> starts, indexes;
  std::map<int32_t, int32_t> usedPerEnd;
  for (const Entry& bookmark : bookmarks) {
    names.push_back(bookmark.name);
    // Finds the first place of the bookmark's end among the sorted ends and adds the number of
    // bookmarks already given the same end, so that no two share a place. For the ranges 0-9, 2-5
    // and 4-9 the ends are 5, 9, 9 and the indexes become 1, 0 and 2.
    const int32_t first = int32_t(std::lower_bound(ends.begin(), ends.end(), bookmark.end) - ends.begin());
    indexes.push_back(first + usedPerEnd[bookmark.end]++);
    starts.push_back(bookmark.start);
  }
  // Both position tables close with the last position. It is added after the indexes are worked
  // out, so that it cannot take part in the search.
  starts.push_back(lastCp);
  ends.push_back(lastCp);
  TdxDocStringTable sttb(std::move(names));
  // Each offset is the size of the table stream just before the write, and each size is the growth
  // after it. The three pairs below must keep this order around their writes.
  fib.FBookmarkNamesTableOffset = int32_t(table.Size());
  sttb.Write(table);
  fib.FBookmarkNamesTableSize = int32_t(table.Size()) - fib.FBookmarkNamesTableOffset;
  fib.FBookmarkStartInfoOffset = int32_t(table.Size());
  WriteFirstTable(table, starts, indexes, false);
  fib.FBookmarkStartInfoSize = int32_t(table.Size()) - fib.FBookmarkStartInfoOffset;
  fib.FBookmarkEndInfoOffset = int32_t(table.Size());
  WriteLimTable(table, ends);
  fib.FBookmarkEndInfoSize = int32_t(table.Size()) - fib.FBookmarkEndInfoOffset;
}

// The permission's address is the key, so start and end have to be reported with the same object,
// and that object must not move in between.
void TdxDocRangeEditPermissionWriter::AddPermissionStart(const RangePermission& permission, int32_t cp) {
  FStarts.try_emplace(&permission, cp);
}

// Ids are places in the user table counted from 1, so the first name gets 1 and an equal name gets
// its old id again. An empty name gives 0xFFFF and adds no user.
uint16_t TdxDocRangeEditPermissionWriter::GetUserIdByName(const std::u16string& name) {
  if (name.empty()) return 0xFFFF;
  for (size_t i = 0; i < FUsers.size(); ++i)
    if (FUsers[i] == name) return uint16_t(i + 1);
  FUsers.push_back(name);
  return uint16_t(FUsers.size());
}

// A permission enters the tables when it closes, so the three lists grow together and stay equal
// in length. An end without a start is ignored, and a start without an end is never written.
void TdxDocRangeEditPermissionWriter::AddPermissionEnd(const RangePermission& permission, int32_t cp) {
  auto it = FStarts.find(&permission);
  if (it == FStarts.end()) return;
  FUserIds.push_back(GetUserIdByName(permission.UserName));
  FStartPositions.push_back(it->second);
  FEndPositions.push_back(cp);
  FStarts.erase(it);
}

void TdxDocRangeEditPermissionWriter::Write(ByteWriter& table, int32_t lastCp, TdxFileInformationBlock& fib) const {
  if (FUserIds.empty()) return;
  // The protection infos: an extended string table of empty strings, each
  // with 8 bytes of data (user id, protection, 4 reserved).
  fib.FRangeEditPermissionsInformationOffset = int32_t(table.Size());
  table.U16LE(0xFFFF);
  // The number of entries takes four bytes here but two in the user name table below.
  table.U32LE(uint32_t(FUserIds.size()));
  table.U16LE(8);
  for (uint16_t id : FUserIds) {
    table.U16LE(0);
    table.U16LE(id);
    table.U16LE(1);  // protection type 0 (editing allowed)
    table.U32LE(0);
  }
  fib.FRangeEditPermissionsInformationSize = int32_t(table.Size()) - fib.FRangeEditPermissionsInformationOffset;
  std::vector<int32_t> starts = FStartPositions, ends = FEndPositions, indexes;
  // Starts and ends were added in pairs, so the end of entry i is also at index i and no search is
  // needed, unlike for bookmarks.
  for (size_t i = 0; i < FUserIds.size(); ++i) indexes.push_back(int32_t(i));
  starts.push_back(lastCp);
  ends.push_back(lastCp);
  fib.FRangeEditPermissionsStartInfoOffset = int32_t(table.Size());
  WriteFirstTable(table, starts, indexes, true);
  fib.FRangeEditPermissionsStartInfoSize = int32_t(table.Size()) - fib.FRangeEditPermissionsStartInfoOffset;
  fib.FRangeEditPermissionsEndInfoOffset = int32_t(table.Size());
  WriteLimTable(table, ends);
  fib.FRangeEditPermissionsEndInfoSize = int32_t(table.Size()) - fib.FRangeEditPermissionsEndInfoOffset;
  // Written only when at least one permission names a user. The order of the names gives their
  // ids, so the list must not be sorted.
  if (!FUsers.empty()) {
    fib.FRangeEditPermissionsUsernamesOffset = int32_t(table.Size());
    table.U16LE(0xFFFF);
    table.U16LE(uint16_t(FUsers.size()));
    // Each name is followed by two bytes of extra data, the zero word at the end of the loop.
    table.U16LE(2);
    for (const auto& user : FUsers) {
      table.U16LE(uint16_t(user.size()));
      for (char16_t c : user) table.U16LE(c);
      table.U16LE(0);
    }
    fib.FRangeEditPermissionsUsernamesSize = int32_t(table.Size()) - fib.FRangeEditPermissionsUsernamesOffset;
  }
}

// --- The exporter ------------------------------------------------------------------------

TdxDocExporter::TdxDocExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options)
    : TdxDocumentModelExporter(model, std::move(options)) {}

TdxDocExporter::~TdxDocExporter() = default;

void TdxDocExporter::Export(TStream& output) {
  FOutputStream = &output;
  // Reserves the space before the text with zeros, so that the first character lands at
  // kTextStartPosition, the base for the file offsets in the pages and in the information block.
  FMainStream.Fill(0, size_t(TdxFKPWriter::kTextStartPosition));
  // The page writer shares the data stream with the pictures. Both note offsets from its current
  // size, so neither may assume that its own entries lie next to each other.
  FFkpWriter = std::make_unique<TdxFKPWriter>(FDataStream);
  // The document's default font is asked for first and so takes index 0, ahead of the fonts the
  // styles bring in.
  GetFontIndexByName(DocumentModel().DefaultCharacterProperties.UseFontName() &&
                             !DocumentModel().DefaultCharacterProperties.FontName.empty()
                         ? DocumentModel().DefaultCharacterProperties.FontName
                         : std::u16string(u"Times New Roman"));
  // The order matters: the lists look up paragraph styles by their final index, and paragraphs in
  // the text mark the list overrides as used. Styles therefore come before lists, and lists before
  // stories.
  CreateStyleSheet();
  CreateLists();
  FArtContent = std::make_unique<TdxOfficeArtContent>();
  FArtContent->SetPageBackColor(DocumentModel().DocumentProperties.PageBackColor);
  ExportStories();
  WriteFileStructures();
  Write(output);
}

// Returns the index of a font and adds the name when it is new, so even building a property list
// can extend the font table. Only the letters A to Z compare without case: "ARIAL" finds "Arial",
// and the spelling seen first is the one that is written.
int32_t TdxDocExporter::GetFontIndexByName(const std::u16string& name) {
  auto same = [&](const std::u16string& other) {
    return other.size() == name.size() && std::equal(other.begin(), other.end(), name.begin(), [](char16_t a, char16_t b) {
             auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
             return low(a) == low(b);
           });
  };
  for (size_t i = 0; i < FFontNames.size(); ++i)
    if (same(FFontNames[i])) return int32_t(i);
  FFontNames.push_back(name);
  return int32_t(FFontNames.size()) - 1;
}

// A style never spells out a default size; only runs in the text do.
std::vector<uint8_t> TdxDocExporter::StyleCharacterModifiers(const CharacterProperties& properties) {
  ByteWriter w;
  const int32_t font = properties.UseFontName() ? GetFontIndexByName(properties.FontName) : 0;
  WriteCharacterProperties(w, DocumentModel(), properties, font, false);
  return w.Take();
}

std::vector<uint8_t> TdxDocExporter::StyleParagraphModifiers(const ParagraphProperties& properties,
                                                             const TabFormattingInfo* tabs, const ParagraphStyle* style) {
  ByteWriter w;
  // The list action comes first, the tabs second and the other properties last, in the same order
  // as for paragraphs in the text.
  if (style) WriteListAction(w, style->NumberingListIndex, style->ListLevelIndex);
  if (tabs) WriteTabs(w, DocumentModel(), *tabs);
  WriteParagraphProperties(w, properties);
  return w.Take();
}

// Fills the fixed slots first, then appends the remaining styles, and links base and next styles
// last. FStyleNames maps each name to its index on the way, and the rest of the exporter finds
// styles through that map.
void TdxDocExporter::CreateStyleSheet() {
  richedit::DocumentModel& model = DocumentModel();
  FStyleSheet = TdxDocStyleSheet::CreateDefault();
  if (model.DefaultCharacterProperties.UseFontName())
    FStyleSheet->FStylesInformation.FDefaultASCIIFont = uint16_t(GetFontIndexByName(model.DefaultCharacterProperties.FontName));
  // Slots 0 to 14 are fixed: 0 for Normal, 1 to 9 for the headings, 10 for the default character
  // style, 11 for the normal table and 12 for "No List". Other styles start at 15. A slot may stay
  // empty, so later passes test for null.
  FStyleSheet->FStyles.resize(15);
  auto paragraphStyle = [&](int32_t modelIndex, int32_t istd, uint16_t sti) {
    const ParagraphStyle& style = model.ParagraphStyles[modelIndex];
    auto d = std::make_unique<TdxParagraphStyleDescription>();
    d->FStyleIdentifier = sti;
    d->FStyleIndex = istd;
    d->FStyleName = style.StyleName;
    d->FHidden = style.Hidden;
    d->FQFormat = style.Primary;
    CharacterProperties characters = model.CharacterPropertiesCache[style.CharacterPropertiesIndex];
    ParagraphProperties paragraphs = model.ParagraphPropertiesCache[style.ParagraphPropertiesIndex];
    // A style without a parent takes in the document defaults, because no base style would carry
    // them. Styles with a parent get them through the chain.
    if (style.Parent < 0) {
      characters.MergeWith(model.DefaultCharacterProperties);
      paragraphs.MergeWith(model.DefaultParagraphProperties);
    }
    d->FParagraphUPX = StyleParagraphModifiers(paragraphs, &model.TabsCache[style.TabsIndex], &style);
    d->FCharacterUPX = StyleCharacterModifiers(characters);
    FStyleSheet->FStyles[size_t(istd)] = std::move(d);
    FStyleNames[style.StyleName] = istd;
  };
  if (model.ParagraphStyles.Count() > 0) {
    // A model without a style named "Normal" has its style 0 placed in slot 0 instead, under its
    // own name.
    int32_t normal = model.ParagraphStyles.GetStyleIndexByName(u"Normal");
    paragraphStyle(normal >= 0 ? normal : 0, 0, 0);
  }
  for (int level = 1; level <= 9; ++level) {
    // Level 3 looks for "Heading 3". A heading the model lacks leaves its slot empty.
    const int32_t index = model.ParagraphStyles.GetStyleIndexByName(u"Heading " + std::u16string(1, char16_t(u'0' + level)));
    if (index < 0) continue;
    paragraphStyle(index, level, uint16_t(level));
    // Normal is the base for now; the linking pass below replaces it for headings that have a
    // parent in the model.
    FStyleSheet->FStyles[size_t(level)]->FBaseStyleIndex = 0;
  }
  {
    auto d = std::make_unique<TdxCharacterStyleDescription>();
    d->FStyleIdentifier = 65;
    d->FStyleIndex = 10;
    d->FStyleName = u"Default Paragraph Font";
    d->FNextStyleIndex = 10;
    if (model.CharacterStyles.Count() > 0) {
      // The model's character style 0 takes this slot under its own name. Through the map it then
      // resolves to 10, the index CharacterModifiers treats as no style at all.
      d->FStyleName = model.CharacterStyles[0].StyleName;
      d->FCharacterUPX = StyleCharacterModifiers(model.CharacterPropertiesCache[model.CharacterStyles[0].CharacterPropertiesIndex]);
    }
    FStyleNames[d->FStyleName] = 10;
    FStyleSheet->FStyles[10] = std::move(d);
  }
  // Word's "Table Normal" is the model's "Normal Table" (style 0) unless a file named it so.
  int32_t normalTable = model.TableStyles.GetStyleIndexByName(u"Table Normal");
  if (normalTable < 0) normalTable = model.TableStyles.GetStyleIndexByName(u"Normal Table");
  if (normalTable >= 0) {
    auto d = TableStyleDescription(normalTable);
    d->FStyleIdentifier = 105;
    d->FStyleIndex = 11;
    d->FNextStyleIndex = 11;
    FStyleNames[d->FStyleName] = 11;
    FStyleSheet->FStyles[11] = std::move(d);
  }
  {
    auto d = std::make_unique<TdxListStyleDescription>();
    d->FStyleIdentifier = 107;
    d->FStyleIndex = 12;
    // This name is not entered in FStyleNames, so a numbering style of the same name in the model
    // still gets an entry of its own.
    d->FStyleName = u"No List";
    d->FNextStyleIndex = 12;
    FStyleSheet->FStyles[12] = std::move(d);
  }
  auto add = [&](std::unique_ptr<TdxStyleDescriptionBase> d) {
    // The index is the number of styles before the push. Callers that point the next style at the
    // style itself read the same number just before the call, so nothing may be added in between.
    d->FStyleIndex = int32_t(FStyleSheet->FStyles.size());
    FStyleNames[d->FStyleName] = d->FStyleIndex;
    FStyleSheet->FStyles.push_back(std::move(d));
  };
  for (int32_t i = 0; i < model.ParagraphStyles.Count(); ++i) {
    // Names found in the map already have a place, in a fixed slot or from an earlier round, and
    // are not written again.
    if (FStyleNames.count(model.ParagraphStyles[i].StyleName)) continue;
    const int32_t istd = int32_t(FStyleSheet->FStyles.size());
    // The empty place is made first because paragraphStyle assigns to an existing slot instead of
    // appending.
    FStyleSheet->FStyles.emplace_back();
    paragraphStyle(i, istd, 0xFFE);
  }
  for (int32_t i = 0; i < model.CharacterStyles.Count(); ++i) {
    const CharacterStyle& style = model.CharacterStyles[i];
    if (FStyleNames.count(style.StyleName)) continue;
    auto d = std::make_unique<TdxCharacterStyleDescription>();
    d->FStyleName = style.StyleName;
    d->FHidden = style.Hidden;
    d->FQFormat = style.Primary;
    d->FCharacterUPX = StyleCharacterModifiers(model.CharacterPropertiesCache[style.CharacterPropertiesIndex]);
    d->FNextStyleIndex = int16_t(FStyleSheet->FStyles.size());
    add(std::move(d));
  }
  for (int32_t i = 0; i < model.NumberingListStyles.Count(); ++i) {
    const NumberingListStyle& style = model.NumberingListStyles[i];
    // A numbering style without a list has nothing to write, since its paragraph list consists of
    // the list number alone.
    if (style.NumberingListIndex < 0 || FStyleNames.count(style.StyleName)) continue;
    auto d = std::make_unique<TdxListStyleDescription>();
    d->FStyleName = style.StyleName;
    d->FHidden = style.Hidden;
    d->FQFormat = style.Primary;
    ByteWriter upx;
    // Counted from 1, as in WriteListAction.
    Sprm16(upx, 0x460B, style.NumberingListIndex + 1);
    d->FParagraphUPX = upx.Take();
    d->FNextStyleIndex = int16_t(FStyleSheet->FStyles.size());
    add(std::move(d));
  }
  for (int32_t i = 0; i < model.TableStyles.Count(); ++i) {
    if (FStyleNames.count(model.TableStyles[i].StyleName)) continue;
    auto d = TableStyleDescription(i);
    d->FNextStyleIndex = int16_t(FStyleSheet->FStyles.size());
    add(std::move(d));
  }
  // Base, next and linked styles by name once every style has its index.
  auto lookup = [&](const std::u16string& name) -> int16_t {
    auto it = FStyleNames.find(name);
    return it == FStyleNames.end() ? TdxStyleDescriptionBase::kNoStyle : int16_t(it->second);
  };
  for (int32_t i = 0; i < model.ParagraphStyles.Count(); ++i) {
    const ParagraphStyle& style = model.ParagraphStyles[i];
    const int32_t istd = ParagraphStyleIndex(i);
    auto* d = FStyleSheet->FStyles[size_t(istd)].get();
    // ParagraphStyleIndex answers 0 for a style it cannot find. Comparing the names keeps such a
    // style from overwriting the links of slot 0.
    if (!d || d->FStyleName != style.StyleName) continue;
    if (style.Parent >= 0 && style.Parent < model.ParagraphStyles.Count())
      d->FBaseStyleIndex = lookup(model.ParagraphStyles[style.Parent].StyleName);
    // By default a style is followed by itself. The line below replaces that when the model names
    // a valid next style.
    d->FNextStyleIndex = int16_t(istd);
    if (style.NextParagraphStyle >= 0 && style.NextParagraphStyle < model.ParagraphStyles.Count())
      d->FNextStyleIndex = lookup(model.ParagraphStyles[style.NextParagraphStyle].StyleName);
  }
  // Style 0 is left out: it sits in slot 10 and is the root of the character styles. The name
  // check below rejects styles that only fell back to that slot.
  for (int32_t i = 1; i < model.CharacterStyles.Count(); ++i) {
    const CharacterStyle& style = model.CharacterStyles[i];
    auto* d = FStyleSheet->Style(CharacterStyleIndex(i));
    if (!d || d->FStyleName != style.StyleName) continue;
    if (style.Parent >= 0 && style.Parent < model.CharacterStyles.Count())
      const_cast<TdxStyleDescriptionBase*>(d)->FBaseStyleIndex = lookup(model.CharacterStyles[style.Parent].StyleName);
  }
  // Without a parent, or for a style that got no entry, the base stays as the description was
  // created.
  auto setBase = [&](const StyleBase& style, const StyleBase* parent) {
    auto it = FStyleNames.find(style.StyleName);
    if (!parent || it == FStyleNames.end()) return;
    if (auto* d = FStyleSheet->FStyles[size_t(it->second)].get(); d && d->FStyleName == style.StyleName)
      d->FBaseStyleIndex = lookup(parent->StyleName);
  };
  for (int32_t i = 0; i < model.TableStyles.Count(); ++i) {
    const TableStyle& style = model.TableStyles[i];
    setBase(style, style.Parent >= 0 && style.Parent < model.TableStyles.Count() ? &model.TableStyles[style.Parent] : nullptr);
  }
  for (int32_t i = 0; i < model.NumberingListStyles.Count(); ++i) {
    const NumberingListStyle& style = model.NumberingListStyles[i];
    setBase(style, style.Parent >= 0 && style.Parent < model.NumberingListStyles.Count()
                       ? &model.NumberingListStyles[style.Parent]
                       : nullptr);
  }
  // Taken at the very end, because the passes above still add styles.
  FStyleSheet->FStylesInformation.FStylesCount = uint16_t(FStyleSheet->FStyles.size());
}

// A table style with its table, paragraph and character lists; the table
// list from the properties merged along the style's parents, always with
// autofit on (the layout is not taken from a style).
std::unique_ptr<TdxStyleDescriptionBase> TdxDocExporter::TableStyleDescription(int32_t modelIndex) {
  richedit::DocumentModel& model = DocumentModel();
  const TableStyle& style = model.TableStyles[modelIndex];
  auto d = std::make_unique<TdxTableStyleDescription>();
  d->FStyleName = style.StyleName;
  d->FHidden = style.Hidden;
  d->FQFormat = style.Primary;
  d->FCharacterUPX = StyleCharacterModifiers(model.CharacterPropertiesCache[style.CharacterPropertiesIndex]);
  // No style is passed along, so the paragraph part of a table style carries no list action.
  d->FParagraphUPX =
      StyleParagraphModifiers(model.ParagraphPropertiesCache[style.ParagraphPropertiesIndex], &model.TabsCache[style.TabsIndex]);
  TableProperties properties = model.TablePropertiesCache[style.TablePropertiesIndex];
  // Guards against parent links that run in a circle: each style is merged once at most. With A
  // based on B and B based on A, the walk from A stops after B.
  std::vector<bool> seen(size_t(model.TableStyles.Count()), false);
  seen[size_t(modelIndex)] = true;
  for (int32_t parent = style.Parent; parent >= 0 && parent < model.TableStyles.Count() && !seen[size_t(parent)];
       parent = model.TableStyles[parent].Parent) {
    seen[size_t(parent)] = true;
    properties.MergeWith(model.TablePropertiesCache[model.TableStyles[parent].TablePropertiesIndex]);
  }
  properties.TableLayout = TableLayoutType::Autofit;
  ByteWriter table;
  WriteTableModifiers(table, properties);
  d->FTableUPX = table.Take();
  return d;
}

// Gives -1 for an index outside the model's styles and for a style without an entry, which
// CreateLists takes as no link.
int32_t TdxDocExporter::NumberingStyleIndex(int32_t modelStyle) const {
  const auto& styles = DocumentModel().NumberingListStyles;
  if (modelStyle < 0 || modelStyle >= styles.Count()) return -1;
  auto it = FStyleNames.find(styles[modelStyle].StyleName);
  return it == FStyleNames.end() ? -1 : it->second;
}

// Converts one level of a list, both for the list itself and for a level that a list override
// replaces. The level counts from 0. Building the character properties can add a font to the
// table.
std::unique_ptr<TdxDocListLevel> TdxDocExporter::CreateListLevel(const ListLevel& level, int32_t index) {
  const richedit::DocumentModel& model = DocumentModel();
  const ListLevelProperties& source = level.ListLevelProperties;
  auto result = std::make_unique<TdxDocListLevel>();
  TdxDocListLevelProperties& p = result->FListLevelProperties;
  p.FAlignment = source.Alignment;
  p.FConvertPreviousLevelNumberingToDecimal = source.ConvertPreviousLevelNumberingToDecimal;
  p.FLegacy = source.Legacy;
  p.FLegacyIndent = source.LegacyIndent;
  p.FLegacySpace = source.LegacySpace;
  p.FNumberingFormat = source.Format;
  p.FSeparator = source.Separator;
  p.FStart = source.Start;
  // Numbering that never restarts is stored as limit 0. Otherwise the relative level is turned
  // into an absolute one: level 3 with a relative restart of 1 gives limit 2, and results below 0
  // are held at 0. With neither set the fields keep their defaults.
  if (source.SuppressRestart) {
    p.FRestartLevelLimit = 0;
    p.FRestartAfterLevelLimit = true;
  } else if (source.RelativeRestartLevel != 0) {
    p.FRestartLevelLimit = uint8_t(std::max(0, index - source.RelativeRestartLevel));
    p.FRestartAfterLevelLimit = true;
  }
  ByteWriter characters;
  const CharacterProperties& chp = model.CharacterPropertiesCache[level.CharacterPropertiesIndex];
  WriteCharacterProperties(characters, model, chp, chp.UseFontName() ? GetFontIndexByName(chp.FontName) : 0, false);
  Sprm32(characters, 0x6887, 0);
  Sprm16(characters, 0x4888, source.SuppressBulletResize ? 4 : 0);
  result->FCharacterUPX = characters.Take();
  result->FParagraphUPX =
      StyleParagraphModifiers(model.ParagraphPropertiesCache[level.ParagraphPropertiesIndex], &model.TabsCache[level.TabsIndex]);
  // Each size is stored in one byte, so the lists are held to 255 bytes. The resize below keeps
  // the bytes equal in number to the stored size, without which a reader would lose its place in
  // the levels that follow.
  p.FCharacterUPXSize = uint8_t(std::min<size_t>(result->FCharacterUPX.size(), 255));
  p.FParagraphUPXSize = uint8_t(std::min<size_t>(result->FParagraphUPX.size(), 255));
  result->FCharacterUPX.resize(p.FCharacterUPXSize);
  result->FParagraphUPX.resize(p.FParagraphUPXSize);
  result->SetDisplayFormatString(source.DisplayFormatString);
  return result;
}

// Builds two tables: the lists with all their levels, and the overrides, one for each numbering
// list of the model. An override refers to its list by identifier, while paragraphs refer to
// overrides by position.
void TdxDocExporter::CreateLists() {
  const richedit::DocumentModel& model = DocumentModel();
  FListInfo = std::make_unique<TdxDocListFormatInformation>();
  FListOverrideInfo = std::make_unique<TdxDocListOverrideFormatInformation>();
  std::vector<const AbstractNumberingList*> lists;
  for (const auto& list : model.AbstractNumberingLists) lists.push_back(&list);
  // Pointers are sorted, so the model keeps its order. The lists may change places because
  // overrides find them by identifier; lists with equal identifiers stay in model order.
  std::stable_sort(lists.begin(), lists.end(), [](auto* a, auto* b) { return a->Id < b->Id; });
  for (const AbstractNumberingList* list : lists) {
    auto data = std::make_unique<TdxDocListData>();
    TdxDocListFormatting& f = data->FListFormatting;
    f.FListIdentifier = list->Id;
    // Derived from the identifier, so that repeated saves agree.
    f.FTemplateCode = list->StyleLinkIndex < 0 && list->NumberingStyleReferenceIndex < 0
                          ? int32_t(uint32_t(list->Id) * 2654435761u)
                          : list->TemplateCode;
    for (int i = 0; i < kListLevelCount; ++i) {
      const int32_t style = list->Levels[size_t(i)].ParagraphStyleIndex;
      // 0x0FFF stands for a level that no paragraph style is tied to.
      f.FLevelStyleIdentifiers[size_t(i)] = int16_t(style >= 0 ? ParagraphStyleIndex(style) : 0x0FFF);
      data->FLevelsFormatting.push_back(CreateListLevel(list->Levels[size_t(i)], i));
    }
    // A list that defines or refers to a numbering style is linked to it.
    const int32_t j = int32_t(FListInfo->FListData.size());
    if (const int32_t istd = NumberingStyleIndex(list->StyleLinkIndex); istd >= 0)
      FDocFileRecords.FListStyles.push_back({j, istd, true});
    else if (const int32_t referenced = NumberingStyleIndex(list->NumberingStyleReferenceIndex); referenced >= 0)
      FDocFileRecords.FListStyles.push_back({j, referenced, false});
    FListInfo->FListData.push_back(std::move(data));
  }
  // These entries must keep the model's order, one for each numbering list: a paragraph with list
  // index 4 writes 5 and means the fifth entry. An entry is therefore added even when no level is
  // overridden or the list index is out of range.
  for (const NumberingList& list : model.NumberingLists) {
    TdxDocListOverrideFormat format;
    const auto& abstracts = model.AbstractNumberingLists;
    if (list.AbstractNumberingListIndex >= 0 && size_t(list.AbstractNumberingListIndex) < abstracts.size())
      format.FListIdentifier = abstracts[size_t(list.AbstractNumberingListIndex)].Id;
    auto data = std::make_unique<TdxDocListOverrideLevelInformation>();
    // All ones mark a list that no paragraph has used yet. ParagraphModifiers replaces the mark
    // with the position of the first paragraph in the list.
    data->FCharacterPosition = 0xFFFFFFFFu;
    for (int i = 0; i < kListLevelCount; ++i) {
      const NumberingListLevel& level = list.Levels[size_t(i)];
      // Levels that change neither the start nor the format are left out, so FOverriddenLevel has
      // to name the level and the count below covers only the entries made.
      if (!level.OverrideStart && !level.IsOverride) continue;
      auto entry = std::make_unique<TdxDocListOverrideLevelFormat>();
      entry->FStartAt = level.NewStart;
      entry->FOverriddenLevel = uint8_t(i);
      entry->FOverrideStart = level.OverrideStart;
      if (level.IsOverride) {
        entry->FOverrideFormatting = true;
        entry->FOverrideLevelFormatting = CreateListLevel(level.Level, i);
      }
      data->FLevelFormatOverrideData.push_back(std::move(entry));
    }
    format.FLevelsCount = uint8_t(data->FLevelFormatOverrideData.size());
    // The two collections run in parallel, so each round must add exactly one entry to both.
    FListOverrideInfo->FFormatOverride.push_back(format);
    FListOverrideInfo->FFormatOverrideData.push_back(std::move(data));
  }
}

// An invalid index or a style without an entry falls back to 0, the slot of the Normal style.
int32_t TdxDocExporter::ParagraphStyleIndex(int32_t modelStyle) const {
  const auto& styles = DocumentModel().ParagraphStyles;
  if (modelStyle < 0 || modelStyle >= styles.Count()) return 0;
  auto it = FStyleNames.find(styles[modelStyle].StyleName);
  return it == FStyleNames.end() ? 0 : it->second;
}

// Falls back to 10, the default character style, for which runs write no style sprm.
int32_t TdxDocExporter::CharacterStyleIndex(int32_t modelStyle) const {
  const auto& styles = DocumentModel().CharacterStyles;
  if (modelStyle < 0 || modelStyle >= styles.Count()) return 10;
  auto it = FStyleNames.find(styles[modelStyle].StyleName);
  return it == FStyleNames.end() ? 10 : it->second;
}

// Gives -1 when there is no such style; TableRowModifiers writes it as 0xFFFF.
int32_t TdxDocExporter::TableStyleIndex(int32_t modelStyle) const {
  const auto& styles = DocumentModel().TableStyles;
  if (modelStyle < 0 || modelStyle >= styles.Count()) return -1;
  auto it = FStyleNames.find(styles[modelStyle].StyleName);
  return it == FStyleNames.end() ? -1 : it->second;
}

// Works out the index from the address, so the run has to be the element of the current piece
// table itself and not a copy of it.
int32_t TdxDocExporter::RunIndexOf(const Run& run) const {
  const auto& runs = FPieceTable->Runs();
  return int32_t(&run - runs.data());
}

// Sets the point that positions within the part count from, and the state that selects the tables
// for fields, notes and shapes. Call it before any text of the part is written.
void TdxDocExporter::BeginDocumentPart(uint8_t state) {
  FCurrentDocumentPartStart = FCurrentCharacterPosition;
  FState = state;
}

// The parts follow each other in the text in the order the format lays down, and the information
// block stores only their lengths, so the calls must not be reordered. Text boxes come last
// because their contents are collected while the earlier parts are written.
void TdxDocExporter::ExportStories() {
  richedit::DocumentModel& model = DocumentModel();
  BeginDocumentPart(StateMain);
  // The base class walks the main text and calls the overrides below for each section, paragraph,
  // run and table.
  TdxDocumentModelExporter::Export();
  // The main text starts at position 0, so the running position is also its length.
  FTextStreamBorders.MainDocumentLength = FCurrentCharacterPosition;
  if (model.DocumentCapabilities.FootNotesAllowed && !model.FootNotes.empty()) ExportNotes(true);
  // The headers part also holds the separators of the notes. It is therefore needed when a
  // document has notes but not a single header or footer.
  bool anyStory = !model.FootNotes.empty() || !model.EndNotes.empty();
  for (const Section& section : model.Sections)
    for (size_t k = 0; k < 3; ++k) anyStory = anyStory || section.Headers[k] || section.Footers[k];
  if (anyStory) ExportHeadersFooters();
  if (model.DocumentCapabilities.EndNotesAllowed && !model.EndNotes.empty()) ExportNotes(false);
  ExportTextBoxes(true);
  ExportTextBoxes(false);
}

// Writes the text boxes whose anchors were met in the main text or in the headers. While this loop
// runs no box can be added to the collection, since anchors met inside a text box are written as
// inline pictures or dropped.
void TdxDocExporter::ExportTextBoxes(bool main) {
  BeginDocumentPart(main ? StateTextBoxes : StateHeaderTextBoxes);
  TextBoxesState& boxes = main ? FMainTextBoxes : FHeaderTextBoxes;
  for (const auto& [identifier, content] : boxes.TextBoxes) {
    const int32_t cp = PartCharacterPosition();
    boxes.Positions.push_back(cp);
    boxes.Identifiers.push_back(identifier);
    boxes.BreakDescriptors.AddEntry(cp);
    ExportStoryPieceTable(*content);
    WriteClosingParagraph();
  }
  if (!boxes.TextBoxes.empty()) {
    const int32_t cp = PartCharacterPosition();
    boxes.Positions.push_back(cp);
    // Identifier 0 marks the closing entry, which WriteFloatingObjectsInfo writes with other
    // values than a real box. Without any text boxes nothing is written and the part's length
    // stays 0.
    boxes.Identifiers.push_back(0);
    boxes.BreakDescriptors.Finish(cp);
    WriteClosingParagraph();
  }
  (main ? FTextStreamBorders.TextBoxesTextLength : FTextStreamBorders.HeaderTextBoxesTextLength) = PartCharacterPosition();
}

void TdxDocExporter::ExportInlinePictureRun(const Run& run) {
  const richedit::DocumentModel& model = DocumentModel();
  // A run that points to no picture is dropped without a placeholder character.
  if (run.ObjectIndex < 0 || size_t(run.ObjectIndex) >= model.InlinePictures.size()) return;
  WriteInlinePicture(run, model.InlinePictures[size_t(run.ObjectIndex)]);
}

void TdxDocExporter::WriteInlinePicture(const Run& run, const InlinePicture& picture) {
  const richedit::DocumentModel& model = DocumentModel();
  // Leaving before anything is written keeps the text, the run entries and the data stream in step
  // when the image is missing.
  if (picture.ImageIndex < 0 || picture.ImageIndex >= model.Images.Count()) return;
  std::vector<uint8_t> grpprl = CharacterModifiers(&run, true);
  ByteWriter location;
  // The run points to the place in the data stream where the picture starts, so the size has to be
  // read before the descriptor is written there.
  Sprm32(location, 0x6A03, uint32_t(FDataStream.Size()));
  grpprl.insert(grpprl.end(), location.Bytes().begin(), location.Bytes().end());
  // The run entry and the character are written separately instead of through WriteText, because
  // this property list has the picture's location added to it.
  FFkpWriter->WriteTextRun(FCurrentCharacterPosition, grpprl);
  WriteCharacters(u"\x01");
  TdxPictureDescriptor(picture, model.Images[picture.ImageIndex], FCurrentPictureIndex, FCurrentPictureIndex + 0x401)
      .Write(FDataStream);
  ++FCurrentPictureIndex;
  FHasPictures = true;
}

void TdxDocExporter::ExportFloatingObjectAnchorRun(const Run& run) {
  const richedit::DocumentModel& model = DocumentModel();
  if (run.ObjectIndex < 0 || size_t(run.ObjectIndex) >= model.FloatingObjects.size()) return;
  const FloatingObject& object = model.FloatingObjects[size_t(run.ObjectIndex)];
  // Shapes belong to the main text and the headers only. This branch also keeps the collections of
  // text boxes unchanged while ExportTextBoxes goes through them.
  if (FState != StateMain && FState != StateHeaders) {
    // Notes and text boxes hold no shapes: a picture goes in as an inline picture.
    if (object.IsTextBox || object.ImageIndex < 0) return;
    InlinePicture picture;
    picture.ImageIndex = object.ImageIndex;
    picture.OriginalSize = object.OriginalSize;
    const Size32 actual = object.Properties.UseActualSize() ? object.Properties.ActualSize : object.OriginalSize;
    // The size is expressed as a percentage of the original: an original width of 200 shown at 100
    // gives 50. A zero original keeps the default scale and avoids a division by zero.
    if (picture.OriginalSize.Width > 0) picture.ScaleX = float(actual.Width) * 100.0f / float(picture.OriginalSize.Width);
    if (picture.OriginalSize.Height > 0) picture.ScaleY = float(actual.Height) * 100.0f / float(picture.OriginalSize.Height);
    WriteInlinePicture(run, picture);
    return;
  }
  const bool main = FState == StateMain;
  TdxFileShapeAddressTable& addresses = main ? FMainShapeAddresses : FHeaderShapeAddresses;
  // Numbers follow the count of shapes in the part: the first shape of the main text gets 1026,
  // the first of the headers 2049. The count has to be read before AddEntry raises it.
  const int32_t identifier = int32_t(addresses.AddressesCount()) + (main ? 1026 : 2049);
  const FloatingObjectProperties& p = object.Properties;
  TdxFileShapeAddress a;
  a.ShapeIdentifier = identifier;
  if (p.UseLocked()) a.Locked = p.Locked;
  if (p.UseHorizontalPositionType()) a.HorisontalPositionType = p.HorizontalPositionType;
  if (p.UseVerticalPositionType()) a.VericalPositionType = p.VerticalPositionType;
  if (p.UseTextWrapSide()) a.TextWrapSide = p.TextWrapSide;
  a.TextWrapType = p.TextWrapType == FloatingObjectTextWrapType::None ? TdxFileShapeAddress::kNoWrap : uint8_t(p.TextWrapType);
  a.IsBehindDoc = p.IsBehindDoc;
  a.Left = UnitConverter::ModelUnitsToTwips(p.Offset.X);
  a.Top = UnitConverter::ModelUnitsToTwips(p.Offset.Y);
  // Right and bottom are edges, not sizes, so the offset is added to the size before the
  // conversion to twips.
  a.Right = UnitConverter::ModelUnitsToTwips(p.Offset.X + p.ActualSize.Width);
  a.Bottom = UnitConverter::ModelUnitsToTwips(p.Offset.Y + p.ActualSize.Height);
  // The shape is tied to the text by the position of its anchor character, so the entry has to be
  // made before that character is written at the end of this method.
  addresses.AddEntry(PartCharacterPosition(), a);
  if (object.IsTextBox && object.TextBoxContent) {
    TextBoxesState& boxes = main ? FMainTextBoxes : FHeaderTextBoxes;
    // Only a pointer to the content is kept; the model must hold it until ExportTextBoxes has run.
    // An identifier that is already taken ends the export, because two boxes would share one text.
    if (!boxes.TextBoxes.emplace(identifier, object.TextBoxContent.get()).second) InternalError();
    // The number of the box within its part, counted from 1, since the box was added just above.
    FArtContent->InsertTextBoxFloatingObject(FState, identifier, int32_t(boxes.TextBoxes.size()), object);
  } else if (!object.IsTextBox && object.ImageIndex >= 0 && object.ImageIndex < model.Images.Count()) {
    FArtContent->InsertPictureFloatingObject(model.Images[object.ImageIndex], FState, identifier, object);
  }
  // The anchor character is written even when the object has no usable image, because its address
  // entry already refers to this position.
  WriteText(u"\x08", &run, true);
}

void TdxDocExporter::WriteFloatingObjectsInfo(TdxFileInformationBlock& fib) {
  ByteWriter& t = FTableStream;
  // Notes where the table stream stands, lets the callback write, and takes the growth as the
  // size. A callback that writes nothing leaves a valid offset with size 0.
  auto pair = [&](int32_t& offset, int32_t& size, auto&& write) {
    offset = int32_t(t.Size());
    write();
    size = int32_t(t.Size()) - offset;
  };
  if (FMainShapeAddresses.AddressesCount())
    pair(fib.FMainDocumentFileShapeTableOffset, fib.FMainDocumentFileShapeTableSize, [&] { FMainShapeAddresses.Write(t); });
  if (FHeaderShapeAddresses.AddressesCount())
    pair(fib.FHeadersFootersFileShapeTableOffset, fib.FHeadersFootersFileShapeTableSize,
         [&] { FHeaderShapeAddresses.Write(t); });
  auto textBoxes = [&](const TextBoxesState& boxes, int32_t& offset, int32_t& size, int32_t& breakOffset,
                       int32_t& breakSize) {
    // The positions come first, then one record of 22 bytes for each identifier.
    // WriteFileStructures has already added the final position, so there is one position more than
    // there are records.
    pair(offset, size, [&] {
      if (boxes.Positions.empty()) return;
      for (int32_t cp : boxes.Positions) t.U32LE(uint32_t(cp));
      for (int32_t identifier : boxes.Identifiers) {
        // The closing entry has no shape behind it and is told apart by its first field, all ones
        // where a real box has 1.
        const bool closing = identifier == 0;
        t.U32LE(closing ? 0xFFFFFFFFu : 1);
        t.U32LE(0);
        t.U16LE(0);
        t.U32LE(0xFFFFFFFFu);
        t.U32LE(uint32_t(identifier));
        t.U32LE(0);
      }
    });
    pair(breakOffset, breakSize, [&] {
      if (!boxes.Positions.empty()) boxes.BreakDescriptors.Write(t);
    });
  };
  textBoxes(FMainTextBoxes, fib.FMainDocumentTextBoxesTextOffset, fib.FMainDocumentTextBoxesTextSize,
            fib.FMainTextBoxBreakTableOffset, fib.FMainTextBoxBreakTableSize);
  textBoxes(FHeaderTextBoxes, fib.FHeaderTextBoxesTextOffset, fib.FHeaderTextBoxesTextSize,
            fib.FHeadersFootersTextBoxBreakTableOffset, fib.FHeadersFootersTextBoxBreakTableSize);
  TdxOfficeArtFileDrawingGroupRecord& group = *FArtContent->DrawingContainer().FileDrawingBlock;
  // The counts have to be in place before the drawing content is written below.
  group.MainDocumentFloatingObjectsCount = int32_t(FMainShapeAddresses.AddressesCount());
  group.HeaderFloatingObjectsCount = int32_t(FHeaderShapeAddresses.AddressesCount());
  // The drawing content gets the main stream as well as the table stream. The call must therefore
  // come before the main stream's size is noted in the information block.
  pair(fib.FDrawingObjectTableOffset, fib.FDrawingObjectTableSize, [&] { FArtContent->Write(t, FMainStream); });
}

void TdxDocExporter::ExportStoryPieceTable(richedit::PieceTable& pieceTable) {
  PerformExportPieceTable(pieceTable, [this] { ExportPieceTable(); });
}

// Writes the text of all footnotes or all endnotes as one part and notes where each one starts.
// The positions of the references were collected while the main text was written.
void TdxDocExporter::ExportNotes(bool footNotes) {
  richedit::DocumentModel& model = DocumentModel();
  BeginDocumentPart(footNotes ? StateFootNotes : StateEndNotes);
  NoteTables& tables = footNotes ? FFootNotes : FEndNotes;
  WriteDefaultParagraph(false);
  auto& notes = footNotes ? model.FootNotes : model.EndNotes;
  // Each note's text ends with its own paragraph mark; one closing mark
  // follows the last note only (after every note it became an empty
  // paragraph of the next reading).
  for (size_t i = 0; i < notes.size(); ++i) {
    // A note that no run refers to, or one without content, gets no text position, because it
    // would push the texts out of step with the references.
    if (!model.IsNoteReferenced(footNotes, int32_t(i)) || !notes[i].Content) continue;
    tables.TextPositions.push_back(PartCharacterPosition());
    ExportStoryPieceTable(*notes[i].Content);
  }
  WriteClosingParagraph();
  const int32_t length = PartCharacterPosition();
  (footNotes ? FTextStreamBorders.FootNotesTextLength : FTextStreamBorders.EndNotesTextLength) = length;
  // The closing mark is one character long, so it starts at length - 1: with a length of 12 the
  // last note ends at 11. One more position after it closes the table.
  tables.TextPositions.push_back(length - 1);
  tables.TextPositions.push_back(footNotes ? FCurrentCharacterPosition : length);
}

// Writes the headers part as a row of stories described only by their borders. Three stories for
// each note kind come first, then six for each section. A document with one section ends up with 1
// + 6 + 6 + 1 = 14 positions, and a reader finds a story by counting, so empty ones must be
// counted too.
void TdxDocExporter::ExportHeadersFooters() {
  richedit::DocumentModel& model = DocumentModel();
  FHeadersFootersPositions = std::make_unique<TdxDocHeadersFootersPositions>();
  auto& positions = FHeadersFootersPositions->FCharacterPositions;
  BeginDocumentPart(StateHeaders);
  positions.push_back(0);
  for (int notes = 0; notes < 2; ++notes) {
    for (char16_t separator : {u'\x03', u'\x04'}) {
      WriteDefaultParagraph(false);
      WriteText(std::u16string_view(&separator, 1), nullptr, true);
      WriteText(u"\r", nullptr, false);
      WriteDefaultParagraph(false);
      // WriteCharacters adds no run entry, so this second mark belongs to the run opened for the
      // mark before it.
      WriteCharacters(u"\r");
      positions.push_back(PartCharacterPosition());
    }
    // The third story of each note kind is empty: it repeats the position reached so far.
    positions.push_back(PartCharacterPosition());
  }
  for (const Section& section : model.Sections) {
    if (!model.DocumentCapabilities.HeadersFootersAllowed) break;
    using T = HeaderFooterType;
    // The order of this array is the order in the file: even and odd header, even and odd footer,
    // then the header and footer of the first page.
    const HeaderFooter* stories[] = {section.Header(T::Even), section.Header(T::Odd),   section.Footer(T::Even),
                                     section.Footer(T::Odd),  section.Header(T::First), section.Footer(T::First)};
    for (const HeaderFooter* story : stories) {
      // A story that is missing or linked to the section before writes no text. Its position is
      // still recorded below, which gives it length 0 and keeps the count at six.
      if (story && story->Content && !story->LinkedToPrevious) {
        ExportStoryPieceTable(*story->Content);
        WriteClosingParagraph();
      }
      positions.push_back(PartCharacterPosition());
    }
  }
  WriteDefaultParagraph(false);
  WriteCharacters(u"\r");
  const int32_t h = PartCharacterPosition();
  FTextStreamBorders.HeadersFootersTextLength = h;
  positions.push_back(h + 2);
}

// Two bytes go out for each UTF-16 unit and the position moves by the same count, so a surrogate
// pair counts as two characters. File offsets are worked out from this position; text put into the
// stream by another way would shift everything after it.
void TdxDocExporter::WriteCharacters(std::u16string_view text) {
  for (char16_t c : text) FMainStream.U16LE(c);
  FCurrentCharacterPosition += int32_t(text.size());
}

void TdxDocExporter::WriteText(std::u16string_view text, const Run* run, bool special) {
  // The run entry records where the run starts, so it has to be made before the characters move
  // the position.
  FFkpWriter->WriteTextRun(FCurrentCharacterPosition, CharacterModifiers(run, special));
  WriteCharacters(text);
}

// Opens a paragraph of style 0 without properties of its own at the current position.
void TdxDocExporter::WriteDefaultParagraph(bool) { FFkpWriter->WriteParagraph(FCurrentCharacterPosition, 0, {}); }

void TdxDocExporter::WriteClosingParagraph() {
  WriteDefaultParagraph(true);
  WriteText(u"\r", nullptr, false);
}

// Builds the property list of a run. Without a run only the special flag can appear in it. The
// run's paragraph is looked up in the current piece table, so that has to be the one the run
// belongs to.
std::vector<uint8_t> TdxDocExporter::CharacterModifiers(const Run* run, bool special) {
  ByteWriter w;
  const richedit::DocumentModel& model = DocumentModel();
  int32_t characterStyle = 10, paragraphStyle = 0;
  const CharacterProperties* properties = nullptr;
  if (run) {
    characterStyle = CharacterStyleIndex(run->CharacterStyleIndex);
    const auto& paragraphs = FPieceTable->Paragraphs();
    if (run->ParagraphIndex >= 0 && size_t(run->ParagraphIndex) < paragraphs.size())
      paragraphStyle = ParagraphStyleIndex(paragraphs[size_t(run->ParagraphIndex)].ParagraphStyleIndex);
    properties = &model.CharacterPropertiesCache[run->CharacterPropertiesIndex];
  }
  // Style 10 is what a reader assumes anyway, so it is not written.
  if (characterStyle != 10) Sprm16(w, 0x4A30, characterStyle);
  // True only for text that has neither a character style nor a paragraph style of its own;
  // WriteCharacterProperties then spells out a size the run does not set.
  const bool defaultSize = characterStyle == 10 && paragraphStyle == 0;
  if (properties) {
    const int32_t font = properties->UseFontName() ? GetFontIndexByName(properties->FontName) : 0;
    WriteCharacterProperties(w, model, *properties, font, defaultSize);
  }
  // Marks the character as a placeholder, such as the anchor of a shape, a note reference or the
  // borders of a field, instead of plain text.
  if (special) Sprm8(w, 0x0855, 1);
  return w.Take();
}

std::vector<uint8_t> TdxDocExporter::ParagraphModifiers(const Paragraph& paragraph) {
  ByteWriter w;
  const richedit::DocumentModel& model = DocumentModel();
  WriteListAction(w, paragraph.NumberingListIndex, paragraph.ListLevelIndex);
  if (paragraph.NumberingListIndex >= 0) {
    // The first paragraph that uses a list stamps its position into the list's override entry;
    // later ones find the mark replaced and leave it alone. The position must therefore still be
    // that of the paragraph's start.
    auto& data = FListOverrideInfo->FFormatOverrideData;
    if (size_t(paragraph.NumberingListIndex) < data.size() && data[size_t(paragraph.NumberingListIndex)]->FCharacterPosition == 0xFFFFFFFFu)
      data[size_t(paragraph.NumberingListIndex)]->FCharacterPosition = uint32_t(FCurrentCharacterPosition);
  }
  WriteTabs(w, model, model.TabsCache[paragraph.TabsIndex]);
  // Frame index 0 means that the paragraph has no frame.
  const FrameProperties* frame =
      paragraph.FrameIndex > 0 && paragraph.FrameIndex < model.FramePropertiesCache.Count()
          ? &model.FramePropertiesCache[paragraph.FrameIndex]
          : nullptr;
  WriteParagraphProperties(w, model.ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex], frame);
  return w.Take();
}

// The paragraph entry is made before the base class writes the text, because it records the start
// of the paragraph.
int32_t TdxDocExporter::ExportParagraph(int32_t paragraphIndex) {
  const Paragraph& paragraph = FPieceTable->Paragraphs()[size_t(paragraphIndex)];
  std::vector<uint8_t> grpprl = ParagraphModifiers(paragraph);
  // The stack of grids is empty outside tables, and its size is the nesting depth. Each paragraph
  // in a cell says that it lies in a table and how deep.
  if (!FGrids.empty()) {
    ByteWriter w;
    const int32_t depth = int32_t(FGrids.size());
    Sprm8(w, 0x2416, 1);
    Sprm32(w, 0x6649, uint32_t(depth));
    // The last paragraph of a nested cell needs this flag because its mark is an ordinary
    // paragraph mark; a cell of an outer table ends with a character of its own.
    if (depth > 1 && paragraph.Cell && paragraph.Cell->EndParagraphIndex == paragraphIndex) Sprm8(w, 0x244B, 1);
    if (paragraph.Cell && FCellTablePositions.back()) SprmTablePosition(w, *FCellTablePositions.back());
    grpprl.insert(grpprl.end(), w.Bytes().begin(), w.Bytes().end());
  }
  FFkpWriter->WriteParagraph(FCurrentCharacterPosition, uint16_t(ParagraphStyleIndex(paragraph.ParagraphStyleIndex)), grpprl);
  return TdxDocumentModelExporter::ExportParagraph(paragraphIndex);
}

void TdxDocExporter::ExportTextRun(const Run& run) {
  std::u16string_view text = FPieceTable->GetPlainText(run);
  // An empty run is left out, since it would make a second entry at the same position.
  if (!text.empty()) WriteText(text, &run, false);
}

void TdxDocExporter::ExportParagraphRun(const Run& run) {
  const auto& paragraphs = FPieceTable->Paragraphs();
  const Paragraph& paragraph = paragraphs[size_t(run.ParagraphIndex)];
  const bool cellEnd = paragraph.Cell && paragraph.Cell->EndParagraphIndex == run.ParagraphIndex && !FGrids.empty();
  // Only a cell at depth 1 ends with the cell mark. A nested cell ends with a paragraph mark, and
  // ExportParagraph has flagged its last paragraph. Both places have to agree on when a cell ends.
  WriteText(cellEnd && FGrids.size() == 1 ? u"\a" : u"\r", &run, false);
}

void TdxDocExporter::ExportSectionRun(const Run& run) { WriteText(u"\f", &run, false); }

void TdxDocExporter::ExportSection(const Section& section) {
  std::vector<uint8_t> grpprl = SectionModifiers(section);
  // The offset counts from the start of the section stream for now. WriteFileStructures turns it
  // into a file offset once the place of that stream in the main stream is known.
  const int32_t offset = int32_t(FSepxStream.Size());
  FSepxStream.U16LE(uint16_t(grpprl.size()));
  FSepxStream.Append(grpprl);
  // The section's start is recorded before the base class writes its text and moves the position.
  FSections.AddEntry(FCurrentCharacterPosition, offset);
  TdxDocumentModelExporter::ExportSection(section);
}

// Unlike those of runs and paragraphs, the settings of a section carry no marks of use, so nearly
// all of them are written each time.
std::vector<uint8_t> TdxDocExporter::SectionModifiers(const Section& s) {
  ByteWriter w;
  // Stored as one less than the number of columns, so a single column gives 0.
  Sprm16(w, 0x500B, s.Columns.ColumnCount - 1);
  // Columns of their own size need two sprms each, one for the width and one for the space after,
  // both led by the column index in one byte. A width below 720 is raised to that, so 500 becomes
  // 720, and spaces are held between 0 and 31680.
  if (!s.Columns.EqualWidthColumns)
    for (size_t i = 0; i < s.Columns.Columns.size() && i < 255; ++i) {
      for (auto [opcode, value] : {std::pair<uint16_t, int32_t>{0xF203, std::max(s.Columns.Columns[i].Width, 720)},
                                   {0xF204, std::clamp(s.Columns.Columns[i].Space, 0, 31680)}}) {
        ByteWriter o;
        o.U8(uint8_t(i));
        o.U16LE(uint16_t(int16_t(value)));
        Sprm(w, opcode, o);
      }
    }
  Sprm8(w, 0x3019, s.Columns.DrawVerticalSeparator);
  Sprm8(w, 0x3005, s.Columns.EqualWidthColumns);
  Sprm16(w, 0x900C, s.Columns.Space);
  Sprm16(w, 0xB021, s.Margins.Left);
  Sprm16(w, 0xB022, s.Margins.Right);
  Sprm16(w, 0x9023, s.Margins.Top);
  Sprm16(w, 0x9024, s.Margins.Bottom);
  Sprm16(w, 0xB025, UnitConverter::ModelUnitsToTwips(s.Margins.Gutter));
  // Alignment 2 has no code here; it goes into the document properties instead, taken from the
  // first section.
  if (s.Margins.GutterAlignment == 0 || s.Margins.GutterAlignment == 1) Sprm8(w, 0x322A, uint8_t(s.Margins.GutterAlignment));
  Sprm16(w, 0xB017, s.Margins.HeaderOffset);
  Sprm16(w, 0xB018, s.Margins.FooterOffset);
  Sprm16(w, 0xB020, s.Page.Height);
  Sprm8(w, 0x301D, s.Page.Landscape ? 2 : 1);
  Sprm16(w, 0xB01F, s.Page.Width);
  Sprm8(w, 0x300A, s.GeneralSettings.DifferentFirstPage);
  Sprm16(w, 0x5007, s.GeneralSettings.FirstPagePaperSource);
  Sprm8(w, 0x3006, s.GeneralSettings.OnlyAllowEditingOfFormFields);
  Sprm16(w, 0x5008, s.GeneralSettings.OtherPagePaperSource);
  Sprm8(w, 0x3009, StartTypeCode(s.GeneralSettings.StartType));
  const TextDirection direction = s.GeneralSettings.TextDirection;
  // The two left-to-right, top-to-bottom directions give 0 and all the others 1, so the finer
  // difference between the others is not kept.
  Sprm8(w, 0x3228,
        direction == TextDirection::LeftToRightTopToBottom || direction == TextDirection::LeftToRightTopToBottomRotated ? 0 : 1);
  using V = VerticalAlignment;
  const V va = s.GeneralSettings.VerticalTextAlignment;
  Sprm8(w, 0x301A, va == V::Center ? 1 : va == V::Both ? 2 : va == V::Bottom ? 3 : 0);
  Sprm8(w, 0x3001, uint8_t(s.PageNumbering.ChapterHeaderStyle));
  Sprm8(w, 0x3000, ChapterSeparatorCode(s.PageNumbering.ChapterSeparator));
  Sprm8(w, 0x300E, doc::NumberingFormatToCode(s.PageNumbering.Format));
  // The first page number is written only together with the restart flag.
  if (!s.PageNumbering.ContinueNumbering) {
    Sprm8(w, 0x3011, 1);
    Sprm16(w, 0x501C, s.PageNumbering.FirstPageNumber);
  }
  Sprm16(w, 0x9016, s.LineNumbering.Distance);
  using R = LineNumberingRestart;
  const R restart = s.LineNumbering.NumberingRestartType;
  // Restart on each page is 0, on each section 1, and anything else, that is continuous numbering,
  // 2.
  Sprm8(w, 0x3013, restart == R::NewPage ? 0 : restart == R::NewSection ? 1 : 2);
  // Stored as one less than the number shown: lines that start at 1 give 0.
  Sprm16(w, 0x501B, s.LineNumbering.StartingLineNumber - 1);
  Sprm16(w, 0x5015, s.LineNumbering.Step);
  WriteNoteSettings(w, s.FootNote, true);
  WriteNoteSettings(w, s.EndNote, false);
  return w.Take();
}

// Keeps the table's grid on a stack while its rows are exported, so that the rows and cell
// paragraphs below find the innermost table on top and the nesting depth in the stack's size.
int32_t TdxDocExporter::ExportTable(const TdxTableInfo& tableInfo) {
  const Table& table = tableInfo.Table();
  // The width to lay the grid out in when there is no current section, 6.5 inches in twips.
  // Otherwise it is the page width less the side margins, and never below 0.
  int32_t available = 9360;
  if (const Section* section = CurrentSection())
    available = section->Page.Width - section->Margins.Left - section->Margins.Right;
  FGrids.push_back(CalculateTableGrid(table, std::max(available, 0)));
  // Cell paragraphs of a table placed by alignment repeat its anchors.
  const TableProperties properties = DocumentModel().MergedTableProperties(table);
  FCellTablePositions.push_back(properties.UseFloatingPosition() && !TablePositionIsAbsolute(properties.FloatingPosition)
                                    ? std::optional<TableFloatingPosition>(properties.FloatingPosition)
                                    : std::nullopt);
  int32_t result = 0;
  // Both stacks are taken down on an exception as well. An entry left behind would make later
  // paragraphs count as cells of a table.
  try {
    result = TdxDocumentModelExporter::ExportTable(tableInfo);
  } catch (...) {
    FGrids.pop_back();
    FCellTablePositions.pop_back();
    throw;
  }
  FGrids.pop_back();
  FCellTablePositions.pop_back();
  return result;
}

// Builds the property list of the mark that ends a row. The top of the grid stack must belong to
// the row's own table, so this is called from inside ExportTable. Each per-cell loop stops at 63
// cells.
std::vector<uint8_t> TdxDocExporter::TableRowModifiers(const TableRow& row, int32_t depth) {
  ByteWriter w;
  const richedit::DocumentModel& model = DocumentModel();
  const Table& table = *row.Owner;
  Sprm8(w, 0x2416, 1);
  // The end of an outer row has one flag of its own; the end of a nested row is told by two
  // others, because its mark is an ordinary paragraph mark.
  if (depth == 1) {
    Sprm8(w, 0x2417, 1);
  } else {
    Sprm8(w, 0x244B, 1);
    Sprm8(w, 0x244C, 1);
  }
  Sprm32(w, 0x6649, uint32_t(depth));
  const std::vector<int32_t>& grid = FGrids.back();
  const TableRowProperties& rowProperties = row.Properties();
  const TableProperties tableProperties = model.MergedTableProperties(table);
  // The row's left edge is the table indent plus the width before the row less the cell spacing,
  // in twips. Any one of the three being used is enough to write it, and an indent or spacing that
  // is not in model units counts as 0.
  if (rowProperties.UseWidthBefore() || tableProperties.UseTableIndent() || tableProperties.UseCellSpacing())
    Sprm16(w, 0x9601,
           ModelWidthTwips(tableProperties.TableIndent) + UnitConverter::ModelUnitsToTwips(rowProperties.WidthBefore.Value) -
               ModelWidthTwips(tableProperties.CellSpacing));
  // The cell edges from the grid columns each cell spans, as one table
  // definition (other readers build the row's cells only from it).
  int32_t column = std::max(0, rowProperties.GridBefore);
  const size_t cellCount = std::min<size_t>(row.Cells.size(), 63);
  // Grid lines outside the grid are moved to its nearest end, so spans that add up to more than
  // the grid has cannot read past it. An empty grid gives 0 everywhere.
  auto edge = [&](int32_t index) {
    return grid.empty() ? 0 : grid[size_t(std::clamp<int32_t>(index, 0, int32_t(grid.size()) - 1))];
  };
  ByteWriter definition;
  definition.U8(uint8_t(cellCount));
  definition.U16LE(uint16_t(int16_t(std::min(edge(column), 31680))));
  for (size_t i = 0; i < cellCount; ++i) {
    // With a grid of 0, 2000, 5000, 9000 and cells that span one and two columns, the edges are 0,
    // 2000 and 9000. There is always one edge more than there are cells, and a span below 1 counts
    // as 1.
    column += std::max(1, row.Cells[i]->Properties().ColumnSpan);
    definition.U16LE(uint16_t(int16_t(std::min(edge(column), 31680))));
  }
  // Each cell's descriptor carries its vertical merging (other readers take it only from here).
  for (size_t i = 0; i < cellCount; ++i) {
    // The merge code sits from bit 5 upwards in the first word, and 18 zero bytes fill the
    // descriptor up to 20 bytes.
    definition.U16LE(uint16_t(doc::VerticalMergeToCode(row.Cells[i]->Properties().VerticalMerging) << 5));
    definition.Fill(0, 18);
  }
  // This sprm is put together by hand: its length is a 16-bit word that holds one more than the
  // size of the operand. Two cells make 1 + 6 + 40 = 47 bytes, so the word is 48.
  w.U16LE(0xD608);
  w.U16LE(uint16_t(definition.Size() + 1));
  w.Append(definition.Bytes());
  Sprm16(w, 0x563A, TableStyleIndex(table.StyleIndex));
  for (size_t i = 0; i < row.Cells.size() && i < 63; ++i) {
    ByteWriter o;
    // The range here ends before its second index, so one cell is written as i and i + 1. The
    // widths written by SprmCellWidth name the same cell as i and i; the two forms must not be
    // mixed up.
    o.U8(uint8_t(i));
    o.U8(uint8_t(i + 1));
    TdxWidthUnitOperand::ConvertFromWidthUnitInfo(row.Cells[i]->Properties().PreferredWidth).GetBytes(o);
    Sprm(w, 0xD635, o);
  }
  for (size_t i = 0; i < row.Cells.size() && i < 63; ++i) {
    const TableCellProperties& cell = row.Cells[i]->Properties();
    // Each used border is written on its own with the bit of its side: top 1, left 2, bottom 4,
    // right 8.
    const std::pair<bool, std::pair<uint8_t, const BorderInfo*>> borders[] = {
        {cell.UseBottomBorder(), {4, &cell.BottomBorder}}, {cell.UseLeftBorder(), {2, &cell.LeftBorder}},
        {cell.UseRightBorder(), {8, &cell.RightBorder}}, {cell.UseTopBorder(), {1, &cell.TopBorder}}};
    for (const auto& [used, border] : borders) {
      if (!used) continue;
      ByteWriter o;
      o.U8(uint8_t(i));
      o.U8(uint8_t(i + 1));
      o.U8(border.first);
      TdxBorderDescriptor::ConvertFromBorderInfo(*border.second).Write(o);
      Sprm(w, 0xD62F, o);
    }
  }
  for (size_t i = 0; i < row.Cells.size() && i < 63; ++i) {
    const TableCellProperties& cell = row.Cells[i]->Properties();
    if (cell.UseCellMargins())
      ForSetMargins(cell.CellMargins,
                    [&](uint8_t side, const WidthUnit& width) { SprmCellWidth(w, 0xD632, i, side, width); });
  }
  // A list from the row's 22nd and 44th cell on; a row of exactly 22 or 44
  // cells writes the next list empty.
  for (size_t list = 0; list < 3; ++list) {
    // A row of 30 cells writes cells 0 to 21 in the first list and 22 to 29 in the second, and
    // stops there because 30 is below 44. The last list ends at cell 63 at most.
    const size_t first = list * 22, end = std::min(row.Cells.size(), list == 2 ? size_t(63) : first + 22);
    if (row.Cells.size() < first) break;
    ByteWriter o;
    for (size_t i = first; i < end; ++i) {
      const TableCellProperties& cell = row.Cells[i]->Properties();
      TdxDocShadingDescriptor shading;
      // A cell without a colour still gets a descriptor, because the list has no indexes and a
      // reader counts the descriptors to find its cell.
      shading.FBackgroundColor = cell.UseBackgroundColor() ? cell.BackgroundColor : 0;
      shading.Write(o);
    }
    Sprm(w, uint16_t(0xD670 + list), o);
  }
  for (size_t i = 0; i < row.Cells.size() && i < 63; ++i) {
    const TableCellProperties& cell = row.Cells[i]->Properties();
    if (cell.UseVerticalAlignment()) {
      ByteWriter o;
      o.U8(uint8_t(i));
      o.U8(uint8_t(i + 1));
      o.U8(doc::CellVerticalAlignmentToCode(cell.VerticalAlignment));
      Sprm(w, 0xD62C, o);
    }
    if (cell.VerticalMerging != MergingState::None) {
      ByteWriter o;
      o.U8(uint8_t(i));
      o.U8(doc::VerticalMergeToCode(cell.VerticalMerging));
      Sprm(w, 0xD62B, o);
    }
  }
  for (size_t i = 0; i < row.Cells.size() && i < 63; ++i)
    if (row.Cells[i]->Properties().HideCellMark) {
      TdxCellHideMarkOperand operand;
      operand.FStartIndex = operand.FEndIndex = uint8_t(i);
      operand.FHideCellMark = true;
      ByteWriter o;
      operand.Write(o);
      Sprm(w, 0xD642, o);
    }
  if (rowProperties.UseHeight()) {
    ByteWriter o;
    // The sign tells the kinds of height apart: an exact 400 is written as -400 and a minimum of
    // 400 as 400. Both are held within 31680.
    const int32_t value = rowProperties.Height.Value;
    o.U16LE(uint16_t(int16_t(std::clamp(rowProperties.Height.Type == HeightUnitType::Exact ? -value : value, -31680, 31680))));
    Sprm(w, 0x9407, o);
  }
  // Widths before and after: the grid columns the row leaves free, in twips.
  auto gridSpan = [&](int32_t from, int32_t to) { return edge(to) - edge(from); };
  const int32_t last = int32_t(grid.size()) - 1;
  // With the grid 0, 2000, 5000, 9000 and one free column at each side, the width before is 2000
  // and the width after is 9000 - 5000 = 4000.
  if (rowProperties.UseWidthBefore())
    SprmWidth(w, 0xF617, {WidthUnitType::ModelUnits, gridSpan(0, std::max(0, rowProperties.GridBefore))});
  if (rowProperties.UseWidthAfter())
    SprmWidth(w, 0xF618, {WidthUnitType::ModelUnits, gridSpan(std::max(0, last - std::max(0, rowProperties.GridAfter)), last)});
  // Half the sum of the left and right cell margins: margins of 100 and 120 twips give 110. A side
  // that is not in model units adds 0.
  if (tableProperties.UseCellMargins() && (WidthSet(tableProperties.CellMargins.Left) || WidthSet(tableProperties.CellMargins.Right)))
    Sprm16(w, 0x9602,
           (ModelWidthTwips(tableProperties.CellMargins.Left) + ModelWidthTwips(tableProperties.CellMargins.Right)) / 2);
  WriteTableModifiers(w, tableProperties);
  return w.Take();
}

// The table-wide sprms that close every row-end list.
void TdxDocExporter::WriteTableModifiers(ByteWriter& w, const TableProperties& p) {
  // Used for the end of each row and for table styles alike, so nothing in here may depend on a
  // row or on the grid stack.
  if (p.UsePreferredWidth()) SprmWidth(w, 0xF614, p.PreferredWidth);
  // A layout nobody set is the model's default, autofit (the reader's
  // table defaults hold Fixed as a value without setting it).
  Sprm8(w, 0x3615, p.UseTableLayout() && p.TableLayout == TableLayoutType::Fixed ? 0 : 1);
  // The six borders share one operand, so using a single one writes them all, in the order top,
  // left, bottom, right, inside horizontal, inside vertical. That order gives each border its
  // meaning.
  if (p.UseTopBorder() || p.UseLeftBorder() || p.UseBottomBorder() || p.UseRightBorder() ||
      p.UseInsideHorizontalBorder() || p.UseInsideVerticalBorder()) {
    TdxTableBordersOperand borders;
    const BorderInfo* sides[] = {&p.TopBorder,   &p.LeftBorder,           &p.BottomBorder,
                                 &p.RightBorder, &p.InsideHorizontalBorder, &p.InsideVerticalBorder};
    for (size_t i = 0; i < 6; ++i) borders.FBorders[i] = TdxBorderDescriptor::ConvertFromBorderInfo(*sides[i]);
    ByteWriter o;
    borders.Write(o);
    Sprm(w, 0xD613, o);
  }
  if (p.UseCellMargins())
    ForSetMargins(p.CellMargins, [&](uint8_t side, const WidthUnit& width) { SprmCellWidth(w, 0xD634, 0, side, width); });
  if (p.UseTableAlignment())
    Sprm16(w, 0x548A, p.TableAlignment == TableRowAlignment::Center  ? 1
                      : p.TableAlignment == TableRowAlignment::Right ? 2
                                                                     : 0);
  if (p.UseTableIndent()) SprmWidth(w, 0xF661, p.TableIndent);
  if (p.UseCellSpacing() && WidthSet(p.CellSpacing))
    SprmCellWidth(w, 0xD633, 0, kCellSideTop | kCellSideLeft | kCellSideBottom | kCellSideRight, p.CellSpacing);
  if (p.UseBackgroundColor()) SprmShading(w, 0xD660, p.BackgroundColor);
  // The sprm says that overlapping is forbidden, hence the negation.
  if (p.UseIsTableOverlap()) Sprm8(w, 0x3465, !p.IsTableOverlap);
  // A table without text wrapping stands in line with the text and gets no position, even if the
  // record holds one.
  if (p.UseFloatingPosition() && p.FloatingPosition.TextWrapping != 0) {
    const TableFloatingPosition& f = p.FloatingPosition;
    Sprm16(w, 0x941F, UnitConverter::ModelUnitsToTwips(f.BottomFromText));
    Sprm16(w, 0x9410, UnitConverter::ModelUnitsToTwips(f.LeftFromText));
    Sprm16(w, 0x941E, UnitConverter::ModelUnitsToTwips(f.RightFromText));
    Sprm16(w, 0x9411, UnitConverter::ModelUnitsToTwips(f.TopFromText));
    Sprm16(w, 0x940E, TableHorizontalPositionCode(f));
    Sprm16(w, 0x940F, TableVerticalPositionCode(f));
    if (p.UseTableStyleRowBandSize()) Sprm8(w, 0x3488, uint8_t(p.TableStyleRowBandSize));
    if (p.UseTableStyleColBandSize()) Sprm8(w, 0x3489, uint8_t(p.TableStyleColBandSize));
    SprmTablePosition(w, f);
  }
}

// The cells go first and the mark that ends the row last, with a paragraph entry of its own that
// carries the properties of the whole row. A reader therefore learns the shape of a row at its
// end.
void TdxDocExporter::ExportRow(TableRow& row, const TdxTableInfo& tableInfo) {
  TdxDocumentModelExporter::ExportRow(row, tableInfo);
  const int32_t depth = int32_t(FGrids.size());
  FFkpWriter->WriteTableProperties(FCurrentCharacterPosition, 0, TableRowModifiers(row, depth));
  WriteText(depth == 1 ? u"\a" : u"\r", nullptr, false);
}

// Each part of the text has its own field table, made on first use. Parts without fields get no
// table and nothing is written for them.
TdxDocFieldTable& TdxDocExporter::FieldTable() {
  auto& table = FFieldTables[FState];
  if (!table) table = std::make_unique<TdxDocFieldTable>();
  return *table;
}

void TdxDocExporter::ExportFieldCodeStartRun(const Run& run) {
  TdxDocumentModelExporter::ExportFieldCodeStartRun(run);
  uint8_t type = TdxDocFieldBeginDescriptor::kUnknownFieldType;
  const int32_t fieldIndex = FPieceTable->FindFieldByRunIndex(RunIndexOf(run));
  richedit::Field* field = nullptr;
  if (fieldIndex >= 0 && size_t(fieldIndex) < FPieceTable->Fields.size()) {
    field = &FPieceTable->Fields[size_t(fieldIndex)];
    const auto& runs = FPieceTable->Runs();
    std::u16string code;
    // Collects the text between the start and end marks of the code, skipping runs that hold no
    // text. The first word of it decides the type of the field.
    for (int32_t i = field->CodeStartRunIndex + 1; i < field->CodeEndRunIndex && i < int32_t(runs.size()); ++i)
      if (IsTextRun(runs[size_t(i)].Kind)) code += FPieceTable->GetPlainText(runs[size_t(i)]);
    type = TdxDocFieldBeginDescriptor::CalcFieldType(FieldKeyword(code));
  }
  // Pushed even when no field was found, so that each field end takes off the entry of its own
  // start. ExportFieldResultEndRun tests for null.
  FOpenFields.push_back(field);
  // Field positions count from the start of the part, and each entry has to name the position of
  // its mark, so it is made before the mark is written.
  FieldTable().AddEntry(PartCharacterPosition(), std::make_unique<TdxDocFieldBeginDescriptor>(type));
  WriteText(u"\x13", &run, true);
}

// The mark 0x13 opens a field, 0x14 divides the code from the result and 0x15 closes the field;
// each has an entry of its own in the field table.
void TdxDocExporter::ExportFieldCodeEndRun(const Run& run) {
  TdxDocumentModelExporter::ExportFieldCodeEndRun(run);
  FieldTable().AddEntry(PartCharacterPosition(), std::make_unique<TdxDocFieldSeparatorDescriptor>());
  WriteText(u"\x14", &run, true);
}

void TdxDocExporter::ExportFieldResultEndRun(const Run& run) {
  auto end = std::make_unique<TdxDocFieldEndDescriptor>();
  if (FieldLevel() > 0) end->FProperties |= 0x40;
  if (!FOpenFields.empty()) {
    if (FOpenFields.back() && FOpenFields.back()->Locked) end->FProperties |= TdxDocFieldEndDescriptor::kLockedFlag;
    FOpenFields.pop_back();
  }
  FieldTable().AddEntry(PartCharacterPosition(), std::move(end));
  WriteText(u"\x15", &run, true);
}

void TdxDocExporter::WriteNoteReference(const Run& run, bool footNote) {
  // Only references in the main text are recorded, as the note tables describe that part alone.
  // Elsewhere the character is written without an entry.
  if (FState == StateMain) (footNote ? FFootNotes : FEndNotes).References.push_back(PartCharacterPosition());
  WriteText(u"\x02", &run, true);
}

void TdxDocExporter::ExportFootNoteRun(const Run& run) {
  TdxDocumentModelExporter::ExportFootNoteRun(run);
  // When the document does not allow footnotes no reference is written, which matches
  // ExportStories leaving out their texts.
  if (DocumentModel().DocumentCapabilities.FootNotesAllowed) WriteNoteReference(run, true);
}

void TdxDocExporter::ExportEndNoteRun(const Run& run) {
  TdxDocumentModelExporter::ExportEndNoteRun(run);
  if (DocumentModel().DocumentCapabilities.EndNotesAllowed) WriteNoteReference(run, false);
}

void TdxDocExporter::ExportBookmarkStart(const Bookmark& bookmark) {
  // Bookmarks and permissions are kept for the main text only. That part starts at 0, so the
  // running position can be used as it is.
  if (FState == StateMain) FBookmarks.AddBookmarkStart(bookmark.Name, FCurrentCharacterPosition);
}

void TdxDocExporter::ExportBookmarkEnd(const Bookmark& bookmark) {
  if (FState == StateMain) FBookmarks.AddBookmarkEnd(bookmark.Name, FCurrentCharacterPosition);
}

void TdxDocExporter::ExportRangePermissionStart(const RangePermission& permission) {
  if (FState == StateMain) FPermissions.AddPermissionStart(permission, FCurrentCharacterPosition);
}

void TdxDocExporter::ExportRangePermissionEnd(const RangePermission& permission) {
  if (FState == StateMain) FPermissions.AddPermissionEnd(permission, FCurrentCharacterPosition);
}

// Closes the collected tables, lays out the main and table streams and fills in the information
// block. No text may be added after finalCp is taken, and the block is written last because each
// step before it sets some of its fields.
void TdxDocExporter::WriteFileStructures() {
  richedit::DocumentModel& model = DocumentModel();
  // The text then needs one more paragraph mark after all parts. It repeats the style and
  // properties of the last paragraph of the main text.
  if (FTextStreamBorders.ShouldWriteEmptyParagraphAtEnd()) {
    richedit::PieceTable& main = model.MainPieceTable();
    const Paragraph& last = main.Paragraphs().back();
    // The property lists below look up the run's paragraph through FPieceTable, which may still
    // point to another story.
    FPieceTable = &main;
    FFkpWriter->WriteParagraph(FCurrentCharacterPosition, uint16_t(ParagraphStyleIndex(last.ParagraphStyleIndex)),
                               ParagraphModifiers(last));
    WriteText(u"\r", &main.Runs().back(), false);
  }
  const int32_t finalCp = FCurrentCharacterPosition;
  FFkpWriter->Finish(finalCp);
  FSections.AddLastPosition(finalCp);
  for (auto& [state, table] : FFieldTables) table->Finish(finalCp);
  // From here on one reference makes a list of two positions, which is why the writers below take
  // fewer than two as no notes.
  for (NoteTables* notes : {&FFootNotes, &FEndNotes})
    if (!notes->References.empty()) notes->References.push_back(finalCp);
  for (TdxFileShapeAddressTable* addresses : {&FMainShapeAddresses, &FHeaderShapeAddresses})
    if (addresses->AddressesCount()) addresses->Finish(finalCp);
  for (TextBoxesState* boxes : {&FMainTextBoxes, &FHeaderTextBoxes})
    if (!boxes->Positions.empty()) {
      boxes->Positions.push_back(finalCp);
      boxes->BreakDescriptors.CharacterPositions.push_back(finalCp);
    }

  // The pages must start on the 512-byte boundary that TdxFKPWriter::Finish worked out for the bin
  // tables, so nothing else may go between the text and the pages.
  FMainStream.Align(512);
  FMainStream.Append(FFkpWriter->Pages().Bytes());
  FMainStream.Align(512);
  // The section offsets get the size of the main stream added, so this has to come directly before
  // the section stream is appended.
  FSections.UpdateOffsets(int32_t(FMainStream.Size()));
  FMainStream.Append(FSepxStream.Bytes());

  TdxFileInformationBlock fib;
  fib.FFlags = TdxFileInformationFlags::FromFlagsWord(0x12F0);
  ByteWriter& t = FTableStream;
  auto pair = [&](int32_t& offset, int32_t& size, auto&& write) {
    offset = int32_t(t.Size());
    write();
    size = int32_t(t.Size()) - offset;
  };
  pair(fib.FStyleSheetOffset, fib.FStyleSheetSize, [&] { FStyleSheet->Write(t); });
  auto noteTables = [&](const NoteTables& notes, int32_t& refOffset, int32_t& refSize, int32_t& textOffset,
                        int32_t& textSize) {
    pair(refOffset, refSize, [&] {
      if (notes.References.size() < 2) return;
      for (int32_t cp : notes.References) t.U32LE(uint32_t(cp));
      // The references are numbered from 1 in text order; three references, which make four
      // positions, get 1, 2 and 3.
      for (size_t i = 1; i < notes.References.size(); ++i) t.U16LE(uint16_t(i));
    });
    pair(textOffset, textSize, [&] {
      // The texts are left out when nothing in the main text refers to them, so the two tables are
      // written both or not at all.
      if (notes.References.size() < 2) return;
      for (int32_t cp : notes.TextPositions) t.U32LE(uint32_t(cp));
    });
  };
  noteTables(FFootNotes, fib.FFootNotesReferenceOffset, fib.FFootNotesReferenceSize, fib.FFootNotesTextOffset,
             fib.FFootNotesTextSize);
  pair(fib.FSectionTableOffset, fib.FSectionTableSize, [&] { FSections.Write(t); });
  // Only the offset is noted; no bytes are written for this table.
  fib.FParagraphHeightsOffset = int32_t(t.Size());
  noteTables(FEndNotes, fib.FEndNotesReferenceOffset, fib.FEndNotesReferenceSize, fib.FEndnotesTextOffset,
             fib.FEndnotesTextSize);
  pair(fib.FDocumentPropertiesOffset, fib.FDocumentPropertiesSize, [&] {
    auto dop = TdxDocDocumentProperties::CreateDefault();
    const Section* first = model.Sections.empty() ? nullptr : &model.Sections.front();
    dop->FGutterPosition = first && first->Margins.GutterAlignment == 2;
    dop->SetDifferentOddAndEvenPages(model.DocumentProperties.DifferentOddAndEvenPages);
    dop->SetDisplayBackgroundShape(model.DocumentProperties.DisplayBackgroundShape);
    dop->FDefaultTabWidth = int16_t(std::clamp(model.DocumentProperties.DefaultTabWidth, 0, 0x7FFF));
    // The document-wide note settings are taken from the first section; later sections keep theirs
    // in their own property lists.
    if (first) {
      dop->FFootnoteInitialNumber = first->FootNote.StartingNumber;
      dop->FFootNoteNumberingRestartType = first->FootNote.NumberingRestartType;
      dop->FFootNotePosition = first->FootNote.Position;
      dop->FEndnoteInitialNumber = first->EndNote.StartingNumber;
      dop->FEndNoteNumberingRestartType = first->EndNote.NumberingRestartType;
      dop->FEndNotePosition = first->EndNote.Position;
      dop->FFootNoteNumberFormat = uint16_t(doc::NumberingFormatToCode(first->FootNote.Format));
      dop->FEndNoteNumberFormat = uint16_t(doc::NumberingFormatToCode(first->EndNote.Format));
    }
    dop->SetEnforceProtection(model.ProtectionProperties.EnforceProtection);
    dop->FProtectionType = model.ProtectionProperties.ProtectionType;
    // The hash goes into the file with its bytes in reverse order.
    if (!model.ProtectionProperties.Word2003PasswordHash.empty())
      dop->FPasswordHash.assign(model.ProtectionProperties.Word2003PasswordHash.rbegin(),
                                model.ProtectionProperties.Word2003PasswordHash.rend());
    dop->Write(t);
  });
  pair(fib.FDocumentVariablesOffset, fib.FDocumentVariablesSize,
       [&] { TdxDocumentVariables::FromVariablesCollection(model)->Write(t); });
  pair(fib.FFontTableOffset, fib.FFontTableSize, [&] {
    // The names are written in the order of their indexes. Every property list has been built by
    // now, so no further font can be added after the count.
    t.U16LE(uint16_t(FFontNames.size()));
    t.U16LE(0);
    for (const auto& name : FFontNames) {
      TdxDocFontFamilyName font;
      font.SetFontName(name);
      font.FCharsetIdentifier = uint8_t(FontCache::Charset(name));
      font.Write(t);
    }
  });
  pair(fib.FComplexFileInformationOffset, fib.FComplexFileInformationSize, [&] {
    TdxComplexFileInformation clx;
    // The piece table is built from the start of the text in the main stream and the final
    // position, as the text lies there in one stretch.
    clx.SetPieceTable(TdxDocPieceTable::CreateDefault(TdxFKPWriter::kTextStartPosition, finalCp)->ToByteArray());
    clx.Write(t);
  });
  pair(fib.FCharacterTableOffset, fib.FCharacterTableSize, [&] { FFkpWriter->CharactersBinTable().Write(t); });
  pair(fib.FParagraphTableOffset, fib.FParagraphTableSize, [&] { FFkpWriter->ParagraphsBinTable().Write(t); });
  if (FHeadersFootersPositions)
    pair(fib.FHeadersFootersPositionsOffset, fib.FHeadersFootersPositionsSize, [&] { FHeadersFootersPositions->Write(t); });
  if (!FListInfo->FListData.empty()) {
    fib.FListFormatInformationOffset = int32_t(t.Size());
    FListInfo->Write(t);
    // The size covers the two-byte count and the fixed record of each list, instead of everything
    // Write added as the pair helper would have taken it.
    fib.FListFormatInformationSize = int32_t(2 + TdxDocListFormatting::kSize * FListInfo->FListData.size());
  }
  // Without options of this exporter's own class the setting is false.
  const bool allowNonLinked = [&] {
    auto* options = dynamic_cast<TdxDocDocumentExporterOptions*>(Options());
    return options && options->Compatibility.AllowNonLinkedListDefinitions;
  }();
  pair(fib.FListFormatOverrideInformationOffset, fib.FListFormatOverrideInformationSize,
       [&] { FListOverrideInfo->Write(t, allowNonLinked); });
  if (!FDocFileRecords.FListStyles.empty())
    pair(fib.FDocumentFileRecordsOffset, fib.FDocumentFileRecordsSize, [&] { FDocFileRecords.Write(t); });
  struct FieldSlot {
    uint8_t state;
    int32_t *offset, *size;
  };
  // Pairs the state of each part with its fields in the information block. A new part needs a line
  // here, or its field table is never written.
  const FieldSlot fieldSlots[] = {{StateMain, &fib.FMainDocumentFieldTableOffset, &fib.FMainDocumentFieldTableSize},
                             {StateHeaders, &fib.FHeadersFootersFieldTableOffset, &fib.FHeadersFootersFieldTableSize},
                             {StateFootNotes, &fib.FFootNotesFieldTableOffset, &fib.FFootNotesFieldTableSize},
                             {StateEndNotes, &fib.FEndNotesFieldTableOffset, &fib.FEndNotesFieldTableSize},
                             {StateTextBoxes, &fib.FMainDocumentTextBoxesFieldTableOffset,
                              &fib.FMainDocumentTextBoxesFieldTableSize},
                             {StateHeaderTextBoxes, &fib.FHeaderTextBoxesFieldTableOffset,
                              &fib.FHeaderTextBoxesFieldTableSize}};
  for (const FieldSlot& slot : fieldSlots)
    if (auto it = FFieldTables.find(slot.state); it != FFieldTables.end())
      pair(*slot.offset, *slot.size, [&] { it->second->Write(t); });
  WriteFloatingObjectsInfo(fib);
  FBookmarks.Write(t, finalCp, fib);
  FPermissions.Write(t, finalCp, fib);
  // The flags are set a second time with one more bit when an inline picture was written, so
  // 0x12F0 becomes 0x12F8.
  if (FHasPictures) fib.FFlags = TdxFileInformationFlags::FromFlagsWord(0x12F0 | 0x0008);
  fib.FFirstCharacterFileOffset = TdxFKPWriter::kTextStartPosition;
  // Each character takes two bytes: 100 characters end 200 bytes after the start of the text.
  fib.FLastCharacterFileOffset = TdxFKPWriter::kTextStartPosition + 2 * finalCp;
  // Taken after the sections and the drawing content, which both have access to the main stream.
  fib.FLastByteFileOffset = int32_t(FMainStream.Size());
  pair(fib.FRmdThreadingOffset, fib.FRmdThreadingSize, [&] { TdxRmdThreading().Write(t); });
  fib.FMainDocumentLength = FTextStreamBorders.MainDocumentLength;
  fib.FFootNotesLength = FTextStreamBorders.FootNotesTextLength;
  fib.FHeadersFootersLength = FTextStreamBorders.HeadersFootersTextLength;
  fib.FEndNotesLength = FTextStreamBorders.EndNotesTextLength;
  fib.FMainDocumentTextBoxesLength = FTextStreamBorders.TextBoxesTextLength;
  fib.FHeaderTextBoxesLength = FTextStreamBorders.HeaderTextBoxesTextLength;
  fib.Write(FMainStream);
}

// Copies the three buffers into the container. The root entry is created before the streams that
// go under it, and Commit comes last, so an exception on the way leaves the container uncommitted.
void TdxDocExporter::Write(TStream& output) {
  TdxOLEDocument document(output, TdxOLEDocumentMode::dmWriting);
  document.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  CopyToStream(document.CreateStream(nullptr, u"1Table"), FTableStream);
  CopyToStream(document.CreateStream(nullptr, u"WordDocument"), FMainStream);
  // The data stream is made only when a picture, a table row or an overlong paragraph list has put
  // something into it.
  if (FDataStream.Size() > 0) CopyToStream(document.CreateStream(nullptr, u"Data"), FDataStream);
  document.Commit();
}
