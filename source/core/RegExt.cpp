/*
 * Classifies a file extension by comparing the default value of its key under HKEY_CLASSES_ROOT
 * with the expected group name. The caller fills FExt and FFileGroup before calling
 * CheckExtension, which only reads the registry and traces its steps to the debug log.
 */
#include "core/RegExt.h"

#include "core/DebugLog.h"
#include "platform/registry/Registry.h"

using ktv::core::kLogGeneral;

TRegExt::TRegExt() : FRegistry(std::make_unique<TRegistry>(TRootKey::HKEY_CLASSES_ROOT)) {}

// Closes the key that CheckExtension leaves open. Defined here because the unique_ptr needs the
// complete TRegistry type to delete it.
TRegExt::~TRegExt() { FRegistry->CloseKey(); }

int TRegExt::CheckExtension() {
  WriteDebugLog(kLogGeneral, "TRegExt::CheckExtension: BEGIN");
  WriteDebugLog(kLogGeneral, "Configuration::CheckAssociateExtOK: FExt......: [%s]", FExt);
  WriteDebugLog(kLogGeneral, "Configuration::CheckAssociateExtOK: FFileGroup: [%s]", FFileGroup);
  if (FExt.isEmpty()) {
    WriteDebugLog(kLogGeneral, "Configuration::CheckAssociateExtOK: Unused");
    return kUnused;
  }
  // This changes the public field itself, so the caller sees "pdf" turn into ".pdf"; without a
  // group the expected value is then "pdffile".
  if (!FExt.startsWith(u'.')) FExt.prepend(u'.');
  const QString name = FExt.mid(1);
  WriteDebugLog(kLogGeneral, "Configuration::CheckAssociateExtOK: name [%s]", name);
  const QString group = FFileGroup.isEmpty() ? name + QStringLiteral("file") : FFileGroup;

  if (!FRegistry->OpenKeyReadOnly(u'\\' + FExt)) {
    WriteDebugLog(kLogGeneral, "Configuration::CheckAssociateExtOK: Unused");
    return kUnused;
  }
  WriteDebugLog(kLogGeneral, "Configuration::CheckAssociateExtOK: Key opened");
  QString current;
  try {
    if (FRegistry->ValueExists(QString())) current = FRegistry->ReadString(QString());
  } catch (const ERegistryException&) {
    // A default value that cannot be read as a string counts as unused.
    return kUnused;
  }
  WriteDebugLog(kLogGeneral, "Configuration::CheckAssociateExtOK: curr value [%s]", current);
  // The group is never empty, so an empty current value cannot match and ends as kUsedByOther.
  if (QString::compare(current, group, Qt::CaseInsensitive) == 0) {
    WriteDebugLog(kLogGeneral, "Configuration::CheckAssociateExtOK: Not in use by somebody else");
    return kOwnedByUs;
  }
  WriteDebugLog(kLogGeneral, "Configuration::CheckAssociateExtOK: In use by somebody else");
  return kUsedByOther;
}
