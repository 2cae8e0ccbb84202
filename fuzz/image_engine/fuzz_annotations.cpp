// Imaging annotations over any bytes: the reader stops at the buffer's end,
// the marks turn into layers and back, and what they write reads back to
// as many marks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/image/engine/IEAnnotations.h"
#include "formats/image/engine/IELayers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<TIEImagingObject> objects = IEImagingAnnotLoad(data, size);
  TIELayersView view;
  IEImagingObjectsToLayers(objects, view);
  IEImagingObjectsFromLayers(view);
  const std::string saved = IEImagingAnnotSave(objects);
  if (IEImagingAnnotLoad(reinterpret_cast<const uint8_t*>(saved.data()), saved.size()).size() != objects.size())
    std::abort();
  return 0;
}
