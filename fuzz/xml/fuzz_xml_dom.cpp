// Loads the input into the DOM (malformed XML raises the reader's error),
// saves it again and reloads the saved bytes, which must be well-formed
// when the tree has an element.
#include <cstdint>
#include <string>

#include "formats/containers/xml/XmlDocument.h"
#include "formats/containers/xml/XmlErrors.h"

using namespace ktv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TdxXMLDocument doc;
  try {
    doc.LoadFromString(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const EFormatError&) {
    return 0;
  }
  TMemoryStream out;
  doc.AutoIndent = size % 2 == 0;
  doc.SaveToStream(out);
  if (!doc.Root().HasChildren()) return 0;
  TdxXMLDocument again;
  again.LoadFromString(std::string(out.Bytes().begin(), out.Bytes().end()));
  return 0;
}
