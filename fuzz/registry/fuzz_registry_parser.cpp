// Hive file parser: any input either parses or raises HiveError, and what
// parses comes back unchanged through the writer.
#include "platform/hive/HiveFile.h"

#include <cstdint>
#include <cstdlib>

namespace hive = ktv::hive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<hive::Key> tree;
  try {
    tree = hive::ParseHive(text, hive::Root::CurrentUser, "fuzz.reg");
  } catch (const hive::HiveError&) {
    return 0;
  }
  const std::string written = hive::FormatHive(*tree, hive::Root::CurrentUser);
  std::unique_ptr<hive::Key> again;
  try {
    again = hive::ParseHive(std::make_shared<const std::string>(written), hive::Root::CurrentUser, "fuzz.reg");
  } catch (const hive::HiveError&) {
    std::abort();  // the writer produced a file the parser refuses
  }
  if (!(*again == *tree)) std::abort();
  if (hive::FormatHive(*again, hive::Root::CurrentUser) != written) std::abort();
  return 0;
}
