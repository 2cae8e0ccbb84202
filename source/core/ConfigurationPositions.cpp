// Window positions, the recent lists and the extraction folder.
#include "core/Configuration.h"

#include "core/StringUtils.h"
#include "core/SystemFolders.h"
#include "platform/registry/Registry.h"
#include "platform/system/Files.h"

#include <QDir>

#include <climits>

namespace {

using ktv::core::kLogGeneral;
using ktv::core::kPreferencesKey;
using ktv::core::kRecentListLength;

constexpr int kWindowFields = 5;

// scanf("%d,%d,%d,%d,%d") into the fields: white space before a number is
// skipped, parsing stops at the first character that does not fit and the
// fields from there on keep their values.
void ScanWindowPos(const QByteArray& text, int* fields[kWindowFields]) {
  // The terminating NUL fits none of the checks, so the scan cannot run past the text. "10,20"
  // sets Top and Left only; "10 ,20" sets just Top, because a blank before the comma ends the
  // scan.
  const char* at = text.constData();
  for (int i = 0; i < kWindowFields; ++i) {
    if (i > 0) {
      if (*at != ',') return;
      ++at;
    }
    while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = *at++ == '-';
    if (*at < '0' || *at > '9') return;
    long long value = 0;
    while (*at >= '0' && *at <= '9') {
      value = value * 10 + (*at++ - '0');
      // Held at 2147483648, one above INT_MAX, so that a long row of digits cannot overflow and
      // INT_MIN can still be reached. 99999999999 ends as 2147483647, and with a minus sign as
      // -2147483648.
      if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    *fields[i] = static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
  }
}

QByteArray FormatWindowPos(const int* fields) {
  return QByteArray::number(fields[0]) + ',' + QByteArray::number(fields[1]) + ',' +
         QByteArray::number(fields[2]) + ',' + QByteArray::number(fields[3]) + ',' +
         QByteArray::number(fields[4]);
}

QString PreferencesSubKey(const char* name) {
  return QString::fromLatin1(kPreferencesKey) + u'\\' + QString::fromLatin1(name);
}

// The value name of a recent-list entry, or -1 when the name is no number.
int EntryNumber(const QString& name) {
  // The text must be exactly what QString::number writes: "7" gives 7, while "07" and "+7" give -1
  // and are therefore never deleted by SaveRecentList.
  bool ok = false;
  const int number = name.toInt(&ok);
  return ok && number >= 0 && name == QString::number(number) ? number : -1;
}

}  // namespace

// Callers index the five numbers from this pointer as 0 Top, 1 Left, 2 Width, 3 Height, 4
// Maximized. The fields in Preferences must stay next to each other and in that order. Any other
// window number gives null.
int* Configuration::WindowFields(int which) {
  if (which == WINDOW_MAIN) return &Pref.FormMain_Top;
  if (which == WINDOW_EXTRACT) return &Pref.FormExtract_Top;
  return nullptr;
}

void Configuration::LoadOneWindowPos(TRegistry& reg, const char* valueName, const char* label,
                                     int which) {
  if (!reg.ValueExists(valueName)) return;
  // Not checked for null, so which must be one of the two window constants, as it is in
  // LoadWindowPos.
  int* group = WindowFields(which);
  int* fields[kWindowFields] = {&group[0], &group[1], &group[2], &group[3], &group[4]};
  WriteDebugLog(kLogGeneral, "Configuration::LoadWindowPos: %s key found", label);
  try {
    const QString value = reg.ReadString(valueName);
    WriteDebugLog(kLogGeneral, "Configuration::LoadWindowPos: %s value: %ls", label, value);
    ScanWindowPos(value.toUtf8(), fields);
  } catch (const ERegistryException&) {
    WriteDebugLog(kLogGeneral, "Configuration::LoadWindowPos: EXCEPTION reading %s", label);
    group[0] = -1;
    group[4] = 0;
  }
  WriteDebugLog(kLogGeneral,
                "Configuration::LoadWindowPos: Top=%d, Left=%d, Width=%d, Height=%d, Maximized=%d",
                group[0], group[1], group[2], group[3], group[4]);
}

void Configuration::LoadWindowPos() {
  WriteDebugLog(kLogGeneral, "Configuration::LoadWindowPos: BEGIN");
  // Top at -1 marks both windows as having no stored position, which is what remains when the key
  // or a value is missing. Left, Width and Height are not reset.
  Pref.FormMain_Top = -1;
  Pref.FormExtract_Top = -1;
  Pref.FormMain_Maximized = 0;
  Pref.FormExtract_Maximized = 0;
  try {
    TRegistry reg(TRootKey::HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(kPreferencesKey)) return;
    WriteDebugLog(kLogGeneral, "Configuration::LoadWindowPos: Registry key opened");
    LoadOneWindowPos(reg, "PosFormMain", "FormMain", WINDOW_MAIN);
    LoadOneWindowPos(reg, "PosFormExtract", "FormExtract", WINDOW_EXTRACT);
    reg.CloseKey();
  } catch (const ERegistryException&) {
    // A damaged store keeps the defaults.
    WriteDebugLog(kLogGeneral, "Configuration::LoadWindowPos: EXCEPTION");
  }
}

void Configuration::StoreWindowPos(int which, int top, int left, int width, int height,
                                   int maximized) {
  const float scale = ScreenScalePercent();
  // The size is brought to 96-dpi units: at 150 percent a width of 1200 is stored as 800. At 100
  // percent or less it is taken unchanged.
  if (scale > 100.0f) {
    width = static_cast<int>(static_cast<float>(width) / scale * 100.0f);
    height = static_cast<int>(static_cast<float>(height) / scale * 100.0f);
  }
  int* group = WindowFields(which);
  if (group) {
    // A maximized window updates only the flag, so the bounds it had before are kept for restoring
    // it. If no bounds were ever stored, Top is still -1 and SaveWindowPos writes nothing.
    if (maximized == 0) {
      group[0] = top;
      group[1] = left;
      group[2] = width;
      group[3] = height;
    }
    group[4] = maximized;
  }
  SaveWindowPos(which);
}

// Reverses the scaling of StoreWindowPos. Both directions cut off fractions, so a size can come
// back smaller: at 150 percent 1000 pixels are stored as 666 and returned as 999.
WindowPos Configuration::GetWindowPos(int which) const {
  WindowPos pos;
  const int* group = const_cast<Configuration*>(this)->WindowFields(which);
  if (!group) return pos;
  pos = WindowPos{group[0], group[1], group[2], group[3], group[4]};
  const float scale = ScreenScalePercent();
  if (scale > 100.0f) {
    pos.Width = static_cast<int>(static_cast<float>(pos.Width) * scale / 100.0f);
    pos.Height = static_cast<int>(static_cast<float>(pos.Height) * scale / 100.0f);
  }
  return pos;
}

void Configuration::SaveWindowPos(int which) {
  const int* group = WindowFields(which);
  if (!group || group[0] == -1) return;
  // A registry failure is dropped without a message; the position stays in Pref, and a later save
  // tries again.
  try {
    TRegistry reg(TRootKey::HKEY_CURRENT_USER);
    if (!reg.OpenKey(kPreferencesKey, true)) return;
    reg.WriteString(which == WINDOW_MAIN ? "PosFormMain" : "PosFormExtract",
                    QString::fromLatin1(FormatWindowPos(group)));
    reg.CloseKey();
  } catch (const ERegistryException&) {
  }
}

// The list is emptied only once the key is open, so without a key it keeps its entries. Numbers
// may have gaps: "0" and "2" load as two entries, and the next SaveRecentList stores them as "0"
// and "1" and deletes "2".
void Configuration::LoadRecentList(const QString& subKey, QStringList& list, bool folders) {
  TRegistry reg(TRootKey::HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(subKey)) return;
  list.clear();
  for (int i = 0; i < kRecentListLength; ++i) {
    const QString name = QString::number(i);
    if (!reg.ValueExists(name)) continue;
    const QString path = reg.ReadString(name);
    // Entries whose file or folder is gone are left out, and a file entry must not be a directory.
    const bool keep = folders ? IsDirectory(path)
                              : ktv::platform::FileExists(path) && !ktv::platform::IsDirectory(path);
    if (keep) list.append(path);
  }
  reg.CloseKey();
}

void Configuration::LoadMRU() {
  // Both lists share one try block: a registry exception in the first one skips the second.
  try {
    LoadRecentList(PreferencesSubKey("MRU"), Pref.MRUList, false);
    LoadRecentList(PreferencesSubKey("ExtractMRU"), Pref.ExtractMRUList, true);
  } catch (const ERegistryException&) {
  }
}

// Writes the entries as "0", "1", ... and removes the numbered values beyond
// them, so that an entry taken off the list does not come back.
void Configuration::SaveRecentList(const QString& subKey, const QStringList& list) {
  TRegistry reg(TRootKey::HKEY_CURRENT_USER);
  if (!reg.OpenKey(subKey, true)) return;
  reg.BeginUpdate();
  for (int i = 0; i < list.size(); ++i) reg.WriteString(QString::number(i), list[i]);
  for (const QString& name : reg.GetValueNames()) {
    // A name that is no entry number gives -1, which is below any list size, so foreign values
    // stay.
    if (EntryNumber(name) >= list.size()) reg.DeleteValue(name);
  }
  reg.EndUpdate();
  reg.CloseKey();
}

void Configuration::SaveMRU() {
  try {
    SaveRecentList(PreferencesSubKey("MRU"), Pref.MRUList);
    SaveRecentList(PreferencesSubKey("ExtractMRU"), Pref.ExtractMRUList);
  } catch (const ERegistryException&) {
  }
}

namespace {

void AddToRecentList(QStringList& list, const QString& path) {
  // An entry that differs only in case counts as the same path and gives way to the new spelling
  // at the front. With five other entries the list grows to six for a moment, and the one at index
  // 5, the oldest, is dropped.
  for (int i = 0; i < list.size(); ++i) {
    if (QString::compare(list[i], path, Qt::CaseInsensitive) == 0) {
      list.removeAt(i);
      break;
    }
  }
  list.prepend(path);
  if (list.size() > kRecentListLength) list.removeAt(kRecentListLength);
}

}  // namespace

void Configuration::AddToMRU(const QString& file) { AddToRecentList(Pref.MRUList, file); }

void Configuration::AddToExtractMRU(const QString& folder) {
  AddToRecentList(Pref.ExtractMRUList, folder);
}

// An empty folder is ignored, so the remembered one cannot be cleared this way. Only Pref changes
// here; SaveMRU writes the list to the store.
void Configuration::SetExtractLastFolder(const QString& folder) {
  if (folder.isEmpty()) return;
  Pref.ExtractLastFolder = folder;
  AddToExtractMRU(folder);
}

// Prefers the remembered folder, which is returned without a check that it still exists. Otherwise
// it tries "My Extracted Files" below the documents folder, then the documents folder itself, then
// the home fallback. The result ends in '/', so a file name can be appended directly.
QString Configuration::GetExtractDir() {
  if (!prefsLoaded) LoadPreferences();
  QString result = Pref.ExtractLastFolder;
  if (result.isEmpty()) {
    // A documents folder that is not on disk (a fresh account) counts as
    // not found: the extract dialog could show nothing of it.
    QString documents;
    const auto findDocuments = [&documents] { return GetSpecialFolder(4, documents) && IsDirectory(documents); };
    if (!findDocuments()) {
      result = HomeFolderFallback();
    } else {
      QString folder = documents;
      AppendBackslash(folder);
      folder += QStringLiteral("My Extracted Files");
      if (IsDirectory(folder) || (ktv::platform::CreateFolder(folder) && IsDirectory(folder))) {
        result = folder;
      } else {
        // The documents folder is looked up again because it may have vanished since the first
        // check, which could also be why the sub-folder could not be made.
        result = findDocuments() ? documents : HomeFolderFallback();
      }
    }
  }
  if (!result.endsWith(u'/')) result += u'/';
  return result;
}
