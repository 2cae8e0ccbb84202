// The pixel size and density of an encoded picture, as a document reader
// needs them: from the header where the codec can read it alone, else from a
// full decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

struct TIEPictureGeometry {
  int32_t Width = 0, Height = 0;
  int32_t DpiX = 0, DpiY = 0;  // 0 when the file states none
};

// None when neither the header nor a decode gives a size.
std::optional<TIEPictureGeometry> IEPictureGeometry(const uint8_t* bytes, size_t size);
