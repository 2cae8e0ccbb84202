// What the image view's layers draw with: points and rectangles, the class
// library's colour values (system colours resolved through a fixed table),
// fonts, text alignment, and text measurement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "components/imaging/IEBitmap.h"

struct TIEPoint {
  int32_t X = 0, Y = 0;
  friend bool operator==(const TIEPoint&, const TIEPoint&) = default;
};

struct TIEDPoint {
  double X = 0, Y = 0;
};

// Right and bottom are exclusive.
struct TIERect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  friend bool operator==(const TIERect&, const TIERect&) = default;
};

// 0x00BBGGRR; a high byte of 0xFF names a system colour by its index.
using TColor = uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clInfoBk = clSystemColor | 24;

// The red, green and blue of a colour; system colours take the values of
// the platform's default scheme, unknown indexes black. clNone gives its
// own low bytes (white).
TRGB IEColorToRGB(TColor colour);

enum TIEFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TIEFont {
  std::u16string Name = u"Arial";
  int32_t Size = 10;  // points
  // Below 0: the character height in pixels, which then wins over Size.
  int32_t Height = 0;
  uint8_t Style = 0;  // TIEFontStyle bits
  TColor Color = clBlack;
  bool Bold() const { return Style & fsBold; }
  bool Italic() const { return Style & fsItalic; }
};

enum TIEAlignment : uint8_t { iejLeft, iejCenter, iejRight, iejJustify };
enum TIELayout : uint8_t { ielTop, ielCenter, ielBottom };

struct TIETextExtent {
  double Width = 0, Height = 0;
};

// The extent of one line of text in the font, as a canvas on a 100 x 100
// bitmap at 96 dpi measures it (the height is the font's line height).
// Without a GUI application (no font database) the extent is estimated
// from the font size.
TIETextExtent IEMeasureText(const TIEFont& font, std::u16string_view text);
