// The shape property tables of OfficeArt: the primary table (0xF00B) and
// the tertiary table (0xF122).  A table is a list of 6-byte entries (a
// 16-bit identifier, a 32-bit value) followed by the complex data of the
// complex entries.  Reading creates one property per entry from the
// registry of identifiers and lets it set the fields of its table; writing
// builds the entries from the fields (CreateProperties).
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/doc/OfficeArtRecords.h"

#include <cstdint>
#include <string>
#include <vector>

class TdxOfficeArtPropertiesBase;

enum class TdxOfficeDrawingPropertyFamily : uint8_t { Int, Boolean, String, FixedPoint, Color };

// One registered identifier: its class name, value family, how its complex
// flag is decided, and what it does to the table that holds it.
struct TdxOfficeDrawingPropertyInfo {
  enum class ComplexRule : uint8_t { Never, FromIdentifier, Always };
  uint16_t Identifier;
  const char* ClassName;
  TdxOfficeDrawingPropertyFamily Family;
  ComplexRule Complex;
  void (*Execute)(const struct TdxOfficeDrawingProperty& property, TdxOfficeArtPropertiesBase& table);
};

struct TdxOfficeDrawingProperty {
  const TdxOfficeDrawingPropertyInfo* Info = nullptr;  // TdxDrawingEmpty when none
  uint16_t Identifier = 0;                             // as read or written
  int32_t Value = 0;  // the integer, the colour record, or the 16.16 fixed-point bits
  bool Complex = false;
  std::vector<uint8_t> ComplexData;

  int32_t Size() const { return 6 + (Complex ? int32_t(ComplexData.size()) : 0); }
  bool IsIntegerFamily() const;
  double FixedPointValue() const;
  std::u16string StringData() const;  // the complex data as UTF-16, up to the first NUL
};

// The registry entry of an identifier: as is, then with 0x4000 set; null
// for one that is not registered.
const TdxOfficeDrawingPropertyInfo* FindOfficeDrawingProperty(uint16_t identifier);

// Property identifiers the writer uses.
enum : uint16_t {
  kDrawingRotation = 0x0004, kDrawingProtection = 0x007F, kDrawingTextIdentifier = 0x0080,
  kDrawingTextLeft = 0x0081, kDrawingTextTop = 0x0082, kDrawingTextRight = 0x0083, kDrawingTextBottom = 0x0084,
  kDrawingTextBooleans = 0x00BF, kDrawingBlipBooleans = 0x013F, kDrawingFillColor = 0x0181,
  kDrawingFillStyle = 0x01BF, kDrawingLineColor = 0x01C0, kDrawingLineWidth = 0x01CB, kDrawingLineStyle = 0x01FF,
  kDrawingBlackWhiteMode = 0x0304, kDrawingShapeBooleans = 0x033F, kDrawingPosH = 0x038F, kDrawingPosRelH = 0x0390,
  kDrawingPosV = 0x0391, kDrawingPosRelV = 0x0392, kDrawingGroupShapeBooleans = 0x03BF,
  kDrawingDiagramBooleans = 0x053F, kDrawingPctHoriz = 0x07C0, kDrawingPctVert = 0x07C1,
  kDrawingPctHorizPos = 0x07C2, kDrawingPctVertPos = 0x07C3, kDrawingSizeRelH = 0x07C4, kDrawingSizeRelV = 0x07C5,
  kDrawingBlipIdentifier = 0x4104, kDrawingShapeName = 0xC380
};

class TdxOfficeArtProperties;
class TdxOfficeArtTertiaryProperties;

class TdxOfficeArtPropertiesBase : public TdxOfficeDrawingPartBase {
 public:
  static constexpr int32_t kInvalidPercentPosition = -10001;

  std::vector<TdxOfficeDrawingProperty> Properties;
  bool IsBehindDoc = false, UseIsBehindDoc = false, Filled = false, UseFilled = false;
  bool LayoutInCell = false, UseLayoutInCell = false;

  int32_t HeaderVersion() const override { return 3; }
  int32_t HeaderInstanceInfo() const override { return int32_t(Properties.size()); }
  void WriteBody(ByteWriter& writer) const override;
  int32_t GetBodySize() const override;
  virtual TdxOfficeArtProperties* AsPrimary() { return nullptr; }
  virtual TdxOfficeArtTertiaryProperties* AsTertiary() { return nullptr; }
  virtual void CreateProperties() = 0;

  // Reads the entries and their complex data, running each property on the
  // table; the reader ends at the table's end.
  void ReadBody(ByteReader& reader, const TdxOfficeArtRecordHeader& header);
  // Appends an entry of a registered identifier.
  TdxOfficeDrawingProperty& AddProperty(uint16_t identifier, int32_t value);
  void AddStringProperty(uint16_t identifier, const std::u16string& text);
};

class TdxOfficeArtProperties : public TdxOfficeArtPropertiesBase {
 public:
  int32_t HeaderTypeCode() const override { return kOfficeArtFOPT; }
  TdxOfficeArtProperties* AsPrimary() override { return this; }
  void CreateProperties() override;

  int32_t BlipIndex = 0, TextIndex = 0, ZOrder = 0;
  int32_t TextLeft = 0, TextTop = 0, TextRight = 0, TextBottom = 0;
  bool UseTextLeft = false, UseTextTop = false, UseTextRight = false, UseTextBottom = false;
  int32_t WrapLeftDistance = 0, WrapRightDistance = 0, WrapTopDistance = 0, WrapBottomDistance = 0;
  bool UseWrapLeftDistance = false, UseWrapRightDistance = false, UseWrapTopDistance = false,
       UseWrapBottomDistance = false;
  double Rotation = 0, LineWidth = 0;
  richedit::Color LineColor = 0, FillColor = 0;
  bool Line = false, UseLine = false, FitShapeToText = false, UseFitShapeToText = false;
  std::u16string Name;

  // Read by CreateProperties; none is owned.
  const richedit::Shape* Shape = nullptr;
  const richedit::TextBoxProperties* TextBoxProperties = nullptr;
  const richedit::FloatingObjectProperties* FloatingObjectProperties = nullptr;
};

class TdxOfficeArtTertiaryProperties : public TdxOfficeArtPropertiesBase {
 public:
  int32_t HeaderTypeCode() const override { return kOfficeArtTertiaryFOPT; }
  bool ShouldWrite() const override { return FWriteAlways || !Properties.empty(); }
  TdxOfficeArtTertiaryProperties* AsTertiary() override { return this; }
  void CreateProperties() override;
  bool PctHorizPosValid() const { return PctHorizPos != kInvalidPercentPosition; }
  bool PctVertPosValid() const { return PctVertPos != kInvalidPercentPosition; }

  bool FWriteAlways = false;
  bool UseRelativeWidth = false, UseRelativeHeight = false, UsePosH = false, UsePosV = false;
  int32_t PctHoriz = 0, PctVert = 0, PctHorizPos = 0, PctVertPos = 0;
  uint8_t SizeRelH = 0, SizeRelV = 0, PosH = 0, PosV = 0;
  uint8_t PosRelH = 2, PosRelV = 2;  // msoprhText, msoprvText
};
