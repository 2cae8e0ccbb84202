// The two annotation kinds of the parameter block as layers of a view:
// the TIFF imaging annotations (tag 32932, mark records) read, written and
// turned into layers and back, and the image pack's own block holding the
// view's layers in the layers-file form.
#pragma once

#include "components/imaging/IEBitmap.h"
#include "components/imaging/drawing/IEDrawing.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TIEImagingAnnot;
class TIERedorIvAnnot;
class TIELayersView;

// Mark types.
enum : uint32_t {
  kMarkImage = 1, kMarkLine = 3, kMarkFreehand = 4, kMarkHollowRect = 5, kMarkFilledRect = 6,
  kMarkTypedText = 7, kMarkTextFromFile = 8, kMarkTextStamp = 9, kMarkNote = 10
};

// One mark: the 164-byte attribute record as stored, its points (relative
// to the bounds' top-left corner), text and image.
struct TIEImagingObject {
  std::array<uint8_t, 164> Attrib{};
  std::vector<TIEPoint> Points;
  std::string Text;
  std::unique_ptr<TIEBitmap> Image;

  TIEImagingObject() = default;
  TIEImagingObject(const TIEImagingObject& other);
  TIEImagingObject& operator=(const TIEImagingObject& other);

  uint32_t Type() const { return U32(0); }
  void SetType(uint32_t v) { SetU32(0, v); }
  TIERect Bounds() const { return {I32(4), I32(8), I32(12), I32(16)}; }
  void SetBounds(const TIERect& r);
  // Colours as 0x00BBGGRR (the record keeps blue, green, red, reserved).
  TColor Color1() const { return ColorAt(20); }
  TColor Color2() const { return ColorAt(24); }
  void SetColor1(TColor c) { SetColorAt(20, c); }
  void SetColor2(TColor c) { SetColorAt(24, c); }
  bool Highlighting() const { return U32(28) != 0; }
  void SetHighlighting(bool v) { SetU32(28, v); }
  uint32_t LineSize() const { return U32(36); }
  void SetLineSize(uint32_t v) { SetU32(36, v); }
  // The font record at 48: height, width, escapement, orientation, weight,
  // italic, underline, strike-out, ..., the 32-byte face name at 76.
  int32_t FontHeight() const { return I32(48); }
  void SetFontHeight(int32_t v) { SetU32(48, uint32_t(v)); }
  int32_t FontWeight() const { return I32(64); }
  void SetFontWeight(int32_t v) { SetU32(64, uint32_t(v)); }
  bool FontItalic() const { return Attrib[68] != 0; }
  bool FontUnderline() const { return Attrib[69] != 0; }
  bool FontStrikeOut() const { return Attrib[70] != 0; }
  void SetFontFlags(bool italic, bool underline, bool strikeOut);
  std::string FontName() const;
  void SetFontName(const std::string& name);
  bool Visible() const { return U32(116) != 0; }
  void SetVisible(bool v) { SetU32(116, v); }
  void SetReserved4(uint32_t v) { SetU32(120, v); }

  uint32_t U32(size_t at) const;
  int32_t I32(size_t at) const { return int32_t(U32(at)); }
  void SetU32(size_t at, uint32_t v);

 private:
  TColor ColorAt(size_t at) const;
  void SetColorAt(size_t at, TColor c);
};

// The tag's buffer into marks; a truncated buffer gives the marks read up
// to its end.
std::vector<TIEImagingObject> IEImagingAnnotLoad(const uint8_t* data, size_t length);
// Empty for no marks.
std::string IEImagingAnnotSave(const std::vector<TIEImagingObject>& objects);

// The marks as layers added to the view, and the view's layers (after the
// background) as marks.
void IEImagingObjectsToLayers(const std::vector<TIEImagingObject>& objects, TIELayersView& view);
std::vector<TIEImagingObject> IEImagingObjectsFromLayers(TIELayersView& view);

// The parameter block's imaging annotations into and out of a view.
void CopyToTRedorIvView(const TIEImagingAnnot& annot, TIELayersView& view);
void CopyFromTRedorIvView(TIEImagingAnnot& annot, TIELayersView& view);

// The own block (signature and data, as the block keeps it): the view's
// layers in the layers-file form; a block of 65536 bytes or more is
// cleared and raises "Annotation block too large". CopyToTRedorIvView
// appends the block's layers and is false for a block of vector objects.
bool CopyToTRedorIvView(const TIERedorIvAnnot& annot, TIELayersView& view);
void CopyFromTRedorIvView(TIERedorIvAnnot& annot, TIELayersView& view);
// Layers of a layers block (from its header), 0 for others.
int32_t IERedorIvAnnotObjectsCount(const TIERedorIvAnnot& annot);
