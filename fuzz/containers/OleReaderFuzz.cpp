// Opens a compound file, reads every stream whole and parses each as a
// property set.
#include "formats/containers/ole/OleDocument.h"
#include "formats/containers/propset/PropertySet.h"

#include <cstddef>
#include <cstdint>

// Looks up directory entries by their own name and parent, asks each for a child, then reads its
// data. A format error in one entry's data moves on to the next entry; one from opening or lookup
// ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TMemoryStream file(std::vector<uint8_t>(data, data + size));
    TdxOLEDocument document(file, TdxOLEDocumentMode::dmReading);
    for (int i = 0; i < document.Count(); ++i) {
      TdxOLEDocumentDirectoryEntry* entry = document.Items(i);
      document.FindByName(entry->Name(), entry->Parent());
      entry->ChildByName(u"x");
      try {
        entry->Data().ReadAll();
        TdxOLEDocumentPropertySet set;
        set.LoadFromStream(entry->Data());
      } catch (const EFormatError&) {
      }
    }
  } catch (const EFormatError&) {
  }
  return 0;
}
