#include "formats/image/engine/CodecAdapters.h"

#include <map>

#include "components/imaging/IEBitmap.h"
#include "formats/image/metadata/IOParams.h"

namespace {

std::map<int32_t, TIECodecAdapter>& Adapters() {
  // The engine runs on the user-interface thread; the built-in codecs are
  // registered on the first use (re-entrantly, hence the flag set first).
  static std::map<int32_t, TIECodecAdapter> adapters;
  static bool builtinsDone = false;
  if (!builtinsDone) {
    builtinsDone = true;
    IERegisterBuiltinCodecs();
  }
  return adapters;
}

}  // namespace

void IERegisterCodecAdapter(TIECodecAdapter adapter) {
  const int32_t type = adapter.FileType;
  Adapters()[type] = std::move(adapter);
}

void IEUnregisterCodecAdapter(int32_t fileType) { Adapters().erase(fileType); }

const TIECodecAdapter* IECodecAdapterOf(int32_t fileType) {
  auto& adapters = Adapters();
  auto it = adapters.find(fileType);
  return it == adapters.end() ? nullptr : &it->second;
}

