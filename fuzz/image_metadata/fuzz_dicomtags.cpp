// The private stream of the DICOM tag tree.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/image/metadata/DicomTags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEDicomTags tags;
  ByteReader in(data, size);
  if (!tags.LoadFromStream(in)) return 0;
  for (int i = 0; i < tags.Count(); ++i) {
    tags.GetTagString(i);
    tags.GetTagNumeric(i, 0);
  }
  tags.CharacterSet();
  int index;
  tags.FindNestedTag(0x0008, 0x0100, index);
  // A loaded tree saves and loads back to the same bytes.
  std::string once, twice;
  tags.SaveToStream(once);
  TIEDicomTags back;
  ByteReader again(reinterpret_cast<const uint8_t*>(once.data()), once.size());
  if (!back.LoadFromStream(again)) std::abort();
  back.SaveToStream(twice);
  if (once != twice) std::abort();
  return 0;
}
