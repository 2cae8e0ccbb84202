// Icon files for the menu bitmap: any input gives an icon of the asked size
// or none, and drawing what it gives stays inside the bitmap.
#include "platform/com/Graphics.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int side : {16, 20}) {
    HICON icon = LoadIconFromFile(data, size, side, side);
    if (!icon) continue;
    if (icon->width != side || icon->height != side || icon->pixels.size() != size_t(side * side) ||
        icon->mask.size() != icon->pixels.size())
      std::abort();
    HBITMAP bitmap = CreateDib32(side, side);
    DrawIconEx(bitmap, icon);
    HBITMAP mask = GetIconMaskBitmap(icon);
    DeleteObject(mask);
    DeleteObject(bitmap);
    DestroyIcon(icon);
  }
  return 0;
}
