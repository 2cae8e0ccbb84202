// Any bytes through the code-page registry: the encoding detection, then a
// decode, a character count and a round trip back to bytes in the detected
// encoding and in the encoding the first byte picks.
#include "formats/containers/codepage/Encoding.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<const TEncoding*> encodings = TdxEncoding::GetEncodings();
  std::vector<const TEncoding*> tried;
  if (const TEncoding* detected = TdxEncoding::DetectEncoding(data, 0, size)) tried.push_back(detected);
  if (size > 0 && !encodings.empty()) tried.push_back(encodings[data[0] % encodings.size()]);
  const uint8_t* text = size > 0 ? data + 1 : data;
  const size_t length = size > 0 ? size - 1 : 0;
  for (const TEncoding* encoding : tried) {
    const std::u16string decoded = encoding->GetString(text, length);
    encoding->GetCharCount(text, length);
    encoding->GetBytes(decoded);
    dxCanEncodeLossless(encoding, decoded);
  }
  return 0;
}
