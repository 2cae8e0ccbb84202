// One floating object while a reader builds it (a picture or a text box
// anchored to a run): position and wrapping, shape, text-box settings and
// content, then its insertion as an anchor run of the model.
#pragma once

#include "components/richedit/model/DocumentModel.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

class TdxFloatingObjectImportInfo {
 public:
  static constexpr int16_t kTextBoxShapeType = 202;
  static constexpr int16_t kPictureFrameShapeType = 75;

  TdxFloatingObjectImportInfo(richedit::DocumentModel& model, richedit::PieceTable& pieceTable)
      : FModel(&model), FPieceTable(&pieceTable) {}
  virtual ~TdxFloatingObjectImportInfo() = default;

  richedit::PieceTable& PieceTable() const { return *FPieceTable; }
  // True only when something placed the object and the model allows floating objects.
  bool IsFloatingObject() const { return FIsFloatingObject && FModel->DocumentCapabilities.FloatingObjectsAllowed; }
  void SetIsFloatingObject(bool value) { FIsFloatingObject = value; }

  // Appends the anchor run with the object (a text box for shape type 202,
  // else the picture); false when the object cannot float or has no content.
  bool InsertFloatingObject(int32_t characterPropertiesIndex, int32_t characterStyleIndex);

  richedit::FloatingObjectProperties FloatingObjectProperties;
  richedit::Shape Shape;
  richedit::TextBoxProperties TextBoxProperties;
  std::unique_ptr<richedit::PieceTable> TextBoxContent;
  int32_t Width = INT32_MIN, Height = INT32_MIN;  // unset
  int32_t Image = -1;                             // index in the model's image cache
  richedit::Size32 ImageOriginalSize;
  std::u16string Name;
  int16_t ShapeType = 0;
  bool ShouldIgnore = false;

 private:
  richedit::DocumentModel* FModel;
  richedit::PieceTable* FPieceTable;
  bool FIsFloatingObject = false;
};
