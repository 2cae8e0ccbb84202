// Pulls every node of the input with each reader setting that changes what
// is scanned, touching names, values and attributes.
#include <cstdint>
#include <string>

#include "formats/containers/xml/XmlReader.h"

using namespace ktv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int variant = 0; variant < 2; ++variant) {
    // The try sits inside the loop, so an input that variant 0 rejects is still read by variant 1,
    // from a fresh stream.
    try {
      TMemoryStream stream(std::vector<uint8_t>(data, data + size));
      TdxXmlReaderSettings settings;
      settings.IgnoreWhitespace = variant == 1;
      settings.IgnoreComments = variant == 1;
      settings.ConformanceLevel = variant == 1 ? TdxXmlConformanceLevel::Auto : TdxXmlConformanceLevel::Document;
      settings.CheckCharacters = variant == 0;
      // Caps the document at 4194304 characters (1 << 22) in both variants.
      settings.MaxCharactersInDocument = 1 << 22;
      auto reader = settings.CreateReader(&stream);
      size_t total = 0;
      while (reader->Read()) {
        total += reader->Name().size() + reader->NamespaceURI().size() + reader->Value().size();
        while (reader->MoveToNextAttribute()) total += reader->Value().size() + reader->Name().size();
        // The attribute walk leaves the reader on the last attribute. This takes it back to the
        // owning element before the lookups by name.
        reader->MoveToElement();
        total += reader->GetAttribute(u"a").size() + reader->GetAttributeAsInteger(u"i", 0);
        reader->GetProgress();
      }
      (void)total;
    } catch (const Exception&) {
    }
  }
  return 0;
}
