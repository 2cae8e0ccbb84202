// Style handles: immutable values interned by the workbook's style cache,
// so that two equal styles are the same handle (writers and conditional
// formats compare handles by identity).
#pragma once

#include "components/spreadsheet/model/CellHolders.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using TColor = uint32_t;
constexpr TColor clDefault = 0x20000000;  // automatic
constexpr TColor clNone = 0x1FFFFFFF;

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
enum class TdxSpreadSheetFontScript : uint8_t { None, Superscript, Subscript };
enum class TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };

struct TdxSpreadSheetFontHandle {
  std::u16string Name = u"Calibri";
  int Size = 11;  // points
  uint8_t Style = 0;  // TFontStyle bits
  TColor Color = clDefault;
  uint8_t Charset = 1;
  TdxSpreadSheetFontScript Script = TdxSpreadSheetFontScript::None;
  TFontPitch Pitch = TFontPitch::fpDefault;
  bool operator==(const TdxSpreadSheetFontHandle&) const = default;
  size_t Hash() const;
};

enum class TdxSpreadSheetCellFillStyle : uint8_t {
  sscfsSolid, sscfsGray75, sscfsGray50, sscfsGray25, sscfsGray12, sscfsGray6, sscfsHorzStrip, sscfsVertStrip,
  sscfsRevDiagonalStrip, sscfsDiagonalStrip, sscfsDiagCrossHatch, sscfsThickDiagCrossHatch, sscfsThinHorzStrip,
  sscfsThinVertStrip, sscfsThinRevDiagonalStrip, sscfsThinDiagonalStrip, sscfsThinHorzCrossHatch,
  sscfsThinDiagCrossHatch
};

struct TdxSpreadSheetBrushHandle {
  TdxSpreadSheetCellFillStyle Style = TdxSpreadSheetCellFillStyle::sscfsSolid;
  TColor BackgroundColor = clDefault;  // the painted colour of a solid fill
  TColor ForegroundColor = clDefault;
  bool operator==(const TdxSpreadSheetBrushHandle&) const = default;
  size_t Hash() const;
};

enum class TdxSpreadSheetCellBorderStyle : uint8_t {
  sscbsDefault, sscbsHair, sscbsDotted, sscbsDashDotDot, sscbsDashDot, sscbsDashed, sscbsThin, sscbsMediumDashDotDot,
  sscbsSlantedDashDot, sscbsMediumDashDot, sscbsMediumDashed, sscbsMedium, sscbsThick, sscbsDouble, sscbsNone
};
enum TcxBorder : uint8_t { bLeft, bTop, bRight, bBottom };

struct TdxSpreadSheetBorder {
  TdxSpreadSheetCellBorderStyle Style = TdxSpreadSheetCellBorderStyle::sscbsDefault;
  TColor Color = clDefault;
  bool operator==(const TdxSpreadSheetBorder&) const = default;
};

struct TdxSpreadSheetBordersHandle {
  TdxSpreadSheetBorder Borders[4];  // TcxBorder order
  bool operator==(const TdxSpreadSheetBordersHandle& o) const {
    for (int i = 0; i < 4; ++i)
      if (!(Borders[i] == o.Borders[i])) return false;
    return true;
  }
  size_t Hash() const;
};

struct TdxSpreadSheetFormatHandle {
  std::u16string FormatCode = u"General";
  int FormatCodeID = 0;  // the built-in id, -1 for a custom code
  bool IsCustom() const { return FormatCodeID < 0; }
  bool operator==(const TdxSpreadSheetFormatHandle&) const = default;
  size_t Hash() const;
};

enum class TdxSpreadSheetDataAlignHorz : uint8_t { ssahGeneral, ssahLeft, ssahCenter, ssahRight, ssahFill, ssahJustify, ssahDistributed };
enum class TdxSpreadSheetDataAlignVert : uint8_t { ssavTop, ssavCenter, ssavBottom, ssavJustify, ssavDistributed };
enum TdxSpreadSheetCellState : uint8_t { csLocked = 1, csHidden = 2, csShrinkToFit = 4, csWordWrap = 8 };

using TdxFontHandle = std::shared_ptr<const TdxSpreadSheetFontHandle>;
using TdxBrushHandle = std::shared_ptr<const TdxSpreadSheetBrushHandle>;
using TdxBordersHandle = std::shared_ptr<const TdxSpreadSheetBordersHandle>;
using TdxFormatHandle = std::shared_ptr<const TdxSpreadSheetFormatHandle>;

struct TdxSpreadSheetCellStyleHandle {
  TdxFontHandle Font;
  TdxFormatHandle DataFormat;
  TdxBordersHandle Borders;
  TdxBrushHandle Brush;
  TdxSpreadSheetDataAlignHorz AlignHorz = TdxSpreadSheetDataAlignHorz::ssahGeneral;
  int AlignHorzIndent = 0;  // pixels
  TdxSpreadSheetDataAlignVert AlignVert = TdxSpreadSheetDataAlignVert::ssavBottom;
  int Rotation = 0;  // degrees
  uint8_t States = csLocked;  // TdxSpreadSheetCellState bits
  TdxCellHolders<TdxSpreadSheetCellStyleHandle> Holders;  // the cells that hold the style
  // Parts are interned, so identity is equality.
  bool operator==(const TdxSpreadSheetCellStyleHandle&) const = default;
  size_t Hash() const;
};
using TdxCellStyleHandle = std::shared_ptr<const TdxSpreadSheetCellStyleHandle>;

// One interning table: Add gives the handle already held for an equal value.
template <class T>
class TdxHandleCache {
 public:
  std::shared_ptr<const T> Add(const T& value) {
    size_t h = value.Hash();
    auto range = items_.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
      if (*it->second == value) return it->second;
    auto handle = std::make_shared<const T>(value);
    items_.emplace(h, handle);
    return handle;
  }
  size_t Count() const { return items_.size(); }

 private:
  std::unordered_multimap<size_t, std::shared_ptr<const T>> items_;
};

// The workbook's style caches.  Handles stay valid as long as a holder
// keeps them; a deep copy of the workbook may share them (they never change).
class TdxSpreadSheetCellStyles {
 public:
  TdxSpreadSheetCellStyles();
  TdxFontHandle AddFont(const TdxSpreadSheetFontHandle& font) { return fonts_.Add(font); }
  TdxBrushHandle AddBrush(const TdxSpreadSheetBrushHandle& brush) { return brushes_.Add(brush); }
  TdxBordersHandle AddBorders(const TdxSpreadSheetBordersHandle& borders) { return borders_.Add(borders); }
  // A code equal to a built-in one gets its id; other codes are custom (-1).
  TdxFormatHandle AddFormat(const std::u16string& code, int id = -1);
  TdxFormatHandle PredefinedFormat(int id);  // General for an unknown id
  TdxCellStyleHandle AddStyle(TdxSpreadSheetCellStyleHandle style);
  const TdxCellStyleHandle& DefaultStyle() const { return default_; }
  // The font of cells without a style of their own (a file's first font).
  void SetDefaultFont(const TdxFontHandle& font);
  // A style equal to the default style except for its number format.
  TdxCellStyleHandle StyleWithFormat(const TdxCellStyleHandle& base, const std::u16string& code);
  size_t StyleCount() const { return styles_.Count(); }
  // The 56-colour BIFF palette (indexes 8-63).
  static const TColor* Palette();

 private:
  TdxHandleCache<TdxSpreadSheetFontHandle> fonts_;
  TdxHandleCache<TdxSpreadSheetBrushHandle> brushes_;
  TdxHandleCache<TdxSpreadSheetBordersHandle> borders_;
  TdxHandleCache<TdxSpreadSheetFormatHandle> formats_;
  TdxHandleCache<TdxSpreadSheetCellStyleHandle> styles_;
  TdxCellStyleHandle default_;
};

// The built-in number format codes by id ("" for an id without one).
const char16_t* PredefinedFormatCode(int id);
// The id of a built-in code, -1 when the code is none.
int PredefinedFormatId(std::u16string_view code);
