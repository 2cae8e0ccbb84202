/*
 * Turns character, paragraph, frame, tab and border settings of the document model into RTF
 * keywords on the shared FRtfBuilder. Colours and fonts go out as indexes obtained from
 * FRtfExportHelper, and model lengths are converted to twips through the document's unit
 * converter. The character and paragraph exporters build on the border helper and on small writers
 * for one group of settings each, which the public entry points call in a fixed order. Many values
 * equal to an RTF or model default are left out and nothing here writes a reset keyword, so the
 * output reads correctly only where the reader's formatting state has already been reset.
 */
#include "formats/rtf/RtfExporter.h"

#include "formats/rtf/RtfImporter.h"

#include <cmath>

using namespace richedit;

namespace {

// Border line styles 0..26 (Single and Thick are handled before the table).
constexpr const char* kBorderLineStyleKeywords[] = {
    "\\brdrnil",      "\\brdrnone",     "\\brdrs",        "\\brdrth",        "\\brdrdb",       "\\brdrdot",
    "\\brdrdash",     "\\brdrdashd",    "\\brdrdashdd",   "\\brdrtriple",    "\\brdrthtnsg",   "\\brdrtnthsg",
    "\\brdrtnthtnsg", "\\brdrthtnmg",   "\\brdrtnthmg",   "\\brdrtnthtnmg",  "\\brdrthtnlg",   "\\brdrtnthlg",
    "\\brdrtnthtnlg", "\\brdrwavy",     "\\brdrwavydb",   "\\brdrdashsm",    "\\brdrdashdotstr", "\\brdremboss",
    "\\brdrengrave",  "\\brdroutset",   "\\brdrinset"};

constexpr const char* kUnderlineKeywords[] = {
    nullptr,       "\\ul",         "\\uld",        "\\uldash",      "\\uldashd",      "\\uldashdd",
    "\\uldb",      "\\ulhwave",    "\\ulldash",    "\\ulth",        "\\ulthd",        "\\ulthdash",
    "\\ulthdashd", "\\ulthdashdd", "\\ulthldash",  "\\ululdbwave",  "\\ulwave",       "\\ul"};

// The writers below compare against these two and leave out what is equal, so a change to the
// member defaults of BorderInfo or WidthUnit also changes which keywords are written.
const BorderInfo kDefaultBorder{};
const WidthUnit kDefaultWidthUnit{};

}  // namespace

// A true value is the bare keyword and a false one carries the number 0, which is how RTF switches
// a toggle off; leaving the keyword out would let an inherited "on" stand.
void TdxRtfPropertiesExporter::WriteBoolKeyword(std::string_view keyword, bool value) {
  if (value)
    FRtfBuilder.WriteCommand(keyword);
  else
    FRtfBuilder.WriteCommand(keyword, 0);
}

// Writes the type keyword and then, when needed, the value keyword. The enum's numeric value is
// itself the RTF type number, so the order of WidthUnitType is part of the file format.
void TdxRtfPropertiesExporter::WriteWidthUnit(const WidthUnit& unit, std::string_view typeKeyword,
                                              std::string_view valueKeyword, bool alwaysWriteValue) {
  // A unit of the default type writes nothing at all, not even its value, whatever
  // alwaysWriteValue says.
  if (unit.Type == kDefaultWidthUnit.Type) return;
  // Values outside the enum's range would come out as type numbers that no reader knows, so the
  // whole unit is dropped.
  if (int32_t(unit.Type) < 0 || int32_t(unit.Type) > int32_t(WidthUnitType::ModelUnits)) return;
  FRtfBuilder.WriteCommand(typeKeyword, int32_t(unit.Type));
  // alwaysWriteValue is for keywords where the value has to be present even when it equals the
  // default; otherwise the type stands alone.
  if (alwaysWriteValue || unit.Value != kDefaultWidthUnit.Value) {
    // Only ModelUnits is a length and is converted to twips; the value of another type, such as a
    // percentage, goes out as it is stored.
    const int32_t value =
        unit.Type == WidthUnitType::ModelUnits ? FDocumentModel.UnitConverter.ModelUnitsToTwips(unit.Value) : unit.Value;
    FRtfBuilder.WriteCommand(valueKeyword, value);
  }
}

// The variant for places where only an absolute length or no unit makes sense: types other than
// Nil and ModelUnits are dropped whole.
void TdxRtfPropertiesExporter::WriteWidthUnitNoAuto(const WidthUnit& unit, std::string_view typeKeyword,
                                                    std::string_view valueKeyword) {
  if (unit.Type != WidthUnitType::Nil && unit.Type != WidthUnitType::ModelUnits) return;
  if (unit.Type == kDefaultWidthUnit.Type) return;
  FRtfBuilder.WriteCommand(typeKeyword, int32_t(unit.Type));
  // No test of the type is needed before the conversion, because the first check has let only Nil
  // and ModelUnits through.
  if (unit.Value != kDefaultWidthUnit.Value)
    FRtfBuilder.WriteCommand(valueKeyword, FDocumentModel.UnitConverter.ModelUnitsToTwips(unit.Value));
}

// Writes the line of one border: style, width, distance, colour, frame and shadow. The keyword
// that names the side must already have been written by the caller, since RTF applies these
// keywords to the side named last.
void TdxRtfPropertiesExporter::WriteBorderProperties(const BorderInfo& border) {
  // Styles up to Inset come from the table and art borders become a number counted from the last
  // table index, so a value of 30 inside the art range gives "\brdrart4". A style in neither range
  // writes no style keyword, but its width and the rest still follow.
  const int32_t style = int32_t(border.Style);
  if (style >= 0 && style <= int32_t(BorderLineStyle::Inset))
    FRtfBuilder.WriteCommand(kBorderLineStyleKeywords[style]);
  else if (style >= int32_t(BorderLineStyle::Apples) && style <= int32_t(BorderLineStyle::ZigZagStitch))
    FRtfBuilder.WriteCommand("\\brdrart", style - 26);
  // A Nil border has no line, so its width, colour and the rest would say nothing.
  if (border.Style == BorderLineStyle::Nil) return;
  if (border.Width != kDefaultBorder.Width) {
    const int32_t width = FDocumentModel.UnitConverter.ModelUnitsToTwips(border.Width);
    // "\brdrw" is kept to at most 255 twips. A wider line is written at half its width with
    // "\brdrth", which doubles the pen.
    if (width <= 255) {
      FRtfBuilder.WriteCommand("\\brdrw", width);
    } else {
      // For example 300 twips give "\brdrw150\brdrth", while 600 would halve to 300 and is cut to
      // 255, so nothing wider than 510 twips can be expressed.
      FRtfBuilder.WriteCommand("\\brdrw", std::min(width / 2, 255));
      FRtfBuilder.WriteCommand("\\brdrth");
    }
  }
  if (border.Offset != kDefaultBorder.Offset)
    FRtfBuilder.WriteCommand("\\brsp", FDocumentModel.UnitConverter.ModelUnitsToTwips(border.Offset));
  // Colour 0 means that no colour was chosen; without the keyword the reader keeps its automatic
  // colour.
  if (border.BorderColor != kDefaultBorder.BorderColor && border.BorderColor != 0)
    FRtfBuilder.WriteCommand("\\brdrcf", FRtfExportHelper.ColorIndexOf(border.BorderColor));
  if (border.Frame != kDefaultBorder.Frame) FRtfBuilder.WriteCommand("\\brdrframe");
  if (border.Shadow != kDefaultBorder.Shadow) FRtfBuilder.WriteCommand("\\brdrsh");
}

// Character properties ----------------------------------------------------------

void TdxRtfCharacterPropertiesExporter::RegisterFontCharset(int32_t fontIndex, const CharacterProperties& properties) {
  // The first run that uses a font decides its charset entry; later calls with the same index
  // return before asking the font cache again.
  if (FRtfExportHelper.FontCharsetTable.count(fontIndex)) return;
  FRtfExportHelper.FontCharsetTable[fontIndex] = FontCache::Charset(properties.FontName);
}

// The part shared by runs and paragraph marks: switches, underline, font and size, without
// colours. Switches that are off are not written. The two "WhenSet" arguments limit size and font
// to properties that carry their own value.
void TdxRtfCharacterPropertiesExporter::WriteCharacterFlags(const CharacterProperties& properties, bool sizeOnlyWhenSet,
                                                            bool fontOnlyWhenSet) {
  if (properties.NoProof) FRtfBuilder.WriteCommand("\\noproof");
  if (properties.AllCaps) FRtfBuilder.WriteCommand("\\caps");
  if (properties.Hidden) FRtfBuilder.WriteCommand("\\v");
  if (properties.FontBold) FRtfBuilder.WriteCommand("\\b");
  if (properties.FontItalic) FRtfBuilder.WriteCommand("\\i");
  if (properties.FontStrikeoutType == StrikeoutType::Single) FRtfBuilder.WriteCommand("\\strike");
  if (properties.FontStrikeoutType == StrikeoutType::Double) FRtfBuilder.WriteCommand("\\striked1");
  if (properties.Script == CharacterScript::Subscript) FRtfBuilder.WriteCommand("\\sub");
  if (properties.Script == CharacterScript::Superscript) FRtfBuilder.WriteCommand("\\super");
  const int32_t underline = int32_t(properties.FontUnderlineType);
  // "Words only" has a keyword for the single underline alone; with another underline type the
  // flag is lost and the type's own keyword is written.
  if (properties.UnderlineWordsOnly && properties.FontUnderlineType == UnderlineType::Single)
    FRtfBuilder.WriteCommand("\\ulw");
  else if (underline > 0 && underline <= int32_t(UnderlineType::DashSmallGap))
    FRtfBuilder.WriteCommand(kUnderlineKeywords[underline]);
  if (!fontOnlyWhenSet || properties.UseFontName()) {
    const int32_t font = FRtfExportHelper.FontIndexOf(properties.FontName);
    // The default font needs no "\f", and its charset is not registered here either, because the
    // registration happens only beside a written keyword.
    if (font != FRtfExportHelper.DefaultFontIndex()) {
      FRtfBuilder.WriteCommand("\\f", font);
      RegisterFontCharset(font, properties);
    }
  }
  // A size of 0 is one the document never set.
  if ((!sizeOnlyWhenSet || properties.UseDoubleFontSize()) && properties.DoubleFontSize != 24 &&
      properties.DoubleFontSize > 0)
    FRtfBuilder.WriteCommand("\\fs", properties.DoubleFontSize);
}

// Adds text, background and underline colours to the shared flags. With omitAutomaticColor set, a
// text colour at index 0 is left out; otherwise "\cf0" is written, which cancels a colour
// inherited from a style or an earlier run.
void TdxRtfCharacterPropertiesExporter::WriteCharacterProperties(const CharacterProperties& properties,
                                                                 bool omitAutomaticColor, bool sizeOnlyWhenSet,
                                                                 bool fontOnlyWhenSet) {
  WriteCharacterFlags(properties, sizeOnlyWhenSet, fontOnlyWhenSet);
  // White with a zero alpha byte counts as no colour, the same as 0. Both skip the blend, so that
  // they are looked up as 0 and not as a visible colour.
  Color fore = properties.ForeColor == 0x00FFFFFFu ? 0 : properties.ForeColor;
  if (fore != 0) fore = TdxRtfExportHelper::BlendOverWhite(fore);
  const int32_t foreIndex = FRtfExportHelper.ColorIndexOf(fore);
  if (!omitAutomaticColor || foreIndex != 0) FRtfBuilder.WriteCommand("\\cf", foreIndex);
  if (!IsEmptyColor(properties.BackColor)) {
    const int32_t back = FRtfExportHelper.ColorIndexOf(TdxRtfExportHelper::BlendOverWhite(properties.BackColor));
    // Readers differ in which of the two background keywords they honour, so the option chooses
    // one or both; both carry the same colour index.
    switch (FOptions.Compatibility.BackColorExportMode) {
      case TdxRtfRunBackColorExportMode::Chcbpat: FRtfBuilder.WriteCommand("\\chcbpat", back); break;
      case TdxRtfRunBackColorExportMode::Highlight: FRtfBuilder.WriteCommand("\\highlight", back); break;
      case TdxRtfRunBackColorExportMode::Both:
        FRtfBuilder.WriteCommand("\\highlight", back);
        FRtfBuilder.WriteCommand("\\chcbpat", back);
        break;
    }
  }
  if (!IsEmptyColor(properties.UnderlineColor))
    FRtfBuilder.WriteCommand("\\ulc",
                             FRtfExportHelper.ColorIndexOf(TdxRtfExportHelper::BlendOverWhite(properties.UnderlineColor)));
}

// The paragraph mark gets font and size whether or not they were set on it, and a text colour only
// when there is a real one. Background and underline colour are not written for it.
void TdxRtfCharacterPropertiesExporter::WriteParagraphMarkProperties(const CharacterProperties& properties) {
  WriteCharacterFlags(properties, false, false);
  if (properties.ForeColor != 0 && properties.ForeColor != 0x00FFFFFFu)
    FRtfBuilder.WriteCommand("\\cf", FRtfExportHelper.ColorIndexOf(TdxRtfExportHelper::BlendOverWhite(properties.ForeColor)));
}

// Paragraph properties ----------------------------------------------------------

void TdxRtfParagraphPropertiesExporter::WriteParagraphBorder(const BorderInfo& border, std::string_view keyword) {
  // A border equal to the default leaves out the side keyword too, since a side keyword with
  // nothing after it would still name a border.
  if (border == kDefaultBorder) return;
  FRtfBuilder.WriteCommand(keyword);
  WriteBorderProperties(border);
}

void TdxRtfParagraphPropertiesExporter::WriteParagraphBorders(const ParagraphProperties& p) {
  const std::pair<const BorderInfo*, const char*> sides[] = {
      {&p.TopBorder, "\\brdrt"}, {&p.LeftBorder, "\\brdrl"}, {&p.BottomBorder, "\\brdrb"}, {&p.RightBorder, "\\brdrr"}};
  // None is skipped here, but a Nil border that differs from the default passes and gives, for the
  // top side, "\brdrt\brdrnil".
  for (const auto& [border, keyword] : sides)
    if (border->Style != BorderLineStyle::None) WriteParagraphBorder(*border, keyword);
}

void TdxRtfParagraphPropertiesExporter::WriteFrameWrapType(FrameTextWrapType type) {
  switch (type) {
    case FrameTextWrapType::Around: FRtfBuilder.WriteCommand("\\wraparound"); break;
    case FrameTextWrapType::None: FRtfBuilder.WriteCommand("\\overlay"); break;
    case FrameTextWrapType::NotBeside: FRtfBuilder.WriteCommand("\\nowrap"); break;
    case FrameTextWrapType::Through: FRtfBuilder.WriteCommand("\\wrapthrough"); break;
    case FrameTextWrapType::Tight: FRtfBuilder.WriteCommand("\\wraptight"); break;
    default: break;
  }
}

// Each setting is written only if its Use flag says the frame sets it, so a stored value without
// the flag has no effect on the output.
void TdxRtfParagraphPropertiesExporter::WriteFrameProperties(const FrameProperties& frame) {
  if (frame.UseVerticalPositionType()) {
    switch (frame.VerticalPositionType) {
      case FrameVerticalPositionType::Page: FRtfBuilder.WriteCommand("\\pvpg"); break;
      case FrameVerticalPositionType::Paragraph: FRtfBuilder.WriteCommand("\\pvpara"); break;
      case FrameVerticalPositionType::Margin: FRtfBuilder.WriteCommand("\\pvmrg"); break;
    }
  }
  if (frame.UseHorizontalPositionType()) {
    switch (frame.HorizontalPositionType) {
      case FrameHorizontalPositionType::Page: FRtfBuilder.WriteCommand("\\phpg"); break;
      case FrameHorizontalPositionType::Column: FRtfBuilder.WriteCommand("\\phcol"); break;
      case FrameHorizontalPositionType::Margin: FRtfBuilder.WriteCommand("\\phmrg"); break;
    }
  }
  if (frame.UseX()) FRtfBuilder.WriteCommand("\\posx", frame.X);
  if (frame.UseY()) FRtfBuilder.WriteCommand("\\posy", frame.Y);
  // RTF keeps the height rule in the sign: a positive "\absh" is a minimum and a negative one is
  // exact, so an exact height of 500 is written as -500.
  if (frame.UseHeight())
    FRtfBuilder.WriteCommand("\\absh", frame.HorizontalRule == FrameHorizontalRule::Exact ? -frame.Height : frame.Height);
  if (frame.UseWidth()) FRtfBuilder.WriteCommand("\\absw", frame.Width);
  if (frame.UseTextWrapType()) WriteFrameWrapType(frame.TextWrapType);
}

void TdxRtfParagraphPropertiesExporter::WriteAlignment(ParagraphAlignment alignment) {
  switch (alignment) {
    case ParagraphAlignment::Left: FRtfBuilder.WriteCommand("\\ql"); break;
    case ParagraphAlignment::Right: FRtfBuilder.WriteCommand("\\qr"); break;
    case ParagraphAlignment::Center: FRtfBuilder.WriteCommand("\\qc"); break;
    case ParagraphAlignment::Justify: FRtfBuilder.WriteCommand("\\qj"); break;
  }
}

// The model keeps the first-line indent as a size plus a type, while RTF has one signed number. An
// indent of 360 twips is "\fi360" when Indented and "\fi-360" when Hanging; with a third type it
// counts as zero and is not written.
void TdxRtfParagraphPropertiesExporter::WriteIndents(const ParagraphProperties& properties) {
  const auto& units = FDocumentModel.UnitConverter;
  int32_t firstLine = 0;
  if (properties.FirstLineIndentType == FirstLineIndentType::Indented) firstLine = properties.FirstLineIndent;
  if (properties.FirstLineIndentType == FirstLineIndentType::Hanging) firstLine = -properties.FirstLineIndent;
  if (firstLine != 0) FRtfBuilder.WriteCommand("\\fi", units.ModelUnitsToTwips(firstLine));
  if (properties.LeftIndent != 0) {
    // The same indent is given twice: "\li" is the physical left and "\lin" the logical start,
    // which readers aware of text direction use.
    FRtfBuilder.WriteCommand("\\li", units.ModelUnitsToTwips(properties.LeftIndent));
    FRtfBuilder.WriteCommand("\\lin", units.ModelUnitsToTwips(properties.LeftIndent));
  }
  if (properties.RightIndent != 0) {
    FRtfBuilder.WriteCommand("\\ri", units.ModelUnitsToTwips(properties.RightIndent));
    FRtfBuilder.WriteCommand("\\rin", units.ModelUnitsToTwips(properties.RightIndent));
  }
}

// Writes "\sl" with its "\slmult" partner. In the multiple form 240 stands for one line, hence 360
// for one and a half and 480 for two.
void TdxRtfParagraphPropertiesExporter::WriteLineSpacing(LineSpacingType type, float value, bool explicitSingle) {
  const auto& units = FDocumentModel.UnitConverter;
  switch (type) {
    case LineSpacingType::Single:
      // Said only where it was set, so that it holds against a style's spacing.
      if (!explicitSingle) return;
      FRtfBuilder.WriteCommand("\\sl", 240);
      break;
    case LineSpacingType::Sesquialteral: FRtfBuilder.WriteCommand("\\sl", 360); break;
    case LineSpacingType::Double: FRtfBuilder.WriteCommand("\\sl", 480); break;
    case LineSpacingType::Multiple: {
      // Rounded, so that the float below 1.15 still gives 276.
      const double product = std::round(double(value) * 240.0);
      // Clamped before the cast, because converting a double outside the range of int32_t is
      // undefined.
      FRtfBuilder.WriteCommand("\\sl", int32_t(std::clamp(product, -2147483647.0, 2147483647.0)));
      break;
    }
    case LineSpacingType::Exactly:
      // A negative "\sl" means an exact height and a positive one a minimum. Both return early,
      // since the "\slmult 1" at the end would turn the length into a multiple of lines.
      FRtfBuilder.WriteCommand("\\sl", -units.ModelUnitsToTwips(int32_t(std::trunc(value))));
      FRtfBuilder.WriteCommand("\\slmult", 0);
      return;
    case LineSpacingType::AtLeast:
      FRtfBuilder.WriteCommand("\\sl", units.ModelUnitsToTwips(int32_t(std::trunc(value))));
      FRtfBuilder.WriteCommand("\\slmult", 0);
      return;
  }
  FRtfBuilder.WriteCommand("\\slmult", 1);
}

// RTF describes a tab stop by prefixes that act on the next "\tx", so alignment and leader must
// come before the position. A left tab without a leader needs no prefix.
void TdxRtfParagraphPropertiesExporter::WriteTabs(const TabFormattingInfo& tabs) {
  for (const TabInfo& tab : tabs.Items) {
    if (tab.Deleted) continue;
    switch (tab.Alignment) {
      case TabAlignment::Center: FRtfBuilder.WriteCommand("\\tqc"); break;
      case TabAlignment::Right: FRtfBuilder.WriteCommand("\\tqr"); break;
      case TabAlignment::Decimal: FRtfBuilder.WriteCommand("\\tqdec"); break;
      default: break;
    }
    switch (tab.Leader) {
      case TabLeader::Dots: FRtfBuilder.WriteCommand("\\tldot"); break;
      case TabLeader::MiddleDots: FRtfBuilder.WriteCommand("\\tlmdot"); break;
      case TabLeader::Hyphens: FRtfBuilder.WriteCommand("\\tlhyph"); break;
      case TabLeader::Underline: FRtfBuilder.WriteCommand("\\tlul"); break;
      case TabLeader::ThickLine: FRtfBuilder.WriteCommand("\\tlth"); break;
      case TabLeader::EqualSign: FRtfBuilder.WriteCommand("\\tleq"); break;
      default: break;
    }
    FRtfBuilder.WriteCommand("\\tx", FDocumentModel.UnitConverter.ModelUnitsToTwips(tab.Position));
  }
}

// Steps from the hyphenation flag to the spacing after, shared by body
// paragraphs and the default paragraph formatting.
void TdxRtfParagraphPropertiesExporter::WriteSpacingAndFlags(const ParagraphProperties& p) {
  const auto& units = FDocumentModel.UnitConverter;
  // Most flags are written only when they are on, relying on the reader's default being off.
  if (p.SuppressHyphenation) FRtfBuilder.WriteCommand("\\hyphpar", 0);
  if (p.SuppressLineNumbers) FRtfBuilder.WriteCommand("\\noline");
  if (p.ContextualSpacing) FRtfBuilder.WriteCommand("\\contextualspace");
  if (p.PageBreakBefore) FRtfBuilder.WriteCommand("\\pagebb", 1);
  if (p.BeforeAutoSpacing) FRtfBuilder.WriteCommand("\\sbauto", 1);
  if (p.AfterAutoSpacing) FRtfBuilder.WriteCommand("\\saauto", 1);
  if (p.KeepWithNext) FRtfBuilder.WriteCommand("\\keepn", 1);
  if (p.KeepLinesTogether) FRtfBuilder.WriteCommand("\\keep", 1);
  // Widow control is the reverse case: it is taken as on, so only its absence is written.
  if (!p.WidowOrphanControl) FRtfBuilder.WriteCommand("\\nowidctlpar");
  // The model counts outline levels from 1 and RTF from 0, so level 1 becomes "\outlinelevel0" and
  // level 9 becomes 8. Level 0 and values above 9 write nothing.
  if (p.OutlineLevel >= 1 && p.OutlineLevel <= 9) FRtfBuilder.WriteCommand("\\outlinelevel", p.OutlineLevel - 1);
  if (!IsEmptyColor(p.BackColor)) FRtfBuilder.WriteCommand("\\cbpat", FRtfExportHelper.ColorIndexOf(p.BackColor));
  WriteLineSpacing(p.LineSpacingType, p.LineSpacing, p.UseLineSpacingType());
  if (p.SpacingBefore != 0) FRtfBuilder.WriteCommand("\\sb", units.ModelUnitsToTwips(p.SpacingBefore));
  if (p.SpacingAfter != 0) FRtfBuilder.WriteCommand("\\sa", units.ModelUnitsToTwips(p.SpacingAfter));
}

// Takes properties as given, without list, style, frame, table or tab keywords. With
// checkDefaultAlignment set, left alignment is left out as the RTF default.
void TdxRtfParagraphPropertiesExporter::ExportParagraphPropertiesCore(const ParagraphProperties& p,
                                                                      bool checkDefaultAlignment) {
  WriteParagraphBorders(p);
  if (!checkDefaultAlignment || p.Alignment != ParagraphAlignment::Left) WriteAlignment(p.Alignment);
  WriteIndents(p);
  WriteSpacingAndFlags(p);
}

// Two property sets are in play: the indents come from merged and all the rest from m, so the
// arguments must not be exchanged.
void TdxRtfParagraphPropertiesExporter::WriteStyleParagraphProperties(const ParagraphProperties& m,
                                                                      const ParagraphProperties& merged) {
  WriteParagraphBorders(m);
  WriteAlignment(m.Alignment);
  WriteIndents(merged);
  // Auto spacing, keeping and widow control too, as body paragraphs have them.
  WriteSpacingAndFlags(m);
}

// Writes everything that stands before a body paragraph's text. The style reference comes before
// the direct formatting so that the latter prevails, and the direct formatting is taken from the
// merged properties, so a reader that ignores styles still gets the right look.
void TdxRtfParagraphPropertiesExporter::ExportParagraphProperties(const Paragraph& paragraph, int32_t tableNestingLevel,
                                                                  bool listNumberExported) {
  const richedit::DocumentModel& model = FDocumentModel;
  // The caller may pass true only for a paragraph whose NumberingListIndex is a valid position in
  // NumberingLists; it is not checked here. The file refers to the list by its Id, not by that
  // position.
  if (listNumberExported) {
    FRtfBuilder.WriteCommand("\\ilvl", paragraph.ListLevelIndex);
    FRtfBuilder.WriteCommand("\\ls", model.NumberingLists[size_t(paragraph.NumberingListIndex)].Id);
  }
  // Style 0 is the default and needs no reference. A style missing from the exported collection is
  // passed over, and the paragraph keeps its look through the merged properties.
  if (FRtfExportHelper.SupportStyle() && paragraph.ParagraphStyleIndex > 0 &&
      paragraph.ParagraphStyleIndex < model.ParagraphStyles.Count()) {
    const auto& index = FRtfExportHelper.ParagraphStylesCollectionIndex;
    if (const auto it = index.find(model.ParagraphStyles[paragraph.ParagraphStyleIndex].StyleName); it != index.end())
      FRtfBuilder.WriteCommand("\\s", it->second);
  }
  const ParagraphProperties p = model.MergedParagraphProperties(paragraph);
  WriteParagraphBorders(p);
  // Index 0 of the frame cache counts as "no frame", as index 0 of the tabs cache does below.
  if (paragraph.FrameIndex > 0 && paragraph.FrameIndex < model.FramePropertiesCache.Count())
    WriteFrameProperties(model.FramePropertiesCache[paragraph.FrameIndex]);
  WriteAlignment(p.Alignment);
  if (model.DocumentCapabilities.TablesAllowed) {
    // "\intbl" alone already means level 1, so "\itap" is added only for nested tables: level 2
    // gives "\intbl\itap2".
    if (tableNestingLevel > 0) FRtfBuilder.WriteCommand("\\intbl");
    if (tableNestingLevel > 1) FRtfBuilder.WriteCommand("\\itap", tableNestingLevel);
  }
  WriteIndents(p);
  WriteSpacingAndFlags(p);
  // The style's stops with the paragraph's own on top, so that they hold without the style.
  TabFormattingInfo tabs = dxParagraphStyleTabs(model, paragraph.ParagraphStyleIndex);
  if (paragraph.TabsIndex > 0 && paragraph.TabsIndex < model.TabsCache.Count()) {
    // A deleted stop takes away the inherited one at exactly its position. With style stops at 720
    // and 1440 and a paragraph that deletes 720 and adds 2160, the stops at 1440 and 2160 remain.
    for (const TabInfo& tab : model.TabsCache[paragraph.TabsIndex].Items) {
      if (!tab.Deleted)
        tabs.Add(tab);
      else
        std::erase_if(tabs.Items, [&](const TabInfo& t) { return t.Position == tab.Position; });
    }
  }
  WriteTabs(tabs);
}
