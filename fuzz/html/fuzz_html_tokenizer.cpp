// Any bytes rate, tokenize and print as an HTML page.
#include "formats/common/Stream.h"
#include "formats/html/HtmlDump.h"

#include <cstddef>
#include <cstdint>

// Rates the page from one stream, then reads a second stream over the same bytes into elements
// that both dumps share.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  TMemoryStream rated(bytes);
  TdxHtmlDocumentImporter importer;
  importer.Calculate(rated);

  TdxHtmlDocumentImporterOptions options;
  TdxHtmlContentDecoder decoder(options);
  TMemoryStream stream(bytes);
  const std::vector<TdxHtmlElementRef> elements = ReadHtmlElements(stream, decoder);
  DumpHtmlTokens(elements, decoder);
  // A fresh decoder, so nothing left in the first one by tokenizing or the token dump carries
  // over.
  TdxHtmlContentDecoder again(options);
  DumpHtmlText(elements, again);
  return 0;
}
