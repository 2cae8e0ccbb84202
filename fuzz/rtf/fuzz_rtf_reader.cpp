// Any bytes through the RTF reader; a document that loads is dumped, so that
// every story, run and index the reader left is walked, and written back as
// RTF, which must load again.
#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/rtf/RtfExporter.h"
#include "formats/rtf/RtfFormat.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (dxRegisterRtfFormat(), true);
  (void)registered;
  richedit::DocumentModel model;
  TMemoryStream input(std::vector<uint8_t>(data, data + size));
  try {
    TdxRtfImporter importer(model, std::make_shared<TdxRtfDocumentImporterOptions>());
    importer.Import(&input);
  } catch (const EFormatError&) {
    return 0;
  }
  (void)richedit::DumpDocument(model);
  TdxRtfExporter exporter(&model, std::make_shared<TdxRtfDocumentExporterOptions>());
  TMemoryStream written;
  exporter.Export(written);
  richedit::DocumentModel again;
  written.SetPosition(0);
  TdxRtfImporter(again, std::make_shared<TdxRtfDocumentImporterOptions>()).Import(&written);
  return 0;
}
