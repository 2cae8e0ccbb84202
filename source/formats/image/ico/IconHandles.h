// Conversions between the system's icons (QIcon) and the bitmap, through a
// one-image icon stream.
#pragma once

#include <string>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/ico/ICO.h"

class QIcon;

// Writes the icon's image (its first size, 32 x 32 when it names none) as a
// one-image 32-bit icon with its AND mask; false when the icon has no image.
bool IESaveIconToStream(TStream& stream, const QIcon& icon);
// The icon's image with its transparency as the alpha channel; false when
// the icon has no image or reading it failed.
bool IEConvertIconToBitmap(const QIcon& icon, TIEBitmap& bitmap, TInvalidJumboIconAction jumboAction);
// A one-image icon of the bitmap at its size and depth.
void IEConvertBitmapToIcon(const TIEBitmap& bitmap, QIcon& icon);
// The file's icon from the desktop's icon provider; null when it has none
// (or no application is running).
QIcon IEGetFileIcon(const std::string& fileName);
bool IEGetFileIcon(const std::string& fileName, TIEBitmap& bitmap);
