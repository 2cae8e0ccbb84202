// The association lists that the main program shares with KTVCFG.
#include "core/Configuration.h"

#include "core/StringUtils.h"
#include "regext/RegExt.h"
#include "platform/registry/Registry.h"
#include "platform/system/Folders.h"
#include "platform/system/Process.h"

#include <QSet>

#include <system_error>

namespace {

using ktv::core::kLogGeneral;
using ktv::core::kPreferencesKey;
using ktv::core::kProductKey;

// The association lists are shared with KTVCFG under these sub-key names, so a name changed here
// must change there too.
constexpr char kCanAssociateKey[] = "CanAssociateToFileTypes";
constexpr char kAssociatedKey[] = "AssociatedFileTypes";
constexpr char kNotAssociatedKey[] = "NotAssociatedFileTypes";
constexpr char kAssociationSetter[] = "KTVCFG";

QString ListKey(const char* name) {
  return QString::fromLatin1(kPreferencesKey) + u'\\' + QString::fromLatin1(name);
}

// An extension ".ABC" gives the group "KestrovaTarnview.ABC", which CheckAssociationUsedByOther
// hands to TRegExt together with the extension.
QString GroupName(const QString& ext) { return QStringLiteral("KestrovaTarnview") + ext; }

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// The open key holds a value for each wanted name and nothing else (readers
// take the names only).  Names are unique in any case, so as many values as
// wanted names, each found, are exactly those.
bool ListHoldsExactly(const TRegistry& reg, const QSet<QString>& wanted) {
  return reg.ValueCount() == wanted.size() && reg.ValuesExist(wanted.values());
}

// Opens the list's sub-key (made when missing) and leaves exactly one
// REG_DWORD 1 per extension in it, as one write of the store.  Values that
// stay are overwritten rather than deleted and made again: the result is the
// same, and an unchanged list costs no file write.
void RewriteExtensionList(const QString& subKey, const QStringList& extensions) {
  // Upper-cased and free of duplicates because the comparison below counts names: ".abc" and
  // ".ABC" together want one value, not two.
  QSet<QString> wanted;
  for (QString ext : extensions) {
    UpperCaseAscii(ext);
    wanted.insert(ext);
  }
  TRegistry reg(TRootKey::HKEY_CURRENT_USER);
  if (reg.OpenKeyReadOnly(subKey) && ListHoldsExactly(reg, wanted)) return;
  if (!reg.OpenKey(subKey, true)) return;
  reg.BeginUpdate();
  // Stored names are upper-cased before the look-up, so a wanted extension stored in small letters
  // is kept. With no extensions wanted, each value is deleted but the key itself stays.
  for (QString name : reg.GetValueNames()) {
    UpperCaseAscii(name);
    if (!wanted.contains(name)) reg.DeleteValue(name);
  }
  for (const QString& ext : extensions) reg.WriteBool(ext, true);
  reg.EndUpdate();
  reg.CloseKey();
}

}  // namespace

// Drops a repeated extension only when its rows are neighbours: rows A, A, B give A, B, while A,
// B, A stays as it is. A repeat that gets through does no harm in RewriteExtensionList, which then
// writes the same value twice.
QStringList Configuration::AssociableExtensions() const {
  QStringList extensions;
  for (const FileTypeRecord& row : fileTypes) {
    if (row.canAssociate && (extensions.isEmpty() || extensions.last() != row.extension)) {
      extensions.append(row.extension);
    }
  }
  return extensions;
}

namespace {

// Runs on the startup thread as well as on the caller's. An exception leaving a thread function
// would end the process, so it is caught and logged here.
void WriteCanAssociateList(const QStringList& extensions) {
  try {
    RewriteExtensionList(ListKey(kCanAssociateKey), extensions);
  } catch (const std::exception&) {
    WriteDebugLog(kLogGeneral, "Configuration::SaveCanAssociateFileTypes: EXCEPTION");
  }
}

}  // namespace

// Waits for the startup thread first, so that two rewrites of the same key do not run at once.
void Configuration::SaveCanAssociateFileTypes() {
  FinishStartupWork();
  WriteCanAssociateList(AssociableExtensions());
}

// Must not run while an earlier startup thread is still unjoined, because assigning to a joinable
// std::thread ends the process.
void Configuration::StartCanAssociateRewrite() {
  const QStringList extensions = AssociableExtensions();
  try {
    // The thread gets its own copy of the list and never touches fileTypes, which the starting
    // thread stays free to change. When no thread can be started, the list is written right here,
    // and the start waits for it.
    startupWrite_ = std::thread([extensions] { WriteCanAssociateList(extensions); });
  } catch (const std::system_error&) {
    WriteCanAssociateList(extensions);
  }
}

// After the join the thread is no longer joinable, so further calls return at once. The join must
// have happened before the object is destroyed, since destroying a joinable std::thread ends the
// process.
void Configuration::FinishStartupWork() {
  if (startupWrite_.joinable()) startupWrite_.join();
}

// Takes the stored list when it has entries. Otherwise, on the first run only, it builds a list
// from the table, moves the extensions that other programs use to NotAssociatedExts and saves both
// lists.
void Configuration::LoadAssociatedFileTypes() {
  WriteDebugLog(kLogGeneral, "Configuration::LoadAssociatedFileTypes: BEGIN");
  AssociatedExts.Clear();
  WriteDebugLog(kLogGeneral, "Configuration::LoadAssociatedFileTypes: Loading associations");
  try {
    {
      TRegistry reg(TRootKey::HKEY_CURRENT_USER);
      if (reg.OpenKeyReadOnly(ListKey(kAssociatedKey))) {
        for (const QString& name : reg.GetValueNames()) AssociatedExts.Add(name);
        reg.CloseKey();
      }
    }
    // An empty list on a later run is left empty: it may be the user's choice, and refilling it
    // would bring back associations that were taken off.
    if (AssociatedExts.Count() == 0 && Pref.FirstRun) {
      WriteDebugLog(kLogGeneral,
                    "Configuration::LoadAssociatedFileTypes: No associations found, loading install "
                    "values (if any)");
      AssociationsPending = true;
      Pref.FirstRun = false;
      for (const FileTypeRecord& row : fileTypes) {
        if (row.canAssociate) AssociatedExts.Add(row.extension);
      }
      WriteDebugLog(kLogGeneral,
                    "Configuration::LoadAssociatedFileTypes: Only associate with unused extensions, "
                    "cleaning list");
      {
        TRegExt regext(TRegExtBuild::kProgram,
                       [](const QByteArray& message) { WriteDebugLog(kLogGeneral, "%s", message); });
        // This loop only collects the used extensions; they are removed in a second loop. Deleting
        // here would shift the entries behind index i and make the count wrong.
        const int count = AssociatedExts.Count();
        for (int i = 0; i < count; ++i) {
          const QString ext = AssociatedExts[i];
          WriteDebugLog(kLogGeneral, "Configuration::LoadAssociatedFileTypes: Check : [%s]", ext);
          const bool usedByOther = CheckAssociationUsedByOther(regext, ext);
          WriteDebugLog(kLogGeneral, "Configuration::LoadAssociatedFileTypes: Result: %s",
                        TrueFalse(usedByOther));
          if (usedByOther) NotAssociatedExts.Add(ext);
        }
      }
      for (const QString& ext : NotAssociatedExts.Strings()) {
        WriteDebugLog(kLogGeneral, "Configuration::LoadAssociatedFileTypes: REMOVE: [%s]", ext);
        RemoveAssociatedFileType(ext);
      }
      SaveAssociatedFileTypes();
      SaveNotAssociatedFileTypes();
    }
  } catch (const std::exception&) {
    WriteDebugLog(kLogGeneral,
                  "Configuration::LoadAssociatedFileTypes: EXCEPTION loading and checking extensions");
  }
  WriteDebugLog(kLogGeneral, "Configuration::LoadAssociatedFileTypes: END");
}

// Sets the extension and its group on regext before asking, because CheckExtension takes no
// arguments. Only kUsedByOther gives true. An exception gives true as well, so an extension whose
// state is unknown is left to its present owner.
bool Configuration::CheckAssociationUsedByOther(TRegExt& regext, const QString& ext) {
  WriteDebugLog(kLogGeneral, "Configuration::CheckAssociationUsedByOther: BEGIN");
  bool result = true;
  try {
    regext.FExt = ext;
    regext.FFileGroup = GroupName(ext);
    WriteDebugLog(kLogGeneral, "Configuration::CheckAssociationUsedByOther: Val [%ls]",
                  regext.FFileGroup);
    const int answer = regext.CheckExtension();
    WriteDebugLog(kLogGeneral,
                  "Configuration::CheckAssociationUsedByOther: CheckExtension returned %d", answer);
    result = answer == TRegExt::kUsedByOther;
  } catch (const std::exception&) {
    WriteDebugLog(kLogGeneral, "Configuration::CheckAssociationUsedByOther: Exception caught!");
    result = true;
  }
  WriteDebugLog(kLogGeneral, "Configuration::CheckAssociationUsedByOther: END - returning %ls",
                QString::fromLatin1(TrueFalse(result)));
  return result;
}

bool Configuration::RemoveAssociatedFileType(const QString& ext) {
  WriteDebugLog(kLogGeneral, "Configuration::RemoveAssociatedFileType BEGIN [%ls]", ext);
  QString upper = ext;
  UpperCaseAscii(upper);
  int index = 0;
  // The index is good only until Delete, which is why the entry is logged before it is removed.
  // When nothing is found the list stays unchanged and is written to the log in full.
  if (AssociatedExts.Find(upper, index)) {
    WriteDebugLog(kLogGeneral, "Configuration::RemoveAssociatedFileType: Found at index [%d] [%ls]",
                  index, AssociatedExts[index]);
    AssociatedExts.Delete(index);
    WriteDebugLog(kLogGeneral, "Configuration::RemoveAssociatedFileType END - Deleted");
    return true;
  }
  WriteDebugLog(kLogGeneral, "Configuration::RemoveAssociatedFileType: - Not found in list:");
  for (int i = 0; i < AssociatedExts.Count(); ++i) {
    WriteDebugLog(kLogGeneral, "Configuration::RemoveAssociatedFileType: %03d [%ls]", i,
                  AssociatedExts[i]);
  }
  WriteDebugLog(kLogGeneral, "Configuration::RemoveAssociatedFileType END");
  return false;
}

void Configuration::SaveAssociatedFileTypes() {
  try {
    RewriteExtensionList(ListKey(kAssociatedKey), AssociatedExts.Strings());
  } catch (const ERegistryException&) {
    WriteDebugLog(kLogGeneral, "Configuration::SaveAssociatedFileTypes: EXCEPTION");
  }
}

void Configuration::SaveNotAssociatedFileTypes() {
  // With no entries the stored list is left as it is, unlike SaveAssociatedFileTypes, which also
  // stores an empty list.
  if (NotAssociatedExts.Count() == 0) return;
  try {
    RewriteExtensionList(ListKey(kNotAssociatedKey), NotAssociatedExts.Strings());
  } catch (const ERegistryException&) {
    WriteDebugLog(kLogGeneral, "Configuration::SaveNotAssociatedFileTypes: EXCEPTION");
  }
}

// Runs KTVCFG, reloads the associated list from the store and returns true when it equals the list
// held before. AssociatedExts is not saved here, so SaveAssociatedFileTypes has to run first;
// otherwise the reload replaces unsaved changes.
bool Configuration::SetFileAssociations() {
  FinishStartupWork();
  WriteDebugLog(kLogGeneral, "Configuration::SetFileAssociations BEGIN");
  bool result = false;
  try {
    const QString setter = ktv::platform::ProgramFolder() + QLatin1String(kAssociationSetter);
    WriteDebugLog(kLogGeneral, "Configuration::SetFileAssociations: Call [%s]", setter);
    QStringList args;
    if (Pref.LogMask != 0) args << QStringLiteral("-debug");
    if (!ktv::platform::ShellExecuteAndWait(setter, args)) {
      // The chosen list stays as it was: the next save must not store an
      // empty list because the setter was missing.
      WriteDebugLog(kLogGeneral, "Configuration::SetFileAssociations: Association setter not started");
      WriteDebugLog(kLogGeneral, "Configuration::SetFileAssociations END");
      return false;
    }
    WriteDebugLog(kLogGeneral,
                  "Configuration::SetFileAssociations: Association setter called OK, check if "
                  "everything was changed OK");
    // A copy is needed, because the reload clears and refills AssociatedExts. A reference would
    // show the new entries on both sides, and the comparison could not fail.
    const QStringList before = AssociatedExts.Strings();
    LoadAssociatedFileTypes();
    const QStringList& after = AssociatedExts.Strings();
    if (before.size() != after.size()) {
      WriteDebugLog(kLogGeneral,
                    "Configuration::SetFileAssociations: Mismatch in count. Before: %d After: %d",
                    static_cast<int>(before.size()), static_cast<int>(after.size()));
    } else {
      WriteDebugLog(kLogGeneral,
                    "Configuration::SetFileAssociations: Counts match, check each extension");
      // Both lists are sorted, so equal lists agree index by index. Before A, B and after A, C
      // fails at index 1; two empty lists count as a match.
      result = true;
      for (int i = 0; i < before.size(); ++i) {
        QString oldExt = before[i];
        QString newExt = after[i];
        UpperCaseAscii(oldExt);
        UpperCaseAscii(newExt);
        WriteDebugLog(kLogGeneral, "Configuration::SetFileAssociations: Checking old [%ls] new [%ls]",
                      oldExt, newExt);
        if (oldExt != newExt) {
          WriteDebugLog(kLogGeneral,
                        "Configuration::SetFileAssociations: Mismatch. Something didn't work.");
          result = false;
          break;
        }
      }
    }
  } catch (const std::exception&) {
    WriteDebugLog(kLogGeneral, "Configuration::SetFileAssociations: EXCEPTION");
    result = false;
  }
  WriteDebugLog(kLogGeneral, "Configuration::SetFileAssociations END");
  return result;
}

bool Configuration::RemoveProductKeys() {
  // A startup thread still running could make the list's key again after it was deleted.
  FinishStartupWork();
  try {
    TRegistry reg(TRootKey::HKEY_CURRENT_USER);
    // Goes from the inside out: the three lists, then Preferences, then the product key. An
    // exception stops the sequence with false, and the keys deleted by then stay deleted.
    for (const char* list : {kCanAssociateKey, kNotAssociatedKey, kAssociatedKey}) {
      reg.DeleteKey(ListKey(list));
    }
    reg.DeleteKey(QString::fromLatin1(kPreferencesKey));
    reg.DeleteKey(QString::fromLatin1(kProductKey));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}
