/*
 * Turns the table, row and cell formatting records of a binary doc file into changes on a property
 * container and, where a command supports it, back into bytes. A command first reads its operand,
 * then Execute applies it to the container, which must already hold the info object of that
 * command's level. Table commands change the shared table properties directly, while many row
 * commands only append to lists in the row info, so the order of execution survives for whoever
 * resolves those lists. Cell shadings go into fixed slots by cell index. The registration function
 * at the end ties the record codes to the classes.
 */
#include "formats/doc/CharacterParagraphCommands.h"
#include "formats/doc/CommandMacros.h"
#include "formats/doc/Conversions.h"

#include <cstdlib>

using K = TdxChangeActionType;
using richedit::TableProperties;

namespace {

// Shortcut for table-level commands. It dereferences FTableInfo unchecked, so the container must
// have its table info before Execute runs. The reference is to the live properties, not a copy.
TableProperties& Tp(TdxDocPropertyContainer& c) { return c.FTableInfo->FTableProperties; }
// The row-level counterpart, with the same precondition on FTableRowInfo.
TdxTableRowInfo& Ri(TdxDocPropertyContainer& c) { return *c.FTableRowInfo; }

// Table shadings of the old form apply only to files up to this FIB version.
constexpr uint32_t kLastVersionWithOldTableShading = 217;

// The limit is inclusive: version 217 still takes the old shadings, 218 does not. Without a
// factory the version is unknown and the old shadings are dropped.
bool OldShadingApplies(const TdxDocPropertyContainer& c) {
  return c.FFactory && c.FFactory->FVersion <= kLastVersionWithOldTableShading;
}

// Vertical alignments of the floating position, in the order None, Inline,
// Top, Center, Bottom, Inside, Outside.
enum TableVerticalAlign : int32_t { kVNone, kVInline, kVTop, kVCenter, kVBottom, kVInside, kVOutside };

// Stands in for the body of a Write that has no output form. Being noreturn, it ends the calling
// method with an exception, so such a command must not reach the writer.
[[noreturn]] void ThrowNotImplemented() { throw ENotSupportedException("Feature not implemented"); }

// Common reading and writing for commands whose whole operand is one structure. Derived classes
// supply the change action and Execute, and must test FHasOperand there, because FOperand exists
// even when nothing valid was read.
template <class Operand>
class OperandCommand : public TdxDocCommand {
 public:
  Operand FOperand;
  void Read(TdxOperandBytes operand) override {
    // The parser reports unusable bytes with an empty optional. FHasOperand then turns false and
    // FOperand keeps its former value, so the flag and not the operand's content decides whether
    // the command has an effect.
    auto value = Operand::FromByteArray(operand);
    FHasOperand = value.has_value();
    if (value) FOperand = *value;
  }
  void Write(ByteWriter& writer) const override {
    // A command without a valid operand writes nothing at all, not even an empty record.
    if (!FHasOperand) return;
    ByteWriter operand;
    // Operand types name their serializer either GetBytes or Write. The choice is made at compile
    // time for each operand type, and the branch not taken is not instantiated, so a type needs
    // only one of the two.
    if constexpr (requires { FOperand.GetBytes(operand); })
      FOperand.GetBytes(operand);
    else
      FOperand.Write(operand);
    WriteSprm(writer, operand.Bytes());
  }
};

}  // namespace


// --- Table level ---------------------------------------------------------------

class TdxDocCommandTableDefinition : public TdxDocCommand {
 public:
  // Empty until a definition has been parsed; here the optional itself does the job FHasOperand
  // does in the other commands.
  std::optional<TdxTableDefinitionOperand> FOperand;
  TdxChangeActionType GetChangeAction() const override { return K::Table; }
  void Read(TdxOperandBytes operand) override { FOperand = TdxTableDefinitionOperand::FromByteArray(operand); }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    // The definition is handed whole to the table info instead of being broken up into single
    // table properties.
    if (FOperand) c.FTableInfo->SetTableDefinition(*FOperand);
  }
  // Deliberately produces no bytes, unlike the commands that throw: a writer may meet this command
  // in a list and carry on.
  void Write(ByteWriter&) const override {}
};

// The older border form. It can be read and applied, but Write throws even when there is no
// operand; the command for the newer form inherits a working Write.
class TdxDocCommandTableBorders80 : public OperandCommand<TdxTableBordersOperand80> {
 public:
  TdxChangeActionType GetChangeAction() const override { return K::Table; }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    if (FHasOperand) FOperand.ApplyProperties(Tp(c));
  }
  void Write(ByteWriter&) const override { ThrowNotImplemented(); }
};

class TdxDocCommandTableBorders : public OperandCommand<TdxTableBordersOperand> {
 public:
  TdxChangeActionType GetChangeAction() const override { return K::Table; }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    // Works on the same table properties as the older form, so if a file holds both, the one
    // executed later is applied on top of the earlier one.
    if (FHasOperand) FOperand.ApplyProperties(Tp(c));
  }
};

// One-line table commands; the last macro argument is the body run on container c. Cell margins
// are copied, patched and set back, so whatever the operand leaves alone keeps its current value.
// Alignment 1 is centre and 2 is right, and any other code falls back to left. The overlap flag is
// stored inverted: a true operand calls SetIsTableOverlap(false). The table style number goes to
// the table info itself, not into the table properties.
DOC_COMMAND(TdxDocCommandTableBackgroundColor, TdxDocCommandShadingPropertyValueBase, Table,
            Tp(c).SetBackgroundColor(FShadingDescriptor.FBackgroundColor))
DOC_COMMAND(TdxDocCommandCellMarginDefault, TdxDocCommandCellSpacingPropertyValueBase, Table,
            richedit::CellMargins margins = Tp(c).CellMargins; FValue.ApplyProperties(margins);
            Tp(c).SetCellMargins(margins))
DOC_COMMAND(TdxDocCommandCellSpacing, TdxDocCommandCellSpacingPropertyValueBase, Table,
            Tp(c).SetCellSpacing({FValue.FWidthUnit.FType, FValue.FWidthUnit.FValue}))
DOC_COMMAND(TdxDocCommandPreferredTableWidth, TdxDocCommandWidthUnitPropertyValueBase, Table,
            Tp(c).SetPreferredWidth(FValue.ToWidthUnit()))
DOC_COMMAND(TdxDocCommandWidthIndent, TdxDocCommandWidthUnitPropertyValueBase, Table,
            Tp(c).SetTableIndent(FValue.ToWidthUnit()))
DOC_COMMAND(TdxDocCommandTableAutoFit, TdxDocCommandBoolPropertyValueBase, Table,
            Tp(c).SetTableLayout(FValue ? richedit::TableLayoutType::Autofit : richedit::TableLayoutType::Fixed))
DOC_COMMAND(TdxDocCommandTableAlignment, TdxDocCommandShortPropertyValueBase, Table,
            Tp(c).SetTableAlignment(FValue == 1   ? richedit::TableRowAlignment::Center
                                    : FValue == 2 ? richedit::TableRowAlignment::Right
                                                  : richedit::TableRowAlignment::Left))
DOC_COMMAND(TdxDocCommandChangeTableStyle, TdxDocCommandShortPropertyValueBase, Table,
            c.FTableInfo->FTableStyleIndex = FValue)
DOC_COMMAND(TdxDocCommandTableOverlap, TdxDocCommandBoolPropertyValueBase, Table, Tp(c).SetIsTableOverlap(!FValue))
DOC_COMMAND(TdxDocCommandTableStyleRowBandSize, TdxDocCommandBytePropertyValueBase, Table,
            Tp(c).SetTableStyleRowBandSize(FValue))
DOC_COMMAND(TdxDocCommandTableStyleColBandSize, TdxDocCommandBytePropertyValueBase, Table,
            Tp(c).SetTableStyleColBandSize(FValue))

class TdxDocCommandTablePosition : public TdxDocCommandFramePosition {};

namespace {
// Changes one part of the floating position and keeps the rest. The callback is a plain function
// pointer, so the lambdas below cannot capture anything; that is why the command's value is passed
// along as a separate argument.
void ChangeFloatingPosition(TdxDocPropertyContainer& c, void (*change)(richedit::TableFloatingPosition&, int32_t),
                            int32_t value) {
  // Starts from a copy of the current position, so that a horizontal command followed by a
  // vertical one leaves both results in place. Starting from a fresh position would lose the
  // earlier one.
  richedit::TableFloatingPosition position = Tp(c).FloatingPosition;
  change(position, value);
  Tp(c).SetFloatingPosition(position);
}
}  // namespace

// The operand is either an alignment code or a distance. Zero and the multiples of four down to
// -16 are codes, anything else is twips: -4 centres the table, while -5 or 720 is converted and
// stored as an offset.
DOC_COMMAND(TdxDocCommandTableHorizontalPosition, TdxDocCommandShortPropertyValueBase, Table,
            ChangeFloatingPosition(c, [](richedit::TableFloatingPosition& p, int32_t v) {
              using A = richedit::ShapeHorizontalAlignment;
              // Set for codes and distances alike, so either kind of horizontal position turns the
              // wrapping on.
              p.TextWrapping = 1;
              switch (v) {
                case 0: p.HorizontalAlign = int32_t(A::Left); break;
                case -4: p.HorizontalAlign = int32_t(A::Center); break;
                case -8: p.HorizontalAlign = int32_t(A::Right); break;
                case -12: p.HorizontalAlign = int32_t(A::Inside); break;
                case -16: p.HorizontalAlign = int32_t(A::Outside); break;
                // The static converter is used because the lambda has no access to the container
                // and its FUnitConverter. The alignment is left as it was.
                default: p.TableHorizontalPosition = richedit::UnitConverter::TwipsToModelUnits(v); break;
              }
            }, FValue))
DOC_COMMAND(TdxDocCommandTableVerticalPosition, TdxDocCommandShortPropertyValueBase, Table,
            ChangeFloatingPosition(c, [](richedit::TableFloatingPosition& p, int32_t v) {
              // Repeated here because a table may carry a vertical position without a horizontal
              // one.
              p.TextWrapping = 1;
              switch (v) {
                // The vertical codes have one more step than the horizontal ones, and zero means
                // inline, not the first edge. Top is therefore -4 and outside -20. The enum's
                // number is stored as it is, so reordering the enum would change the stored
                // positions.
                case 0: p.VerticalAlign = kVInline; break;
                case -4: p.VerticalAlign = kVTop; break;
                case -8: p.VerticalAlign = kVCenter; break;
                case -12: p.VerticalAlign = kVBottom; break;
                case -16: p.VerticalAlign = kVInside; break;
                case -20: p.VerticalAlign = kVOutside; break;
                // As in the horizontal case, a value that is no code is a distance in twips; -24,
                // one step past the last code, already counts as such.
                default: p.TableVerticalPosition = richedit::UnitConverter::TwipsToModelUnits(v); break;
              }
            }, FValue))
DOC_COMMAND(TdxDocCommandLeftFromText, TdxDocCommandShortPropertyValueBase, Table,
            ChangeFloatingPosition(c, [](richedit::TableFloatingPosition& p, int32_t v) {
              // This and the three distances below leave TextWrapping alone: they only set the gap
              // between table and text.
              p.LeftFromText = richedit::UnitConverter::TwipsToModelUnits(v); }, FValue))
DOC_COMMAND(TdxDocCommandTopFromText, TdxDocCommandShortPropertyValueBase, Table,
            ChangeFloatingPosition(c, [](richedit::TableFloatingPosition& p, int32_t v) {
              p.TopFromText = richedit::UnitConverter::TwipsToModelUnits(v); }, FValue))
DOC_COMMAND(TdxDocCommandRightFromText, TdxDocCommandShortPropertyValueBase, Table,
            ChangeFloatingPosition(c, [](richedit::TableFloatingPosition& p, int32_t v) {
              p.RightFromText = richedit::UnitConverter::TwipsToModelUnits(v); }, FValue))
DOC_COMMAND(TdxDocCommandBottomFromText, TdxDocCommandShortPropertyValueBase, Table,
            ChangeFloatingPosition(c, [](richedit::TableFloatingPosition& p, int32_t v) {
              p.BottomFromText = richedit::UnitConverter::TwipsToModelUnits(v); }, FValue))

// --- Row level ------------------------------------------------------------------

class TdxDocCommandTableRowHeight : public TdxDocCommand {
 public:
  // Kind and size are held apart here, although the record packs both into one signed number: the
  // sign gives the kind, the magnitude the size.
  richedit::HeightUnitType FType = richedit::HeightUnitType::Auto;
  int32_t FValue = 0;  // twips, not negative
  TdxChangeActionType GetChangeAction() const override { return K::TableRow; }
  void Read(TdxOperandBytes operand) override {
    // Fewer than two bytes leave the command without effect; extra bytes are ignored.
    FHasOperand = operand.size() >= 2;
    if (!FHasOperand) return;
    // Low byte first. The cast to int16_t restores the sign: bytes D4 FE give 0xFED4, which is
    // -300 after the cast but would be 65236 without it and be taken for a minimum height.
    const int32_t value = int16_t(operand[0] | operand[1] << 8);
    FType = value > 0 ? richedit::HeightUnitType::Minimum
            : value == 0 ? richedit::HeightUnitType::Auto
                         : richedit::HeightUnitType::Exact;
    // The result is int32_t, so even -32768 has a valid magnitude of 32768. For the example above,
    // FType is Exact and FValue 300.
    FValue = std::abs(value);
  }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    if (!FHasOperand) return;
    // Conversion waits until Execute so that FValue stays in twips and Write can return the number
    // that was read, free of rounding.
    Ri(c).FTableRowProperties.SetHeight({FType, c.FUnitConverter->TwipsToModelUnits(FValue)});
  }
  void Write(ByteWriter& writer) const override {
    if (!FHasOperand) return;
    // Reverses Read: an exact height gets its minus sign back, so Exact with 300 is written as
    // -300. Auto carries 0 and needs no special case.
    const int32_t value = FType == richedit::HeightUnitType::Exact ? -FValue : FValue;
    ByteWriter operand;
    operand.U16LE(uint16_t(int16_t(value)));
    WriteSprm(writer, operand.Bytes());
  }
};

// Row commands with direct effect or queued merges. The Assigned flags let later code tell a value
// of zero from one never given. A negative half gap returns early and leaves both value and flag
// untouched. Merge and split share one list, told apart by the last field (true for split),
// because their relative order matters: a split may follow a merge of the same cells.
DOC_COMMAND(TdxDocCommandTableDxaLeft, TdxDocCommandXASPropertyValueBase, TableRow,
            Ri(c).FRowLeft = c.FUnitConverter->TwipsToModelUnits(FValue); Ri(c).FRowLeftAssigned = true)
DOC_COMMAND(TdxDocCommandTableDxaGapHalf, TdxDocCommandXASPropertyValueBase, TableRow,
            if (FValue < 0) return;
            Ri(c).FRowLeftOffset = c.FUnitConverter->TwipsToModelUnits(FValue); Ri(c).FRowLeftOffsetAssigned = true)
DOC_COMMAND(TdxDocCommandWidthBefore, TdxDocCommandWidthUnitPropertyValueBase, TableRow,
            Ri(c).FTableRowProperties.SetWidthBefore(FValue.ToWidthUnit()); Ri(c).FWidthBeforeAssign = true)
DOC_COMMAND(TdxDocCommandWidthAfter, TdxDocCommandWidthUnitPropertyValueBase, TableRow,
            Ri(c).FTableRowProperties.SetWidthAfter(FValue.ToWidthUnit()))
DOC_COMMAND(TdxDocCommandMergeTableCells, TdxDocCommandMergeTableCellsBase, TableRow,
            Ri(c).FHorizontalMerging.push_back({FFirstCellIndex, FLastCellIndex, false}))
DOC_COMMAND(TdxDocCommandSplitTableCells, TdxDocCommandMergeTableCellsBase, TableRow,
            Ri(c).FHorizontalMerging.push_back({FFirstCellIndex, FLastCellIndex, true}))

class TdxDocCommandVerticalMergeTableCells : public TdxDocCommand {
 public:
  uint8_t FCellIndex = 0;
  richedit::MergingState FMergingState = richedit::MergingState::None;
  TdxChangeActionType GetChangeAction() const override { return K::TableRow; }
  void Read(TdxOperandBytes operand) override {
    FHasOperand = operand.size() >= 2;
    if (!FHasOperand) return;
    FCellIndex = operand[0];
    // The state is decoded on reading and encoded again in Write, so the two conversion functions
    // must stay inverse to each other for a record to survive unchanged.
    FMergingState = doc::VerticalMergeFromCode(operand[1]);
  }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    // Queued by cell index rather than applied, since this command touches only the row info.
    if (FHasOperand) Ri(c).FVerticalMerging.push_back({FCellIndex, FMergingState});
  }
  void Write(ByteWriter& writer) const override {
    if (!FHasOperand) return;
    const uint8_t operand[] = {FCellIndex, doc::VerticalMergeToCode(FMergingState)};
    WriteSprm(writer, operand);
  }
};

// Generates a row command that adds its operand to one list of the row info. List is the bare
// member name, pasted after the row info. Repeated records add entries instead of replacing
// earlier ones, and a command without an operand adds none.
#define DOC_APPEND_COMMAND(Class, Base, Operand, List)                                        \
  class Class : public Base<Operand> {                                                        \
   public:                                                                                    \
    TdxChangeActionType GetChangeAction() const override { return K::TableRow; }              \
    void Execute(TdxDocPropertyContainer& c, ByteReader*) override {                          \
      if (FHasOperand) Ri(c).List.push_back(FOperand);                                        \
    }                                                                                         \
  };

// The operand type must match the element type of the list it names. Column widths and preferred
// cell widths have separate lists, so neither overwrites the other.
DOC_APPEND_COMMAND(TdxDocCommandInsertTableCell, OperandCommand, TdxInsertOperand, FInsertActions)
DOC_APPEND_COMMAND(TdxDocCommandTableCellWidth, OperandCommand, TdxColumnWidthOperand, FColumnWidthActions)
DOC_APPEND_COMMAND(TdxDocCommandPreferredTableCellWidth, OperandCommand, TdxTableCellWidthOperand,
                   FPreferredCellWidths)
DOC_APPEND_COMMAND(TdxDocCommandOverrideCellBorders, OperandCommand, TdxTableBordersOverrideOperand,
                   FOverrideCellBordersActions)
DOC_APPEND_COMMAND(TdxDocCommandCellMargin, OperandCommand, TdxCellSpacingOperand, FCellMarginActions)
DOC_APPEND_COMMAND(TdxDocCommandCellRangeVerticalAlignment, OperandCommand, TdxCellRangeVerticalAlignmentOperand,
                   FCellRangeVerticalAlignmentActions)
DOC_APPEND_COMMAND(TdxDocCommandHideCellMark, OperandCommand, TdxCellHideMarkOperand, FCellHideMarkActions)

#define DOC_BORDER_COLORS(Class, List)                                        \
  class Class : public TdxDocCommandTableRowBorderColorsBase {                \
   public:                                                                    \
    void Execute(TdxDocPropertyContainer& c, ByteReader*) override {          \
      Ri(c).List.insert(Ri(c).List.end(), FColors.begin(), FColors.end());    \
    }                                                                         \
  };

DOC_BORDER_COLORS(TdxDocCommandTopBorderColors, FTopBorders)
DOC_BORDER_COLORS(TdxDocCommandLeftBorderColors, FLeftBorders)
DOC_BORDER_COLORS(TdxDocCommandBottomBorderColors, FBottomBorders)
DOC_BORDER_COLORS(TdxDocCommandRightBorderColors, FRightBorders)

#define DOC_OLD_SHADING(Class, List)                                                  \
  class Class : public TdxDocCommandShadingListBase {                                 \
   public:                                                                            \
    TdxChangeActionType GetChangeAction() const override { return K::TableRow; }      \
    void Execute(TdxDocPropertyContainer& c, ByteReader*) override {                  \
      if (OldShadingApplies(c)) Ri(c).List.insert(Ri(c).List.end(), FColors.begin(), FColors.end()); \
    }                                                                                 \
  };

DOC_OLD_SHADING(TdxDocCommandTableShading, FCellShading1)
DOC_OLD_SHADING(TdxDocCommandTableShading2, FCellShading2)
DOC_OLD_SHADING(TdxDocCommandTableShading3, FCellShading3)

class TdxDocCommandDefTableShd80 : public TdxDocCommand {
 public:
  std::vector<richedit::Color> FColors;
  TdxChangeActionType GetChangeAction() const override { return K::TableRow; }
  void Read(TdxOperandBytes operand) override {
    // Reading again replaces the colours instead of adding to those of an earlier operand.
    FColors.clear();
    // Two bytes per cell. The bound leaves out an odd last byte: five bytes yield two colours, and
    // an empty operand yields none.
    for (size_t offset = 0; offset + 2 <= operand.size(); offset += 2) {
      const TdxDocShadingDescriptor80 shd = TdxDocShadingDescriptor80::FromByteArray(operand, offset);
      // Only one colour per cell is kept, so a descriptor with a pattern is reduced to its
      // foreground colour and one without to its background colour.
      FColors.push_back(shd.FShadingPattern != 0 ? shd.FForeColor : shd.FBackgroundColor);
    }
  }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    // The version test belongs here and not in Read, because only the container knows the factory
    // and its version.
    if (OldShadingApplies(c))
      Ri(c).FDefaultCellsShading.insert(Ri(c).FDefaultCellsShading.end(), FColors.begin(), FColors.end());
  }
  void Write(ByteWriter&) const override { ThrowNotImplemented(); }
};

class TdxDocCommandTablePropertiesException : public OperandCommand<TLP> {
 public:
  TdxChangeActionType GetChangeAction() const override { return K::TableRow; }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    // Passed to a single setter, not added to a list as the other row operands are.
    if (FHasOperand) Ri(c).SetTableAutoformatLookSpecifier(FOperand);
  }
};

// --- Cell level -----------------------------------------------------------------

class TdxDocCommandDefineTableShadingsBase : public TdxDocCommandShadingListBase {
 public:
  // Unlike the appended row shadings, these colours have a fixed place per cell, so executing the
  // same command twice gives the same result.
  TdxChangeActionType GetChangeAction() const override { return K::TableCell; }
  void Execute(TdxDocPropertyContainer& c, ByteReader*) override {
    auto& colors = c.FTableCellInfo->FCellColors;
    for (size_t i = 0; i < FColors.size(); ++i) {
      // Each derived command covers its own stretch of cells. For the third one, starting at 44,
      // colour 19 lands in slot 63 and colour 20 would be slot 64, which the test below drops.
      const size_t index = GetFirstCellIndex() + i;
      if (index < colors.size()) colors[index] = FColors[i];  // slots beyond the 64 are ignored
    }
  }

 protected:
  // Slot that receives the first colour of the operand, counted from zero.
  virtual size_t GetFirstCellIndex() const = 0;
};

#define DOC_DEFINE_SHADINGS(Class, First)                                \
  class Class : public TdxDocCommandDefineTableShadingsBase {           \
   protected:                                                           \
    size_t GetFirstCellIndex() const override { return First; }        \
  };

// The starts are 22 apart, so up to 22 colours per command do not overlap; a longer list would run
// into the next command's slots.
DOC_DEFINE_SHADINGS(TdxDocCommandDefineTableShadings, 0)
DOC_DEFINE_SHADINGS(TdxDocCommandDefineTableShadings2nd, 22)
DOC_DEFINE_SHADINGS(TdxDocCommandDefineTableShadings3rd, 44)

void RegisterTableCommands(TdxDocCommandRegistry& r) {
  // A class takes part only through its entry here. The codes are kept in ascending order, which
  // makes a duplicate or a gap easy to spot when adding one.
  r.RegisterDocCommand<TdxDocCommandTableOverlap>(0x3465);
  r.RegisterDocCommand<TdxDocCommandTableStyleRowBandSize>(0x3488);
  r.RegisterDocCommand<TdxDocCommandTableStyleColBandSize>(0x3489);
  r.RegisterDocCommand<TdxDocCommandTablePosition>(0x360D);
  r.RegisterDocCommand<TdxDocCommandTableAutoFit>(0x3615);
  r.RegisterDocCommand<TdxDocCommandTableAlignment>(0x548A);
  r.RegisterDocCommand<TdxDocCommandMergeTableCells>(0x5624);
  r.RegisterDocCommand<TdxDocCommandSplitTableCells>(0x5625);
  r.RegisterDocCommand<TdxDocCommandChangeTableStyle>(0x563A);
  r.RegisterDocCommand<TdxDocCommandTablePropertiesException>(0x740A);
  r.RegisterDocCommand<TdxDocCommandInsertTableCell>(0x7621);
  r.RegisterDocCommand<TdxDocCommandTableCellWidth>(0x7623);
  r.RegisterDocCommand<TdxDocCommandTableRowHeight>(0x9407);
  r.RegisterDocCommand<TdxDocCommandTableHorizontalPosition>(0x940E);
  r.RegisterDocCommand<TdxDocCommandTableVerticalPosition>(0x940F);
  r.RegisterDocCommand<TdxDocCommandLeftFromText>(0x9410);
  r.RegisterDocCommand<TdxDocCommandTopFromText>(0x9411);
  r.RegisterDocCommand<TdxDocCommandRightFromText>(0x941E);
  r.RegisterDocCommand<TdxDocCommandBottomFromText>(0x941F);
  r.RegisterDocCommand<TdxDocCommandTableDxaLeft>(0x9601);
  r.RegisterDocCommand<TdxDocCommandTableDxaGapHalf>(0x9602);
  r.RegisterDocCommand<TdxDocCommandTableBorders80>(0xD605);
  r.RegisterDocCommand<TdxDocCommandTableDefinition>(0xD608);
  r.RegisterDocCommand<TdxDocCommandDefTableShd80>(0xD609);
  // The codes do not follow the numbering of the lists: 0xD612 fills the first shading list,
  // 0xD616 the second and 0xD60C the third.
  r.RegisterDocCommand<TdxDocCommandTableShading3>(0xD60C);
  r.RegisterDocCommand<TdxDocCommandTableShading>(0xD612);
  r.RegisterDocCommand<TdxDocCommandTableBorders>(0xD613);
  r.RegisterDocCommand<TdxDocCommandTableShading2>(0xD616);
  r.RegisterDocCommand<TdxDocCommandTopBorderColors>(0xD61A);
  r.RegisterDocCommand<TdxDocCommandLeftBorderColors>(0xD61B);
  r.RegisterDocCommand<TdxDocCommandBottomBorderColors>(0xD61C);
  r.RegisterDocCommand<TdxDocCommandRightBorderColors>(0xD61D);
  r.RegisterDocCommand<TdxDocCommandVerticalMergeTableCells>(0xD62B);
  r.RegisterDocCommand<TdxDocCommandCellRangeVerticalAlignment>(0xD62C);
  r.RegisterDocCommand<TdxDocCommandOverrideCellBorders>(0xD62F);
  r.RegisterDocCommand<TdxDocCommandCellMargin>(0xD632);
  r.RegisterDocCommand<TdxDocCommandCellSpacing>(0xD633);
  r.RegisterDocCommand<TdxDocCommandCellMarginDefault>(0xD634);
  r.RegisterDocCommand<TdxDocCommandPreferredTableCellWidth>(0xD635);
  r.RegisterDocCommand<TdxDocCommandHideCellMark>(0xD642);
  r.RegisterDocCommand<TdxDocCommandTableBackgroundColor>(0xD660);
  // These three belong together and fill the cell colours from slots 0, 22 and 44; swapping two
  // codes would shift colours to the wrong cells.
  r.RegisterDocCommand<TdxDocCommandDefineTableShadings>(0xD670);
  r.RegisterDocCommand<TdxDocCommandDefineTableShadings2nd>(0xD671);
  r.RegisterDocCommand<TdxDocCommandDefineTableShadings3rd>(0xD672);
  r.RegisterDocCommand<TdxDocCommandPreferredTableWidth>(0xF614);
  r.RegisterDocCommand<TdxDocCommandWidthBefore>(0xF617);
  r.RegisterDocCommand<TdxDocCommandWidthAfter>(0xF618);
  r.RegisterDocCommand<TdxDocCommandWidthIndent>(0xF661);
}
