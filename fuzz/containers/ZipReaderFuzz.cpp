// Lists and extracts every entry of an archive held in memory, whole and
// through the entry read stream.
#include "formats/containers/zip/ZipPackage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TMemoryStream archive(std::vector<uint8_t>(data, data + size));
    TdxZIPStreamReader reader(archive);
    for (const auto& entry : reader.Files()) {
      TMemoryStream out;
      try {
        reader.Extract(entry, out);
      } catch (const EFormatError&) {
      }
      try {
        std::unique_ptr<TdxZIPEntryReadStream> in = reader.Open(entry);
        uint8_t chunk[1000];
        while (in->Read(chunk, sizeof chunk) > 0) {
        }
      } catch (const EFormatError&) {
      }
      reader.Exists(entry.Name);
    }
  } catch (const EFormatError&) {
  }
  return 0;
}
