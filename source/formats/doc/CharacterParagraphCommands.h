// The command classes of the character, paragraph and paragraph-frame sprms
// whose conversions other code (the writer's property actions) names.
#pragma once

#include "formats/doc/Sprms.h"

class TdxDocCommandUnderline : public TdxDocCommandBytePropertyValueBase {
 public:
  TdxChangeActionType GetChangeAction() const override { return TdxChangeActionType::Character; }
  void Execute(TdxDocPropertyContainer& container, ByteReader* dataStreamReader) override;
  void SetFontUnderlineType(richedit::UnderlineType type);
  void SetUnderlyneWordsOnly(bool wordsOnly);
  static int UnderlineTypeToCode(richedit::UnderlineType type);  // -1: none in the table
  static bool UnderlineTypeFromCode(uint8_t code, richedit::UnderlineType& type);

 private:
  void Recalculate();
  richedit::UnderlineType FType = richedit::UnderlineType::None;
  bool FWordsOnly = false;
};

enum class TdxDocParagraphTextWrapType : uint8_t { Auto = 0, NotBeside = 1, Around = 2, None = 3, Tight = 4, Through = 5 };

class TdxDocCommandFrameWrapType : public TdxDocCommandBytePropertyValueBase {
 public:
  TdxChangeActionType GetChangeAction() const override { return TdxChangeActionType::Frame; }
  void Execute(TdxDocPropertyContainer& container, ByteReader* dataStreamReader) override;
  static uint8_t TextWrapTypeToDocWrapType(richedit::FrameTextWrapType type);
};

// Anchors kept by the frame and table position commands.
enum class TdxDocHorizontalAnchor : uint8_t { Column = 0, Margin = 1, Page = 2 };
enum class TdxDocVerticalAnchor : uint8_t { Margin = 0, Page = 1, Paragraph = 2 };

class TdxDocCommandFramePosition : public TdxDocCommand {
 public:
  TdxDocHorizontalAnchor FHorizontalAnchor = TdxDocHorizontalAnchor::Column;
  TdxDocVerticalAnchor FVerticalAnchor = TdxDocVerticalAnchor::Margin;
  TdxChangeActionType GetChangeAction() const override { return TdxChangeActionType::Table; }
  void Read(TdxOperandBytes operand) override;
  void Execute(TdxDocPropertyContainer& container, ByteReader* dataStreamReader) override;
  void Write(ByteWriter& writer) const override;
  static TdxDocHorizontalAnchor HorizontalTypeToDocHorizontalType(richedit::FrameHorizontalPositionType type);
  static TdxDocVerticalAnchor VerticalTypeToDocVerticalType(richedit::FrameVerticalPositionType type);
};

class TdxDocCommandChangeParagraphTabsBase : public TdxDocCommand {
 public:
  TdxChangeActionType GetChangeAction() const override { return TdxChangeActionType::Paragraph; }
  void Read(TdxOperandBytes operand) override;
  void Execute(TdxDocPropertyContainer& container, ByteReader* dataStreamReader) override;
  void Write(ByteWriter& writer) const override;
  // The writer's source: the operand is built from it when written.
  const richedit::TabFormattingInfo* FTabs = nullptr;
  std::unique_ptr<TdxTabsOperand> FOperand;

 protected:
  virtual std::unique_ptr<TdxTabsOperand> ParseOperand(TdxOperandBytes operand) const = 0;
};
