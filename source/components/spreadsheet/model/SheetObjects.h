// What a sheet holds beside its cells: shared images, hyperlinks and the
// containers floating over the grid (shapes, pictures, text boxes and
// comments) with their anchors.  All are values: copying a sheet copies
// them, images and fonts stay shared (they never change).
#pragma once

#include "components/spreadsheet/model/CellValue.h"
#include "components/spreadsheet/model/Styles.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A cell position (0-based), used by anchors and comments.
struct TdxSpreadSheetCellPosition {
  int Row = 0, Column = 0;
  bool operator==(const TdxSpreadSheetCellPosition&) const = default;
};

// A rectangle in sheet pixels (96 dpi), Right and Bottom exclusive.
struct TdxSpreadSheetRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TdxSpreadSheetRect&) const = default;
};

// --- shared images -------------------------------------------------------

enum class TdxSpreadSheetImageFormat : uint8_t { Unknown, BMP, JPEG, PNG, GIF, TIFF, EMF, WMF };

// The bytes of a picture as stored in the file; the workbook's image table
// shares equal ones (`TdxSpreadSheet::AddImage`).
class TdxSpreadSheetImage {
 public:
  explicit TdxSpreadSheetImage(std::vector<uint8_t> data);
  const std::vector<uint8_t>& Data() const { return data_; }
  bool Empty() const { return data_.empty(); }
  // From the signature of the data.
  TdxSpreadSheetImageFormat DataFormat() const { return format_; }
  size_t Hash() const { return hash_; }

 private:
  std::vector<uint8_t> data_;
  TdxSpreadSheetImageFormat format_;
  size_t hash_;
};
using TdxSharedImageHandle = std::shared_ptr<const TdxSpreadSheetImage>;

TdxSpreadSheetImageFormat ImageFormatOf(const uint8_t* data, size_t size);

// --- hyperlinks ----------------------------------------------------------

enum class TdxSpreadSheetHyperlinkValueType : uint8_t { hvtReference, hvtEMail, hvtURL, hvtFileOrFolder };

struct TdxSpreadSheetHyperlink {
  int Top = 0, Left = 0, Bottom = 0, Right = 0;  // the cells it covers (inclusive)
  std::u16string Value;  // "Sheet2!A1", "mailto:…", "https://…", a path
  std::u16string DisplayText;
  std::u16string ScreenTip;
  bool operator==(const TdxSpreadSheetHyperlink&) const = default;
  // The kind the value names: "mailto:" e-mail, a scheme URL, "#"/sheet reference, else a file.
  TdxSpreadSheetHyperlinkValueType ValueType() const;
};

// --- containers ----------------------------------------------------------

enum class TdxSpreadSheetContainerKind : uint8_t { Shape, Picture, TextBox, Comment };
enum class TdxSpreadSheetContainerAnchorType : uint8_t { catAbsolute, catOneCell, catTwoCell };
enum TdxSpreadSheetContainerRestriction : uint8_t {
  crNoCrop = 1, crNoMove = 2, crNoResize = 4, crNoRotation = 8, crNoChangeAspect = 16
};

// A corner of a container: a cell and an offset into it in pixels.  Of an
// absolute anchor only the offset counts, as sheet pixels.
struct TdxSpreadSheetContainerAnchorPoint {
  TdxSpreadSheetCellPosition Cell;
  int OffsetX = 0, OffsetY = 0;
  bool FixedToCell = true;
  bool operator==(const TdxSpreadSheetContainerAnchorPoint&) const = default;
};

struct TdxSpreadSheetContainerTransform {
  double RotationAngle = 0;  // degrees, clockwise
  bool FlipHorizontally = false;
  bool FlipVertically = false;
  bool operator==(const TdxSpreadSheetContainerTransform&) const = default;
};

using TdxAlphaColor = uint32_t;  // 0xAARRGGBB
constexpr TdxAlphaColor dxacNone = 0;

enum class TdxSpreadSheetShapeType : uint8_t { stRect, stRoundRect, stEllipse };
enum class TdxSpreadSheetPenStyle : uint8_t { Solid, Dash, Dot, DashDot, DashDotDot, None };

// How a shape's fill uses its two colours: the first colour (and a picture
// over it); a gradient from the first colour to the second; a pattern
// picture whose black pixels take the first colour and the others the second.
enum class TdxSpreadSheetBrushStyle : uint8_t { Plain, Gradient, Pattern };
enum class TdxSpreadSheetGradientMode : uint8_t { Horizontal, Vertical, ForwardDiagonal, BackwardDiagonal };

struct TdxSpreadSheetShape {
  TdxSpreadSheetShapeType ShapeType = TdxSpreadSheetShapeType::stRect;
  TdxAlphaColor BrushColor = dxacNone;  // the fill; none: not filled
  TdxSharedImageHandle BrushTexture;    // a picture fill, over the colour
  TdxAlphaColor PenColor = 0xFF000000;
  double PenWidth = 1;  // pixels
  TdxSpreadSheetPenStyle PenStyle = TdxSpreadSheetPenStyle::Solid;
  TdxSpreadSheetBrushStyle BrushStyle = TdxSpreadSheetBrushStyle::Plain;
  TdxAlphaColor BrushColor2 = dxacNone;
  TdxSpreadSheetGradientMode GradientMode = TdxSpreadSheetGradientMode::Horizontal;
  bool operator==(const TdxSpreadSheetShape&) const = default;
};

struct TdxSpreadSheetPicture {
  TdxSharedImageHandle Image;
  int CropLeft = 0, CropTop = 0, CropRight = 0, CropBottom = 0;  // pixels of the image cut away
  bool RelativeResize = false;
  bool operator==(const TdxSpreadSheetPicture&) const = default;
};

enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum class TVerticalAlignment : uint8_t { taAlignTop, taAlignBottom, taVerticalCenter };

struct TdxSpreadSheetTextBox {
  TdxSharedStringHandle Text;  // may be formatted (runs)
  TdxFontHandle Font;          // null: the default style's font
  TAlignment AlignHorz = TAlignment::taLeftJustify;
  TVerticalAlignment AlignVert = TVerticalAlignment::taAlignTop;
  bool AutoSize = false;
  bool WordWrap = true;
  int ContentOffsetLeft = 0, ContentOffsetTop = 0, ContentOffsetRight = 0, ContentOffsetBottom = 0;  // pixels
  bool operator==(const TdxSpreadSheetTextBox&) const = default;
};

// One floating object.  Kind says which of the parts count: a shape has
// Shape; a picture Shape (its frame) and Picture; a text box Shape and
// TextBox; a comment Shape, TextBox, CommentCell and Author.
struct TdxSpreadSheetContainer {
  TdxSpreadSheetContainerKind Kind = TdxSpreadSheetContainerKind::Shape;
  std::u16string Name, Description, Title;
  bool Visible = true;
  uint8_t Restrictions = 0;  // TdxSpreadSheetContainerRestriction bits
  TdxSpreadSheetContainerTransform Transform;
  std::optional<TdxSpreadSheetHyperlink> Hyperlink;  // its cells unused
  TdxSpreadSheetContainerAnchorType AnchorType = TdxSpreadSheetContainerAnchorType::catTwoCell;
  // Two-cell: both corners.  One-cell: the top-left corner, and Width and
  // Height.  Absolute: AnchorPoint1's offset is the top-left in sheet pixels.
  TdxSpreadSheetContainerAnchorPoint AnchorPoint1, AnchorPoint2;
  int Width = 0, Height = 0;  // pixels, of one-cell and absolute anchors

  TdxSpreadSheetShape Shape;
  TdxSpreadSheetPicture Picture;
  TdxSpreadSheetTextBox TextBox;
  TdxSpreadSheetCellPosition CommentCell;
  std::u16string Author;
  bool operator==(const TdxSpreadSheetContainer&) const = default;
};
