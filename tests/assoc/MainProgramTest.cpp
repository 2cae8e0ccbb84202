// The main program's Configuration::SetFileAssociations with the real
// KTVCFG: this test runs from a folder of its own, with a link to the built
// setter beside it, as the two programs stand in the program folder.
#include "core/Configuration.h"
#include "platform/registry/Registry.h"
#include "platform/system/Folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// The KTV_BIN_DIR environment variable wins over the path compiled in, so the same test binary can
// run against programs in another folder.
QString BinDir() { return qEnvironmentVariable("KTV_BIN_DIR", QString::fromUtf8(KTV_BIN_DIR)); }

class MainProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QString link = ktv::platform::ProgramFolder() + "KTVCFG";
    // QFile::link does not replace an existing name, so a link left by an earlier run has to go
    // first.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(BinDir() + "/KTVCFG", link));
    qputenv("KTV_REGISTRY_DIR", (dir_.path() + "/registry").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    qunsetenv("KTV_REGISTRY_DENY_WRITE");
  }
  void TearDown() override {
    // A failed ASSERT leaves the test body before its own reset, so the global configuration is
    // dropped here too and cannot reach the next test.
    cfg.reset();
    qunsetenv("KTV_REGISTRY_DENY_WRITE");
  }

  QTemporaryDir dir_;
};

QString Default(const QString& key) {
  TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
  if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists("")) return "<none>";
  return reg.ReadString("");
}

TEST_F(MainProgramTest, SetFileAssociationsAnswersWhatTheSetterDid) {
  struct Case {
    const char* name;
    const char* denied;
    bool result;
    int chosenAfter;
  };
  // Refusing the write to one program key costs exactly that extension: 398 chosen before, 397
  // after, and the call answers false.
  const Case cases[] = {
      {"clean run", "", true, 398},
      {"one association refused", "HKCR\\KestrovaTarnview.ZIP", false, 397},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // removeRecursively deletes the folder itself as well, so it is made again. Each case then
    // starts from an empty store and counts as a first run.
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    qputenv("KTV_REGISTRY_DENY_WRITE", c.denied);
    CreateConfiguration();
    cfg->LoadPreferences();  // a first run: every associable extension is chosen
    cfg->SavePreferences();
    ASSERT_EQ(cfg->AssociatedExts.Count(), 398);
    EXPECT_EQ(cfg->SetFileAssociations(), c.result);
    EXPECT_EQ(cfg->AssociatedExts.Count(), c.chosenAfter);
    EXPECT_EQ(cfg->AssociatedExts.Contains(".ZIP"), c.result);
    EXPECT_EQ(Default(".ZIP"), c.result ? "KestrovaTarnview.ZIP" : "<none>");
    // The setter is started through the link in the test's folder, yet the command must name the
    // program in the folder the link leads to.
    const QString program = QFileInfo(BinDir()).canonicalFilePath() + "/KestrovaTarnview";
    EXPECT_EQ(Default("KestrovaTarnview.DOCX\\shell\\open\\command"), "\"" + program + "\"  \"%1\"");
    cfg.reset();
  }
}

}  // namespace
