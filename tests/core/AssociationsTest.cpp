/*
 * Tests how the configuration picks the file extensions it will claim, how it hands them to an
 * external setter program, and how it gives them up again. A test seeds keys under
 * HKEY_CLASSES_ROOT or the preferences key, drives the global `cfg`, then compares the registry
 * with the in-memory `AssociatedExts`. The fixture's `env_` supplies a private registry store, so
 * `cfg` has to be created after it, which `SetUp` does. A shell script placed in the program
 * folder plays the setter and reports back through a file in the temporary folder.
 */
#include "CoreTestSupport.h"

#include "regext/RegExt.h"
#include "platform/system/Folders.h"

#include <QProcessEnvironment>

namespace {

using core_test::Key;
using core_test::KeyExists;
using core_test::TempEnvironment;
using core_test::ValueNames;
using core_test::WriteInteger;
using core_test::WriteString;

// Sets the default value of the key for `ext`. A null `value` still creates the key but leaves it
// without a default, which is a different state from an empty default. The ASSERT leaves this
// helper, not the calling test, when the key can't be opened.
void SetClassesRootDefault(const QString& ext, const char* value) {
  TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
  ASSERT_TRUE(reg.OpenKey(ext, true));
  if (value) reg.WriteString("", value);
  else reg.WriteString("Content Type", "x/y");  // a key without a default value
}

class AssociationsTest : public testing::Test {
 protected:
  void SetUp() override { CreateConfiguration(); }
  // The stub lies in the program folder, outside the temporary folder, so it would outlive the
  // test and be found by later ones.
  void TearDown() override { QFile::remove(StubPath()); }

  static QString StubPath() { return ktv::platform::ProgramFolder() + "KTVCFG"; }

  // A stand-in for KTVCFG beside the test program: it records its arguments
  // and runs `action` (a shell command) before it ends.
  void InstallStub(const QString& action) {
    QFile stub(StubPath());
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // `printf` repeats its format for each argument, so `-debug` is recorded as `[-debug]`, while
    // a call without arguments still prints `[]`. That keeps "run without arguments" apart from
    // "not run". The exit code 3 shows that success isn't judged by the exit code, because the
    // "all applied" case expects true with it.
    stub.write("#!/bin/sh\nprintf '[%s]' \"$@\" > \"" + env_.Path("argv").toUtf8() + "\"\n" +
               action.toUtf8() + "\nexit 3\n");
    // Closing flushes the script and ends the write access; the system can refuse to execute a
    // file that is still open for writing.
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString StubArguments() {
    QFile file(env_.Path("argv"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : "(not run)";
  }

  // Builds the shell command that makes the stub drop one extension from the chosen list, as if
  // the setter had failed on it. The single quotes keep the shell from interpreting the
  // backslashes of the key path.
  static QString DeleteChosen(const char* ext) {
    return QString("\"%1/ktvtool\" reg delete 'HKCU\\%2' '%3'")
        .arg(qEnvironmentVariable("KTV_BIN_DIR"), Key("AssociatedFileTypes"), ext);
  }

  TempEnvironment env_;
};

TEST_F(AssociationsTest, FirstRunChoosesTheAssociableExtensionsNobodyElseOwns) {
  // The five associable extensions cover the ownership rule: another program's name, an empty
  // default and a missing default count as foreign, while the product's own group name counts as
  // ours in whatever letter case.
  SetClassesRootDefault(".JPG", "foo.jpg");
  SetClassesRootDefault(".PNG", "");
  SetClassesRootDefault(".GIF", nullptr);
  SetClassesRootDefault(".DOCX", "KESTROVATARNVIEW.docx");
  SetClassesRootDefault(".TXT", "KestrovaTarnview.TXT");
  SetClassesRootDefault(".HTML", "htmlfile");  // not associable: never looked at

  cfg->LoadPreferences();
  const QStringList chosen = ValueNames(Key("AssociatedFileTypes"));
  // 398 associable extensions less the foreign .JPG, .PNG and .GIF give 395.
  EXPECT_EQ(chosen.size(), 395);
  for (const char* ext : {".JPG", ".PNG", ".GIF", ".HTML"}) EXPECT_FALSE(chosen.contains(ext)) << ext;
  for (const char* ext : {".DOCX", ".TXT", ".ZIP", ".DAT"}) EXPECT_TRUE(chosen.contains(ext)) << ext;
  // .HTML is missing here as well as from the chosen list, because an extension that can't be
  // associated goes into neither.
  EXPECT_EQ(ValueNames(Key("NotAssociatedFileTypes")), QStringList({".GIF", ".JPG", ".PNG"}));
  EXPECT_EQ(cfg->AssociatedExts.Count(), 395);
  EXPECT_TRUE(cfg->AssociationsPending);
  EXPECT_FALSE(cfg->Pref.FirstRun);

  // The next load reads the chosen list back and does not run the rule again.
  cfg->AssociationsPending = false;
  cfg->LoadPreferences();
  EXPECT_EQ(cfg->AssociatedExts.Count(), 395);
  EXPECT_FALSE(cfg->AssociationsPending);
}

TEST_F(AssociationsTest, FirstRunWithoutForeignOwnersLeavesTheNotAssociatedListAlone) {
  cfg->LoadPreferences();
  EXPECT_EQ(ValueNames(Key("AssociatedFileTypes")).size(), 398);
  EXPECT_FALSE(KeyExists(Key("NotAssociatedFileTypes")));
}

TEST_F(AssociationsTest, AnEmptyChosenListAfterTheFirstRunStaysEmpty) {
  // `Key("")` is the preferences key itself. With `FirstRun` at 0 the load has to take the empty
  // list as the user's choice and not refill it.
  WriteInteger(Key(""), "FirstRun", 0);
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key("AssociatedFileTypes"), true));
  }
  cfg->LoadPreferences();
  EXPECT_EQ(cfg->AssociatedExts.Count(), 0);
  EXPECT_FALSE(cfg->AssociationsPending);
  EXPECT_TRUE(ValueNames(Key("AssociatedFileTypes")).isEmpty());
}

// Checks the three answers of `CheckExtension` against seeded keys. An extension without a key is
// unused, an existing key with an empty default belongs to someone else, and the group name is
// compared without regard to case.
TEST_F(AssociationsTest, CheckExtensionTellsUnusedOwnAndForeign) {
  SetClassesRootDefault(".JPG", "foo.jpg");
  SetClassesRootDefault(".PNG", "");
  SetClassesRootDefault(".ABC", "abcfile");
  SetClassesRootDefault(".DOCX", "kestrovatarnview.DOCX");
  struct Case {
    const char* ext;
    const char* group;
    int answer;
  };
  const Case cases[] = {
      {"", "", TRegExt::kUnused},
      {".NONE", "", TRegExt::kUnused},
      {".JPG", "KestrovaTarnview.JPG", TRegExt::kUsedByOther},
      {".PNG", "KestrovaTarnview.PNG", TRegExt::kUsedByOther},
      {".DOCX", "KestrovaTarnview.DOCX", TRegExt::kOwnedByUs},
      {"ABC", "", TRegExt::kOwnedByUs},  // the group defaults to "abc" + "file"
  };
  TRegExt regext;
  for (const Case& c : cases) {
    // Both inputs are set again on each pass because the object is reused and the check can
    // rewrite them.
    regext.FExt = c.ext;
    regext.FFileGroup = c.group;
    EXPECT_EQ(regext.CheckExtension(), c.answer) << c.ext;
  }
  // The last case passed "ABC", so this shows that the check adds the missing dot to `FExt`
  // itself. It holds only while that case stays last in the table.
  EXPECT_EQ(regext.FExt, ".ABC");
}

// Success is decided by comparing the chosen list before and after the setter ran. When the stub
// deletes .ZIP, 398 entries become 397 and the call returns false.
TEST_F(AssociationsTest, SetFileAssociationsRunsTheSetterAndComparesWhatItLeft) {
  struct Case {
    const char* name;
    bool installStub;
    const char* dropped;  // the extension the setter fails on
    int logMask;
    bool result;
    const char* arguments;
    int chosenAfter;
  };
  const Case cases[] = {
      {"all applied", true, nullptr, 0, true, "[]", 398},
      {"one failed", true, ".ZIP", 0, false, "[]", 397},
      {"debug log on", true, nullptr, 1, true, "[-debug]", 398},
      {"setter missing", false, nullptr, 0, false, "(not run)", 398},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the pass an empty registry, so the load acts as a first run and chooses 398 extensions
    // again. Its constructor also drops `cfg`, which is why the configuration is created anew
    // below.
    TempEnvironment env;
    // The stub writes to the folder of `env_`, which lasts through the whole loop. A record left
    // by the previous pass would make "setter missing" look as if the setter had run.
    QFile::remove(env_.Path("argv"));
    CreateConfiguration();
    cfg->Pref.LogFile = env.Path("log/log.txt");
    cfg->LoadPreferences();
    cfg->SavePreferences();
    QFile::remove(StubPath());
    if (c.installStub) InstallStub(c.dropped ? DeleteChosen(c.dropped) : QString());
    // The mask is raised just for the call under test, since it decides whether the setter is
    // given `-debug`.
    cfg->Pref.LogMask = c.logMask;
    EXPECT_EQ(cfg->SetFileAssociations(), c.result);
    cfg->Pref.LogMask = 0;
    EXPECT_EQ(StubArguments(), c.arguments);
    // A missing setter leaves the chosen list as it was.
    EXPECT_EQ(cfg->AssociatedExts.Count(), c.chosenAfter);
    if (c.dropped) {
      EXPECT_FALSE(cfg->AssociatedExts.Contains(c.dropped));
    }
  }
}

// The duplicate .zip is dropped and the first spelling stays. Removing an extension that isn't in
// the list returns false.
TEST_F(AssociationsTest, RemoveAssociatedFileTypeIgnoresCase) {
  cfg->AssociatedExts.Add(".DOCX");
  cfg->AssociatedExts.Add(".ZIP");
  cfg->AssociatedExts.Add(".zip");  // already there
  EXPECT_EQ(cfg->AssociatedExts.Count(), 2);
  EXPECT_FALSE(cfg->RemoveAssociatedFileType(".none"));
  EXPECT_TRUE(cfg->RemoveAssociatedFileType(".docx"));
  EXPECT_EQ(cfg->AssociatedExts.Strings(), QStringList({".ZIP"}));
}

// The first call runs before this test has saved preferences and must still succeed. The second
// has nested keys to delete, and a sibling key under the same maker has to survive it.
TEST_F(AssociationsTest, RemoveProductKeysDeletesTheProductButNotTheMaker) {
  EXPECT_TRUE(cfg->RemoveProductKeys());
  EXPECT_FALSE(KeyExists(ktv::core::kProductKey));

  CreateConfiguration();
  cfg->LoadPreferences();
  cfg->AddToMRU("/p/a");
  cfg->SavePreferences();
  WriteString("Software\\Kestrova\\KestrovaTarnview\\Translation", "Language", "en");
  WriteString("Software\\Kestrova\\Other", "Keep", "1");
  // Without this check the deletion below could pass on a tree that was never written.
  ASSERT_TRUE(KeyExists(Key("MRU")));
  EXPECT_TRUE(cfg->RemoveProductKeys());
  EXPECT_FALSE(KeyExists(ktv::core::kProductKey));
  EXPECT_TRUE(KeyExists("Software\\Kestrova\\Other"));
}

}  // namespace
