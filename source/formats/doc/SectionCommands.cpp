/*
 * Turns the section-level sprms of a grpprl into changes of the container's TdxSectionInfo, and
 * writes the per-column ones back. Each command reads its operand into its own fields first;
 * executing it then stores the value, mapped or converted where needed, in the columns, margins,
 * page, numbering or note settings. RegisterSectionCommands ties the classes to their sprm codes.
 * Commands share no state except the container, so their order matters where one reads what
 * another has set, as with the column count and the columns.
 */
#include "formats/doc/CommandMacros.h"
#include "formats/doc/Conversions.h"
#include "formats/doc/Sprms.h"

#include <algorithm>

using K = TdxChangeActionType;

namespace {
// Dereferences without a check, so the container must already have its section info;
// UpdateCurrentSectionProperties calls Update with Section before it applies a SEPX.
TdxSectionInfo& Si(TdxDocPropertyContainer& c) { return *c.FSectionInfo; }
// Twips are twentieths of a point; the container's converter decides what a model unit is.
int32_t Converted(const TdxDocPropertyContainer& c, int32_t twips) { return c.FUnitConverter->TwipsToModelUnits(twips); }
constexpr int32_t kPaperKindCustom = 0;
// Indexed by the operand of the chapter separator command: 1 gives a full stop, 3 an em dash. The
// command's limit of 4 is the last index here, so the two must change together.
constexpr char16_t kSeparators[] = {u'\x1F', u'.', u':', u'\x2014', u'\x2013'};
}  // namespace

// Fixes the kind to Section; BODY is the statement list that runs with the container as c and the
// operand as FValue. A comma in BODY must stand inside parentheses, or the preprocessor takes it
// for the start of another macro argument.
#define DOC_SECTION_COMMAND(Class, Base, BODY) DOC_COMMAND(Class, Base, Section, BODY)

using Bool = TdxDocCommandBoolPropertyValueBase;
using Byte = TdxDocCommandBytePropertyValueBase;
using Short = TdxDocCommandShortPropertyValueBase;
using Int = TdxDocCommandIntPropertyValueBase;

// Where an operand picks from a list of cases, the last branch takes the remaining values too: a
// start type of 3 gives EvenPage, while 4 and anything above gives OddPage. The chapter separator
// differs, as an operand above 4 leaves the setting unchanged.
DOC_SECTION_COMMAND(TdxDocCommandChapterSeparator, Byte,
                    if (FValue <= 4) Si(c).FPageNumbering.ChapterSeparator = kSeparators[FValue])
DOC_SECTION_COMMAND(TdxDocCommandChapterHeaderStyle, Byte, Si(c).FPageNumbering.ChapterHeaderStyle = FValue)
DOC_SECTION_COMMAND(TdxDocCommandEqualWidthColumns, Bool,
                    if (Si(c).FColumns.ColumnCount != 1) Si(c).FColumns.EqualWidthColumns = FValue)
DOC_SECTION_COMMAND(TdxDocCommandOnlyAllowEditingOfFormFields, Bool,
                    Si(c).FGeneralSettings.OnlyAllowEditingOfFormFields = FValue)
DOC_SECTION_COMMAND(TdxDocCommandStartType, Byte, using S = richedit::SectionStartType;
                    Si(c).FGeneralSettings.StartType = FValue == 0   ? S::Continuous
                                                       : FValue == 1 ? S::Column
                                                       : FValue == 2 ? S::NextPage
                                                       : FValue == 3 ? S::EvenPage
                                                                     : S::OddPage)
DOC_SECTION_COMMAND(TdxDocCommandDifferentFirstPage, Bool, Si(c).FGeneralSettings.DifferentFirstPage = FValue)
DOC_SECTION_COMMAND(TdxDocCommandNumberingFormat, Byte, Si(c).FPageNumbering.Format = doc::NumberingFormatFromCode(FValue))
DOC_SECTION_COMMAND(TdxDocCommandUseStartingPageNumber, Bool, Si(c).FPageNumbering.ContinueNumbering = !FValue)
DOC_SECTION_COMMAND(TdxDocCommandNumberingRestartType, Byte, using R = richedit::LineNumberingRestart;
                    Si(c).FLineNumbering.NumberingRestartType = FValue == 0   ? R::NewPage
                                                                : FValue == 1 ? R::NewSection
                                                                              : R::Continuous)
DOC_SECTION_COMMAND(TdxDocCommandDrawVerticalSeparator, Bool, Si(c).FColumns.DrawVerticalSeparator = FValue)
DOC_SECTION_COMMAND(TdxDocCommandVerticalTextAlignment, Byte, using V = richedit::VerticalAlignment;
                    Si(c).FGeneralSettings.VerticalTextAlignment = FValue == 0   ? V::Top
                                                                   : FValue == 1 ? V::Center
                                                                   : FValue == 2 ? V::Both
                                                                                 : V::Bottom)
DOC_SECTION_COMMAND(TdxDocCommandPageOrientation, Byte, Si(c).FPage.Landscape = FValue == 2)
DOC_SECTION_COMMAND(TdxDocCommandFootNotePosition, Byte, Si(c).FFootNote.Position = doc::NotePositionFromCode(FValue))
DOC_SECTION_COMMAND(TdxDocCommandFootNoteNumberingRestartType, Byte,
                    Si(c).FFootNote.NumberingRestartType = doc::NoteRestartFromCode(FValue))
DOC_SECTION_COMMAND(TdxDocCommandEndNotePosition, Byte, Si(c).FEndNote.Position = doc::NotePositionFromCode(FValue))
DOC_SECTION_COMMAND(TdxDocCommandEndNoteNumberingRestartType, Byte,
                    Si(c).FEndNote.NumberingRestartType = doc::NoteRestartFromCode(FValue))
DOC_SECTION_COMMAND(TdxDocCommandTextDirection, Byte,
                    Si(c).FGeneralSettings.TextDirection = FValue != 0 ? richedit::TextDirection::TopToBottomRightToLeft
                                                                       : richedit::TextDirection::LeftToRightTopToBottom)
DOC_SECTION_COMMAND(TdxDocCommandRTLGutter, Byte, Si(c).FMargins.GutterAlignment = FValue == 1 ? 1 : 0)
DOC_SECTION_COMMAND(TdxDocCommandFirstPagePaperSource, Short, Si(c).FGeneralSettings.FirstPagePaperSource = FValue)
DOC_SECTION_COMMAND(TdxDocCommandOtherPagePaperSource, Short, Si(c).FGeneralSettings.OtherPagePaperSource = FValue)
DOC_SECTION_COMMAND(TdxDocCommandColumnCount, Short, Si(c).FColumns.ColumnCount = FValue + 1;
                    if (FValue >= 0) Si(c).FColumns.Columns.resize(Si(c).FColumns.Columns.size() + size_t(FValue) + 1))
DOC_SECTION_COMMAND(TdxDocCommandColumnSpace, Short, Si(c).FColumns.Space = FValue)
DOC_SECTION_COMMAND(TdxDocCommandStep, Short, Si(c).FLineNumbering.Step = FValue)
DOC_SECTION_COMMAND(TdxDocCommandStartLineNumber, Short, Si(c).FLineNumbering.StartingLineNumber = FValue + 1)
DOC_SECTION_COMMAND(TdxDocCommandLineNumberingDistance, Short, Si(c).FLineNumbering.Distance = FValue)
DOC_SECTION_COMMAND(TdxDocCommandStartingPageNumber, Short, Si(c).FPageNumbering.FirstPageNumber = FValue)
DOC_SECTION_COMMAND(TdxDocCommandStartingPageNumberNew, Int, Si(c).FPageNumbering.FirstPageNumber = FValue)
DOC_SECTION_COMMAND(TdxDocCommandFootNoteStartingNumber, Short, Si(c).FFootNote.StartingNumber = FValue)
DOC_SECTION_COMMAND(TdxDocCommandEndNoteStartingNumber, Short, Si(c).FEndNote.StartingNumber = FValue)
DOC_SECTION_COMMAND(TdxDocCommandFootNoteNumberingFormat, Short,
                    Si(c).FFootNote.Format = doc::NumberingFormatFromCode(uint8_t(FValue)))
DOC_SECTION_COMMAND(TdxDocCommandEndNoteNumberingFormat, Short,
                    Si(c).FEndNote.Format = doc::NumberingFormatFromCode(uint8_t(FValue)))
DOC_SECTION_COMMAND(TdxDocCommandLeftMargin, Short,
                    Si(c).FMargins.Left = Converted(c, FValue); Si(c).FPage.PaperKind = kPaperKindCustom)
DOC_SECTION_COMMAND(TdxDocCommandRightMargin, Short,
                    Si(c).FMargins.Right = Converted(c, FValue); Si(c).FPage.PaperKind = kPaperKindCustom)
DOC_SECTION_COMMAND(TdxDocCommandTopMargin, Short,
                    Si(c).FMargins.Top = Converted(c, FValue); Si(c).FPage.PaperKind = kPaperKindCustom)
DOC_SECTION_COMMAND(TdxDocCommandBottomMargin, Short,
                    Si(c).FMargins.Bottom = Converted(c, FValue); Si(c).FPage.PaperKind = kPaperKindCustom)
DOC_SECTION_COMMAND(TdxDocCommandGutter, Short, Si(c).FMargins.Gutter = Converted(c, FValue))
DOC_SECTION_COMMAND(TdxDocCommandHeaderOffset, Short, Si(c).FMargins.HeaderOffset = Converted(c, FValue))
DOC_SECTION_COMMAND(TdxDocCommandFooterOffset, Short, Si(c).FMargins.FooterOffset = Converted(c, FValue))
DOC_SECTION_COMMAND(TdxDocCommandPageWidth, Short, Si(c).FPage.Width = Converted(c, FValue))
DOC_SECTION_COMMAND(TdxDocCommandPageHeight, Short, Si(c).FPage.Height = Converted(c, FValue))

// Index and 16-bit value: a column's width or its spacing.
class TdxDocCommandColumnValueBase : public TdxDocCommand {
 public:
  // Zero-based; the Execute methods compare it with the number of columns before using it.
  uint8_t FColumnIndex = 0;
  int16_t FValue = 0;
  TdxChangeActionType GetChangeAction() const override { return K::Section; }
  // Takes three bytes: the index, then the value with its low byte first. 01 D0 02 gives column 1
  // and 0x02D0 = 720, and the cast makes FF FF come out as -1. With fewer bytes the fields keep
  // their old values and FHasOperand turns false, which makes Execute and Write do nothing.
  void Read(TdxOperandBytes operand) override {
    FHasOperand = operand.size() >= 3;
    if (!FHasOperand) return;
    FColumnIndex = operand[0];
    FValue = int16_t(operand[1] | operand[2] << 8);
  }
  // Mirrors Read: the index byte, then the value low byte first. The value comes from
  // GetValueToWrite, so what is written can differ from FValue.
  void Write(ByteWriter& writer) const override {
    if (!FHasOperand) return;
    ByteWriter operand;
    operand.U8(FColumnIndex);
    operand.U16LE(uint16_t(int16_t(GetValueToWrite())));
    WriteSprm(writer, operand.Bytes());
  }

 protected:
  // Lets each command bring the value into its permitted range on writing; the result must fit in
  // 16 signed bits, because Write narrows it.
  virtual int32_t GetValueToWrite() const = 0;
};

class TdxDocCommandColumnWidth : public TdxDocCommandColumnValueBase {
 public:
  // Columns has to hold the entry already, so a width that arrives before the column count command
  // has made room for it is dropped. The value is applied as read; the minimum in GetValueToWrite
  // affects writing alone.
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    if (FHasOperand && FColumnIndex < Si(c).FColumns.Columns.size()) Si(c).FColumns.Columns[FColumnIndex].Width = FValue;
  }

 protected:
  // Raises small widths to 720: 500 is written as 720, 1440 stays. The explicit int32_t is needed
  // because FValue and the literal have different types, and std::max could not deduce one.
  int32_t GetValueToWrite() const override { return std::max<int32_t>(FValue, 720); }
};

class TdxDocCommandNotEvenlyColumnsSpace : public TdxDocCommandColumnValueBase {
 public:
  // Follows the same rule as the width: an index without a column is ignored, not an error.
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    if (FHasOperand && FColumnIndex < Si(c).FColumns.Columns.size()) Si(c).FColumns.Columns[FColumnIndex].Space = FValue;
  }

 protected:
  // Keeps the written spacing within 0 to 31680, so -5 becomes 0 and 32000 becomes 31680. Both
  // limits fit in an int16_t.
  int32_t GetValueToWrite() const override { return std::clamp<int32_t>(FValue, 0, 31680); }
};

// The top three bits of a sprm code give its operand size, so a code must match the base class of
// its command. Codes starting with 3 carry one byte (Bool, Byte), those with 5, 9 or B two
// (Short), with 7 four (Int), and with F the three bytes that the column commands read.
void RegisterSectionCommands(TdxDocCommandRegistry& r) {
  r.RegisterDocCommand<TdxDocCommandChapterSeparator>(0x3000);
  r.RegisterDocCommand<TdxDocCommandChapterHeaderStyle>(0x3001);
  // Has no effect while ColumnCount is 1, so the result depends on whether the column count was
  // applied earlier.
  r.RegisterDocCommand<TdxDocCommandEqualWidthColumns>(0x3005);
  r.RegisterDocCommand<TdxDocCommandOnlyAllowEditingOfFormFields>(0x3006);
  r.RegisterDocCommand<TdxDocCommandStartType>(0x3009);
  r.RegisterDocCommand<TdxDocCommandDifferentFirstPage>(0x300A);
  r.RegisterDocCommand<TdxDocCommandNumberingFormat>(0x300E);
  // Stored inverted: an operand of true turns ContinueNumbering off.
  r.RegisterDocCommand<TdxDocCommandUseStartingPageNumber>(0x3011);
  r.RegisterDocCommand<TdxDocCommandNumberingRestartType>(0x3013);
  r.RegisterDocCommand<TdxDocCommandDrawVerticalSeparator>(0x3019);
  r.RegisterDocCommand<TdxDocCommandVerticalTextAlignment>(0x301A);
  // An operand of 2 means landscape; other values clear the flag.
  r.RegisterDocCommand<TdxDocCommandPageOrientation>(0x301D);
  r.RegisterDocCommand<TdxDocCommandFootNotePosition>(0x303B);
  r.RegisterDocCommand<TdxDocCommandFootNoteNumberingRestartType>(0x303C);
  r.RegisterDocCommand<TdxDocCommandEndNotePosition>(0x303D);
  r.RegisterDocCommand<TdxDocCommandEndNoteNumberingRestartType>(0x303E);
  r.RegisterDocCommand<TdxDocCommandTextDirection>(0x3228);
  r.RegisterDocCommand<TdxDocCommandRTLGutter>(0x322A);
  r.RegisterDocCommand<TdxDocCommandFirstPagePaperSource>(0x5007);
  r.RegisterDocCommand<TdxDocCommandOtherPagePaperSource>(0x5008);
  // The operand is one less than the number of columns: 1 gives a ColumnCount of 2. It also makes
  // the entries that the two column commands at the end fill in.
  r.RegisterDocCommand<TdxDocCommandColumnCount>(0x500B);
  r.RegisterDocCommand<TdxDocCommandStep>(0x5015);
  // Also stored less one, so an operand of 0 starts the line numbers at 1.
  r.RegisterDocCommand<TdxDocCommandStartLineNumber>(0x501B);
  r.RegisterDocCommand<TdxDocCommandStartingPageNumber>(0x501C);
  r.RegisterDocCommand<TdxDocCommandFootNoteStartingNumber>(0x503F);
  // The format mapping takes a byte, so just the low half of this 16-bit operand counts: 0x0105 is
  // looked up as 5. The endnote format works the same way.
  r.RegisterDocCommand<TdxDocCommandFootNoteNumberingFormat>(0x5040);
  r.RegisterDocCommand<TdxDocCommandEndNoteStartingNumber>(0x5041);
  r.RegisterDocCommand<TdxDocCommandEndNoteNumberingFormat>(0x5042);
  // Sets the same FirstPageNumber as 0x501C, but from a 32-bit operand; when a grpprl holds both,
  // the one executed last wins.
  r.RegisterDocCommand<TdxDocCommandStartingPageNumberNew>(0x7044);
  r.RegisterDocCommand<TdxDocCommandColumnSpace>(0x900C);
  r.RegisterDocCommand<TdxDocCommandLineNumberingDistance>(0x9016);
  r.RegisterDocCommand<TdxDocCommandTopMargin>(0x9023);
  r.RegisterDocCommand<TdxDocCommandBottomMargin>(0x9024);
  r.RegisterDocCommand<TdxDocCommandHeaderOffset>(0xB017);
  r.RegisterDocCommand<TdxDocCommandFooterOffset>(0xB018);
  r.RegisterDocCommand<TdxDocCommandPageWidth>(0xB01F);
  r.RegisterDocCommand<TdxDocCommandPageHeight>(0xB020);
  r.RegisterDocCommand<TdxDocCommandLeftMargin>(0xB021);
  r.RegisterDocCommand<TdxDocCommandRightMargin>(0xB022);
  r.RegisterDocCommand<TdxDocCommandGutter>(0xB025);
  r.RegisterDocCommand<TdxDocCommandColumnWidth>(0xF203);
  r.RegisterDocCommand<TdxDocCommandNotEvenlyColumnsSpace>(0xF204);
}
