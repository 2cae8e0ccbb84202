/*
 * Defines the sprm commands that change character, paragraph and frame formatting, and registers
 * them under their opcodes. Read takes a command's fields from the operand bytes and notes in
 * FHasOperand whether there were enough of them; Execute puts the fields into the infos of the
 * property container; Write gives the bytes back. The commands of one grpprl share a container, so
 * their order matters where two of them touch the same value. A few commands hold no formatting
 * themselves but point to another grpprl in the data stream, which is then run against the same
 * container.
 */
#include "formats/doc/CharacterParagraphCommands.h"

#include "formats/doc/CommandMacros.h"
#include "formats/doc/Conversions.h"

#include <cstdlib>

using richedit::CharacterProperties;
using richedit::ParagraphProperties;
using K = TdxChangeActionType;

namespace {

// These shorthands dereference the container's infos without a test, so the info for a command's
// kind must exist before its Execute runs.
TdxCharacterInfo& Chp(TdxDocPropertyContainer& c) { return *c.FCharacterInfo; }
TdxDocCharacterFormattingInfo& Cr(TdxDocPropertyContainer& c) { return c.FCharacterInfo->FFormattingInfo; }
ParagraphProperties& Pf(TdxDocPropertyContainer& c) { return c.FParagraphInfo->FFormattingInfo; }
TdxParagraphInfo& Pap(TdxDocPropertyContainer& c) { return *c.FParagraphInfo; }
richedit::FrameProperties& Ff(TdxDocPropertyContainer& c) { return c.FFrameInfo->FFormattingInfo; }

}  // namespace

// --- Character toggles -------------------------------------------------------------

#define DOC_TOGGLE_COMMAND(Class, Field, Bit)                                                            \
  class Class : public TdxDocCommandBoolWrapperPropertyValueBase {                                       \
   protected:                                                                                           \
    void SetTrueValue(TdxDocPropertyContainer& c) override { Cr(c).Field = 1; }                          \
    void SetFalseValue(TdxDocPropertyContainer& c) override { Cr(c).Field = 0; }                         \
    void MarkUsed(TdxDocPropertyContainer& c) override { Chp(c).MarkUsed(CharacterProperties::Bit); }    \
    void MarkUnused(TdxDocPropertyContainer& c) override { Chp(c).MarkUnused(CharacterProperties::Bit); } \
    void SetStyleValue(TdxDocPropertyContainer& c) override { Cr(c).Field = 0x80; }                      \
    void SetInvertedStyleValue(TdxDocPropertyContainer& c) override { Cr(c).Field = 0x81; }              \
  };

// The toggles store the state as a byte and leave 0x80 and 0x81 unresolved, since the style's
// value is not known here; TdxDocCharacterFormattingInfo::MergeInto settles them later. Strike and
// double strike keep separate bytes but share one use bit, because the model has a single
// strikeout type that both feed.
DOC_TOGGLE_COMMAND(TdxDocCommandBold, FFontBold, BitFontBold)
DOC_TOGGLE_COMMAND(TdxDocCommandItalic, FFontItalic, BitFontItalic)
DOC_TOGGLE_COMMAND(TdxDocCommandStrike, FStrike, BitFontStrikeoutType)
DOC_TOGGLE_COMMAND(TdxDocCommandDoubleStrike, FDoubleStrike, BitFontStrikeoutType)
DOC_TOGGLE_COMMAND(TdxDocCommandAllCaps, FAllCaps, BitAllCaps)
DOC_TOGGLE_COMMAND(TdxDocCommandHidden, FHidden, BitHidden)

class TdxDocCommandDeleted : public TdxDocCommandBoolWrapperPropertyValueBase {
 public:
  // The flag lives on the container itself and not in one of its infos, so no info is asked for
  // and there are no use bits to mark.
  TdxChangeActionType GetChangeAction() const override { return K::None; }

 protected:
  void SetTrueValue(TdxDocPropertyContainer& c) override { c.FIsDeleted = true; }
  void SetFalseValue(TdxDocPropertyContainer& c) override { c.FIsDeleted = false; }
  void MarkUsed(TdxDocPropertyContainer&) override {}
  void MarkUnused(TdxDocPropertyContainer&) override {}
  void SetStyleValue(TdxDocPropertyContainer&) override {}
  // There is no style value to invert, so the operand flips the flag as it stands: after a command
  // that set it, this one clears it. The "as the style" operand above leaves it alone.
  void SetInvertedStyleValue(TdxDocPropertyContainer& c) override { c.FIsDeleted = !c.FIsDeleted; }
};

// --- Simple families -----------------------------------------------------------------


DOC_COMMAND(TdxDocCommandBinaryData, TdxDocCommandBoolPropertyValueBase, Character, Chp(c).FBinaryData = FValue)
DOC_COMMAND(TdxDocCommandOle2Object, TdxDocCommandBoolPropertyValueBase, Character, Chp(c).FOle2Object = FValue)
DOC_COMMAND(TdxDocCommandSpecial, TdxDocCommandBoolPropertyValueBase, Character, Chp(c).FSpecial = FValue)
DOC_COMMAND(TdxDocCommandEmbeddedObject, TdxDocCommandBoolPropertyValueBase, Character, Chp(c).FEmbeddedObject = FValue)
DOC_COMMAND(TdxDocCommandBackColorIco, TdxDocCommandIcoPropertyValueBase, Character,
            Cr(c).FBackColor = FColor; Chp(c).MarkUsed(CharacterProperties::BitBackColor))
DOC_COMMAND(TdxDocCommandForeColorIco, TdxDocCommandIcoPropertyValueBase, Character,
            Cr(c).FForeColor = FColor; Chp(c).MarkUsed(CharacterProperties::BitForeColor))
DOC_COMMAND(TdxDocCommandScript, TdxDocCommandBytePropertyValueBase, Character,
            Cr(c).FScript = FValue == 1   ? richedit::CharacterScript::Superscript
                            : FValue == 2 ? richedit::CharacterScript::Subscript
                                          : richedit::CharacterScript::Normal;
            Chp(c).MarkUsed(CharacterProperties::BitScript))
DOC_COMMAND(TdxDocCommandChangeCharacterStyle, TdxDocCommandShortPropertyValueBase, Character,
            Cr(c).FStyleIndex = FValue)
DOC_COMMAND(TdxDocCommandFontSize, TdxDocCommandShortPropertyValueBase, Character,
            const int32_t size = uint16_t(FValue); Cr(c).FDoubleFontSize = size < 1 ? 1 : size;
            Chp(c).MarkUsed(CharacterProperties::BitDoubleFontSize))
DOC_DERIVED_COMMAND(TdxDocCommandFontSizeNew, TdxDocCommandFontSize)
DOC_COMMAND(TdxDocCommandFontName, TdxDocCommandShortPropertyValueBase, Character,
            c.FFontFamilyNameIndex = int16_t(FValue); Chp(c).MarkUsed(CharacterProperties::BitFontName))
DOC_COMMAND(TdxDocCommandEastAsianFontName, TdxDocCommandShortPropertyValueBase, None, (void)c)
DOC_COMMAND(TdxDocCommandNonASCIIFontName, TdxDocCommandShortPropertyValueBase, None, (void)c)
DOC_COMMAND(TdxDocCommandCharacterFormattingRsid, TdxDocCommandIntPropertyValueBase, None, (void)c)
DOC_COMMAND(TdxDocCommandInsertTextRsid, TdxDocCommandIntPropertyValueBase, None, (void)c)
DOC_COMMAND(TdxDocCommandForeColor, TdxDocCommandColorBase, Character,
            Cr(c).FForeColor = FColor.FColor; Chp(c).MarkUsed(CharacterProperties::BitForeColor))
DOC_COMMAND(TdxDocCommandUnderlineColor, TdxDocCommandColorBase, Character,
            Cr(c).FUnderlineColor = FColor.FColor; Chp(c).MarkUsed(CharacterProperties::BitUnderlineColor))
DOC_COMMAND(TdxDocCommandPictureBulletCharacterPosition, TdxDocCommandIntPropertyValueBase, Character,
            Chp(c).FPictureBulletInformation.FPictureCharacterPosition = int16_t(FValue))
DOC_COMMAND(TdxDocCommandPictureOffset, TdxDocCommandIntPropertyValueBase, Character,
            c.FDataStreamOffset = uint32_t(FValue); Chp(c).FSpecial = true)
DOC_COMMAND(TdxDocCommandBackColor, TdxDocCommandShadingPropertyValueBase, Character,
            Cr(c).FBackColor = FShadingDescriptor.FBackgroundColor; Chp(c).MarkUsed(CharacterProperties::BitBackColor))


class TdxDocCommandPictureBulletProperties : public TdxDocCommandShortPropertyValueBase {
 public:
  TdxChangeActionType GetChangeAction() const override { return K::Character; }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    // Without an operand the bullet information keeps what earlier commands put there.
    if (!FHasOperand) return;
    TdxDocPictureBulletInformation& bullet = Chp(c).FPictureBulletInformation;
    // The three lowest bits are independent flags. A value of 5 marks a picture bullet with the
    // default picture and leaves the resize flag false.
    bullet.FPictureBullet = FValue & 1;
    bullet.FSuppressBulletResize = FValue & 2;
    bullet.FDefaultPicture = FValue & 4;
  }
  // Read fills these from FValue, and GetValueToWrite puts them back. Execute takes the bits from
  // FValue directly, so a change to these fields shows in what is written, not in what is
  // executed.
  bool FPictureBullet = false, FSuppressBulletResize = false, FDefaultPicture = false;
  void Read(TdxOperandBytes operand) override {
    TdxDocCommandShortPropertyValueBase::Read(operand);
    FPictureBullet = FValue & 1;
    FSuppressBulletResize = FValue & 2;
    FDefaultPicture = FValue & 4;
  }

 protected:
  int32_t GetValueToWrite() const override {
    // Only the three known bits are rebuilt; the others pass through as read. With FValue 0x0F and
    // FDefaultPicture set to false, 8 is kept, 1 and 2 are added, and 0x0B is written.
    return (FValue & ~7) | (FPictureBullet ? 1 : 0) | (FSuppressBulletResize ? 2 : 0) | (FDefaultPicture ? 4 : 0);
  }
};

// A single character given together with the font to show it in. Both travel in one four-byte
// operand, and Execute hands them to the character info as a special character, so the run's own
// font index is not involved.
class TdxDocCommandSymbol : public TdxDocCommand {
 public:
  int16_t FFontFamilyNameIndex = 0;
  char16_t FSymbol = 0;
  TdxChangeActionType GetChangeAction() const override { return K::Character; }
  void Read(TdxOperandBytes operand) override {
    // Both halves are needed. A shorter operand is dropped whole, and Execute and Write then do
    // nothing.
    FHasOperand = operand.size() >= 4;
    if (!FHasOperand) return;
    // Little-endian, font index first: the bytes 03 00 E0 F0 give font index 3 and symbol 0xF0E0.
    FFontFamilyNameIndex = int16_t(operand[0] | operand[1] << 8);
    FSymbol = char16_t(operand[2] | operand[3] << 8);
  }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    if (!FHasOperand) return;
    Chp(c).FSpecial = true;
    // This is a separate field from c.FFontFamilyNameIndex, which the font name command sets, so
    // neither command overwrites the other's index.
    Chp(c).FSpecialCharactersFontFamilyNameIndex = FFontFamilyNameIndex;
    // Kept as the file gives it (0xF0E0, not 0x00E0): the symbol's own code
    // point is what tells it from a letter in a symbol font, on save too.
    Chp(c).FSymbol = FSymbol;
    // The symbol brings its own font, so the font name counts as set on the run even if no font
    // name command came with it.
    Chp(c).MarkUsed(CharacterProperties::BitFontName);
  }
  void Write(ByteWriter& writer) const override {
    if (!FHasOperand) return;
    ByteWriter operand;
    // The order and widths must mirror Read: index, then symbol, two bytes each.
    operand.U16LE(uint16_t(FFontFamilyNameIndex));
    operand.U16LE(FSymbol);
    WriteSprm(writer, operand.Bytes());
  }
};

// --- Underline ------------------------------------------------------------------

namespace {
struct UnderlinePair {
  uint8_t code;
  richedit::UnderlineType type;
};
// Each code and each type occurs once, so the table can be searched in both directions without
// ambiguity. Code 2 is absent on purpose: it stands for a single underline under words only, which
// needs two fields, and Execute and Recalculate handle it themselves. A second entry for Single
// would make the reverse search depend on the order of the entries.
constexpr UnderlinePair kUnderlines[] = {
    {0, richedit::UnderlineType::None},          {1, richedit::UnderlineType::Single},
    {3, richedit::UnderlineType::Double},        {4, richedit::UnderlineType::Dotted},
    {6, richedit::UnderlineType::ThickSingle},   {7, richedit::UnderlineType::Dashed},
    {9, richedit::UnderlineType::DashDotted},    {10, richedit::UnderlineType::DashDotDotted},
    {11, richedit::UnderlineType::Wave},         {20, richedit::UnderlineType::ThickDotted},
    {23, richedit::UnderlineType::ThickDashed},  {25, richedit::UnderlineType::ThickDashDotted},
    {26, richedit::UnderlineType::ThickDashDotDotted}, {27, richedit::UnderlineType::HeavyWave},
    {39, richedit::UnderlineType::LongDashed},   {43, richedit::UnderlineType::DoubleWave},
    {55, richedit::UnderlineType::ThickLongDashed}};
}  // namespace

int TdxDocCommandUnderline::UnderlineTypeToCode(richedit::UnderlineType type) {
  for (const UnderlinePair& pair : kUnderlines)
    if (pair.type == type) return pair.code;
  // No code is negative, so -1 can't be mistaken for one. Recalculate turns it into 0, no
  // underline.
  return -1;
}

bool TdxDocCommandUnderline::UnderlineTypeFromCode(uint8_t code, richedit::UnderlineType& type) {
  for (const UnderlinePair& pair : kUnderlines)
    if (pair.code == code) {
      type = pair.type;
      return true;
    }
  // The out parameter is left unset here, so a caller may use it only after a true result.
  return false;
}

void TdxDocCommandUnderline::Execute(TdxDocPropertyContainer& c, ByteReader*) {
  if (!FHasOperand) return;
  richedit::UnderlineType type;
  // Code 2 has to be tested before the table, where it would not be found. It is the one code that
  // sets the words-only flag; each code found in the table clears it again, so a later command can
  // undo an earlier code 2.
  if (FValue == 2) {
    Cr(c).FFontUnderlineType = richedit::UnderlineType::Single;
    Cr(c).FUnderlineWordsOnly = true;
    Chp(c).MarkUsed(CharacterProperties::BitUnderlineWordsOnly);
  } else if (UnderlineTypeFromCode(FValue, type)) {
    Cr(c).FFontUnderlineType = type;
    Cr(c).FUnderlineWordsOnly = false;
  }
  // Runs for unknown codes too; those leave the type and the words flag at their earlier values.
  Chp(c).MarkUsed(CharacterProperties::BitFontUnderlineType);
}

void TdxDocCommandUnderline::SetFontUnderlineType(richedit::UnderlineType type) {
  // Both setters only store their part and then derive FValue from the pair, so they can be called
  // in either order.
  FType = type;
  Recalculate();
}

void TdxDocCommandUnderline::SetUnderlyneWordsOnly(bool wordsOnly) {
  FWordsOnly = wordsOnly;
  Recalculate();
}

void TdxDocCommandUnderline::Recalculate() {
  // A command built through the setters never went through Read, so the operand has to be declared
  // present here.
  FHasOperand = true;
  // Words-only can be expressed for Single alone. Double with words-only falls through to the
  // table and becomes 3, a plain double underline.
  if (FType == richedit::UnderlineType::Single && FWordsOnly) {
    FValue = 2;
    return;
  }
  const int code = UnderlineTypeToCode(FType);
  // A type without a code is written as 0, which reads back as no underline.
  FValue = uint8_t(code < 0 ? 0 : code);
}

// --- Paragraph commands --------------------------------------------------------------

#define DOC_PARAGRAPH_BOOL(Class, Name) \
  DOC_COMMAND(Class, TdxDocCommandBoolPropertyValueBase, Paragraph, Pf(c).Set##Name(FValue))

// Some rules of the commands below: outline codes 0 to 8 become levels 1 to 9, and higher ones
// become 0. The depth increment is a signed 16-bit value, so 0xFFFF on a depth of 1 gives 0 and
// clears FInTable. A list index of 2047 leaves the current one in place. A first line indent of
// -360 is stored as 360 with type Hanging. ParagraphShading2 gives way to a back color already in
// use, whereas ParagraphShading sets its color regardless.
DOC_COMMAND(TdxDocCommandAlignment, TdxDocCommandBytePropertyValueBase, Paragraph,
            Pf(c).SetAlignment(doc::ParagraphAlignmentFromCode(FValue)))
DOC_DERIVED_COMMAND(TdxDocCommandAlignmentNew, TdxDocCommandAlignment)
DOC_PARAGRAPH_BOOL(TdxDocCommandKeepLinesTogether, KeepLinesTogether)
DOC_PARAGRAPH_BOOL(TdxDocCommandKeepWithNext, KeepWithNext)
DOC_PARAGRAPH_BOOL(TdxDocCommandPageBreakBefore, PageBreakBefore)
DOC_PARAGRAPH_BOOL(TdxDocCommandSuppressLineNumbers, SuppressLineNumbers)
DOC_PARAGRAPH_BOOL(TdxDocCommandSuppressHyphenation, SuppressHyphenation)
DOC_PARAGRAPH_BOOL(TdxDocCommandWidowOrphanControl, WidowOrphanControl)
DOC_PARAGRAPH_BOOL(TdxDocCommandBeforeAutoSpacing, BeforeAutoSpacing)
DOC_PARAGRAPH_BOOL(TdxDocCommandAfterAutoSpacing, AfterAutoSpacing)
DOC_PARAGRAPH_BOOL(TdxDocCommandContextualSpacing, ContextualSpacing)
DOC_COMMAND(TdxDocCommandInTable, TdxDocCommandBoolPropertyValueBase, Paragraph, Pap(c).FInTable = FValue)
DOC_COMMAND(TdxDocCommandTableTrailer, TdxDocCommandBoolPropertyValueBase, Paragraph, Pap(c).FTableTrailer = FValue)
DOC_COMMAND(TdxDocCommandInnerTableCell, TdxDocCommandBoolPropertyValueBase, Paragraph,
            Pap(c).FInnerTableCell = FValue)
DOC_COMMAND(TdxDocCommandInnerTableTrailer, TdxDocCommandBoolPropertyValueBase, Paragraph,
            Pap(c).FNestedTableTrailer = FValue)
DOC_COMMAND(TdxDocCommandTableDepth, TdxDocCommandIntPropertyValueBase, Paragraph, Pap(c).FTableDepth = FValue)
DOC_COMMAND(TdxDocCommandTableDepthIncrement, TdxDocCommandIntPropertyValueBase, Paragraph,
            Pap(c).FTableDepth = Pap(c).GetTableDepth() + int16_t(FValue);
            if (Pap(c).FTableDepth <= 0) Pap(c).FInTable = false)
DOC_COMMAND(TdxDocCommandListLevel, TdxDocCommandBytePropertyValueBase, Paragraph, Pap(c).FListLevel = FValue)
DOC_COMMAND(TdxDocCommandListInfoIndex, TdxDocCommandShortPropertyValueBase, Paragraph,
            if (FValue != 2047) Pap(c).FListInfoIndex = FValue)
DOC_COMMAND(TdxDocCommandChangeParagraphStyle, TdxDocCommandShortPropertyValueBase, Paragraph,
            Pap(c).FParagraphStyleIndex = FValue)
DOC_COMMAND(TdxDocCommandOutlineLevel, TdxDocCommandBytePropertyValueBase, Paragraph,
            Pf(c).SetOutlineLevel(FValue > 8 ? 0 : FValue + 1))
DOC_COMMAND(TdxDocCommandLogicalLeftIndent, TdxDocCommandXASPropertyValueBase, Paragraph, Pf(c).SetLeftIndent(FValue))
DOC_DERIVED_COMMAND(TdxDocCommandPhysicalLeftIndent, TdxDocCommandLogicalLeftIndent)
DOC_COMMAND(TdxDocCommandLogicalRightIndent, TdxDocCommandXASPropertyValueBase, Paragraph, Pf(c).SetRightIndent(FValue))
DOC_DERIVED_COMMAND(TdxDocCommandPhysicalRightIndent, TdxDocCommandLogicalRightIndent)
DOC_COMMAND(TdxDocCommandFirstLineIndent, TdxDocCommandXASPropertyValueBase, Paragraph,
            Pf(c).SetFirstLineIndent(std::abs(FValue));
            Pf(c).SetFirstLineIndentType(FValue == 0  ? richedit::FirstLineIndentType::None
                                         : FValue > 0 ? richedit::FirstLineIndentType::Indented
                                                      : richedit::FirstLineIndentType::Hanging))
DOC_DERIVED_COMMAND(TdxDocCommandFirstLineIndentNew, TdxDocCommandFirstLineIndent)
DOC_COMMAND(TdxDocCommandSpacingBefore, TdxDocCommandShortPropertyValueBase, Paragraph, Pf(c).SetSpacingBefore(FValue))
DOC_COMMAND(TdxDocCommandSpacingAfter, TdxDocCommandShortPropertyValueBase, Paragraph, Pf(c).SetSpacingAfter(FValue))
DOC_COMMAND(TdxDocCommandParagraphShading, TdxDocCommandShadingPropertyValueBase, Paragraph,
            Pf(c).SetBackColor(FShadingDescriptor.FBackgroundColor))
DOC_COMMAND(TdxDocCommandParagraphShading2, TdxDocCommandShading80PropertyValueBase, Paragraph,
            if (Pf(c).UseBackColor()) return;
            richedit::Color color = FShadingDescriptor.FBackgroundColor;
            if (color == 0 && FShadingDescriptor.FShadingPattern != 0) color = 0xFF000000;
            Pf(c).SetBackColor(color))
DOC_COMMAND(TdxDocCommandParagraphFormattingRsid, TdxDocCommandIntPropertyValueBase, None, (void)c)

class TdxDocCommandLineSpacing : public TdxDocCommand {
 public:
  // Means a distance in twips or a multiple in 240ths of a line, depending on
  // FMultipleLineSpacing. In the first case the sign carries the rule as well.
  int16_t FLineSpacing = 0;
  int16_t FMultipleLineSpacing = 0;
  TdxChangeActionType GetChangeAction() const override { return K::Paragraph; }
  void Read(TdxOperandBytes operand) override {
    // Two 16-bit values are needed; with fewer bytes the paragraph keeps its spacing.
    FHasOperand = operand.size() >= 4;
    if (!FHasOperand) return;
    FLineSpacing = int16_t(operand[0] | operand[1] << 8);
    FMultipleLineSpacing = int16_t(operand[2] | operand[3] << 8);
  }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    if (!FHasOperand) return;
    using T = richedit::LineSpacingType;
    ParagraphProperties& pf = Pf(c);
    // The sign only selects the rule below, so the amount itself is taken without it.
    const int32_t magnitude = std::abs(int32_t(FLineSpacing));
    // Zero means a distance: -240 becomes exactly 240 twips and 240 becomes at least 240 twips,
    // both converted to model units.
    if (FMultipleLineSpacing == 0) {
      pf.SetLineSpacingType(FLineSpacing < 0 ? T::Exactly : T::AtLeast);
      pf.SetLineSpacing(float(c.FUnitConverter->TwipsToModelUnits(magnitude)));
    } else if (FLineSpacing == 240) {
      pf.SetLineSpacingType(T::Single), pf.SetLineSpacing(1.0f);
    } else if (FLineSpacing == 360) {
      pf.SetLineSpacingType(T::Sesquialteral), pf.SetLineSpacing(1.5f);
    } else if (FLineSpacing == 480) {
      pf.SetLineSpacingType(T::Double), pf.SetLineSpacing(2.0f);
    } else {
      pf.SetLineSpacingType(T::Multiple), pf.SetLineSpacing(float(magnitude) / 240.0f);
    }
  }
  void Write(ByteWriter& writer) const override {
    if (!FHasOperand) return;
    ByteWriter operand;
    // Both values go back as they were read, sign included, so the choice made in Execute survives
    // saving.
    operand.U16LE(uint16_t(FLineSpacing));
    operand.U16LE(uint16_t(FMultipleLineSpacing));
    WriteSprm(writer, operand.Bytes());
  }
};

// --- Paragraph borders -------------------------------------------------------------

namespace {
using BorderSetter = void (ParagraphProperties::*)(const richedit::BorderInfo&);

// The one place where a paragraph border is built, for both descriptor forms and all four sides.
// The side comes in as a pointer to the ParagraphProperties setter. The width arrives in the
// file's border unit and passes through twips before it becomes model units, so callers must hand
// it over unconverted.
void SetParagraphBorder(TdxDocPropertyContainer& c, BorderSetter set, richedit::BorderLineStyle style, int32_t width,
                        richedit::Color color, int32_t offset) {
  richedit::BorderInfo border;
  border.Style = style;
  border.Width = c.FUnitConverter->TwipsToModelUnits(doc::BorderWidthToTwips(width));
  border.BorderColor = color;
  border.Offset = offset;
  (Pf(c).*set)(border);
}
}  // namespace

// A paragraph border command over either form of the border descriptor.
template <class Descriptor>
class TdxDocCommandParagraphBorderOf : public TdxDocCommand {
 public:
  // Filled by Read only when the operand is long enough; otherwise it keeps its default and
  // FHasOperand tells so.
  Descriptor FCurrentBorder;
  TdxChangeActionType GetChangeAction() const override { return K::Paragraph; }
  void Read(TdxOperandBytes operand) override {
    // The size test must come before FromByteArray, which is given the operand from its first
    // byte. Extra bytes after the descriptor are ignored.
    FHasOperand = operand.size() >= Descriptor::kSize;
    if (FHasOperand) FCurrentBorder = Descriptor::FromByteArray(operand, 0);
  }
  // Empty because this base does not know its side. The classes made by DOC_PARAGRAPH_BORDER
  // override it and pass their setter to Apply.
  void Execute(TdxDocPropertyContainer&, ByteReader*) override {}
  void Write(ByteWriter& writer) const override {
    if (!FHasOperand) return;
    ByteWriter operand;
    // The descriptor writes itself into a buffer first, because WriteSprm takes the finished
    // operand.
    FCurrentBorder.Write(operand);
    WriteSprm(writer, operand.Bytes());
  }
};

// Adds to the shared reading and writing the step for the 97 descriptor, which can say that there
// is no border at all. That case still calls the setter, with style None and zero width, color and
// offset, so the paragraph gets an explicit empty border in place of one it had before.
class TdxDocCommandParagraphBorder97 : public TdxDocCommandParagraphBorderOf<TdxBorderDescriptor97> {
 protected:
  void Apply(TdxDocPropertyContainer& c, BorderSetter set) const {
    if (!FHasOperand) return;
    if (FCurrentBorder.FNotUseBorder)
      SetParagraphBorder(c, set, richedit::BorderLineStyle::None, 0, 0, 0);
    else
      SetParagraphBorder(c, set, TdxBorderDescriptor::BorderTypeToLineStyle(FCurrentBorder.FStyle),
                         FCurrentBorder.FWidth, FCurrentBorder.FBorderColor, FCurrentBorder.FDistance);
  }
};

// The same step for the other descriptor. It has no flag for an absent border to test here, so the
// style goes through BorderTypeToLineStyle in each case, and the color comes from a color
// reference.
class TdxDocCommandParagraphBorder : public TdxDocCommandParagraphBorderOf<TdxBorderDescriptor> {
 protected:
  void Apply(TdxDocPropertyContainer& c, BorderSetter set) const {
    if (!FHasOperand) return;
    SetParagraphBorder(c, set, TdxBorderDescriptor::BorderTypeToLineStyle(FCurrentBorder.FStyle), FCurrentBorder.FWidth,
                       FCurrentBorder.FColorReference.FColor, FCurrentBorder.FOffset);
  }
};

// Binds a descriptor form to a side. Side is pasted onto Set, so it must be the exact ending of a
// ParagraphProperties setter: TopBorder yields SetTopBorder.
#define DOC_PARAGRAPH_BORDER(Class, Base, Side)                                                      \
  class Class : public Base {                                                                        \
   public:                                                                                           \
    void Execute(TdxDocPropertyContainer& c, ByteReader*) override { Apply(c, &ParagraphProperties::Set##Side); } \
  };

// Each side exists in both forms, and both write the same paragraph property, so within one grpprl
// the form executed last decides.
DOC_PARAGRAPH_BORDER(TdxDocCommandParagraphTopBorder, TdxDocCommandParagraphBorder97, TopBorder)
DOC_PARAGRAPH_BORDER(TdxDocCommandParagraphLeftBorder, TdxDocCommandParagraphBorder97, LeftBorder)
DOC_PARAGRAPH_BORDER(TdxDocCommandParagraphBottomBorder, TdxDocCommandParagraphBorder97, BottomBorder)
DOC_PARAGRAPH_BORDER(TdxDocCommandParagraphRightBorder, TdxDocCommandParagraphBorder97, RightBorder)
DOC_PARAGRAPH_BORDER(TdxDocCommandParagraphTopBorderNew, TdxDocCommandParagraphBorder, TopBorder)
DOC_PARAGRAPH_BORDER(TdxDocCommandParagraphLeftBorderNew, TdxDocCommandParagraphBorder, LeftBorder)
DOC_PARAGRAPH_BORDER(TdxDocCommandParagraphBottomBorderNew, TdxDocCommandParagraphBorder, BottomBorder)
DOC_PARAGRAPH_BORDER(TdxDocCommandParagraphRightBorderNew, TdxDocCommandParagraphBorder, RightBorder)

// --- Tabs ----------------------------------------------------------------------------

void TdxDocCommandChangeParagraphTabsBase::Read(TdxOperandBytes operand) {
  // The subclass chooses the operand layout; a null result means that the bytes could not be
  // parsed. FOperand and FHasOperand are set together and must stay in step.
  FOperand = ParseOperand(operand);
  FHasOperand = FOperand != nullptr;
}

void TdxDocCommandChangeParagraphTabsBase::Execute(TdxDocPropertyContainer& c, ByteReader*) {
  // The operand changes the paragraph's tab info in place. After a failed parse the tabs stay as
  // they are.
  if (FOperand) FOperand->AddTabs(Pap(c).FTabInfo);
}

void TdxDocCommandChangeParagraphTabsBase::Write(ByteWriter& writer) const {
  // Declared outside the if so that the operand built there lives until it is written below;
  // operand only points to it.
  std::unique_ptr<TdxTabsOperand> built;
  const TdxTabsOperand* operand = FOperand.get();
  // Tabs set on the command take precedence over the operand that was read, so a parsed command
  // can be given new tabs before saving.
  if (FTabs) {
    built = std::make_unique<TdxTabsOperand>();
    built->ConvertFromFormattingTabInfo(*FTabs);
    operand = built.get();
  }
  // Neither tabs nor a parsed operand: nothing is written, not even the opcode.
  if (!operand) return;
  const uint16_t opcode = Opcode();
  // The opcode is written here and the operand writes its own bytes after it, unlike the other
  // commands of this kind, which collect the bytes and pass them to WriteSprm.
  writer.U16LE(opcode);
  operand->Write(writer);
}

class TdxDocCommandChangeParagraphTabs : public TdxDocCommandChangeParagraphTabsBase {
 protected:
  std::unique_ptr<TdxTabsOperand> ParseOperand(TdxOperandBytes operand) const override {
    auto value = TdxTabsOperand::FromByteArray(operand);
    // The parsed value is moved to the heap, since the base class keeps it through a pointer; null
    // reports the failure to Read.
    return value ? std::make_unique<TdxTabsOperand>(std::move(*value)) : nullptr;
  }
};

class TdxDocCommandChangeParagraphTabsClose : public TdxDocCommandChangeParagraphTabsBase {
 protected:
  std::unique_ptr<TdxTabsOperand> ParseOperand(TdxOperandBytes operand) const override {
    auto value = TdxTabsOperandClose::FromByteArray(operand);
    // Returned through the base operand type, so Read, Execute and Write of the base command serve
    // both layouts.
    return value ? std::make_unique<TdxTabsOperandClose>(std::move(*value)) : nullptr;
  }
};

// --- Indirect grpprls ---------------------------------------------------------------

class TdxDocCommandReadTableProperties : public TdxDocCommandIntPropertyValueBase {
 public:
  // The command sets no property of its own; the sprms it leads to do.
  TdxChangeActionType GetChangeAction() const override { return K::None; }
  void Execute(TdxDocPropertyContainer& c, ByteReader* data) override {
    // A grpprl reached through such a reference may not follow another one. Without this, a grpprl
    // that points back to itself would recurse without end.
    if (!FHasOperand || !data || c.FInIndirectGrpprl) return;
    // The cast keeps offsets from 0x80000000 up positive; widened directly from a signed value
    // they would become huge.
    const size_t offset = uint32_t(FValue);
    // Leaves room for the two length bytes. Subtracting after the first test can't wrap, which
    // adding 2 to the offset could. With a size of 10, offset 8 passes and 9 is refused.
    if (offset > data->Size() || data->Size() - offset < 2) return;
    data->Seek(offset);
    const size_t length = data->U16LE();
    // A grpprl that runs past the end of the stream is skipped whole, not applied in part.
    if (!data->Has(length)) return;
    const TdxOperandBytes grpprl = data->View(length);
    c.FInIndirectGrpprl = true;
    // The flag must be cleared on the way out in both cases. If it stayed set after an exception,
    // later references run on this container would be ignored.
    try {
      UpdateDocPropertyContainerFromGrpprl(grpprl, c, data);
    } catch (...) {
      c.FInIndirectGrpprl = false;
      throw;
    }
    // Cleared so that the next reference in the outer grpprl is followed again; only nesting is
    // barred, not a sequence.
    c.FInIndirectGrpprl = false;
  }
};
// Two further opcodes with the same operand and the same effect, each with a class of its own for
// the registration below.
DOC_DERIVED_COMMAND(TdxDocCommandReadExtendedPropertyModifiers, TdxDocCommandReadTableProperties)
DOC_DERIVED_COMMAND(TdxDocCommandReadExtendedPropertyModifiersNew, TdxDocCommandReadTableProperties)

// --- Frame commands -----------------------------------------------------------------

void TdxDocCommandFrameWrapType::Execute(TdxDocPropertyContainer& c, ByteReader*) {
  if (!FHasOperand) return;
  using W = richedit::FrameTextWrapType;
  // Code 3 and unknown codes keep this value.
  W type = W::None;
  switch (FValue) {
    case 0: type = W::Auto; break;
    case 1: type = W::NotBeside; break;
    case 2: type = W::Around; break;
    case 4: type = W::Tight; break;
    case 5: type = W::Through; break;
    default: break;
  }
  Ff(c).SetTextWrapType(type);
}

// The inverse of the switch in Execute. Types without a case, None among them, give 3, which
// Execute reads back as None, so the two switches must be changed together.
uint8_t TdxDocCommandFrameWrapType::TextWrapTypeToDocWrapType(richedit::FrameTextWrapType type) {
  using W = richedit::FrameTextWrapType;
  switch (type) {
    case W::Auto: return 0;
    case W::NotBeside: return 1;
    case W::Around: return 2;
    case W::Tight: return 4;
    case W::Through: return 5;
    default: return 3;
  }
}

class TdxDocCommandFrameHeight : public TdxDocCommandShortPropertyValueBase {
 public:
  TdxChangeActionType GetChangeAction() const override { return K::Frame; }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    if (!FHasOperand) return;
    // The low 15 bits are the height and the top bit is the rule: 0x81F4 is at least 500, 0x01F4
    // is exactly 500.
    const int32_t height = FValue & 0x7FFF;
    Ff(c).SetHeight(height);
    // A height of 0 sets no rule, so one set earlier remains.
    if (height != 0)
      Ff(c).SetHorizontalRule(FValue & 0x8000 ? richedit::FrameHorizontalRule::AtLeast : richedit::FrameHorizontalRule::Exact);
  }
};

// Width and position go into the frame as the operand gives them, without a unit conversion at
// this point.
DOC_COMMAND(TdxDocCommandFrameWidth, TdxDocCommandShortPropertyValueBase, Frame, Ff(c).SetWidth(FValue))
DOC_COMMAND(TdxDocCommandFrameHorizontalPosition, TdxDocCommandShortPropertyValueBase, Frame, Ff(c).SetX(FValue))
DOC_COMMAND(TdxDocCommandFrameVerticalPosition, TdxDocCommandShortPropertyValueBase, Frame, Ff(c).SetY(FValue))

void TdxDocCommandFramePosition::Read(TdxOperandBytes operand) {
  // One byte carries both anchors; without it the frame keeps its position types.
  FHasOperand = operand.size() >= 1;
  if (!FHasOperand) return;
  const uint8_t value = operand[0];
  // Bits 4 and 5 hold the vertical anchor. For 0x60 they are 2, Paragraph; 1 and 3 both read as
  // Page.
  switch (value >> 4 & 3) {
    case 0: FVerticalAnchor = TdxDocVerticalAnchor::Margin; break;
    case 2: FVerticalAnchor = TdxDocVerticalAnchor::Paragraph; break;
    default: FVerticalAnchor = TdxDocVerticalAnchor::Page; break;
  }
  // The ranges are the values of bits 6 and 7: 64 to 127 is 1, Margin, and 128 to 191 is 2, Page.
  // 0 and 3 both give Column. So 0x60, which is 96, is anchored to the margin.
  FHorizontalAnchor = value >= 64 && value <= 127    ? TdxDocHorizontalAnchor::Margin
                      : value >= 128 && value <= 191 ? TdxDocHorizontalAnchor::Page
                                                     : TdxDocHorizontalAnchor::Column;
}

void TdxDocCommandFramePosition::Execute(TdxDocPropertyContainer& c, ByteReader*) {
  if (!FHasOperand) return;
  using H = richedit::FrameHorizontalPositionType;
  using V = richedit::FrameVerticalPositionType;
  // From the anchors of the file to the position types of the model. The two conversion functions
  // at the end of this class go the other way, and both directions have to agree.
  const H horizontal = FHorizontalAnchor == TdxDocHorizontalAnchor::Margin ? H::Margin
                       : FHorizontalAnchor == TdxDocHorizontalAnchor::Page ? H::Page
                                                                            : H::Column;
  const V vertical = FVerticalAnchor == TdxDocVerticalAnchor::Margin ? V::Margin
                     : FVerticalAnchor == TdxDocVerticalAnchor::Page ? V::Page
                                                                      : V::Paragraph;
  // The floating position keeps the anchors as the frame's position types.
  richedit::TableFloatingPosition position = c.FTableInfo->FTableProperties.FloatingPosition;
  // Only these three members of the copy change, so the distances and the rest of an earlier
  // floating position survive when it is set again. The container therefore needs its table info
  // here as well as its frame info.
  position.TextWrapping = 1;
  position.HorizontalAnchor = int32_t(horizontal);
  position.VerticalAnchor = int32_t(vertical);
  c.FTableInfo->FTableProperties.SetFloatingPosition(position);
  // The frame gets the same two types as the table's floating position, so both describe one
  // placement.
  Ff(c).SetHorizontalPositionType(horizontal);
  Ff(c).SetVerticalPositionType(vertical);
}

void TdxDocCommandFramePosition::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  // The numbers of the enumerators go straight into the bits that Read takes apart, so they are
  // part of the file format and must not be renumbered. The low four bits are written as 0,
  // whatever was read.
  const uint8_t value = uint8_t(uint8_t(FVerticalAnchor) << 4 | uint8_t(FHorizontalAnchor) << 6);
  WriteSprm(writer, TdxOperandBytes(&value, 1));
}

TdxDocHorizontalAnchor TdxDocCommandFramePosition::HorizontalTypeToDocHorizontalType(richedit::FrameHorizontalPositionType type) {
  using H = richedit::FrameHorizontalPositionType;
  // Types other than Page and Margin fall back to Column, which is also the fallback in Read.
  return type == H::Page ? TdxDocHorizontalAnchor::Page
         : type == H::Margin ? TdxDocHorizontalAnchor::Margin
                             : TdxDocHorizontalAnchor::Column;
}

TdxDocVerticalAnchor TdxDocCommandFramePosition::VerticalTypeToDocVerticalType(richedit::FrameVerticalPositionType type) {
  using V = richedit::FrameVerticalPositionType;
  // Here the fallback is Paragraph, whereas Read falls back to Page for unknown bits.
  return type == V::Page ? TdxDocVerticalAnchor::Page
         : type == V::Margin ? TdxDocVerticalAnchor::Margin
                             : TdxDocVerticalAnchor::Paragraph;
}

// --- Registration ------------------------------------------------------------------

void RegisterCharacterAndParagraphCommands(TdxDocCommandRegistry& r) {
  // Ties opcodes to classes. The command classes defined in this source can't be named elsewhere,
  // so one without a line here is never created. The top three bits of an sprm opcode give its
  // operand size, which has to fit the class: 0x6412 has 3 there, four bytes, just what the line
  // spacing command asks for. Two opcodes with the same effect, such as 0x2403 and 0x2461, have
  // separate classes.
  r.RegisterDocCommand<TdxDocCommandAlignment>(0x2403);
  r.RegisterDocCommand<TdxDocCommandKeepLinesTogether>(0x2405);
  r.RegisterDocCommand<TdxDocCommandKeepWithNext>(0x2406);
  r.RegisterDocCommand<TdxDocCommandPageBreakBefore>(0x2407);
  r.RegisterDocCommand<TdxDocCommandSuppressLineNumbers>(0x240C);
  r.RegisterDocCommand<TdxDocCommandInTable>(0x2416);
  r.RegisterDocCommand<TdxDocCommandTableTrailer>(0x2417);
  r.RegisterDocCommand<TdxDocCommandFrameWrapType>(0x2423);
  r.RegisterDocCommand<TdxDocCommandSuppressHyphenation>(0x242A);
  r.RegisterDocCommand<TdxDocCommandWidowOrphanControl>(0x2431);
  r.RegisterDocCommand<TdxDocCommandInnerTableCell>(0x244B);
  r.RegisterDocCommand<TdxDocCommandInnerTableTrailer>(0x244C);
  r.RegisterDocCommand<TdxDocCommandBeforeAutoSpacing>(0x245B);
  r.RegisterDocCommand<TdxDocCommandAfterAutoSpacing>(0x245C);
  r.RegisterDocCommand<TdxDocCommandAlignmentNew>(0x2461);
  r.RegisterDocCommand<TdxDocCommandContextualSpacing>(0x246D);
  r.RegisterDocCommand<TdxDocCommandListLevel>(0x260A);
  r.RegisterDocCommand<TdxDocCommandFramePosition>(0x261B);
  r.RegisterDocCommand<TdxDocCommandOutlineLevel>(0x2640);
  r.RegisterDocCommand<TdxDocCommandFrameHeight>(0x442B);
  r.RegisterDocCommand<TdxDocCommandParagraphShading2>(0x442D);
  r.RegisterDocCommand<TdxDocCommandChangeParagraphStyle>(0x4600);
  r.RegisterDocCommand<TdxDocCommandListInfoIndex>(0x460B);
  r.RegisterDocCommand<TdxDocCommandLineSpacing>(0x6412);
  r.RegisterDocCommand<TdxDocCommandParagraphTopBorder>(0x6424);
  r.RegisterDocCommand<TdxDocCommandParagraphLeftBorder>(0x6425);
  r.RegisterDocCommand<TdxDocCommandParagraphBottomBorder>(0x6426);
  r.RegisterDocCommand<TdxDocCommandParagraphRightBorder>(0x6427);
  r.RegisterDocCommand<TdxDocCommandParagraphFormattingRsid>(0x6467);
  r.RegisterDocCommand<TdxDocCommandReadTableProperties>(0x646B);
  r.RegisterDocCommand<TdxDocCommandReadExtendedPropertyModifiers>(0x6645);
  r.RegisterDocCommand<TdxDocCommandReadExtendedPropertyModifiersNew>(0x6646);
  r.RegisterDocCommand<TdxDocCommandTableDepth>(0x6649);
  r.RegisterDocCommand<TdxDocCommandTableDepthIncrement>(0x664A);
  r.RegisterDocCommand<TdxDocCommandPhysicalRightIndent>(0x840E);
  r.RegisterDocCommand<TdxDocCommandPhysicalLeftIndent>(0x840F);
  r.RegisterDocCommand<TdxDocCommandFirstLineIndent>(0x8411);
  r.RegisterDocCommand<TdxDocCommandFrameHorizontalPosition>(0x8418);
  r.RegisterDocCommand<TdxDocCommandFrameVerticalPosition>(0x8419);
  r.RegisterDocCommand<TdxDocCommandFrameWidth>(0x841A);
  r.RegisterDocCommand<TdxDocCommandLogicalRightIndent>(0x845D);
  r.RegisterDocCommand<TdxDocCommandLogicalLeftIndent>(0x845E);
  r.RegisterDocCommand<TdxDocCommandFirstLineIndentNew>(0x8460);
  r.RegisterDocCommand<TdxDocCommandSpacingBefore>(0xA413);
  r.RegisterDocCommand<TdxDocCommandSpacingAfter>(0xA414);
  r.RegisterDocCommand<TdxDocCommandChangeParagraphTabs>(0xC60D);
  r.RegisterDocCommand<TdxDocCommandChangeParagraphTabsClose>(0xC615);
  r.RegisterDocCommand<TdxDocCommandParagraphShading>(0xC64D);
  r.RegisterDocCommand<TdxDocCommandParagraphTopBorderNew>(0xC64E);
  r.RegisterDocCommand<TdxDocCommandParagraphLeftBorderNew>(0xC64F);
  r.RegisterDocCommand<TdxDocCommandParagraphBottomBorderNew>(0xC650);
  r.RegisterDocCommand<TdxDocCommandParagraphRightBorderNew>(0xC651);

  // The character sprms. Bits 10 to 12 of the opcode tell the groups apart: 2 here, as in 0x0835,
  // and 1 for the paragraph and frame commands above.
  r.RegisterDocCommand<TdxDocCommandDeleted>(0x0800);
  r.RegisterDocCommand<TdxDocCommandBinaryData>(0x0806);
  r.RegisterDocCommand<TdxDocCommandOle2Object>(0x080A);
  r.RegisterDocCommand<TdxDocCommandBold>(0x0835);
  r.RegisterDocCommand<TdxDocCommandItalic>(0x0836);
  r.RegisterDocCommand<TdxDocCommandStrike>(0x0837);
  r.RegisterDocCommand<TdxDocCommandAllCaps>(0x083B);
  r.RegisterDocCommand<TdxDocCommandHidden>(0x083C);
  r.RegisterDocCommand<TdxDocCommandSpecial>(0x0855);
  r.RegisterDocCommand<TdxDocCommandEmbeddedObject>(0x0856);
  r.RegisterDocCommand<TdxDocCommandBackColorIco>(0x2A0C);
  r.RegisterDocCommand<TdxDocCommandUnderline>(0x2A3E);
  r.RegisterDocCommand<TdxDocCommandForeColorIco>(0x2A42);
  r.RegisterDocCommand<TdxDocCommandScript>(0x2A48);
  r.RegisterDocCommand<TdxDocCommandDoubleStrike>(0x2A53);
  r.RegisterDocCommand<TdxDocCommandPictureBulletProperties>(0x4888);
  r.RegisterDocCommand<TdxDocCommandChangeCharacterStyle>(0x4A30);
  r.RegisterDocCommand<TdxDocCommandFontSize>(0x4A43);
  r.RegisterDocCommand<TdxDocCommandFontName>(0x4A4F);
  r.RegisterDocCommand<TdxDocCommandEastAsianFontName>(0x4A50);
  r.RegisterDocCommand<TdxDocCommandNonASCIIFontName>(0x4A51);
  r.RegisterDocCommand<TdxDocCommandCharacterFormattingRsid>(0x6815);
  r.RegisterDocCommand<TdxDocCommandInsertTextRsid>(0x6816);
  r.RegisterDocCommand<TdxDocCommandForeColor>(0x6870);
  r.RegisterDocCommand<TdxDocCommandUnderlineColor>(0x6877);
  r.RegisterDocCommand<TdxDocCommandPictureBulletCharacterPosition>(0x6887);
  r.RegisterDocCommand<TdxDocCommandPictureOffset>(0x6A03);
  r.RegisterDocCommand<TdxDocCommandSymbol>(0x6A09);
  // Has the same effect as 0x4A43, but its opcode announces an operand of variable length.
  r.RegisterDocCommand<TdxDocCommandFontSizeNew>(0xCA49);
  r.RegisterDocCommand<TdxDocCommandBackColor>(0xCA71);
}
