/*
 * Turns a grpprl, a packed run of opcodes and operands, into command objects and applies them to a
 * property container. The parser sizes each operand from its opcode, asks the factory for the
 * matching class and lets it read the bytes. The kinds of change the commands report decide which
 * infos the container must hold, and only then are the commands executed in stream order. All
 * factories share one registry, built on first use and constant afterwards. The operand families
 * at the end decode the common operand shapes and write them back as opcode plus operand.
 */
#include "formats/doc/Sprms.h"

#include "formats/doc/DocumentProperties.h"

#include <algorithm>

// --- Registry -------------------------------------------------------------------

void TdxDocCommandRegistry::Add(uint16_t opcode, const std::type_info& type, Maker maker) {
  // The two lists are sorted separately later, so entries at the same index do not stay related;
  // each pair must be complete in itself.
  FMakers.emplace_back(opcode, maker);
  FOpcodes.emplace_back(std::type_index(type), opcode);
}

namespace {

const TdxDocCommandRegistry& Registry() {
  // A function-local static is initialised once, even with several threads, on the first lookup.
  static const TdxDocCommandRegistry registry = [] {
    TdxDocCommandRegistry r;
    r.RegisterDocCommand<TdxDocCommandEmpty>(0);
    RegisterCharacterAndParagraphCommands(r);
    RegisterSectionCommands(r);
    RegisterTableCommands(r);
    // Both lookups use binary search and depend on these sorts. std::sort is not stable, so an
    // opcode or a class registered twice would leave it open which entry is found.
    std::sort(r.FMakers.begin(), r.FMakers.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::sort(r.FOpcodes.begin(), r.FOpcodes.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return r;
  }();
  return registry;
}

}  // namespace

std::unique_ptr<IdxDocCommand> TdxDocCommandFactory::CreateCommand(uint16_t opcode) const {
  const auto& makers = Registry().FMakers;
  // lower_bound returns the first entry not below the opcode, which may be a larger one, hence the
  // equality test that follows.
  auto it = std::lower_bound(makers.begin(), makers.end(), opcode, [](auto& e, uint16_t o) { return e.first < o; });
  if (it != makers.end() && it->first == opcode) return it->second();
  // Returning a do-nothing command instead of null lets the parser call Read unconditionally and
  // step over opcodes it does not know.
  return std::make_unique<TdxDocCommandEmpty>();
}

// Searches by the type's runtime identity. TdxDocCommand::Opcode passes typeid(*this), so a class
// derived from a registered one needs its own registration, or it gets 0.
uint16_t TdxDocCommandFactory::GetOpcodeByType(const std::type_info& commandClass) {
  const auto& opcodes = Registry().FOpcodes;
  const std::type_index key(commandClass);
  auto it = std::lower_bound(opcodes.begin(), opcodes.end(), key, [](auto& e, const std::type_index& k) { return e.first < k; });
  return it != opcodes.end() && it->first == key ? it->second : 0;
}

std::vector<uint16_t> TdxDocCommandFactory::RegisteredOpcodes() {
  std::vector<uint16_t> result;
  for (const auto& [opcode, maker] : Registry().FMakers) result.push_back(opcode);
  return result;
}

// --- Infos and containers --------------------------------------------------------

std::unique_ptr<TdxCharacterInfo> TdxCharacterInfo::CreateDefault(const richedit::DocumentModel& model) {
  auto info = std::make_unique<TdxCharacterInfo>();
  // Entry 0 of the cache is read without a check, so the model must already hold its default
  // entry.
  info->FFormattingOptions = model.CharacterPropertiesCache[0].use;
  return info;
}

std::unique_ptr<TdxParagraphInfo> TdxParagraphInfo::CreateDefault(const richedit::DocumentModel& model) {
  auto info = std::make_unique<TdxParagraphInfo>();
  info->FFormattingInfo = model.DefaultParagraphProperties;
  // Must follow the copy, which would otherwise bring back the use state of the model's defaults.
  info->FFormattingInfo.ResetAllUse();
  info->FTabInfo = model.TabsCache[0];
  return info;
}

std::unique_ptr<TdxFrameInfo> TdxFrameInfo::CreateDefault(const richedit::DocumentModel& model) {
  auto info = std::make_unique<TdxFrameInfo>();
  info->FFormattingInfo = model.FramePropertiesCache[0];
  info->FFormattingInfo.ResetAllUse();
  return info;
}

std::unique_ptr<TdxSectionInfo> TdxSectionInfo::CreateDefault(const richedit::DocumentModel&) {
  auto info = std::make_unique<TdxSectionInfo>();
  // Section defaults come from a freshly constructed Section, not from the model.
  const richedit::Section defaults;
  info->FColumns = defaults.Columns;
  info->FMargins = defaults.Margins;
  info->FPage = defaults.Page;
  info->FGeneralSettings = defaults.GeneralSettings;
  // Set after the general settings are copied, or the copy would overwrite it.
  info->FGeneralSettings.VerticalTextAlignment = richedit::VerticalAlignment::Top;
  info->FPageNumbering = defaults.PageNumbering;
  info->FLineNumbering = defaults.LineNumbering;
  info->FFootNote = defaults.FootNote;
  info->FEndNote = defaults.EndNote;
  return info;
}

std::unique_ptr<TdxDocTableInfo> TdxDocTableInfo::CreateDefault(const richedit::DocumentModel&) {
  auto info = std::make_unique<TdxDocTableInfo>();
  info->FTableProperties.TableLayout = richedit::TableLayoutType::Fixed;
  return info;
}

std::unique_ptr<TdxTableRowInfo> TdxTableRowInfo::CreateDefault(const richedit::DocumentModel&) {
  return std::make_unique<TdxTableRowInfo>();
}

std::unique_ptr<TdxTableCellInfo> TdxTableCellInfo::CreateDefault(const richedit::DocumentModel&) {
  return std::make_unique<TdxTableCellInfo>();
}

void TdxDocPropertyContainer::Update(TdxChangeActionTypes kinds) {
  // A container without a factory stays as it is.
  if (FFactory) FFactory->UpdatePropertyContainer(*this, kinds);
}

std::unique_ptr<TdxDocPropertyContainer> TdxDocCommandFactoryBase::CreatePropertyContainer(TdxChangeActionTypes kinds) {
  auto container = std::make_unique<TdxDocPropertyContainer>(this, FModel->UnitConverter);
  UpdatePropertyContainer(*container, kinds);
  return container;
}

// Creates only the infos that are missing, so values set by an earlier grpprl survive when the
// same container is updated again.
void TdxDocCommandFactory::UpdatePropertyContainer(TdxDocPropertyContainer& c, TdxChangeActionTypes kinds) const {
  using K = TdxChangeActionType;
  if (kinds.IsEmptyOrNone()) return;
  const richedit::DocumentModel& model = *FModel;
  if (kinds.Contains(K::Character) && !c.FCharacterInfo) c.FCharacterInfo = TdxCharacterInfo::CreateDefault(model);
  if (kinds.Contains(K::Paragraph) && !c.FParagraphInfo) c.FParagraphInfo = TdxParagraphInfo::CreateDefault(model);
  // Table changes need a frame info as well as the table info created further down.
  if ((kinds.Contains(K::Table) || kinds.Contains(K::Frame)) && !c.FFrameInfo)
    c.FFrameInfo = TdxFrameInfo::CreateDefault(model);
  if (kinds.Contains(K::Section) && !c.FSectionInfo) {
    c.FSectionInfo = TdxSectionInfo::CreateDefault(model);
    // Runs only when the section info is new; a later update does not reset note settings that
    // commands have changed.
    ApplyDocumentProperties(*c.FSectionInfo);
  }
  if (kinds.Contains(K::TableCell) && !c.FTableCellInfo) c.FTableCellInfo = TdxTableCellInfo::CreateDefault(model);
  if (kinds.Contains(K::TableRow) && !c.FTableRowInfo) c.FTableRowInfo = TdxTableRowInfo::CreateDefault(model);
  if (kinds.Contains(K::Table) && !c.FTableInfo) c.FTableInfo = TdxDocTableInfo::CreateDefault(model);
}

void TdxDocCommandFactory::ApplyDocumentProperties(TdxSectionInfo& info) const {
  // While no document properties are attached, the note settings of the section defaults stand.
  if (!FDocumentProperties) return;
  const TdxDocDocumentProperties& dop = *FDocumentProperties;
  info.FFootNote.NumberingRestartType = dop.FFootNoteNumberingRestartType;
  info.FFootNote.StartingNumber = dop.FFootnoteInitialNumber;
  info.FFootNote.Position = dop.FFootNotePosition;
  info.FEndNote.NumberingRestartType = dop.FEndNoteNumberingRestartType;
  info.FEndNote.StartingNumber = dop.FEndnoteInitialNumber;
  info.FEndNote.Position = dop.FEndNotePosition;
}

// --- The grpprl codec ------------------------------------------------------------

TdxDocCommandList ParseGrpprlCommands(TdxOperandBytes grpprl, const TdxDocCommandFactoryBase& factory) {
  TdxDocCommandList commands;
  const size_t n = grpprl.size();
  size_t pos = 0;
  // At least one byte must follow the opcode, so the single-byte reads at pos below stay in range.
  // An opcode at the very end is dropped.
  while (pos + 2 < n) {
    const uint16_t opcode = uint16_t(grpprl[pos] | grpprl[pos + 1] << 8);
    pos += 2;
    size_t length = 0;
    // The top three bits give the operand size: 0x646B >> 13 is 3, so four bytes follow. Only 6
    // reaches the default branch, where the size is stored in the data.
    switch (SprmSpra(opcode)) {
      case 0:
      case 1: length = 1; break;
      case 2:
      case 4:
      case 5: length = 2; break;
      case 3: length = 4; break;
      case 7: length = 3; break;
      default:
        // These two opcodes carry a 16-bit size that is one more than the operand's byte count: a
        // stored 5 means 4 bytes.
        if (opcode == 0xD606 || opcode == 0xD608) {
          // The loop condition vouches for one byte only, so the second must be checked. Commands
          // already parsed are still returned.
          if (pos + 2 > n) return commands;
          const size_t value = size_t(grpprl[pos] | grpprl[pos + 1] << 8);
          length = value == 0 ? 0 : value - 1;  // a length of 0 is an empty operand
          pos += 2;
        } else if (opcode == 0xC615) {
          const uint8_t c = grpprl[pos];
          pos += 1;
          if (c != 255) {
            length = c;
          } else {
            if (pos >= n) return commands;
            // A size byte of 255 means the length must be worked out from two counts inside the
            // operand: d items of 4 bytes, then a second count of items of 3 bytes. With d = 2 and
            // a second count of 3, the length is 2 + 8 + 9 = 19, both count bytes included.
            const size_t d = grpprl[pos];
            const size_t addedAt = pos + 1 + 4 * d;
            // The second count lies behind the first group, so its position is checked before it
            // is read.
            if (addedAt >= n) return commands;
            length = 2 + 4 * d + 3 * size_t(grpprl[addedAt]);
          }
        } else {
          length = grpprl[pos];
          pos += 1;
        }
        break;
    }
    // A truncated operand ends the parse but keeps the earlier commands. Each branch leaves pos at
    // or below n, so the subtraction cannot wrap.
    if (length > n - pos) break;
    std::unique_ptr<IdxDocCommand> command = factory.CreateCommand(opcode);
    command->Read(grpprl.subspan(pos, length));
    // Advances by the length taken from the stream, whatever the command made of its operand, so
    // one short or unknown operand does not shift the next opcode.
    pos += length;
    commands.push_back(std::move(command));
    // This opcode ends the list: it is kept and will be executed, but bytes after it are ignored.
    if (opcode == 0x646B) break;
  }
  return commands;
}

namespace {
// The union of all kinds is gathered before any command runs, so that the container can be
// prepared in one step.
TdxChangeActionTypes KindsOf(const TdxDocCommandList& commands) {
  TdxChangeActionTypes kinds;
  for (const auto& command : commands) kinds.Include(command->GetChangeAction());
  return kinds;
}
}  // namespace

std::unique_ptr<TdxDocPropertyContainer> CreateDocPropertyContainerFromGrpprl(TdxOperandBytes grpprl,
                                                                              TdxDocCommandFactoryBase& factory,
                                                                              ByteReader* dataStreamReader) {
  // Parsing, preparing the container and executing must stay in this order, since Execute works on
  // infos that exist only once the kinds are known.
  TdxDocCommandList commands = ParseGrpprlCommands(grpprl, factory);
  std::unique_ptr<TdxDocPropertyContainer> container = factory.CreatePropertyContainer(KindsOf(commands));
  for (auto& command : commands) command->Execute(*container, dataStreamReader);
  return container;
}

void UpdateDocPropertyContainerFromGrpprl(TdxOperandBytes grpprl, TdxDocPropertyContainer& container,
                                          ByteReader* dataStreamReader) {
  // The factory is needed to create commands, so without one the grpprl is ignored.
  if (!container.FFactory) return;
  TdxDocCommandList commands = ParseGrpprlCommands(grpprl, *container.FFactory);
  container.Update(KindsOf(commands));
  for (auto& command : commands) command->Execute(container, dataStreamReader);
}

std::vector<uint8_t> BuildSprmBytes(uint16_t opcode, TdxOperandBytes operand) {
  std::vector<uint8_t> bytes = {uint8_t(opcode), uint8_t(opcode >> 8)};
  // Only size code 6 gets a length byte, so such an operand must not exceed 255 bytes. Opcode
  // 0x646B has code 3 and gives 6B 64 followed directly by its operand.
  if (SprmSpra(opcode) == 6) bytes.push_back(uint8_t(operand.size()));
  bytes.insert(bytes.end(), operand.begin(), operand.end());
  return bytes;
}

// --- Operand families ------------------------------------------------------------

void TdxDocCommand::WriteSprm(ByteWriter& writer, TdxOperandBytes operand) const {
  writer.Append(BuildSprmBytes(Opcode(), operand));
}

// Expands to several statements and declares a local named operand, so use it once per scope,
// never as the body of an unbraced if, and with a ByteWriter named writer in reach. BODY may
// contain semicolons, but a comma outside parentheses would split it into two arguments.
#define DOC_WRITE_OPERAND(BODY) \
  ByteWriter operand;           \
  BODY;                         \
  WriteSprm(writer, operand.Bytes());

void TdxDocCommandBoolPropertyValueBase::Read(TdxOperandBytes operand) {
  FHasOperand = operand.size() >= 1;
  // Only 1 counts as true; any other byte, such as 0x80, reads as false. On a missing operand the
  // old value stays.
  if (FHasOperand) FValue = operand[0] == 1;
}
void TdxDocCommandBoolPropertyValueBase::Write(ByteWriter& writer) const {
  // FHasOperand starts as true, so a command filled in by code and never read is still written.
  if (!FHasOperand) return;
  DOC_WRITE_OPERAND(operand.U8(FValue ? 1 : 0))
}

void TdxDocCommandBoolWrapperPropertyValueBase::Read(TdxOperandBytes operand) {
  FHasOperand = operand.size() >= 1;
  if (FHasOperand) FValue = operand[0];
}
void TdxDocCommandBoolWrapperPropertyValueBase::Execute(TdxDocPropertyContainer& container, ByteReader*) {
  if (!FHasOperand) return;
  // 0x80 takes the style's value and is marked unused, while 0x81 departs from the style and so
  // counts as used. Any other byte changes nothing, yet Write returns it unaltered.
  switch (FValue) {
    case 0: SetFalseValue(container); MarkUsed(container); break;
    case 1: SetTrueValue(container); MarkUsed(container); break;
    case 0x80: SetStyleValue(container); MarkUnused(container); break;
    case 0x81: SetInvertedStyleValue(container); MarkUsed(container); break;
    default: break;
  }
}
void TdxDocCommandBoolWrapperPropertyValueBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  DOC_WRITE_OPERAND(operand.U8(FValue))
}

void TdxDocCommandBytePropertyValueBase::Read(TdxOperandBytes operand) {
  FHasOperand = operand.size() >= 1;
  if (FHasOperand) FValue = operand[0];
}
void TdxDocCommandBytePropertyValueBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  // Goes through the virtual getter so that a derived class can adjust the written byte without
  // touching FValue.
  DOC_WRITE_OPERAND(operand.U8(GetValueToWrite()))
}

void TdxDocCommandShortPropertyValueBase::Read(TdxOperandBytes operand) {
  FHasOperand = operand.size() >= 2;
  // The int16_t cast restores the sign before widening: bytes FF FF become -1, not 65535.
  if (FHasOperand) FValue = int16_t(operand[0] | operand[1] << 8);
}
void TdxDocCommandShortPropertyValueBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  // The getter may limit the value first: in the XAS variant an FValue of 40000 is written as
  // 31680. Only the low 16 bits are kept.
  DOC_WRITE_OPERAND(operand.U16LE(uint16_t(GetValueToWrite())))
}

void TdxDocCommandIntPropertyValueBase::Read(TdxOperandBytes operand) {
  FHasOperand = operand.size() >= 4;
  // Bytes are widened to unsigned before shifting so that the top one can fill bit 31; FE FF FF FF
  // gives -2.
  if (FHasOperand) FValue = int32_t(uint32_t(operand[0]) | uint32_t(operand[1]) << 8 | uint32_t(operand[2]) << 16 |
                                    uint32_t(operand[3]) << 24);
}
void TdxDocCommandIntPropertyValueBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  DOC_WRITE_OPERAND(operand.U32LE(uint32_t(FValue)))
}

void TdxDocCommandColorBase::Read(TdxOperandBytes operand) {
  // The size is checked first so that the decoder gets a whole structure; surplus bytes are
  // ignored.
  FHasOperand = operand.size() >= TdxDocColorReference::kSize;
  if (FHasOperand) FColor = TdxDocColorReference::FromByteArray(operand, 0);
}
void TdxDocCommandColorBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  DOC_WRITE_OPERAND(FColor.GetBytes(operand))
}

void TdxDocCommandIcoPropertyValueBase::Read(TdxOperandBytes operand) {
  FHasOperand = operand.size() >= 1;
  if (FHasOperand) FColor = doc::IcoToColor(operand[0]);
}
void TdxDocCommandIcoPropertyValueBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  const int ico = doc::FindIcoColorIndex(FColor);
  // The lookup signals a colour outside the palette with a negative index, which is written as 0.
  DOC_WRITE_OPERAND(operand.U8(uint8_t(ico < 0 ? 0 : ico)))
}

void TdxDocCommandShadingPropertyValueBase::Read(TdxOperandBytes operand) {
  FHasOperand = operand.size() >= TdxDocShadingDescriptor::kSize;
  if (FHasOperand) FShadingDescriptor = TdxDocShadingDescriptor::FromByteArray(operand, 0);
}
void TdxDocCommandShadingPropertyValueBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  DOC_WRITE_OPERAND(FShadingDescriptor.Write(operand))
}

void TdxDocCommandShading80PropertyValueBase::Read(TdxOperandBytes operand) {
  FHasOperand = operand.size() >= TdxDocShadingDescriptor80::kSize;
  if (FHasOperand) FShadingDescriptor = TdxDocShadingDescriptor80::FromByteArray(operand, 0);
}
void TdxDocCommandShading80PropertyValueBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  DOC_WRITE_OPERAND(FShadingDescriptor.Write(operand))
}

void TdxDocCommandShadingListBase::Read(TdxOperandBytes operand) {
  // Cleared first so that a second Read replaces the list. A partial descriptor at the end is
  // dropped: 25 bytes give two colours.
  FColors.clear();
  for (size_t offset = 0; offset + TdxDocShadingDescriptor::kSize <= operand.size(); offset += TdxDocShadingDescriptor::kSize)
    FColors.push_back(TdxDocShadingDescriptor::FromByteArray(operand, offset).FBackgroundColor);
}
void TdxDocCommandShadingListBase::Write(ByteWriter& writer) const {
  // Only the background colour was kept, so the remaining descriptor fields are written with their
  // defaults. An empty list still writes a sprm with an empty operand.
  DOC_WRITE_OPERAND(for (richedit::Color color : FColors) {
    TdxDocShadingDescriptor shd;
    shd.FBackgroundColor = color;
    shd.Write(operand);
  })
}

void TdxDocCommandWidthUnitPropertyValueBase::Read(TdxOperandBytes operand) {
  // The decoder itself decides whether the bytes are usable; without a result FValue keeps its
  // previous content and Write emits nothing.
  const auto value = TdxWidthUnitOperand::FromByteArray(operand);
  FHasOperand = value.has_value();
  if (value) FValue = *value;
}
void TdxDocCommandWidthUnitPropertyValueBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  DOC_WRITE_OPERAND(FValue.GetBytes(operand))
}

void TdxDocCommandCellSpacingPropertyValueBase::Read(TdxOperandBytes operand) {
  const auto value = TdxCellSpacingOperand::FromByteArray(operand);
  FHasOperand = value.has_value();
  if (value) FValue = *value;
}
void TdxDocCommandCellSpacingPropertyValueBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  DOC_WRITE_OPERAND(FValue.Write(operand))
}

void TdxDocCommandMergeTableCellsBase::Read(TdxOperandBytes operand) {
  // Both indexes are needed, so a one-byte operand leaves them untouched.
  FHasOperand = operand.size() >= 2;
  if (!FHasOperand) return;
  FFirstCellIndex = operand[0];
  FLastCellIndex = operand[1];
}
void TdxDocCommandMergeTableCellsBase::Write(ByteWriter& writer) const {
  if (!FHasOperand) return;
  DOC_WRITE_OPERAND(operand.U8(FFirstCellIndex); operand.U8(FLastCellIndex))
}

void TdxDocCommandTableRowBorderColorsBase::Read(TdxOperandBytes operand) {
  FColors.clear();
  // Works in whole groups of 4: a 10-byte operand gives two colours and its last 2 bytes are
  // ignored.
  for (size_t offset = 0; offset + 4 <= operand.size(); offset += 4)
    FColors.push_back(TdxDocTableBorderColorReference::FromByteArray(operand, offset));
}
void TdxDocCommandTableRowBorderColorsBase::Write(ByteWriter& writer) const {
  DOC_WRITE_OPERAND(for (const auto& color : FColors) color.GetBytes(operand))
}
