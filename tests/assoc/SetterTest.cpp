// KTVCFG as a black box: a private registry store and configuration folder,
// seeded with .reg text, then the program run from KTV_BIN_DIR.
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

namespace {

const char kPrefs[] = "Software\\Kestrova\\KestrovaTarnview\\Preferences";
const char kUserExts[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";

QString BinDir() { return qEnvironmentVariable("KTV_BIN_DIR", QString::fromUtf8(KTV_BIN_DIR)); }

// "HKEY_CURRENT_USER\...\Preferences\<list>" sections with one value per
// extension.
QByteArray ListSection(const char* list, std::initializer_list<const char*> extensions) {
  // The header is written even for an empty list, which gives a key that exists but holds no
  // values.
  QByteArray text = QByteArray("[HKEY_CURRENT_USER\\") + kPrefs + "\\" + list + "]\n";
  for (const char* ext : extensions) text += QByteArray("\"") + ext + "\"=dword:00000001\n";
  return text;
}

// Every test gets a temporary folder with its own registry store and configuration. Seed writes
// the store's hive files, Run starts the program on them in a child process, and the readers below
// look at the same files from the test process.
class SetterTest : public ::testing::Test {
 protected:
  struct Result {
    int code;
    QByteArray out;
  };

  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Path(const QString& relative) const { return dir_.path() + u'/' + relative; }
  QString LogFile() const { return Path("config/KestrovaTarnview/setassoc.txt"); }

  // Each call replaces the whole hive file, so all sections for one hive must be joined into a
  // single body. A failed ASSERT in here only leaves this helper, not the test that called it.
  void Seed(const QByteArray& body, const char* hive) {
    QDir().mkpath(Path("registry"));
    QFile out(Path("registry/") + hive);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("Windows Registry Editor Version 5.00\n\n" + body);
  }

  // The child gets a copy of the test's environment with the store and configuration folder
  // redirected. The deny variable is removed first, since MainProgramTest and a developer's shell
  // may set it, and is put back only when a test asks for a refused key.
  Result Run(const QStringList& args = {}, const QString& denied = {}, const QString& writeFault = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KTV_REGISTRY_DIR", Path("registry"));
    env.insert("XDG_CONFIG_HOME", Path("config"));
    env.remove("KTV_REGISTRY_DENY_WRITE");
    if (!denied.isEmpty()) env.insert("KTV_REGISTRY_DENY_WRITE", denied);
    if (!writeFault.isEmpty()) env.insert("KTV_WRITE_FAULT", writeFault);
    process.setProcessEnvironment(env);
    process.start(BinDir() + "/KTVCFG", args);
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput()};
  }

  // Registry reads, pointed at this test's store.
  TRegistry* Open(TRootKey root, const QString& key) {
    // Run changes only the child's environment, so the test process has to be pointed at the store
    // separately before it reads.
    qputenv("KTV_REGISTRY_DIR", Path("registry").toUtf8());
    // reg_ owns the object behind the returned pointer. The next Open, Default or Chosen replaces
    // it, so a pointer kept across such a call dangles.
    reg_ = std::make_unique<TRegistry>(root);
    return reg_->OpenKeyReadOnly(key) ? reg_.get() : nullptr;
  }
  // Unlike a plain read, this tells a missing key from a key that has no default value, so a
  // failed comparison shows which of the two it was.
  QString Default(const QString& key) {
    TRegistry* reg = Open(TRootKey::HKEY_CLASSES_ROOT, key);
    if (!reg) return "<no key>";
    return reg->ValueExists("") ? reg->ReadString("") : "<no value>";
  }
  // Works on a temporary TRegistry and leaves reg_ alone, so a pointer from Open stays valid
  // across this call.
  bool Exists(const QString& key, TRootKey root = TRootKey::HKEY_CLASSES_ROOT) {
    qputenv("KTV_REGISTRY_DIR", Path("registry").toUtf8());
    return TRegistry(root).KeyExists(key);
  }
  QStringList Chosen() {
    TRegistry* reg = Open(TRootKey::HKEY_CURRENT_USER, QString(kPrefs) + "\\AssociatedFileTypes");
    if (!reg) return {"<no key>"};
    QStringList names = reg->GetValueNames();
    // The order in which the store lists values must not matter to the tests. Ignoring case puts
    // ".txt" before ".ZIP", where a plain character compare would put the capital Z first.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
      return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
  }

  QTemporaryDir dir_;
  std::unique_ptr<TRegistry> reg_;
};

TEST_F(SetterTest, AssociatesReleasesAndRestores) {
  // The lists cover each combination: .zip is chosen in another case than the associable .ZIP,
  // .TXT is chosen but held by another program, .PNG is associable but not chosen, and .XYZ is
  // chosen but not associable.
  Seed(ListSection("CanAssociateToFileTypes", {".ZIP", ".TXT", ".PNG"}) +
           ListSection("AssociatedFileTypes", {".zip", ".TXT", ".XYZ"}) + "[HKEY_CURRENT_USER\\" + kUserExts +
           ".ZIP\\UserChoice]\n\"ProgId\"=\"other\"\n",
       "HKCU.reg");
  Seed("[HKEY_CLASSES_ROOT\\.TXT]\n@=\"txtfile\"\n[HKEY_CLASSES_ROOT\\.TXT\\OpenWithProgids]\n\"txtfile\"=\"\"\n"
       "[HKEY_CLASSES_ROOT\\.PNG]\n@=\"pngfile\"\n",
       "HKCR.reg");
  const Result first = Run({"--debug"});
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.out, "Setting KestrovaTarnview file associations...\nWriting debug log to " + LogFile().toUtf8() +
                           "\n\nRefreshing shell ...\nDone");

  // The expected path is the canonical one, so the test also holds when KTV_BIN_DIR is relative or
  // goes through a link.
  const QString program = QFileInfo(BinDir()).canonicalFilePath() + "/KestrovaTarnview";
  EXPECT_EQ(Default(".ZIP"), "KestrovaTarnview.ZIP");
  EXPECT_EQ(Default("KestrovaTarnview.ZIP"), "ZIP File");
  EXPECT_EQ(Default("KestrovaTarnview.ZIP\\DefaultIcon"), program + ",0");
  EXPECT_EQ(Default("KestrovaTarnview.ZIP\\shell\\open\\command"), "\"" + program + "\"  \"%1\"");
  EXPECT_EQ(Default(".TXT"), "KestrovaTarnview.TXT");
  // The other program's .TXT key, with its subkeys, is found under the ktvbackup name once the
  // extension has been taken over.
  EXPECT_EQ(Default("ktvbackup.TXT"), "txtfile");
  TRegistry* progids = Open(TRootKey::HKEY_CLASSES_ROOT, "ktvbackup.TXT\\OpenWithProgids");
  ASSERT_TRUE(progids);
  EXPECT_EQ(progids->GetValueNames(), QStringList({"txtfile"}));
  // Releasing an extension that belongs to another program must neither change it nor leave a
  // backup or a program key behind.
  EXPECT_EQ(Default(".PNG"), "pngfile");
  EXPECT_FALSE(Exists("ktvbackup.PNG"));
  EXPECT_FALSE(Exists("KestrovaTarnview.PNG"));
  // The user's own choice in Explorer for .ZIP is gone after the run, together with the key that
  // held it.
  EXPECT_FALSE(Exists(QString(kUserExts) + ".ZIP", TRootKey::HKEY_CURRENT_USER));
  // A chosen extension that is not associable is kept as it was.
  EXPECT_EQ(Chosen(), QStringList({".TXT", ".XYZ", ".zip"}));

  QFile log(LogFile());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = log.readAll().split('\n');
  ASSERT_GT(lines.size(), 2);
  // The digits at the start of a log line differ from run to run, so only the captured message
  // after the first colon and space is compared.
  const QRegularExpression line("^\\d{6}-\\d{3} \\d{4,}: (.*)$");
  EXPECT_EQ(line.match(QString::fromUtf8(lines.first())).captured(1), "LoadPreferences: BEGIN");
  // The count of 3 includes .XYZ: the list is read whole, and what is not associable is sorted out
  // later.
  for (const char* message : {"LoadAssociatedFileTypes: Read 3 values", "SetFileAssociations: Handling [.PNG]. Enabled: no",
                              "TRegExt::RegisterIt: The extension is in use, create backup"}) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QByteArray& l) {
      return line.match(QString::fromUtf8(l)).captured(1) == message;
    })) << message;
  }
  log.close();

  // The second run keeps what another program added to our extension, and
  // empties the log first.
  ASSERT_TRUE(log.open(QIODevice::Append));
  log.write("a line of the last run\n");
  log.close();
  {
    qputenv("KTV_REGISTRY_DIR", Path("registry").toUtf8());
    // The block ends the TRegistry before the program is started, so this process does not hold
    // the key open while the other one works on it.
    TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey(".ZIP\\ShellNew", true));
    reg.WriteString("NullFile", "");
  }
  EXPECT_EQ(Run({"-debug"}).code, 0);
  EXPECT_TRUE(Exists(".ZIP\\ShellNew"));
  EXPECT_EQ(Default(".ZIP"), "KestrovaTarnview.ZIP");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray second = log.readAll();
  EXPECT_FALSE(second.contains("a line of the last run"));
  EXPECT_TRUE(second.contains(": LoadPreferences: BEGIN\n"));
  log.close();

  // Releasing .TXT puts the other program's association back.
  {
    // This reads and writes the test's store because KTV_REGISTRY_DIR is already set in this
    // process by the calls above.
    TRegistry reg(TRootKey::HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(QString(kPrefs) + "\\AssociatedFileTypes", false));
    ASSERT_TRUE(reg.DeleteValue(".TXT"));
  }
  // With .TXT out of the chosen list but still associable, this run takes the release path: the
  // backup moves back to .TXT, and both the backup key and the program's own key disappear.
  EXPECT_EQ(Run().code, 0);
  EXPECT_EQ(Default(".TXT"), "txtfile");
  EXPECT_TRUE(Exists(".TXT\\OpenWithProgids"));
  EXPECT_FALSE(Exists("ktvbackup.TXT"));
  EXPECT_FALSE(Exists("KestrovaTarnview.TXT"));
  EXPECT_EQ(Chosen(), QStringList({".XYZ", ".zip"}));
}

TEST_F(SetterTest, OnlyTheExactSwitchesWriteTheLog) {
  Seed(ListSection("CanAssociateToFileTypes", {".ZIP"}), "HKCU.reg");
  // Only the first argument counts and its case must match: "--debug x" writes the log, "x
  // --debug" and "--Debug" do not. An argument that is not recognised is no error, and the run
  // still ends with code 0.
  const struct {
    QStringList args;
    bool logs;
  } cases[] = {
      {{}, false},           {{"-DEBUG"}, false},          {{"/debug"}, false},   {{"--Debug"}, false},
      {{"x", "--debug"}, false}, {{"-debug"}, true},       {{"--debug", "x"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // A log left by the case before would make the check for the file's existence meaningless.
    QDir(Path("config")).removeRecursively();
    const Result result = Run(c.args);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.out.endsWith("Refreshing shell ...\nDone"));
    EXPECT_EQ(result.out.contains("Writing debug log to "), c.logs);
    EXPECT_EQ(QFile::exists(LogFile()), c.logs);
  }
}

TEST_F(SetterTest, AFailedRegistrationKeepsTheOldAssociationAndLeavesTheList) {
  Seed(ListSection("CanAssociateToFileTypes", {".ZIP", ".TXT"}) + ListSection("AssociatedFileTypes", {".ZIP", ".TXT"}),
       "HKCU.reg");
  Seed("[HKEY_CLASSES_ROOT\\.ZIP]\n@=\"zipfile\"\n[HKEY_CLASSES_ROOT\\.ZIP\\OpenWithProgids]\n", "HKCR.reg");
  // The refused key is the deepest one of the registration, while .ZIP itself could still be
  // written. The failure therefore comes part way, and .ZIP must end up with its old default value
  // and subkey.
  const Result result = Run({}, "HKCR\\KestrovaTarnview.ZIP\\shell\\open\\command");
  // A single failed extension shows only in the printed error and in the chosen list. The exit
  // code stays 0.
  EXPECT_EQ(result.code, 0);
  EXPECT_TRUE(result.out.contains("Error: ERRORCODE 5: Access is denied.")) << result.out.toStdString();
  EXPECT_EQ(Default(".ZIP"), "zipfile");
  EXPECT_TRUE(Exists(".ZIP\\OpenWithProgids"));
  // The backup made for the takeover stays behind after the failure, beside the old association.
  EXPECT_EQ(Default("ktvbackup.ZIP"), "zipfile");
  EXPECT_EQ(Default(".TXT"), "KestrovaTarnview.TXT");
  // .TXT is registered although .ZIP failed before or after it, so one failure does not stop the
  // others.
  EXPECT_EQ(Chosen(), QStringList({".TXT"}));
}

TEST_F(SetterTest, AReleaseThatFailsKeepsTheExtensionInTheList) {
  // No chosen list at all: everything associable is released, and the list
  // is made.
  Seed(ListSection("CanAssociateToFileTypes", {".ZIP", ".DOC"}), "HKCU.reg");
  Seed("[HKEY_CLASSES_ROOT\\.ZIP]\n@=\"KestrovaTarnview.ZIP\"\n[HKEY_CLASSES_ROOT\\KestrovaTarnview.ZIP]\n@=\"ZIP File\"\n"
       "[HKEY_CLASSES_ROOT\\.DOC]\n@=\"KestrovaTarnview.DOC\"\n[HKEY_CLASSES_ROOT\\KestrovaTarnview.DOC]\n@=\"DOC File\"\n",
       "HKCR.reg");
  // Only writes to .ZIP are refused. .DOC is released completely, while .ZIP keeps both its
  // extension key and its program key, so the association still works.
  const Result result = Run({}, "HKCR\\.ZIP");
  EXPECT_EQ(result.code, 0);
  EXPECT_FALSE(Exists(".DOC"));
  EXPECT_FALSE(Exists("KestrovaTarnview.DOC"));
  EXPECT_EQ(Default(".ZIP"), "KestrovaTarnview.ZIP");
  EXPECT_EQ(Default("KestrovaTarnview.ZIP"), "ZIP File");
  // The new list records what the registry really holds: .ZIP was not chosen, but it is still
  // associated.
  EXPECT_EQ(Chosen(), QStringList({".ZIP"}));
}

TEST_F(SetterTest, AFailedStoreWriteCountsAsNothingDone) {
  Seed(ListSection("CanAssociateToFileTypes", {".ZIP", ".PNG", ".DOC"}) +
           ListSection("AssociatedFileTypes", {".ZIP", ".PNG"}),
       "HKCU.reg");
  Seed("[HKEY_CLASSES_ROOT\\.PNG]\n@=\"KestrovaTarnview.PNG\"\n[HKEY_CLASSES_ROOT\\.DOC]\n@=\"KestrovaTarnview.DOC\"\n",
       "HKCR.reg");
  // The fault names HKCR.reg alone, so associations cannot be stored while the chosen list in
  // HKCU.reg still can.
  const Result result = Run({}, {}, "enospc@0:HKCR.reg");
  EXPECT_EQ(result.code, 0);
  EXPECT_TRUE(result.out.contains("Error: ERRORCODE ")) << result.out.toStdString();
  // .PNG was chosen and already associated, so the failed write takes nothing from it and it stays
  // in the list.
  EXPECT_EQ(Default(".PNG"), "KestrovaTarnview.PNG");
  EXPECT_FALSE(Exists(".ZIP"));
  // .ZIP was not associated and .DOC not released: the list says so.
  EXPECT_EQ(Chosen(), QStringList({".DOC", ".PNG"}));
}

// Without the associable list no extension is handled at all. The chosen list must survive with
// its spelling unchanged, and must not be emptied as if everything had been released.
TEST_F(SetterTest, WithoutTheAssociableListTheChosenListStays) {
  Seed(ListSection("AssociatedFileTypes", {".ZIP", ".txt"}), "HKCU.reg");
  EXPECT_EQ(Run().code, 0);
  EXPECT_FALSE(Exists(".ZIP"));
  EXPECT_EQ(Chosen(), QStringList({".txt", ".ZIP"}));
}

}  // namespace
