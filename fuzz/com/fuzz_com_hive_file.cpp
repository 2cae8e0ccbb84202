// The Qt-free hive parser of the COM layer beside the programs' own: both
// refuse an input or both accept it and write the same text, which parses
// back to itself.
#include "platform/com/HiveFile.h"
#include "platform/registry/RegistryFile.h"

#include <cstdint>
#include <cstdlib>

namespace hive = ktv::com::hive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string ours;
  bool oursOk = true;
  try {
    ours = hive::FormatHive(*hive::ParseHive(std::make_shared<const std::string>(text), hive::Root::CurrentUser,
                                             "fuzz.reg"),
                            hive::Root::CurrentUser);
  } catch (const hive::HiveError&) {
    oursOk = false;
  }
  QByteArray theirs;
  bool theirsOk = true;
  try {
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    theirs = registry::FormatHive(*registry::ParseHive(bytes, TRootKey::HKEY_CURRENT_USER, QStringLiteral("fuzz.reg")),
                                  TRootKey::HKEY_CURRENT_USER);
  } catch (const ERegistryException&) {
    theirsOk = false;
  }
  if (oursOk != theirsOk) std::abort();
  if (!oursOk) return 0;
  if (ours != theirs.toStdString()) std::abort();
  try {
    const auto again = hive::ParseHive(std::make_shared<const std::string>(ours), hive::Root::CurrentUser, "again.reg");
    if (hive::FormatHive(*again, hive::Root::CurrentUser) != ours) std::abort();
  } catch (const hive::HiveError&) {
    std::abort();
  }
  return 0;
}
