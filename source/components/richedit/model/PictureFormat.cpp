/*
 * Tells an image format by comparing signature bytes at fixed offsets, the first match winning.
 * The second overload runs the first and turns a format outside the caller's list into None.
 */
#include "components/richedit/model/PictureFormat.h"

#include <algorithm>
#include <cstddef>

namespace richedit {

OfficeImageFormat SniffOfficeImageFormat(const std::vector<uint8_t>& b) {
  // The size check comes first, so short or empty data simply fails to match and nothing is read
  // past the end.
  auto has = [&b](size_t at, std::initializer_list<uint8_t> magic) {
    return b.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), b.begin() + std::ptrdiff_t(at));
  };
  if (has(0, {0x89, 'P', 'N', 'G'})) return OfficeImageFormat::Png;
  if (has(0, {0xFF, 0xD8, 0xFF})) return OfficeImageFormat::Jpeg;
  if (has(0, {'G', 'I', 'F', '8'})) return OfficeImageFormat::Gif;
  if (has(0, {'B', 'M'})) return OfficeImageFormat::Bmp;
  if (has(0, {'I', 'I', 42, 0}) || has(0, {'M', 'M', 0, 42})) return OfficeImageFormat::Tiff;
  // Four bytes of 1, 0, 0, 0 are too common to decide alone, so the signature at byte 40 must
  // match too.
  if (has(0, {1, 0, 0, 0}) && has(40, {' ', 'E', 'M', 'F'})) return OfficeImageFormat::Emf;
  // A placeable header, or the plain header of a memory or disk metafile.
  if (b.size() >= 18 && (has(0, {0xD7, 0xCD, 0xC6, 0x9A}) || has(0, {1, 0, 9, 0}) || has(0, {2, 0, 9, 0})))
    return OfficeImageFormat::Wmf;
  if (has(0, {0, 0, 1, 0})) return OfficeImageFormat::Icon;
  return OfficeImageFormat::None;
}

OfficeImageFormat SniffOfficeImageFormat(const std::vector<uint8_t>& bytes,
                                         std::initializer_list<OfficeImageFormat> accepted) {
  const OfficeImageFormat format = SniffOfficeImageFormat(bytes);
  return std::find(accepted.begin(), accepted.end(), format) != accepted.end() ? format : OfficeImageFormat::None;
}

}  // namespace richedit
