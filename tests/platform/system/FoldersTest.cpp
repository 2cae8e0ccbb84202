/*
 * Checks how folder paths are worked out from the environment: numbered special folders, the temp
 * folder, a per-user private temp folder and the program's own path. Tests point HOME, the XDG
 * variables or TMPDIR at chosen places through a scoped helper, call the function and compare the
 * returned string, closing slash included. The private folder tests also inspect and alter the
 * real directory, so its type, mode and owner on disk count as well as the path.
 */
#include "platform/system/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace ktv::platform;

namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // Keeps the name as a bare pointer, so the string must outlive the object, as literals do. The
  // old value is copied, because setenv may invalidate what getenv returned.
  ScopedEnv(const char* name, const QString& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = QByteArray(old);
    setenv(name, value.toUtf8().constData(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->constData(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<QByteArray> old_;
};

TEST(SpecialFolderTest, IndexesMapToTheUserAndXdgFolders) {
  QTemporaryDir home;
  const QString h = home.path();
  ASSERT_TRUE(QDir(h).mkpath("cfg"));
  QFile dirs(h + "/cfg/user-dirs.dirs");
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
  // $HOME stands unexpanded in the file, so getting /Bureau/ under the temporary home shows that
  // the reader replaces it.
  dirs.write("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
             "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  dirs.close();
  ScopedEnv homeEnv("HOME", h);
  ScopedEnv config("XDG_CONFIG_HOME", h + "/cfg");
  // This base already ends in a slash, yet index 7 must come back with a single one.
  ScopedEnv data("XDG_DATA_HOME", h + "/data/");

  const struct {
    int index;
    std::optional<QString> folder;
  } cases[] = {
      {1, h + "/Bureau/"}, {4, h + "/Docs/"}, {9, h + "/Films/"}, {6, h + "/cfg/"},
      {7, h + "/data/"},   {3, std::nullopt}, {2, std::nullopt},  {0, std::nullopt},
      {10, std::nullopt},  {-1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SpecialFolder(c.index), c.folder) << c.index;
}

TEST(SpecialFolderTest, XdgBasesFallBackToTheHomeDefaults) {
  QTemporaryDir home;
  ScopedEnv homeEnv("HOME", home.path());
  ScopedEnv config("XDG_CONFIG_HOME", "");
  // The XDG rules accept absolute paths only, so a relative value is ignored and the default is
  // used.
  ScopedEnv data("XDG_DATA_HOME", "relative/not/allowed");
  EXPECT_EQ(SpecialFolder(6), home.path() + "/.config/");
  EXPECT_EQ(SpecialFolder(7), home.path() + "/.local/share/");
}

TEST(TempFolderTest, TmpdirElseTmpWithSlash) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(TempFolder(), "/var/tmp/");
  }
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/");
    EXPECT_EQ(TempFolder(), "/var/tmp/");
  }
  ScopedEnv tmp("TMPDIR", "");
  EXPECT_EQ(TempFolder(), "/tmp/");
}

class PrivateTempFolderTest : public testing::Test {
 protected:
  // root_ is declared before tmp_, so the folder exists when its path goes into TMPDIR, and the
  // variable is restored before the folder is deleted.
  PrivateTempFolderTest() : tmp_("TMPDIR", root_.path()) {}
  QString Expected() const {
    return root_.path() + QString("/kestrovatarnview-%1/").arg(getuid());
  }
  // Without the closing slash lstat looks at a symlink itself; with it, the link would be
  // followed.
  QByteArray Native() const { return QFile::encodeName(Expected().chopped(1)); }
  static mode_t Mode(const QByteArray& path) {
    struct stat info {};
    return lstat(path.constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }

  QTemporaryDir root_;
  ScopedEnv tmp_;
};

TEST_F(PrivateTempFolderTest, IsCreatedPrivateAndFoundAgain) {
  EXPECT_EQ(PrivateTempFolder(), Expected());
  EXPECT_EQ(Mode(Native()), 0700u);
  EXPECT_EQ(PrivateTempFolder(), Expected());
  // Opens the existing folder to everyone; the next call must tighten it to 0700 again.
  ASSERT_EQ(chmod(Native().constData(), 0777), 0);
  EXPECT_EQ(PrivateTempFolder(), Expected());
  EXPECT_EQ(Mode(Native()), 0700u);
}

TEST_F(PrivateTempFolderTest, RefusesASymlinkAFileOrAnotherUsersFolder) {
  QTemporaryDir elsewhere;
  ASSERT_EQ(symlink(QFile::encodeName(elsewhere.path()).constData(), Native().constData()), 0);
  EXPECT_EQ(PrivateTempFolder(), std::nullopt);
  EXPECT_EQ(Mode(QFile::encodeName(elsewhere.path())), 0700u);  // QTemporaryDir's own, untouched
  // Frees the name, as the regular file below takes the same path.
  ASSERT_EQ(unlink(Native().constData()), 0);

  QFile file(Expected().chopped(1));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_EQ(PrivateTempFolder(), std::nullopt);
  ASSERT_TRUE(file.remove());

  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  ASSERT_EQ(mkdir(Native().constData(), 0700), 0);
  ASSERT_EQ(chown(Native().constData(), 65534, 65534), 0);
  EXPECT_EQ(PrivateTempFolder(), std::nullopt);
}

TEST(ProgramPathTest, IsThisTestProgram) {
  const QString path = ProgramPath();
  EXPECT_TRUE(QFileInfo(path).isAbsolute());
  EXPECT_EQ(QFileInfo(path).fileName(), "platform_files_test");
  EXPECT_EQ(ProgramFolder(), QFileInfo(path).absolutePath() + "/");
}

}  // namespace
