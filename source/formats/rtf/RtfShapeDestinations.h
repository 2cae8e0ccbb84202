// Shapes: a "shp" group's rectangle, anchoring keywords and "sp" property
// pairs, the text of a text box, and, when the shape instance ends, one
// floating picture, floating text box or inline picture in the model.
#pragma once

#include "formats/containers/richtext/FloatingObjectImportInfo.h"
#include "formats/rtf/RtfPictureDestination.h"
#include "formats/rtf/RtfStringValueDestinations.h"
#include "formats/rtf/RtfTextDestination.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class TdxRtfFloatingObjectImportInfo : public TdxFloatingObjectImportInfo {
 public:
  using TdxFloatingObjectImportInfo::TdxFloatingObjectImportInfo;
  int32_t FLeft = 0, FRight = 0, FTop = 0, FBottom = 0;  // twips
};

// One property value: an integer, a string or a picture (possibly none).
using TdxRtfShapePropertyValue = std::variant<int32_t, std::u16string, std::optional<TdxRtfImageInfo>>;

// Property name (exact) to value.
class TdxRtfShapeProperties {
 public:
  void Set(const std::u16string& name, TdxRtfShapePropertyValue value) { FValues[name] = std::move(value); }
  bool HasIntegerProperty(const std::u16string& name) const { return Holds<int32_t>(name); }
  bool HasBoolProperty(const std::u16string& name) const { return Holds<int32_t>(name); }
  bool HasColorProperty(const std::u16string& name) const { return Holds<int32_t>(name); }
  bool HasStringProperty(const std::u16string& name) const { return Holds<std::u16string>(name); }
  int32_t GetIntegerPropertyValue(const std::u16string& name) const { return std::get<int32_t>(FValues.at(name)); }
  bool GetBoolPropertyValue(const std::u16string& name) const { return GetIntegerPropertyValue(name) != 0; }
  // Red + green * 256 + blue * 65536, opaque.
  richedit::Color GetColorPropertyValue(const std::u16string& name) const;
  const std::u16string& GetStringPropertyValue(const std::u16string& name) const {
    return std::get<std::u16string>(FValues.at(name));
  }
  // The picture of "pib" when the value is one.
  std::optional<TdxRtfImageInfo>* Picture(const std::u16string& name);

  // Names whose value is read as an integer (letter case ignored).
  static bool IsIntegerPropertyName(std::u16string_view name);

 private:
  template <class T>
  bool Holds(const std::u16string& name) const {
    auto it = FValues.find(name);
    return it != FValues.end() && std::holds_alternative<T>(it->second);
  }
  std::map<std::u16string, TdxRtfShapePropertyValue> FValues;
};

// What the "shp" group and its nested destinations share.
struct TdxRtfShapeState {
  TdxRtfShapeState(richedit::DocumentModel& model, richedit::PieceTable& pieceTable) : Info(model, pieceTable) {}
  TdxRtfFloatingObjectImportInfo Info;
  TdxRtfShapeProperties Properties;
  richedit::PieceTable* TextBoxContent = nullptr;  // held by the importer until inserted
};

// The "shpinst" group (and, through the derived class, the "shp" group).
class TdxShapeInstanceDestination : public TdxRichEditRtfDestinationBase {
 public:
  // A new shape on the importer's current piece table.
  explicit TdxShapeInstanceDestination(TdxRtfImporter& importer);
  TdxShapeInstanceDestination(TdxRtfImporter& importer, std::shared_ptr<TdxRtfShapeState> state);
  ~TdxShapeInstanceDestination() override;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void BeforePopRtfState() override;
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override;
  TdxRtfShapeProperties& ShapeProperties() const { return FState->Properties; }
  TdxRtfShapeState& State() const { return *FState; }
  const std::shared_ptr<TdxRtfShapeState>& SharedState() const { return FState; }
  // Opens the text box's own story (created on first use).
  void OpenTextBox();

 protected:
  bool ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter) override;
  void ProcessControlCharCore(char16_t ch) override;
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;

 private:
  void ApplyProperties();
  void InsertShape();
  void CloseObject();
  std::shared_ptr<TdxRtfShapeState> FState;
  bool FIsPropertiesOwner;
};

class TdxShapeDestination : public TdxShapeInstanceDestination {
 public:
  using TdxShapeInstanceDestination::TdxShapeInstanceDestination;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

// The "sp" group (and a picture's "picprop" group): a name and a value.
class TdxShapePropertyDestination : public TdxRichEditRtfDestinationBase {
 public:
  TdxShapePropertyDestination(TdxRtfImporter& importer, std::shared_ptr<TdxRtfShapeProperties> properties,
                              std::u16string propertyName = {});
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override;
  const std::u16string& PropertyName() const { return FPropertyName; }

 protected:
  bool ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter) override;
  void ProcessControlCharCore(char16_t) override {}
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;

 private:
  std::shared_ptr<TdxRtfShapeProperties> FProperties;
  std::u16string FPropertyName;
};

// The text of a text box, into its own story.
class TdxShapeTextDestination : public TdxDestinationPieceTable {
 public:
  using TdxDestinationPieceTable::TdxDestinationPieceTable;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
};

// The shape of the document's page background: its properties only.
std::shared_ptr<TdxShapeInstanceDestination> dxRtfCreateBackgroundShapeDestination(TdxRtfImporter& importer);

void dxRtfBuildShapeTables();

// 16.16 degrees from 45 up to 135 or from 225 up to 315: width and height trade places.
bool dxRtfShouldSwapSize(int64_t angle);
