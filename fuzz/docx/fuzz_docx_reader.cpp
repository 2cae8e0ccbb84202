// Any bytes through the DOCX reader (package, decryption check, every part
// it reads), and a dump of what it loaded, so that every story, run and index
// the reader left is walked.
#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/docx/reader/OpenXmlImportFormat.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (dxRegisterOpenXmlImportFormat(), true);
  (void)registered;
  richedit::DocumentModel model;
  TMemoryStream input(std::vector<uint8_t>(data, data + size));
  TdxOpenXmlDocumentImporter rating;
  (void)rating.Calculate(input);
  input.SetPosition(0);
  try {
    TdxOpenXmlImporter importer(model, std::make_shared<TdxOpenXmlDocumentImporterOptions>());
    importer.Import(&input);
  } catch (const EFormatError&) {
    return 0;
  }
  (void)richedit::DumpDocument(model);
  return 0;
}
