// What DllRegisterServer and DllUnregisterServer leave in the classes root,
// read back through the programs' own store.
#include "ShellExtTestSupport.h"

#include "platform/registry/Registry.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

using shellext_test::Module;

const char kClassKey[] = "CLSID\\{7dd26cf4-6ed2-41a3-bec1-ad6224e77968}";
// The keys that unregistering has to remove completely. Their parents, such as CLSID and
// ContextMenuHandlers, are left out because other programs keep keys there too.
const char* const kOwnedKeys[] = {
    "CLSID\\{7dd26cf4-6ed2-41a3-bec1-ad6224e77968}",
    "*\\shellex\\ContextMenuHandlers\\KTVShellExt",
    "Folder\\shellex\\ContextMenuHandlers\\KTVShellExt",
    "dllfile\\shellex\\ContextMenuHandlers\\DLLRegSvr",
    "ocxfile\\shellex\\ContextMenuHandlers\\DLLRegSvr",
};

// The library is loaded on the first call and the same module is handed out afterwards. SetUp
// checks its handle before a test calls through it.
const Module& Extension() {
  static const Module module = Module::Load(std::string(KTV_BIN_DIR) + "/KTVShellExt.so");
  return module;
}

// Points the registry at a fresh folder for each test. The library runs inside this process and so
// sees the same KTV_REGISTRY_DIR; the helpers then read what it has stored.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Extension().handle, nullptr);
    ASSERT_TRUE(dir_.isValid());
    qputenv("KTV_REGISTRY_DIR", dir_.path().toUtf8());
  }
  void TearDown() override { qunsetenv("KTV_REGISTRY_DIR"); }

  static QString Text(const QString& key, const QString& name = QString()) {
    TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
    // One marker covers an absent key and an absent value, so neither passes for stored text.
    if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return "(missing)";
    return reg.ReadString(name);
  }
  static bool Exists(const QString& key) { return TRegistry(TRootKey::HKEY_CLASSES_ROOT).KeyExists(key); }
  QByteArray Hive() const {
    QFile file(dir_.path() + "/HKCR.reg");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
};

TEST_F(RegistrationTest, RegistersTheClassAndItsHandlersOnceWhateverTheCount) {
  {
    TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey(QString(kClassKey) + "\\Stale", true));  // replaced by the script's key
    // This key is there before registration and lies on the path to a handler key, so its value
    // must outlast both registering and unregistering.
    ASSERT_TRUE(reg.OpenKey("dllfile\\shellex", true));
    reg.WriteString("", "kept");
  }
  ASSERT_EQ(Extension().registerServer(), S_OK);
  const QString classKey = kClassKey;
  EXPECT_EQ(Text(classKey), "KTVShlExtImpl Class");
  EXPECT_EQ(Text(classKey + "\\InprocServer32"), QString(KTV_BIN_DIR) + "/KTVShellExt.so");
  // Key names are matched without regard to case: this is the InprocServer32 key read just above.
  EXPECT_EQ(Text(classKey + "\\INPROCSERVER32", "threadingmodel"), "Apartment");
  EXPECT_FALSE(Exists(classKey + "\\Stale"));
  EXPECT_EQ(Text("*\\shellex\\ContextMenuHandlers\\KTVShellExt"), "{7DD26CF4-6ED2-41A3-BEC1-AD6224E77968}");
  EXPECT_EQ(Text("Folder\\shellex\\ContextMenuHandlers\\KTVShellExt"), "{7DD26CF4-6ED2-41A3-BEC1-AD6224E77968}");
  EXPECT_EQ(Text("dllfile\\shellex\\ContextMenuHandlers\\DLLRegSvr"), "{7dd26cf4-6ed2-41a3-bec1-ad6224e77968}");
  EXPECT_EQ(Text("ocxfile\\shellex\\ContextMenuHandlers\\DLLRegSvr"), "{7dd26cf4-6ed2-41a3-bec1-ad6224e77968}");
  EXPECT_EQ(Text("dllfile\\shellex"), "kept");

  // The second registration must leave the file byte for byte the same, which also catches doubled
  // keys or values that no check here names.
  const QByteArray once = Hive();
  ASSERT_EQ(Extension().registerServer(), S_OK);
  EXPECT_EQ(Hive(), once);

  ASSERT_EQ(Extension().unregisterServer(), S_OK);
  for (const char* key : kOwnedKeys) EXPECT_FALSE(Exists(key)) << key;
  // What the script only enters stays.
  for (const char* key : {"CLSID", "*\\shellex\\ContextMenuHandlers", "dllfile\\shellex\\ContextMenuHandlers"})
    EXPECT_TRUE(Exists(key)) << key;
  EXPECT_EQ(Text("dllfile\\shellex"), "kept");

  // Nothing registered: nothing to undo.
  EXPECT_EQ(Extension().unregisterServer(), S_OK);
}

TEST_F(RegistrationTest, FailuresOfTheOwnPartAreReported) {
  // A class key with a sub-key of another program cannot be deleted by the
  // own part; the script's part removes it, the handler keys stay behind.
  ASSERT_EQ(Extension().registerServer(), S_OK);
  {
    TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey(QString(kClassKey) + "\\Implemented Categories", true));
  }
  // The error comes from the own part, yet the script's part has still run, as the missing class
  // key below shows.
  EXPECT_EQ(Extension().unregisterServer(), SELFREG_E_CLASS);
  EXPECT_FALSE(Exists(kClassKey));
  EXPECT_TRUE(Exists("*\\shellex\\ContextMenuHandlers\\KTVShellExt"));

  // A store that cannot be written.
  QFile blocker(dir_.path() + "/blocker");
  // A regular file stands where a parent folder is needed, so the store cannot be created beneath
  // it. Unlike permission bits, this also stops root.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("KTV_REGISTRY_DIR", (dir_.path() + "/blocker/registry").toUtf8());
  EXPECT_EQ(Extension().registerServer(), SELFREG_E_CLASS);
}

}  // namespace
