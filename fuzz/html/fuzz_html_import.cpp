// Any bytes imported as an HTML page into a document model, which is then dumped;
// a damaged page may fail only with the format's own error.
#include "components/richedit/model/Dump.h"
#include "formats/common/Errors.h"
#include "formats/common/Stream.h"
#include "formats/html/HtmlClipboard.h"
#include "formats/html/HtmlImporter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  {
    richedit::DocumentModel model;
    TMemoryStream stream(bytes);
    try {
      ImportHtmlDocument(model, stream, nullptr);
    } catch (const EFormatError&) {
    }
    richedit::DumpDocument(model);
  }
  richedit::DocumentModel pasted;
  try {
    ImportHtmlClipboardContent(pasted, bytes);
  } catch (const EFormatError&) {
  }
  richedit::DumpDocument(pasted);
  return 0;
}
