// TRegExt in the setter's build against a private registry store seeded with
// .reg text.
#include "regext/RegExt.h"

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

const char kPath[] = "/opt/ktv/KestrovaTarnview";
// Two spaces separate the program from "%1". Values are compared exactly, so both must stay.
const char kCommand[] = "\"/opt/ktv/KestrovaTarnview\"  \"%1\"";
const char kUserExts[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";

// Gives each test a store of its own in a temporary folder, found through KTV_REGISTRY_DIR. Seed
// writes a hive file directly, Setter builds the object under test, and the free helpers below
// read the result back through TRegistry instead of TRegExt, so that a wrong write cannot be
// hidden by an equally wrong read.
class RegExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("KTV_REGISTRY_DIR", dir_.path().toUtf8());
    qunsetenv("KTV_REGISTRY_DENY_WRITE");
  }
  // A failed ASSERT leaves a test before its own qunsetenv, so the denial is lifted here too;
  // otherwise it would carry over into code that runs later in this process.
  void TearDown() override { qunsetenv("KTV_REGISTRY_DENY_WRITE"); }

  // Replaces a hive with these sections and values.
  void Seed(const QByteArray& body, const char* file = "HKCR.reg") {
    QFile out(dir_.path() + u'/' + QLatin1String(file));
    // A failed ASSERT returns from Seed only; the calling test carries on with whatever the hive
    // held before.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("Windows Registry Editor Version 5.00\n\n" + body);
  }

  // A setter-build object set up as KTVCFG sets it for one extension.
  std::unique_ptr<TRegExt> Setter(const QString& ext, const QString& path = kPath) {
    // The callback captures this to fill log_, so the object must not be used after the fixture is
    // gone.
    auto re = std::make_unique<TRegExt>(TRegExtBuild::kSetter, [this](const QByteArray& m) { log_ << m; });
    re->SetAction("open");
    re->SetPath(path);
    re->SetExt(ext);
    // The group keeps the dot and the description drops it: ".ZIP" gives "KestrovaTarnview.ZIP"
    // and "ZIP File". ExpectOurs builds its expected texts in the same way, so the two have to
    // change together.
    re->SetFileGroup("KestrovaTarnview" + ext);
    re->SetDescription(ext.mid(1) + " File");
    return re;
  }

  QStringList log_;
  QTemporaryDir dir_;
};

// The default value of a classes-root key; "<no key>" or "<no value>".
QString Default(const QString& key, TRootKey root = TRootKey::HKEY_CLASSES_ROOT) {
  TRegistry reg(root);
  // Two different markers keep an absent key apart from one that exists without a default value.
  // ExpectOurs relies on this for the keys above the command.
  if (!reg.OpenKeyReadOnly(key)) return "<no key>";
  if (!reg.ValueExists("")) return "<no value>";
  return reg.ReadString("");
}

// An absent key gives a marker and not an empty list, so a test that expects no sub-keys cannot
// pass because the key itself has gone.
QStringList SubKeys(const QString& key) {
  TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
  return reg.OpenKeyReadOnly(key) ? reg.GetKeyNames() : QStringList{"<no key>"};
}

QStringList Values(const QString& key) {
  TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
  return reg.OpenKeyReadOnly(key) ? reg.GetValueNames() : QStringList{"<no key>"};
}

bool Exists(const QString& key, TRootKey root = TRootKey::HKEY_CLASSES_ROOT) {
  TRegistry reg(root);
  return reg.KeyExists(key);
}

// What the extension's association looks like when it is ours.
void ExpectOurs(const QString& ext, const QString& path = kPath) {
  const QString group = "KestrovaTarnview" + ext;
  EXPECT_EQ(Default(ext), group);
  EXPECT_EQ(Default(group), ext.mid(1) + " File");
  EXPECT_EQ(Default(group + "\\DefaultIcon"), path + ",0");
  // The keys between the group and its command must exist but hold no default value of their own.
  EXPECT_EQ(Default(group + "\\shell"), "<no value>");
  EXPECT_EQ(Default(group + "\\shell\\open"), "<no value>");
  EXPECT_EQ(Default(group + "\\shell\\open\\command"), "\"" + path + "\"  \"%1\"");
}

// An association of another program with the parts that a backup has to carry over: a default
// value, further values of different types, and two sub-keys. The type hex(2) is an expandable
// string, which the backup test looks up again in the copy.
const QByteArray kForeignTxt =
    "[HKEY_CLASSES_ROOT\\.TXT]\n@=\"txtfile\"\n\"Content Type\"=\"text/plain\"\n\"PerceivedType\"=hex(2):74,00,00,00\n"
    "[HKEY_CLASSES_ROOT\\.TXT\\OpenWithProgids]\n\"txtfile\"=hex:\n"
    "[HKEY_CLASSES_ROOT\\.TXT\\ShellNew]\n\"NullFile\"=\"\"\n";

TEST_F(RegExtTest, CheckExtensionTreatsAZeroGroupAsUnsetInTheSetter) {
  Seed("[HKEY_CLASSES_ROOT\\.abc]\n@=\"ABCFILE\"\n[HKEY_CLASSES_ROOT\\.def]\n\"x\"=\"y\"\n");
  struct Case {
    TRegExtBuild build;
    const char* ext;
    const char* group;
    int answer;
  };
  // The first two rows differ only in the build. The setter treats group "0" as unset and answers
  // as for the generated name "abcfile", which matches ABCFILE apart from case. The main program
  // takes "0" as a real group name, so the extension belongs to someone else. The rows also show
  // that "abc" and ".abc" name the same extension.
  const Case cases[] = {
      {TRegExtBuild::kSetter, "abc", "0", TRegExt::kOwnedByUs},
      {TRegExtBuild::kProgram, "abc", "0", TRegExt::kUsedByOther},
      {TRegExtBuild::kSetter, ".abc", "", TRegExt::kOwnedByUs},
      {TRegExtBuild::kSetter, ".def", "deffile", TRegExt::kUsedByOther},  // no default value
      {TRegExtBuild::kSetter, ".ghi", "", TRegExt::kUnused},
      {TRegExtBuild::kSetter, "", "", TRegExt::kUnused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " group " + c.group);
    TRegExt re(c.build);
    re.SetExt(c.ext);
    re.SetFileGroup(c.group);
    EXPECT_EQ(re.CheckExtension(), c.answer);
  }
}

TEST_F(RegExtTest, RegisterWritesTheGroupAndItsCommand) {
  Seed("[HKEY_CLASSES_ROOT\\KestrovaTarnview.ZIP\\shell\\edit\\command]\n@=\"editor\"\n");
  auto re = Setter(".ZIP");
  EXPECT_TRUE(re->RegisterIt(true));
  ExpectOurs(".ZIP");
  // No .ZIP key was seeded, so there is no earlier owner to back up.
  EXPECT_FALSE(Exists("ktvbackup.ZIP"));
  // Other verbs of an existing group stay.
  EXPECT_EQ(Default("KestrovaTarnview.ZIP\\shell\\edit\\command"), "editor");

  // Unset fields in the setter's build: "0" is empty, the group is made.
  TRegExt plain(TRegExtBuild::kSetter);
  plain.SetAction("open");
  plain.SetIcon("0");
  plain.SetPath(kPath);
  plain.SetExt("abc");
  plain.SetFileGroup("0");
  EXPECT_TRUE(plain.RegisterIt(true));
  // The generated group is the extension without its dot followed by "file".
  EXPECT_EQ(Default(".abc"), "abcfile");
  EXPECT_EQ(Default("abcfile\\DefaultIcon"), QString(kPath) + ",0");
  EXPECT_EQ(Default("abcfile\\shell\\open\\command"), kCommand);
  // SetExt was given "abc", so the object has put the dot in front itself.
  EXPECT_EQ(plain.FExt, ".abc");
}

TEST_F(RegExtTest, RegisterBacksUpAForeignAssociationOnce) {
  Seed(kForeignTxt);
  auto re = Setter(".TXT");
  ASSERT_TRUE(re->RegisterIt(true));
  ExpectOurs(".TXT");
  // The old owner's values and sub-keys are gone from the extension's key and now stand in the
  // backup; only the new default value is left here.
  EXPECT_EQ(Values(".TXT"), QStringList({""}));
  EXPECT_EQ(SubKeys(".TXT"), QStringList());
  EXPECT_EQ(Default("ktvbackup.TXT"), "txtfile");
  EXPECT_EQ(Values("ktvbackup.TXT"), QStringList({"", "Content Type", "PerceivedType"}));
  EXPECT_EQ(SubKeys("ktvbackup.TXT"), QStringList({"OpenWithProgids", "ShellNew"}));
  {
    TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKeyReadOnly("ktvbackup.TXT"));
    // The copy has to keep the type as well as the text, because programs expand variables in an
    // expandable string but not in a plain one.
    EXPECT_EQ(reg.GetDataType("PerceivedType"), TRegDataType::rdExpandString);
  }

  // Another program takes the extension; registering again keeps the first
  // backup.
  {
    TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
    // Passing false means that the key is not created if absent, so this step also fails when
    // registration has left no .TXT key.
    ASSERT_TRUE(reg.OpenKey(".TXT", false));
    reg.WriteString("", "otherfile");
  }
  ASSERT_TRUE(re->RegisterIt(true));
  EXPECT_EQ(Default("ktvbackup.TXT"), "txtfile");
  ExpectOurs(".TXT");
}

TEST_F(RegExtTest, ReregisteringKeepsWhatOthersAddedToOurExtension) {
  Seed("[HKEY_CLASSES_ROOT\\.ZIP]\n@=\"kestrovatarnview.zip\"\n\"Content Type\"=\"application/zip\"\n"
       "[HKEY_CLASSES_ROOT\\.ZIP\\OpenWithProgids]\n\"other.zip\"=\"\"\n"
       "[HKEY_CLASSES_ROOT\\KestrovaTarnview.ZIP\\shell\\open\\command]\n@=\"\\\"/OPT/ktv/KestrovaTarnview\\\"  \\\"%1\\\"\"\n");
  auto re = Setter(".ZIP");
  ASSERT_TRUE(re->RegisterIt(true));
  // An owner that matches our group is not foreign. No backup is made and the extension's key is
  // not cleared, which is why the content type and OpenWithProgids below survive.
  EXPECT_FALSE(Exists("ktvbackup.ZIP"));
  EXPECT_EQ(SubKeys(".ZIP"), QStringList({"OpenWithProgids"}));
  EXPECT_EQ(Values(".ZIP"), QStringList({"", "Content Type"}));
  // A default that names our group in another case is ours; values are
  // compared exactly, so a path that differs only in case is rewritten.
  EXPECT_EQ(Default(".ZIP"), "KestrovaTarnview.ZIP");
  EXPECT_EQ(Default("KestrovaTarnview.ZIP\\shell\\open\\command"), kCommand);
}

TEST_F(RegExtTest, RegisterFailuresLeaveTheOldAssociation) {
  struct Case {
    const char* name;
    const char* denied;
    const char* path;
    bool backup;  // "ktvbackup.TXT" exists afterwards
  };
  // The last column separates failures with a backup from those without. A refused command or
  // extension key leaves the finished copy behind, while a refused backup key or an unusable path
  // leaves none. The path in the last row would turn into "/opt/a" "/bin/sh" once it is put
  // between quotes, which is a program with an extra argument and no longer one path.
  const Case cases[] = {
      {"the command cannot be written", "HKCR\\KestrovaTarnview.TXT\\shell\\open\\command", kPath, true},
      {"the extension's key cannot be written", "HKCR\\.TXT", kPath, true},
      {"the backup cannot be made", "HKCR\\ktvbackup.TXT", kPath, false},
      {"the program path holds a quote", "", "/opt/a\" \"/bin/sh", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded again for each row, because a row may leave its group and ktvbackup.TXT behind, and a
    // backup found there would spoil the next row's check.
    Seed(kForeignTxt);
    qputenv("KTV_REGISTRY_DENY_WRITE", c.denied);
    auto re = Setter(".TXT", c.path);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(re->RegisterIt(true));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Error: ERRORCODE "), std::string::npos) << console;
    qunsetenv("KTV_REGISTRY_DENY_WRITE");
    EXPECT_EQ(Default(".TXT"), "txtfile");
    // The sub-keys show that nothing was cleared before the failure; the default value alone could
    // not tell that.
    EXPECT_EQ(SubKeys(".TXT"), QStringList({"OpenWithProgids", "ShellNew"}));
    EXPECT_EQ(Exists("ktvbackup.TXT"), c.backup);
    if (c.backup) {
      EXPECT_EQ(SubKeys("ktvbackup.TXT"), QStringList({"OpenWithProgids", "ShellNew"}));
    }
  }
}

TEST_F(RegExtTest, CreationFailureIsPrintedAsTheSystemsException) {
  qputenv("KTV_REGISTRY_DENY_WRITE", "HKCR\\KestrovaTarnview.ZIP\\DefaultIcon");
  auto re = Setter(".ZIP");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(re->WriteValue("KestrovaTarnview.ZIP\\DefaultIcon", "", true, "x"));
  const std::string console = testing::internal::GetCapturedStdout();
  // Two messages in a fixed order: first the access error with its code 5, then the exception from
  // creating the key. The text is compared whole, so a changed blank line fails the test as well.
  EXPECT_EQ(console,
            "Error: ERRORCODE 5: Access is denied. Access to the registry key "
            "\"HKEY_CLASSES_ROOT\\KestrovaTarnview.ZIP\\DefaultIcon\" is denied\n\n"
            "\n\nEXCEPTION (ERegistryException) creating key 'KestrovaTarnview.ZIP\\DefaultIcon': "
            "Failed to create key KestrovaTarnview.ZIP\\DefaultIcon\n\n");
  // The log carries the access error under "ERROR:", whereas the console says "Error:".
  EXPECT_TRUE(log_.contains("ERROR: ERRORCODE 5: Access is denied. Access to the registry key "
                            "\"HKEY_CLASSES_ROOT\\KestrovaTarnview.ZIP\\DefaultIcon\" is denied\n\n"));
}

TEST_F(RegExtTest, WriteValueSkipsOnlyAnExactlyEqualValue) {
  Seed("[HKEY_CLASSES_ROOT\\K]\n@=\"/Opt/A\"\n\"Num\"=dword:00000001\n[HKEY_CLASSES_ROOT\\Empty]\n");
  struct Case {
    const char* key;
    const char* name;
    const char* value;
    bool written;
  };
  const Case cases[] = {
      {"K", "", "/Opt/A", false},
      {"K", "", "/opt/a", true},
      {"Empty", "", "", false},  // a missing value reads as empty
      {"K", "Num", "1", true},   // another type: reported, then written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.name + " = " + c.value);
    // All rows share log_, so a skip message left from an earlier row would otherwise count for
    // this one.
    log_.clear();
    auto re = Setter(".X");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(re->WriteValue(c.key, c.name, false, c.value));
    testing::internal::GetCapturedStdout();
    // Only the log can prove a skip: when the stored value already equals the new one, the hive
    // looks the same whether it was written or not.
    EXPECT_EQ(log_.contains("WriteValue: Same value as existing key - NOT writing"), !c.written);
    TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKeyReadOnly(c.key));
    // For Empty the skipped write must not create a value, so only the rows on K find one.
    EXPECT_EQ(reg.ValueExists(c.name), QString(c.key) == "K");
    if (reg.ValueExists(c.name)) {
      EXPECT_EQ(reg.ReadString(c.name), c.value);
    }
  }
}

TEST_F(RegExtTest, UnregisterRestoresTheBackupOrLeavesANewOwnerAlone) {
  const QByteArray ours =
      "[HKEY_CLASSES_ROOT\\.TXT]\n@=\"KestrovaTarnview.TXT\"\n"
      "[HKEY_CLASSES_ROOT\\KestrovaTarnview.TXT\\shell\\open\\command]\n@=\"x\"\n"
      "[HKEY_CLASSES_ROOT\\ktvbackup.TXT]\n@=\"txtfile\"\n[HKEY_CLASSES_ROOT\\ktvbackup.TXT\\OpenWithProgids]\n";
  Seed(ours);
  auto re = Setter(".TXT");
  // The extension goes first and its group second, so that the extension does not name a group
  // which has already been deleted. UnregisterIt also puts the backup back in place and removes
  // the copy.
  ASSERT_TRUE(re->UnregisterIt());
  ASSERT_TRUE(re->RemoveFileGroup());
  EXPECT_EQ(Default(".TXT"), "txtfile");
  EXPECT_EQ(SubKeys(".TXT"), QStringList({"OpenWithProgids"}));
  EXPECT_FALSE(Exists("ktvbackup.TXT"));
  EXPECT_FALSE(Exists("KestrovaTarnview.TXT"));

  // Taken over by another program since: its keys stay, our backup is out of
  // date and goes.
  Seed(QByteArray(ours).replace("@=\"KestrovaTarnview.TXT\"", "@=\"newfile\""));
  ASSERT_TRUE(re->UnregisterIt());
  // The backup says "txtfile", which is older than the new owner's entry, so restoring it would
  // undo the other program's registration.
  EXPECT_EQ(Default(".TXT"), "newfile");
  EXPECT_FALSE(Exists("ktvbackup.TXT"));

  // Nothing there: released, so that the group goes after it.
  Seed("");
  EXPECT_TRUE(re->UnregisterIt());
}

TEST_F(RegExtTest, UnregisterThatCannotDeleteOurKeyKeepsEverything) {
  Seed("[HKEY_CLASSES_ROOT\\.TXT]\n@=\"KestrovaTarnview.TXT\"\n"
       "[HKEY_CLASSES_ROOT\\KestrovaTarnview.TXT]\n@=\"TXT File\"\n[HKEY_CLASSES_ROOT\\ktvbackup.TXT]\n@=\"txtfile\"\n");
  // Only the extension's key is refused. The backup and the group could still be deleted, so
  // finding both below shows that a failure on the extension's key stops the removal before
  // anything else is lost.
  qputenv("KTV_REGISTRY_DENY_WRITE", "HKCR\\.TXT");
  auto re = Setter(".TXT");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(re->UnregisterIt());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Default(".TXT"), "KestrovaTarnview.TXT");
  EXPECT_EQ(Default("ktvbackup.TXT"), "txtfile");
  EXPECT_EQ(Default("KestrovaTarnview.TXT"), "TXT File");
}

TEST_F(RegExtTest, UnregisterOfAGeneratedGroupDeletesItsKeys) {
  TRegExt re(TRegExtBuild::kSetter);
  re.SetAction("open");
  re.SetPath(kPath);
  re.SetExt(".abc");
  // No file group has been set, so registration makes up "abcfile" from the extension.
  ASSERT_TRUE(re.RegisterIt(false));
  ASSERT_TRUE(Exists("abcfile\\shell\\open\\command"));
  EXPECT_FALSE(re.RemoveFileGroup());  // a generated group is not ours to name
  // Since RemoveFileGroup has refused the generated group, UnregisterIt has to delete it together
  // with the extension's key.
  EXPECT_TRUE(re.UnregisterIt());
  EXPECT_FALSE(Exists(".abc"));
  EXPECT_FALSE(Exists("abcfile"));
}

TEST_F(RegExtTest, RemoveFullUserExtClearsTheFileManagersChoice) {
  // The chain starts with a QByteArray because two bare character arrays cannot be joined with +;
  // every later piece is then appended to a byte array.
  Seed(QByteArray("[HKEY_CURRENT_USER\\") + kUserExts + ".ZIP\\UserChoice]\n\"ProgId\"=\"other\"\n" +
           "[HKEY_CURRENT_USER\\" + kUserExts + ".ZIP\\OpenWithList]\n\"a\"=\"b\"\n" + "[HKEY_CURRENT_USER\\" +
           kUserExts + ".DOC]\n",
       "HKCU.reg");
  auto re = Setter(".ZIP");
  EXPECT_TRUE(re->RemoveFullUserExt(".ZIP"));
  EXPECT_FALSE(Exists(QString(kUserExts) + ".ZIP", TRootKey::HKEY_CURRENT_USER));
  // The .DOC key next to it shows that only the named extension is removed.
  EXPECT_TRUE(Exists(QString(kUserExts) + ".DOC", TRootKey::HKEY_CURRENT_USER));
  log_.clear();
  EXPECT_TRUE(re->RemoveFullUserExt(".PNG"));
  // A missing key also counts as success, so this message is what tells the case from a real
  // deletion.
  EXPECT_TRUE(log_.contains("TRegExt::RemoveFullUserExt: Key not found"));
  // The main program's build has no current-user accessor.
  TRegExt program;
  EXPECT_FALSE(program.RemoveFullUserExt(".DOC"));
  EXPECT_TRUE(Exists(QString(kUserExts) + ".DOC", TRootKey::HKEY_CURRENT_USER));
}

TEST_F(RegExtTest, RemoveFullKeyDeletesChildrenBeforeParents) {
  // AB begins with the same letter as A but is not below it. Matching by plain text prefix instead
  // of by key path would delete it too.
  Seed("[HKEY_CLASSES_ROOT\\A]\n\"v\"=\"1\"\n[HKEY_CLASSES_ROOT\\A\\B\\C]\n[HKEY_CLASSES_ROOT\\A\\D]\n"
       "[HKEY_CLASSES_ROOT\\AB]\n");
  auto re = Setter(".X");
  QStringList below;
  TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
  re->GetKeySubkeys(reg, below, "A");
  // The list names each key before the keys below it and goes down one branch before the next:
  // A\B, then A\B\C, then A\D.
  EXPECT_EQ(below, QStringList({"A\\B", "A\\B\\C", "A\\D"}));
  log_.clear();
  EXPECT_TRUE(re->RemoveFullKey("A"));
  EXPECT_FALSE(Exists("A"));
  EXPECT_TRUE(Exists("AB"));
  const QStringList deletions = log_.filter("TRegExt::RemoveFullKey: Delete");
  // This is the list from above in reverse, followed by A itself. Walking it backwards reaches
  // A\B\C before A\B, so a key has no children left when its turn comes.
  EXPECT_EQ(deletions, QStringList({"TRegExt::RemoveFullKey: Delete subkey A\\D",
                                    "TRegExt::RemoveFullKey: Delete subkey A\\B\\C",
                                    "TRegExt::RemoveFullKey: Delete subkey A\\B", "TRegExt::RemoveFullKey: Delete key \\A"}));
  EXPECT_TRUE(re->RemoveFullKey("Missing"));
}

// One update over many extensions: one write of the hive at the end.
TEST_F(RegExtTest, AnUpdateWritesTheHiveOnce) {
  Seed(kForeignTxt);
  const QString hive = dir_.path() + "/HKCR.reg";
  QFile before(hive);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  // A copy of the file as it stood before the update, to be compared byte for byte while changes
  // are still held back.
  const QByteArray text = before.readAll();
  auto re = Setter(".TXT");
  re->BeginUpdate();
  // The group and description contain the extension, so all three are set again each time round:
  // for .ZIP they become "KestrovaTarnview.ZIP" and "ZIP File".
  for (const char* ext : {".TXT", ".ZIP", ".PNG"}) {
    re->SetExt(ext);
    re->SetFileGroup(QString("KestrovaTarnview") + ext);
    re->SetDescription(QString(ext).mid(1) + " File");
    EXPECT_TRUE(re->RegisterIt(true)) << ext;
  }
  // Takes .PNG back within the same update. Its registration is not in the file yet, so
  // UnregisterIt has to see the pending state and not what is on disk.
  re->SetExt(".PNG");
  re->SetFileGroup("KestrovaTarnview.PNG");
  EXPECT_TRUE(re->UnregisterIt());
  EXPECT_TRUE(re->RemoveFileGroup());
  QFile during(hive);
  ASSERT_TRUE(during.open(QIODevice::ReadOnly));
  EXPECT_EQ(during.readAll(), text);
  // EndUpdate is what writes the hive and reports whether that worked, so each BeginUpdate needs
  // one, or the changes do not reach the file.
  EXPECT_TRUE(re->EndUpdate());
  ExpectOurs(".TXT");
  ExpectOurs(".ZIP");
  EXPECT_FALSE(Exists(".PNG"));
  EXPECT_FALSE(Exists("KestrovaTarnview.PNG"));
  EXPECT_EQ(Default("ktvbackup.TXT"), "txtfile");
}

}  // namespace

namespace {

TEST(LogMessageTest, LongMessagesAreCutWithinTheBufferAndNeverInsideACharacter) {
  const QString euro = QString::fromUtf8("\xE2\x82\xAC");  // three bytes
  struct Case {
    const char* name;
    QString text;
    qsizetype bytes;
  };
  // The limit is 8191 bytes. After 8190 letters a three-byte character would end at 8193, so it is
  // dropped whole and 8190 bytes remain. After 8188 letters the first one ends exactly at 8191 and
  // stays, and the second is dropped.
  const Case cases[] = {
      {"fits", QString(8191, u'a'), 8191},
      {"ASCII cut", QString(9000, u'a'), 8191},
      {"character at the cut", QString(8190, u'a') + euro, 8190},
      {"character just fits", QString(8188, u'a') + euro + euro, 8191},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray message = regext::FormatLogMessage("%s", c.text);
    EXPECT_EQ(message.size(), c.bytes);
    // Decoding replaces a broken sequence with a substitute character, so the text comes back
    // equal only if no character was split.
    EXPECT_TRUE(QString::fromUtf8(message).toUtf8() == message);
  }
  EXPECT_EQ(regext::FormatLogMessage("[%s] %d %s", QString("é"), 42, "x"), QByteArray("[\xC3\xA9] 42 x"));
}

}  // namespace
