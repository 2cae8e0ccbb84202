// Decrypts an encrypted package with a fixed password ("password").
#include "formats/containers/encryption/OleCryptoContainer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TMemoryStream file(std::vector<uint8_t>(data, data + size));
    std::unique_ptr<TMemoryStream> plain;
    TdxOLECryptoContainer::Decrypt(file, u"password", plain);
  } catch (const EFormatError&) {
  }
  return 0;
}
