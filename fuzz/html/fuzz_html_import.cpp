// Any bytes imported as an HTML page into a document model, which is then dumped.
#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/html/HtmlClipboard.h"
#include "formats/html/HtmlImporter.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  {
    richedit::DocumentModel model;
    TMemoryStream stream(bytes);
    try {
      ImportHtmlDocument(model, stream, nullptr);
    } catch (const std::exception&) {
    }
    richedit::DumpDocument(model);
  }
  richedit::DocumentModel pasted;
  try {
    ImportHtmlClipboardContent(pasted, bytes);
  } catch (const std::exception&) {
  }
  richedit::DumpDocument(pasted);
  return 0;
}
