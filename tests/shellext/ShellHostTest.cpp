// The extension as a file manager sees it, through "ktvtool shellext": the
// registration, the menu of each selection, the argv each command starts the
// program with, translated texts, and the real main program extracting an
// archive beside itself.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Runs ktvtool as a separate process for each step and compares its printed output, exit code and
// registry contents. The fixture creates the selected files and registers a small script as the
// program to start; the script writes its arguments to a file, which Invoke reads back. All runs
// share one registry in the temporary directory, so the extension has to be registered before a
// menu or command is requested, and settings stay in force for later steps. The last test replaces
// the script with the real program and checks the extracted files.
const QString kClassKey = "HKCR\\CLSID\\{7dd26cf4-6ed2-41a3-bec1-ad6224e77968}";

class ShellHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    t_ = dir_.path();
    stub_ = t_ + "/stub";
    // printf repeats its format for each argument, so every argument gets a line of its own, and
    // "$@" keeps arguments with blanks whole.
    WriteFile(stub_, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (t_ + "/argv.txt").toUtf8() + "\"\n");
    QFile::setPermissions(stub_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The files are empty, so the menus depend on their names.
    for (const char* name : {"data.tar.gz", "notes.txt", "a.ZIP", "b.zip", "link.lnk"}) WriteFile(t_ + "/" + name, "");
    // Already runs ktvtool, so t_ and the script have to be ready by now.
    SetPreference("ExeLocation", stub_);
    // Registration stores the path with links resolved, so the expected path is resolved in the
    // same way.
    library_ = QFileInfo(QString(KTV_BIN_DIR) + "/KTVShellExt.so").canonicalFilePath();
  }

  static void WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
  }
  // A missing file reads as empty, so a command that started nothing gives an empty argument list.
  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // ktvtool with the test's store, home and configuration; its exit code.
  int Tool(const QStringList& args, QString* out = nullptr) {
    QProcess process;
    // Starts from the real environment and overrides entries for the child alone; the test process
    // keeps its own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KTV_REGISTRY_DIR", t_ + "/registry");
    env.insert("HOME", t_);
    env.insert("XDG_CONFIG_HOME", t_ + "/config");
    env.insert("KTV_TEST_ANSWERS", "");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(QString(KTV_BIN_DIR) + "/ktvtool", args);
    // Also false if the tool could not be started. Like a crash, this gives -1, which no test
    // expects as an exit code.
    if (!process.waitForFinished(180000)) return -1;
    if (out) *out = QString::fromUtf8(process.readAllStandardOutput());
    const QByteArray errors = process.readAllStandardError();
    // Passed on so that a failing run shows the tool's own messages in the test log.
    if (!errors.isEmpty()) std::fprintf(stderr, "%s", errors.constData());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  void SetPreference(const QString& name, const QString& value) {
    ASSERT_EQ(Tool({"reg", "set", "HKCU\\Software\\Kestrova\\KestrovaTarnview\\Preferences", name, "sz", value}), 0);
  }
  QString Get(const QString& key, const QString& name) {
    QString out;
    // The marker keeps an absent value apart from one that exists but is empty. Trimming removes
    // the line end printed by the tool.
    return Tool({"reg", "get", key, name}, &out) == 0 ? out.trimmed() : "(missing)";
  }
  QString Menu(const QStringList& select, const QStringList& more = {}) {
    QString out;
    EXPECT_EQ(Tool(QStringList{"shellext", "menu", "--select"} + select + more, &out), 0);
    return out;
  }
  QStringList Invoke(const QString& path, int command) {
    // Removes the arguments of an earlier call, which would otherwise be read again if the program
    // did not start.
    QFile::remove(t_ + "/argv.txt");
    QString out;
    EXPECT_EQ(Tool({"shellext", "invoke", "--select", path, "--command", QString::number(command)}, &out), 0);
    // The program's exit is reported before the module's unload check, so the argument file is
    // complete when it is read below. The command number is one less than the number in the
    // printed menu: "[5] Extract to ..." is command 4.
    EXPECT_TRUE(out.contains(QString("InvokeCommand %1: S_OK\nexit 0\nDllCanUnloadNow: S_OK\n").arg(command))) << out.toStdString();
    return QString::fromUtf8(ReadFile(t_ + "/argv.txt")).split('\n', Qt::SkipEmptyParts);
  }
  QString Header() const {
    return "handler KTVShellExt {7DD26CF4-6ED2-41A3-BEC1-AD6224E77968}\nserver " + library_ + " (Apartment)\n";
  }
  // The stem is the file name without its last extension, "data.tar" for data.tar.gz. The optional
  // texts are the entries that a translation changes, and desktop has to end in the slash that
  // precedes the stem.
  QString ArchiveMenu(const QString& stem, const QString& opened = "Open", const QString& here = "Extract here",
                      const QString& desktop = "Extract to Desktop/") const {
    return Header() +
           "Initialize: S_OK\n"
           "QueryContextMenu: 6 identifiers\n"
           "[1] Kestrova Tarnview (bitmap 16x16)\n"
           "  [2] " + opened + " | Open with Kestrova Tarnview\n"
           "  ---\n"
           "  [3] Extract to... | Extract files to folder you specify\n"
           "  [4] " + here + " | Extract files to same folder as archive\n"
           "  [5] Extract to " + t_ + "/" + stem + "/ | Extract files to subfolder with same name as archive\n"
           "  [6] " + desktop + stem + "/ | Extract files to folder on your desktop\n"
           "DllCanUnloadNow: S_OK\n";
  }
  // Expected for a folder or for several files: Initialize refuses the selection and the tool asks
  // for no menu.
  QString NoMenu() const { return Header() + "Initialize: E_FAIL\nno menu\nDllCanUnloadNow: S_OK\n"; }

  QTemporaryDir dir_;
  QString t_;
  QString stub_;
  QString library_;
};

TEST_F(ShellHostTest, RegisteredExtensionGivesEachSelectionItsMenuAndCommandLine) {
  QString out;
  ASSERT_EQ(Tool({"shellext", "register", QString(KTV_BIN_DIR) + "/KTVShellExt.so"}, &out), 0);
  EXPECT_EQ(out, "DllRegisterServer: S_OK\n");
  EXPECT_EQ(Get(kClassKey, ""), "KTVShlExtImpl Class");
  EXPECT_EQ(Get(kClassKey + "\\InprocServer32", ""), library_);
  EXPECT_EQ(Get(kClassKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
  for (const char* key : {"HKCR\\*\\shellex\\ContextMenuHandlers\\KTVShellExt",
                          "HKCR\\Folder\\shellex\\ContextMenuHandlers\\KTVShellExt",
                          "HKCR\\dllfile\\shellex\\ContextMenuHandlers\\DLLRegSvr",
                          "HKCR\\ocxfile\\shellex\\ContextMenuHandlers\\DLLRegSvr"})
    EXPECT_NE(Get(key, ""), "(missing)") << key;
  // Registering a second time has to leave the stored file identical byte for byte, without
  // doubled or reordered entries.
  const QByteArray registered = ReadFile(t_ + "/registry/HKCR.reg");
  ASSERT_EQ(Tool({"shellext", "register", QString(KTV_BIN_DIR) + "/KTVShellExt.so"}), 0);
  EXPECT_EQ(ReadFile(t_ + "/registry/HKCR.reg"), registered);

  EXPECT_EQ(Menu({t_ + "/data.tar.gz"}), ArchiveMenu("data.tar"));
  EXPECT_EQ(Invoke(t_ + "/data.tar.gz", 4), (QStringList{"-extract", t_ + "/data.tar.gz", t_ + "/data.tar/"}));
  EXPECT_EQ(Menu({t_ + "/a.ZIP"}), ArchiveMenu("a"));
  EXPECT_EQ(Invoke(t_ + "/a.ZIP", 3), (QStringList{"-extract", t_ + "/a.ZIP", "."}));
  EXPECT_EQ(Invoke(t_ + "/notes.txt", 1), QStringList{t_ + "/notes.txt"});
  EXPECT_EQ(Menu({t_ + "/notes.txt"}), Header() +
                                           "Initialize: S_OK\nQueryContextMenu: 2 identifiers\n"
                                           "[1] Kestrova Tarnview (bitmap 16x16)\n"
                                           "  [2] Open | Open with Kestrova Tarnview\n"
                                           "DllCanUnloadNow: S_OK\n");
  EXPECT_EQ(Menu({t_}), NoMenu());
  EXPECT_EQ(Menu({t_ + "/a.ZIP", t_ + "/b.zip"}), NoMenu());
  // With flags 0 a shortcut is accepted by Initialize but gets no entries, unlike the refused
  // selections above.
  EXPECT_EQ(Menu({t_ + "/link.lnk"}, {"--flags", "0"}),
            Header() + "Initialize: S_OK\nQueryContextMenu: 0 identifiers\nno menu\nDllCanUnloadNow: S_OK\n");
  // A command of a refused selection is not run.
  EXPECT_EQ(Tool({"shellext", "invoke", "--select", t_, "--command", "1"}), 1);

  // Stops at 7, so texts 6 and 7 take effect and the remaining menu entries and help texts stay
  // English. arg fills in %1 and leaves "%s" for the extension.
  for (int i = 1; i <= 7; ++i)
    ASSERT_EQ(Tool({"reg", "set", "HKCU\\Software\\Kestrova\\KestrovaTarnview\\Translation", QString::number(i), "sz",
                    QString("Text %1 %s").arg(i)}),
              0);
  // "Extract here" has no folder to insert, so its "%s" stays visible, while the desktop text
  // receives "/data.tar/".
  EXPECT_EQ(Menu({t_ + "/data.tar.gz"}), ArchiveMenu("data.tar", "Open", "Text 7 %s", "Text 6 /"));

  ASSERT_EQ(Tool({"shellext", "unregister", QString(KTV_BIN_DIR) + "/KTVShellExt.so"}, &out), 0);
  EXPECT_EQ(out, "DllUnregisterServer: S_OK\n");
  // Covers the class and the four handler keys that registration created.
  for (const QString& key : {kClassKey, QString("HKCR\\*\\shellex\\ContextMenuHandlers\\KTVShellExt"),
                             QString("HKCR\\Folder\\shellex\\ContextMenuHandlers\\KTVShellExt"),
                             QString("HKCR\\dllfile\\shellex\\ContextMenuHandlers\\DLLRegSvr"),
                             QString("HKCR\\ocxfile\\shellex\\ContextMenuHandlers\\DLLRegSvr")})
    EXPECT_EQ(Get(key, ""), "(missing)") << key.toStdString();
  EXPECT_EQ(Tool({"shellext", "menu", "--select", t_ + "/notes.txt"}), 1);  // no handler any more
}

TEST_F(ShellHostTest, ExtractHereWithTheRealProgramWritesTheMembersBesideTheArchive) {
  // Python builds and compares the archive, and the real program needs the 7-Zip library to unpack
  // it, so the test is skipped without either.
  if (!QFile::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  if (!QFile::exists("/usr/lib/p7zip/7z.so")) GTEST_SKIP() << "the 7-Zip library is not installed";
  const QString archive = t_ + "/pack/set.zip";
  ASSERT_TRUE(QDir().mkpath(t_ + "/pack"));
  QProcess python;
  // The fixed seed gives the same 70000 bytes in each run. The members cover a name with a blank,
  // data that hardly compresses, nested folders and an empty file.
  python.start("/usr/bin/python3",
               {"-c",
                "import sys, zipfile, random\n"
                "r = random.Random(7)\n"
                "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                "    z.writestr('read me.txt', 'plain text\\n' * 40)\n"
                "    z.writestr('sub/data.bin', bytes(r.getrandbits(8) for _ in range(70000)))\n"
                "    z.writestr('sub/deeper/empty', b'')\n",
                archive});
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0);
  // The fixture has a new registry for each test, so the registration of the test above does not
  // apply here.
  ASSERT_EQ(Tool({"shellext", "register", QString(KTV_BIN_DIR) + "/KTVShellExt.so"}), 0);
  SetPreference("ExeLocation", QString(KTV_BIN_DIR) + "/KestrovaTarnview");

  QString out;
  // Command 3 passes "." as the destination. The members are expected beside the archive in pack,
  // although the test never makes that its own working folder.
  ASSERT_EQ(Tool({"shellext", "invoke", "--select", archive, "--command", "3"}, &out), 0);
  EXPECT_TRUE(out.contains("launch " + QString(KTV_BIN_DIR) + "/KestrovaTarnview\n  argv[1] -extract\n  argv[2] " +
                           archive + "\n  argv[3] .\n"))
      << out.toStdString();
  EXPECT_TRUE(out.contains("InvokeCommand 3: S_OK\nexit 0\n")) << out.toStdString();

  QProcess unzip;  // the members as Python's reader gives them, to compare byte for byte
  // A missing member raises an error in Python and cuts the output short, so the comparison below
  // fails for absent files as well as for different ones.
  unzip.start("/usr/bin/python3",
              {"-c",
               "import sys, zipfile, os\n"
               "z = zipfile.ZipFile(sys.argv[1])\n"
               "for n in z.namelist():\n"
               "    p = os.path.join(sys.argv[2], n)\n"
               "    if open(p, 'rb').read() != z.read(n): print('differs', n)\n"
               "    else: print('same', n)\n",
               archive, t_ + "/pack"});
  ASSERT_TRUE(unzip.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(unzip.readAllStandardOutput()),
            "same read me.txt\nsame sub/data.bin\nsame sub/deeper/empty\n")
      << unzip.readAllStandardError().toStdString();
}

}  // namespace
