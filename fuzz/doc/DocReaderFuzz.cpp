// The whole DOC reader over arbitrary bytes: a compound file goes through
// the content builder and the importer into a document model, which is then
// dumped (every piece table, table and field walked).  Failures must be the
// reader's own errors; the model must be empty after one.
#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/doc/DocFormat.h"
#include "formats/doc/DocImporter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  richedit::DocumentModel model;
  for (bool ignoreDeletedText : {true, false}) {
    auto options = std::make_shared<TdxDocDocumentImporterOptions>();
    options->IgnoreDeletedText = ignoreDeletedText;
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    try {
      TdxDocImporter(model, options).Import(&stream);
    } catch (const EFormatError&) {
      if (model.MainPieceTable().Runs().size() != 1 || !model.AbstractNumberingLists.empty()) std::abort();
      return 0;
    }
    richedit::DumpDocument(model);
  }
  return 0;
}
