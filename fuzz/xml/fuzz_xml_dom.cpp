// Loads the input into the DOM (which never raises for malformed XML),
// saves it again and reloads the saved bytes.
#include <cstdint>
#include <string>

#include "formats/containers/xml/XmlDocument.h"

using namespace ktv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TdxXMLDocument doc;
  doc.LoadFromString(std::string(reinterpret_cast<const char*>(data), size));
  TMemoryStream out;
  doc.AutoIndent = size % 2 == 0;
  doc.SaveToStream(out);
  TdxXMLDocument again;
  again.LoadFromString(std::string(out.Bytes().begin(), out.Bytes().end()));
  return 0;
}
