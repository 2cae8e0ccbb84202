// ktvtool reg: reads and writes the registry store.
#include "Commands.h"

#include "platform/registry/Registry.h"
#include "platform/hive/HiveStore.h"


#include <cstdio>

namespace {

// Carries out one registry action per run. RunRegCommand matches the first word exactly and hands
// the rest to Get, Set, Delete or Dump, which check their argument count before anything else. The
// first three split the key through SplitKey and ParseRoot and then work on a TRegistry opened on
// that hive, while Dump formats whole hives without one. Registry exceptions end in RunRegCommand
// as a message and kExitFailed, so the actions themselves only report the failures they can name.
const char kRegUsage[] =
    "usage: ktvtool reg get KEY NAME\n"
    "       ktvtool reg set KEY NAME sz|expand|dword|binary DATA\n"
    "       ktvtool reg delete KEY [NAME]\n"
    "       ktvtool reg dump [HIVE]\n"
    "\n"
    "KEY starts with its hive: HKEY_CURRENT_USER (HKCU), HKEY_CLASSES_ROOT (HKCR)\n"
    "or HKEY_LOCAL_MACHINE (HKLM, always empty), e.g. 'HKCU\\Software\\Kestrova'.\n"
    "Key and value names are case-insensitive; NAME '' is the default value.\n"
    "\n"
    "get prints the data and a newline: texts as they are, a dword as an unsigned\n"
    "decimal number, binary data as hex bytes \"01,02,ff\".  set takes a dword as a\n"
    "decimal number (negative allowed) or 0x-prefixed hex, binary data as hex\n"
    "bytes with or without commas.  delete without NAME deletes the key and\n"
    "everything below it.  dump prints the hive files (default both).\n"
    "Exit status: 0 done, 1 missing or failed, 2 wrong usage.\n";

int Usage() {
  std::fputs(kRegUsage, stderr);
  return kExitUsage;
}

// Writes root only on a match. Callers pass an uninitialised variable, so they must return on
// false without reading it.
bool ParseRoot(const QString& name, TRootKey* root) {
  const struct {
    const char* longName;
    const char* shortName;
    TRootKey root;
  } roots[] = {
      {"HKEY_CURRENT_USER", "HKCU", TRootKey::HKEY_CURRENT_USER},
      {"HKEY_CLASSES_ROOT", "HKCR", TRootKey::HKEY_CLASSES_ROOT},
      {"HKEY_LOCAL_MACHINE", "HKLM", TRootKey::HKEY_LOCAL_MACHINE},
  };
  for (const auto& entry : roots) {
    if (name.compare(QLatin1String(entry.longName), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String(entry.shortName), Qt::CaseInsensitive) == 0) {
      *root = entry.root;
      return true;
    }
  }
  return false;
}

// "HKCU\Software\X" -> the hive and "Software\X".
bool SplitKey(const QString& key, TRootKey* root, QString* path) {
  // A key without a backslash is the hive itself: "HKCU" gives an empty path, while
  // "HKCU\Software" splits at index 4 into the hive and "Software".
  const qsizetype slash = key.indexOf(u'\\');
  if (!ParseRoot(slash < 0 ? key : key.left(slash), root)) {
    PrintError(QStringLiteral("\"%1\" does not start with a hive name").arg(key));
    return false;
  }
  *path = slash < 0 ? QString() : key.mid(slash + 1);
  return true;
}

QString HexBytes(const QByteArray& data) {
  QStringList bytes;
  // The cast to unsigned char prevents sign extension: where char is signed, byte FF would
  // otherwise print as "ffffffff". Width 2 with a zero fill turns 1 into "01".
  for (char byte : data) bytes << QStringLiteral("%1").arg(unsigned(static_cast<unsigned char>(byte)), 2, 16, QChar(u'0'));
  return bytes.join(u',');
}

bool ParseHexBytes(QString text, QByteArray* data) {
  // Separators go first, so the even-length test counts digits only: "01,02,ff" becomes "0102ff",
  // three bytes. Empty text passes and gives no bytes.
  text.remove(u',').remove(u' ');
  if (text.size() % 2 != 0) return false;
  // QByteArray::fromHex skips characters it does not know, so a letter such as "g" has to be
  // refused here or it would vanish silently.
  for (QChar c : text)
    if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c)) return false;
  *data = QByteArray::fromHex(text.toLatin1());
  return true;
}

bool ParseDword(const QString& text, int* value) {
  bool ok = false;
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    // Parsed in 64 bits so that a number too large for a dword is seen and refused instead of
    // being cut down to 32 bits.
    const qulonglong number = text.mid(2).toULongLong(&ok, 16);
    if (!ok || number > 0xFFFFFFFFull) return false;
    *value = static_cast<int>(static_cast<uint32_t>(number));
    return true;
  }
  const qlonglong number = text.toLongLong(&ok, 10);
  // The range joins the signed and the unsigned reading of 32 bits. Both -1 and 4294967295 are
  // accepted and store the same bits, which Get prints as 4294967295.
  if (!ok || number < -2147483648LL || number > 0xFFFFFFFFLL) return false;
  *value = static_cast<int>(static_cast<uint32_t>(number));
  return true;
}

int Get(const QStringList& args) {
  if (args.size() != 2) return Usage();
  TRootKey root;
  QString path;
  // SplitKey has already printed the reason, so only the exit status is left to return.
  if (!SplitKey(args[0], &root, &path)) return kExitUsage;
  TRegistry reg(root);
  if (!reg.OpenKeyReadOnly(path)) {
    PrintError(QStringLiteral("key \"%1\" does not exist").arg(args[0]));
    return kExitFailed;
  }
  const QString& name = args[1];
  if (!reg.ValueExists(name)) {
    PrintError(QStringLiteral("value \"%1\" does not exist").arg(name));
    return kExitFailed;
  }
  // Types other than the two texts and the integer fall to the default and print as hex bytes.
  switch (reg.GetDataType(name)) {
    case TRegDataType::rdString:
    case TRegDataType::rdExpandString: PrintOut(reg.ReadString(name) + u'\n'); break;
    case TRegDataType::rdInteger: PrintOut(QString::number(static_cast<uint32_t>(reg.ReadInteger(name))) + u'\n'); break;
    default: PrintOut(HexBytes(reg.ReadBinaryData(name)) + u'\n'); break;
  }
  return kExitOk;
}

int Set(const QStringList& args) {
  if (args.size() != 4) return Usage();
  TRootKey root;
  QString path;
  if (!SplitKey(args[0], &root, &path)) return kExitUsage;
  const QString& name = args[1];
  const QString& type = args[2];
  const QString& data = args[3];
  int number = 0;
  QByteArray bytes;
  // Data is checked before the key is opened, because OpenKey below may create it: a mistyped
  // number or byte list must not leave a new key behind.
  if (type == QLatin1String("dword") && !ParseDword(data, &number)) {
    PrintError(QStringLiteral("\"%1\" is not a dword").arg(data));
    return kExitUsage;
  }
  if (type == QLatin1String("binary") && !ParseHexBytes(data, &bytes)) {
    PrintError(QStringLiteral("\"%1\" is not hex bytes").arg(data));
    return kExitUsage;
  }
  // The two checks above let an unknown type word through, so it is caught here. The write chain
  // below relies on this: its last else can only mean binary.
  if (type != QLatin1String("sz") && type != QLatin1String("expand") && type != QLatin1String("dword") &&
      type != QLatin1String("binary"))
    return Usage();
  TRegistry reg(root);
  if (!reg.OpenKey(path, true)) {
    PrintError(QStringLiteral("cannot open or create key \"%1\"").arg(args[0]));
    return kExitFailed;
  }
  if (type == QLatin1String("sz"))
    reg.WriteString(name, data);
  else if (type == QLatin1String("expand"))
    reg.WriteExpandString(name, data);
  else if (type == QLatin1String("dword"))
    reg.WriteInteger(name, number);
  else
    reg.WriteBinaryData(name, bytes);
  return kExitOk;
}

int Delete(const QStringList& args) {
  if (args.size() != 1 && args.size() != 2) return Usage();
  TRootKey root;
  QString path;
  if (!SplitKey(args[0], &root, &path)) return kExitUsage;
  TRegistry reg(root);
  if (args.size() == 1) {
    // Without a NAME the whole key goes, and a false result is reported as a missing key.
    if (reg.DeleteKey(path)) return kExitOk;
    PrintError(QStringLiteral("key \"%1\" does not exist").arg(args[0]));
    return kExitFailed;
  }
  // Passing false keeps the key from being created just to delete a value in it. A missing key and
  // a missing value end in the same message.
  if (reg.OpenKey(path, false) && reg.DeleteValue(args[1])) return kExitOk;
  PrintError(QStringLiteral("value \"%1\" does not exist").arg(args[1]));
  return kExitFailed;
}

int Dump(const QStringList& args) {
  if (args.size() > 1) return Usage();
  std::vector<TRootKey> roots;
  if (args.isEmpty()) {
    // HKEY_LOCAL_MACHINE is left out of the default and is dumped only when named.
    roots = {TRootKey::HKEY_CURRENT_USER, TRootKey::HKEY_CLASSES_ROOT};
  } else {
    TRootKey root;
    if (!ParseRoot(args[0], &root)) {
      PrintError(QStringLiteral("\"%1\" is not a hive name").arg(args[0]));
      return kExitUsage;
    }
    roots = {root};
  }
  for (TRootKey root : roots) {
    // ParseRoot yields three roots only, so the final branch is HKEY_LOCAL_MACHINE. A new root in
    // its table needs a case here too.
    const ktv::hive::Root hive = root == TRootKey::HKEY_CURRENT_USER   ? ktv::hive::Root::CurrentUser
                                 : root == TRootKey::HKEY_CLASSES_ROOT ? ktv::hive::Root::ClassesRoot
                                                                       : ktv::hive::Root::LocalMachine;
    try {
      PrintOut(QString::fromStdString(ktv::hive::FormatHive(*ktv::hive::LoadHive(hive), hive)));
    } catch (const ktv::hive::HiveError& error) {
      // RunRegCommand catches ERegistryException only, so the hive error is rethrown as one. With
      // two hives, the text of the first is already printed if the second fails.
      throw ERegistryException(QString::fromStdString(error.what()));
    }
  }
  return kExitOk;
}

}  // namespace

int RunRegCommand(const QStringList& args) {
  if (args.isEmpty()) return Usage();
  // Help that was asked for goes to stdout with status 0, unlike Usage, which writes to stderr. It
  // counts only as the first word: "get --help" fails Get's argument count.
  if (args[0] == QLatin1String("--help")) {
    PrintOut(QString::fromLatin1(kRegUsage));
    return kExitOk;
  }
  const QString action = args[0];
  const QStringList rest = args.mid(1);
  try {
    if (action == QLatin1String("get")) return Get(rest);
    if (action == QLatin1String("set")) return Set(rest);
    if (action == QLatin1String("delete")) return Delete(rest);
    if (action == QLatin1String("dump")) return Dump(rest);
  } catch (const ERegistryException& error) {
    PrintError(error.Message());
    return kExitFailed;
  }
  return Usage();
}
