// The marker list's private stream, the marker sort and the APP13
// resolution record update.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/image/metadata/JpegMarkers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEMarkerList list;
  ByteReader in(data, size);
  list.LoadFromStream(in);
  list.Sort();
  TIEMarkerList app13;
  size_t n = size < kMaxJpegMarkerData ? size : kMaxJpegMarkerData;
  app13.AddMarker(kJpegAPP13, data, n);
  std::string before = app13.MarkerBytes(0);
  UpdateAPP138BimResolution(app13, 300, 300);
  // The update never changes the marker's length.
  if (app13.MarkerBytes(0).size() != before.size()) std::abort();
  return 0;
}
