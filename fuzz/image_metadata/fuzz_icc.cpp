// ICC profiles: the information read from the tag table and, for a profile
// the colour engine opens, a transform of a few pixels.
#include <cstdint>

#include "formats/image/metadata/ICC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEICC profile;
  profile.LoadFromBuffer(data, size);
  if (!profile.IsValid()) return 0;
  static TIEICC* srgb = [] {
    auto* p = new TIEICC;
    p->Assign_sRGBProfile();
    return p;
  }();
  uint8_t in[12] = {0, 64, 128, 255, 10, 20, 30, 40, 50, 60, 70, 80}, out[12];
  for (TIECMSColorSpace layout : {iecmsBGR, iecmsCMYK, iecmsGray8})
    if (profile.CheckTransform(layout)) profile.Transform(*srgb, layout, iecmsBGR, 0, 0, in, out, 2);
  return 0;
}
