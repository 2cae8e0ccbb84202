// Property modifiers (sprms): a 16-bit opcode and an operand whose size the
// opcode's top three bits (spra) give.  A grpprl is cut into commands, one
// class per opcode, that decode their operand, apply it to a property
// container and encode it again.
#pragma once

#include "formats/doc/PropertyContainer.h"

#include <functional>
#include <memory>
#include <span>
#include <typeindex>
#include <vector>

class IdxDocCommand {
 public:
  virtual ~IdxDocCommand() = default;
  virtual TdxChangeActionType GetChangeAction() const = 0;
  // The operand bytes exactly as the grpprl holds them (no length byte).
  virtual void Read(TdxOperandBytes operand) = 0;
  // dataStreamReader: the "Data" stream, or null when the file has none.
  virtual void Execute(TdxDocPropertyContainer& container, ByteReader* dataStreamReader) = 0;
  virtual void Write(ByteWriter& writer) const = 0;
};

using TdxDocCommandList = std::vector<std::unique_ptr<IdxDocCommand>>;

class TdxDocDocumentProperties;

class TdxDocCommandFactoryBase {
 public:
  explicit TdxDocCommandFactoryBase(const richedit::DocumentModel& model) : FModel(&model) {}
  virtual ~TdxDocCommandFactoryBase() = default;
  virtual std::unique_ptr<IdxDocCommand> CreateCommand(uint16_t opcode) const = 0;
  virtual void UpdatePropertyContainer(TdxDocPropertyContainer& container, TdxChangeActionTypes kinds) const = 0;
  std::unique_ptr<TdxDocPropertyContainer> CreatePropertyContainer(TdxChangeActionTypes kinds);

  const richedit::DocumentModel* FModel;
  // The file's FIB version (nFib).
  uint32_t FVersion = 0;
  // The file's document properties (not owned): new section infos take
  // their note settings; none while no file is read.
  const TdxDocDocumentProperties* FDocumentProperties = nullptr;
};

class TdxDocCommandFactory : public TdxDocCommandFactoryBase {
 public:
  using TdxDocCommandFactoryBase::TdxDocCommandFactoryBase;
  // A new instance of the registered class; TdxDocCommandEmpty for an unknown opcode.
  std::unique_ptr<IdxDocCommand> CreateCommand(uint16_t opcode) const override;
  void UpdatePropertyContainer(TdxDocPropertyContainer& container, TdxChangeActionTypes kinds) const override;
  // The note settings of the document properties into a new section info.
  void ApplyDocumentProperties(TdxSectionInfo& info) const;
  // The registered opcode of a command class, 0 when it is not registered.
  static uint16_t GetOpcodeByType(const std::type_info& commandClass);
  // Every registered opcode in ascending order.
  static std::vector<uint16_t> RegisteredOpcodes();
};

// The class registry, filled once from the three command groups.
class TdxDocCommandRegistry {
 public:
  using Maker = std::unique_ptr<IdxDocCommand> (*)();
  template <class T> void RegisterDocCommand(uint16_t opcode) {
    Add(opcode, typeid(T), [] { return std::unique_ptr<IdxDocCommand>(new T); });
  }
  void Add(uint16_t opcode, const std::type_info& type, Maker maker);
  std::vector<std::pair<uint16_t, Maker>> FMakers;  // sorted by opcode once filled
  std::vector<std::pair<std::type_index, uint16_t>> FOpcodes;
};

void RegisterCharacterAndParagraphCommands(TdxDocCommandRegistry& registry);
void RegisterTableCommands(TdxDocCommandRegistry& registry);
void RegisterSectionCommands(TdxDocCommandRegistry& registry);

// The operand size code of an opcode (bits 13-15).
inline unsigned SprmSpra(uint16_t opcode) { return opcode >> 13; }

TdxDocCommandList ParseGrpprlCommands(TdxOperandBytes grpprl, const TdxDocCommandFactoryBase& factory);
std::unique_ptr<TdxDocPropertyContainer> CreateDocPropertyContainerFromGrpprl(TdxOperandBytes grpprl,
                                                                              TdxDocCommandFactoryBase& factory,
                                                                              ByteReader* dataStreamReader);
void UpdateDocPropertyContainerFromGrpprl(TdxOperandBytes grpprl, TdxDocPropertyContainer& container,
                                          ByteReader* dataStreamReader);
// Opcode, a length byte when spra is 6, the operand.
std::vector<uint8_t> BuildSprmBytes(uint16_t opcode, TdxOperandBytes operand);

// --- The command base and the operand families --------------------------------

class TdxDocCommand : public IdxDocCommand {
 protected:
  uint16_t Opcode() const { return TdxDocCommandFactory::GetOpcodeByType(typeid(*this)); }
  void WriteSprm(ByteWriter& writer, TdxOperandBytes operand) const;
  // False once Read got an operand shorter than the command's structure:
  // such a command does nothing and writes nothing.
  bool FHasOperand = true;
};

class TdxDocCommandEmpty : public TdxDocCommand {
 public:
  TdxChangeActionType GetChangeAction() const override { return TdxChangeActionType::None; }
  void Read(TdxOperandBytes) override {}
  void Execute(TdxDocPropertyContainer&, ByteReader*) override {}
  void Write(ByteWriter&) const override {}
};

class TdxDocCommandBoolPropertyValueBase : public TdxDocCommand {
 public:
  bool FValue = false;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};

// A toggle: 0, 1, 0x80 (as the style) or 0x81 (opposite of the style).
class TdxDocCommandBoolWrapperPropertyValueBase : public TdxDocCommand {
 public:
  uint8_t FValue = 0;
  TdxChangeActionType GetChangeAction() const override { return TdxChangeActionType::Character; }
  void Read(TdxOperandBytes operand) override;
  void Execute(TdxDocPropertyContainer& container, ByteReader* dataStreamReader) override;
  void Write(ByteWriter& writer) const override;
  bool GetValue() const { return FValue == 1; }
  void SetValue(bool value) { FValue = value ? 1 : 0; }

 protected:
  virtual void SetTrueValue(TdxDocPropertyContainer& container) = 0;
  virtual void SetFalseValue(TdxDocPropertyContainer& container) = 0;
  virtual void MarkUsed(TdxDocPropertyContainer& container) = 0;
  virtual void MarkUnused(TdxDocPropertyContainer& container) = 0;
  virtual void SetStyleValue(TdxDocPropertyContainer& container) = 0;
  virtual void SetInvertedStyleValue(TdxDocPropertyContainer& container) = 0;
};

class TdxDocCommandBytePropertyValueBase : public TdxDocCommand {
 public:
  uint8_t FValue = 0;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;

 protected:
  virtual uint8_t GetValueToWrite() const { return FValue; }
};

class TdxDocCommandShortPropertyValueBase : public TdxDocCommand {
 public:
  int32_t FValue = 0;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;

 protected:
  virtual int32_t GetValueToWrite() const { return FValue; }
};

// Twips; written no larger than 31680.
class TdxDocCommandXASPropertyValueBase : public TdxDocCommandShortPropertyValueBase {
 protected:
  int32_t GetValueToWrite() const override { return FValue > 31680 ? 31680 : FValue; }
};

class TdxDocCommandIntPropertyValueBase : public TdxDocCommand {
 public:
  int32_t FValue = 0;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};

class TdxDocCommandColorBase : public TdxDocCommand {
 public:
  TdxDocColorReference FColor;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};

class TdxDocCommandIcoPropertyValueBase : public TdxDocCommand {
 public:
  richedit::Color FColor = 0;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};

class TdxDocCommandShadingPropertyValueBase : public TdxDocCommand {
 public:
  TdxDocShadingDescriptor FShadingDescriptor;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};

class TdxDocCommandShading80PropertyValueBase : public TdxDocCommand {
 public:
  TdxDocShadingDescriptor80 FShadingDescriptor;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};

// One background colour per whole 10-byte SHD.
class TdxDocCommandShadingListBase : public TdxDocCommand {
 public:
  std::vector<richedit::Color> FColors;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};

class TdxDocCommandWidthUnitPropertyValueBase : public TdxDocCommand {
 public:
  TdxWidthUnitOperand FValue;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};

class TdxDocCommandCellSpacingPropertyValueBase : public TdxDocCommand {
 public:
  TdxCellSpacingOperand FValue;
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};

class TdxDocCommandMergeTableCellsBase : public TdxDocCommand {
 public:
  uint8_t FFirstCellIndex = 0, FLastCellIndex = 0;
  TdxChangeActionType GetChangeAction() const override { return TdxChangeActionType::TableRow; }
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};

// One table border colour per whole 4 bytes.
class TdxDocCommandTableRowBorderColorsBase : public TdxDocCommand {
 public:
  std::vector<TdxDocTableBorderColorReference> FColors;
  TdxChangeActionType GetChangeAction() const override { return TdxChangeActionType::TableRow; }
  void Read(TdxOperandBytes operand) override;
  void Write(ByteWriter& writer) const override;
};
