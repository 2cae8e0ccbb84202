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

std::vector<TIEIconEntry> IEIconWriteEntries(const TIOParams& params, const TIEBitmap& bitmap) {
  std::vector<TIEIconEntry> entries;
  const TIOICOSizes& sizes = params.ICO_Sizes();
  const TIOICOBitCount& bits = params.ICO_BitCount();
  for (size_t i = 0; i < sizes.size() && sizes[i].width > 0; ++i)
    entries.push_back({sizes[i].width, sizes[i].height, bits[i]});
  if (entries.empty()) entries.push_back({bitmap.Width(), bitmap.Height(), bitmap.GetBitCount()});
  return entries;
}
