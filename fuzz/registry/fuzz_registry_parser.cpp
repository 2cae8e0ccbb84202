// Hive file parser: any input either parses or raises ERegistryException, and
// what parses comes back unchanged through the writer.
#include "platform/registry/RegistryFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
  std::unique_ptr<registry::Key> hive;
  try {
    hive = registry::ParseHive(text, TRootKey::HKEY_CURRENT_USER, QStringLiteral("fuzz.reg"));
  } catch (const ERegistryException&) {
    return 0;
  }
  const QByteArray written = registry::FormatHive(*hive, TRootKey::HKEY_CURRENT_USER);
  std::unique_ptr<registry::Key> again;
  try {
    again = registry::ParseHive(written, TRootKey::HKEY_CURRENT_USER, QStringLiteral("fuzz.reg"));
  } catch (const ERegistryException&) {
    std::abort();  // the writer produced a file the parser refuses
  }
  if (!(*again == *hive)) std::abort();
  if (registry::FormatHive(*again, TRootKey::HKEY_CURRENT_USER) != written) std::abort();
  return 0;
}
