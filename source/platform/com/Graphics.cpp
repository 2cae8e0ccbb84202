/*
 * Keeps bitmaps, menus and icons as heap objects behind Win32-style handles: a create or load call
 * hands the object to the caller, who frees it with the matching destroy call. An icon is picked
 * from the file's directory, decoded into top-down pixel and mask arrays and scaled if needed.
 * DrawIconEx and GetIconMaskBitmap then copy it into 32-bit bitmaps whose rows run bottom-up.
 */
#include "platform/com/Graphics.h"

#include "formats/common/ByteReader.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

constexpr int kMaxIconSide = 256;

bool ValidSide(int side) { return side >= 1 && side <= kMaxIconSide; }

}  // namespace

HBITMAP CreateDib32(int width, int height) {
  if (!ValidSide(width) || !ValidSide(height)) return nullptr;
  try {
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->width = width;
    bitmap->height = height;
    // Four bytes per pixel need no row padding; the zero fill matters to GetIconMaskBitmap, which
    // sets just the masked pixels.
    bitmap->bits.assign(size_t(width) * size_t(height) * 4, 0);
    return bitmap.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

BOOL DeleteObject(HBITMAP bitmap) {
  if (!bitmap) return FALSE;
  delete bitmap;
  return TRUE;
}

HMENU CreatePopupMenu() { return new (std::nothrow) Menu; }

BOOL DestroyMenu(HMENU menu) {
  if (!menu) return FALSE;
  // Submenus belong to their parent, so one must not be attached twice or destroyed on its own.
  // The recursion ends at a null handle. Item bitmaps are not deleted here.
  for (MenuItem& item : menu->items) DestroyMenu(item.subMenu);
  delete menu;
  return TRUE;
}

namespace {

BOOL Insert(HMENU menu, UINT position, MenuItem item) {
  if (!menu) return FALSE;
  try {
    // A position past the end appends: 10 in a menu of three items becomes 3.
    const size_t at = position < menu->items.size() ? position : menu->items.size();
    menu->items.insert(menu->items.begin() + std::ptrdiff_t(at), std::move(item));
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

MenuItem* ItemAt(HMENU menu, UINT position, UINT flags) {
  if (!menu) return nullptr;
  // Positions count separators and submenus, while a search by id passes over both. The pointer
  // leads into the vector, so a later insertion can invalidate it.
  if (flags & MF_BYPOSITION) return position < menu->items.size() ? &menu->items[position] : nullptr;
  for (MenuItem& item : menu->items)
    if (!item.separator && !item.subMenu && item.id == position) return &item;
  return nullptr;
}

}  // namespace

BOOL InsertMenuItemA(HMENU menu, UINT position, BOOL byPosition, const MENUITEMINFOA* info) {
  if (!info || !byPosition) return FALSE;
  MenuItem item;
  if (info->fMask & MIIM_ID) item.id = info->wID;
  if ((info->fMask & MIIM_STRING) && info->dwTypeData) item.text = info->dwTypeData;
  if (info->fMask & MIIM_SUBMENU) item.subMenu = info->hSubMenu;
  return Insert(menu, position, std::move(item));
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, const char* text) {
  MenuItem item;
  if (flags & MF_SEPARATOR) {
    item.separator = true;
  } else if (flags & MF_POPUP) {
    item.subMenu = reinterpret_cast<HMENU>(idNewItem);
    item.text = text ? text : "";
  } else {
    item.id = UINT(idNewItem);
    item.text = text ? text : "";
  }
  return Insert(menu, menu ? UINT(menu->items.size()) : 0, std::move(item));
}

BOOL SetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, HBITMAP unchecked, HBITMAP checked) {
  MenuItem* item = ItemAt(menu, position, flags);
  if (!item) return FALSE;
  // Keeps the handles, not the pixels, so the bitmaps must outlive their use by the menu.
  item->uncheckedBitmap = unchecked;
  item->checkedBitmap = checked;
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK: return 16;
    default: return 0;
  }
}

namespace {

struct IconEntry {
  int width;
  int height;
  unsigned bitCount;
  uint32_t size;
  uint32_t offset;
};

// Picks the entry to scale from, as described at LoadIconFromFile.
const IconEntry* BestEntry(const std::vector<IconEntry>& entries, int width, int height) {
  // Three passes: the exact size with the most bits per pixel, then the smallest area that covers
  // both sides, then the largest area. With 16, 32 and 48 on offer, 20 gives 32 and 64 gives 48.
  const IconEntry* best = nullptr;
  for (const IconEntry& entry : entries)
    if (entry.width == width && entry.height == height && (!best || entry.bitCount > best->bitCount)) best = &entry;
  if (best) return best;
  for (const IconEntry& entry : entries)
    if (entry.width >= width && entry.height >= height &&
        (!best || entry.width * entry.height < best->width * best->height))
      best = &entry;
  if (best) return best;
  for (const IconEntry& entry : entries)
    if (!best || entry.width * entry.height > best->width * best->height) best = &entry;
  return best;
}

// One device-independent image of the file: its header, colour rows and
// mask rows, both bottom-up.
std::unique_ptr<Icon> ReadIconImage(ByteReader& file, const IconEntry& entry) {
  // Subtracting after the offset check cannot wrap, whereas offset + size could overflow 32 bits.
  if (entry.offset > file.Size() || entry.size > file.Size() - entry.offset) return nullptr;
  ByteReader image(file.Data() + entry.offset, entry.size);
  const uint32_t headerSize = image.U32LE();
  const int32_t width = image.I32LE();
  const int32_t doubledHeight = image.I32LE();
  image.U16LE();  // planes
  const unsigned bitCount = image.U16LE();
  const uint32_t compression = image.U32LE();
  // PNG images and palette images stop here and give null; no other entry is tried.
  if (headerSize < 40 || compression != 0 || (bitCount != 32 && bitCount != 24)) return nullptr;
  // The header counts the colour and mask rows together, so a 32-pixel icon states 64.
  if (!ValidSide(width) || doubledHeight <= 0 || doubledHeight % 2 != 0 || !ValidSide(doubledHeight / 2))
    return nullptr;
  const int height = doubledHeight / 2;
  image.Seek(headerSize);
  // Rows are padded to four bytes: at width 17 and 24 bits, (408 + 31) / 32 * 4 = 52 bytes of
  // colour, and (17 + 31) / 32 * 4 = 4 bytes of mask.
  const size_t colourStride = (size_t(width) * bitCount + 31) / 32 * 4;
  const size_t maskStride = (size_t(width) + 31) / 32 * 4;
  const auto colour = image.View(colourStride * size_t(height));
  const auto mask = image.View(maskStride * size_t(height));
  auto icon = std::make_unique<Icon>();
  icon->width = width;
  icon->height = height;
  icon->pixels.resize(size_t(width) * size_t(height));
  icon->mask.resize(icon->pixels.size());
  const size_t bytesPerPixel = bitCount / 8;
  for (int y = 0; y < height; ++y) {
    const size_t row = size_t(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = colour.data() + row * colourStride + size_t(x) * bytesPerPixel;
      // A 24-bit image gets alpha 0 throughout, which makes DrawIconEx fall back on the mask.
      const uint32_t alpha = bitCount == 32 ? p[3] : 0;
      icon->pixels[size_t(y) * size_t(width) + size_t(x)] = alpha << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      // The leftmost pixel is the highest bit: x = 10 is byte 1, shifted right by 5.
      const uint8_t bits = mask[row * maskStride + size_t(x) / 8];
      icon->mask[size_t(y) * size_t(width) + size_t(x)] = (bits >> (7 - x % 8)) & 1;
    }
  }
  return icon;
}

// Nearest-pixel scaling.
std::unique_ptr<Icon> Scaled(const Icon& source, int width, int height) {
  auto icon = std::make_unique<Icon>();
  icon->width = width;
  icon->height = height;
  icon->pixels.resize(size_t(width) * size_t(height));
  icon->mask.resize(icon->pixels.size());
  for (int y = 0; y < height; ++y) {
    // Integer division keeps the result below source.height: going from 32 rows to 16, row 5 reads
    // row 10.
    const int sy = y * source.height / height;
    for (int x = 0; x < width; ++x) {
      const int sx = x * source.width / width;
      const size_t from = size_t(sy) * size_t(source.width) + size_t(sx);
      icon->pixels[size_t(y) * size_t(width) + size_t(x)] = source.pixels[from];
      icon->mask[size_t(y) * size_t(width) + size_t(x)] = source.mask[from];
    }
  }
  return icon;
}

bool HasAlpha(const Icon& icon) {
  // One pixel with alpha is enough; a 32-bit image whose alpha is all zero counts as having none.
  for (uint32_t pixel : icon.pixels)
    if (pixel >> 24) return true;
  return false;
}

}  // namespace

HICON LoadIconFromFile(const uint8_t* data, size_t size, int width, int height) {
  if (!data || !ValidSide(width) || !ValidSide(height)) return nullptr;
  try {
    ByteReader file(data, size);
    const uint16_t reserved = file.U16LE();
    const uint16_t type = file.U16LE();
    const uint16_t count = file.U16LE();
    if (reserved != 0 || type != 1 || count == 0) return nullptr;
    std::vector<IconEntry> entries;
    for (uint16_t i = 0; i < count; ++i) {
      IconEntry entry{};
      entry.width = file.U8();
      entry.height = file.U8();
      // A byte cannot hold 256, so the format stores that side as 0.
      if (entry.width == 0) entry.width = 256;
      if (entry.height == 0) entry.height = 256;
      file.Skip(4);  // colours, reserved, planes
      entry.bitCount = file.U16LE();
      entry.size = file.U32LE();
      entry.offset = file.U32LE();
      entries.push_back(entry);
    }
    const IconEntry* best = BestEntry(entries, width, height);
    std::unique_ptr<Icon> image = best ? ReadIconImage(file, *best) : nullptr;
    if (image && (image->width != width || image->height != height)) image = Scaled(*image, width, height);
    return image.release();
  } catch (const EFormatError&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

BOOL DestroyIcon(HICON icon) {
  if (!icon) return FALSE;
  delete icon;
  return TRUE;
}

BOOL DrawIconEx(HBITMAP target, HICON icon) {
  if (!target || !icon) return FALSE;
  const bool alpha = HasAlpha(*icon);
  const int width = std::min(target->width, icon->width);
  const int height = std::min(target->height, icon->height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = target->bits.data() + size_t(target->height - 1 - y) * size_t(target->width) * 4;
    for (int x = 0; x < width; ++x) {
      const size_t at = size_t(y) * size_t(icon->width) + size_t(x);
      const uint32_t pixel = icon->pixels[at];
      uint8_t* p = row + size_t(x) * 4;
      const uint8_t source[3] = {uint8_t(pixel), uint8_t(pixel >> 8), uint8_t(pixel >> 16)};
      if (alpha) {
        const unsigned a = pixel >> 24;
        // Adding 127 rounds the division: source 200 over 100 at alpha 128 is (25600 + 12700 +
        // 127) / 255 = 150.
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((source[c] * a + p[c] * (255 - a) + 127) / 255);
        p[3] = uint8_t(a + (p[3] * (255 - a) + 127) / 255);
      } else {
        // A set mask bit keeps the target, which the XOR then changes unless the pixel is black; a
        // clear bit replaces it. The fourth byte stays as it was.
        const uint8_t keep = icon->mask[at] ? 0xFF : 0x00;
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] & keep) ^ source[c]);
      }
    }
  }
  return TRUE;
}

// Masked pixels become 0xFF in all four bytes, the rest stay zero; the caller frees the bitmap
// with DeleteObject.
HBITMAP GetIconMaskBitmap(HICON icon) {
  if (!icon) return nullptr;
  HBITMAP mask = CreateDib32(icon->width, icon->height);
  if (!mask) return nullptr;
  for (int y = 0; y < icon->height; ++y) {
    uint8_t* row = mask->bits.data() + size_t(icon->height - 1 - y) * size_t(icon->width) * 4;
    for (int x = 0; x < icon->width; ++x)
      if (icon->mask[size_t(y) * size_t(icon->width) + size_t(x)])
        for (int c = 0; c < 4; ++c) row[size_t(x) * 4 + size_t(c)] = 0xFF;
  }
  return mask;
}
