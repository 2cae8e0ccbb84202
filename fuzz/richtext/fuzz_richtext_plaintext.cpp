// Any bytes load as plain text (detected encoding) and write back.
#include "formats/common/Stream.h"
#include "formats/containers/richtext/PlainText.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The comma expression turns the registration call into a static's initializer, so it runs for
  // the first input and not again for later ones.
  static const bool registered = (dxRegisterPlainTextFormat(), true);
  (void)registered;
  richedit::DocumentModel model;
  TMemoryStream input(std::vector<uint8_t>(data, data + size));
  TdxPlainTextDocumentImporterOptions importOptions;
  try {
    TdxInternalAPI::LoadDocumentPlainTextContent(model, input, importOptions);
  } catch (const EFormatError&) {
    return 0;
  }
  // Saving stands outside the try: only the load may refuse its bytes, and an EFormatError raised
  // from here on escapes the function.
  TMemoryStream output;
  TdxPlainTextDocumentExporterOptions exportOptions;
  exportOptions.SetEncoding(65001);
  TdxInternalAPI::SaveDocumentPlainTextContent(model, output, exportOptions);
  return 0;
}
