// The layers file over any bytes: a load either succeeds or raises the
// reader's own exception, and what loaded writes and reads back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "components/imaging/IEException.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/IELayers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  TIELayersView view;
  try {
    if (!view.LayersLoadFromStream(stream, false, nullptr)) return 0;
  } catch (const EIEException&) {
    return 0;
  }
  TMemoryStream again;
  view.LayersSaveToStream(again, -2, nullptr, false, false, false, false);
  again.SetPosition(0);
  TIELayersView back;
  if (!back.LayersLoadFromStream(again, false, nullptr) || back.LayersCount() != view.LayersCount()) std::abort();
  return 0;
}
