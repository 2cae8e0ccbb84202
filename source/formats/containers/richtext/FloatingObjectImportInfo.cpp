/*
 * Checks a collected floating object, stores it in the model and anchors it with a run that refers
 * to it by index.
 */
#include "formats/containers/richtext/FloatingObjectImportInfo.h"

using namespace richedit;

bool TdxFloatingObjectImportInfo::InsertFloatingObject(int32_t characterPropertiesIndex, int32_t characterStyleIndex) {
  if (!IsFloatingObject()) return false;
  FloatingObject object;
  if (ShapeType == kTextBoxShapeType) {
    if (!TextBoxContent) return false;
    object.IsTextBox = true;
    object.TextBox = TextBoxProperties;
    // Moves the content out, so a second call for the same text box returns false at the null
    // check.
    object.TextBoxContent = std::move(TextBoxContent);
  } else {
    if (Image < 0 || Image >= FModel->Images.Count()) return false;
    object.ImageIndex = Image;
    object.OriginalSize = ImageOriginalSize;
  }
  object.Properties = FloatingObjectProperties;
  object.Shape = Shape;
  object.Name = Name;
  FModel->FloatingObjects.push_back(std::move(object));
  // The object must already be in the list: its index is the new size minus one, 0 for the first.
  FPieceTable->InsertObjectRun(RunKind::FloatingObjectAnchor, int32_t(FModel->FloatingObjects.size()) - 1,
                               characterPropertiesIndex, characterStyleIndex);
  return true;
}
