/*
 * Tests the file helpers against real files in a temporary folder made anew for each test. The
 * fixture writes and reads content with Qt, while plain system calls make links, modes and sizes
 * beyond 32 bits. Many checks pair a helper's return value with the state it leaves on disk.
 */
#include "platform/system/Files.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ktv::platform;

namespace {

class FilesTest : public testing::Test {
 protected:
  QString Path(const char* name) const { return dir_.filePath(name); }
  void Write(const char* name, const QByteArray& bytes) const {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // The marker keeps a file that cannot be opened apart from one that is empty.
  QByteArray Read(const char* name) const {
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
  }
  // A sparse file of the given size.
  void MakeSized(const char* name, off_t size) const {
    const int fd = open(QFile::encodeName(Path(name)).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }

  QTemporaryDir dir_;
};

TEST_F(FilesTest, FileSizeIsSixtyFourBitAndTakesTheNameExactly) {
  // 4 GiB is exactly 2^32, so a size cut to 32 bits would read 0, and 5 GiB would read 1073741824.
  MakeSized("five", 5LL << 30);
  MakeSized("four", 4LL << 30);
  // Taken as a pattern, "a*" would also match abc and "a?c" would find it; the expected 3 and -1
  // show that names are literal.
  Write("a*", "123");
  Write("abc", "1234567");
  Write("empty", "");
  ASSERT_EQ(mkdir(QFile::encodeName(Path("sub")).constData(), 0755), 0);
  ASSERT_EQ(symlink("five", QFile::encodeName(Path("link")).constData()), 0);
  const struct {
    const char* name;
    int64_t size;
  } cases[] = {
      {"five", 5368709120LL}, {"four", 4294967296LL}, {"a*", 3},   {"abc", 7},
      {"a?c", -1},            {"empty", 0},           {"sub", 0}, {"link", 5368709120LL},
      {"missing", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSizeByName(Path(c.name)), c.size) << c.name;
  EXPECT_EQ(FileSizeByName(""), -1);
}

TEST_F(FilesTest, DirectoryAndExistenceTestsFollowLinks) {
  Write("file", "x");
  ASSERT_TRUE(CreateFolder(Path("dir")));
  ASSERT_EQ(symlink("dir", QFile::encodeName(Path("dirlink")).constData()), 0);
  // The link itself exists but its target does not; following it gives false for both tests.
  ASSERT_EQ(symlink("nowhere", QFile::encodeName(Path("dangling")).constData()), 0);
  ASSERT_TRUE(CreateFolder(Path("Übergröße ñ")));
  const struct {
    const char* name;
    bool isDirectory;
    bool exists;
  } cases[] = {
      {"file", false, true},     {"dir", true, true},         {"dirlink", true, true},
      {"dangling", false, false}, {"Übergröße ñ", true, true}, {"missing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDirectory(Path(c.name)), c.isDirectory) << c.name;
    EXPECT_EQ(FileExists(Path(c.name)), c.exists) << c.name;
  }
  EXPECT_FALSE(IsDirectory(""));
  EXPECT_FALSE(FileExists(""));
}

TEST_F(FilesTest, CreateFolderMakesOneLevelAndCreateFoldersAll) {
  // Has to run before the next line creates a: with the parent absent, the single-level call must
  // fail.
  EXPECT_FALSE(CreateFolder(Path("a/b")));
  EXPECT_TRUE(CreateFolders(Path("a/b/c")));
  EXPECT_TRUE(IsDirectory(Path("a/b/c")));
  EXPECT_TRUE(CreateFolder(Path("a")));  // already there
  EXPECT_TRUE(CreateFolders(Path("a/b")));
  Write("file", "x");
  EXPECT_FALSE(CreateFolder(Path("file")));
  EXPECT_FALSE(CreateFolders(Path("file/sub")));
}

TEST_F(FilesTest, DeleteAndRenameAsTheLogRotationUsesThem) {
  Write("log.txt", "new");
  Write("log.1.txt", "old");
  // Oldest first: RenameFile replaces an existing target, so moving log.txt first would destroy
  // the old log.1.txt.
  EXPECT_TRUE(RenameFile(Path("log.1.txt"), Path("log.2.txt")));
  EXPECT_TRUE(RenameFile(Path("log.txt"), Path("log.1.txt")));
  EXPECT_EQ(Read("log.1.txt"), "new");
  EXPECT_EQ(Read("log.2.txt"), "old");
  EXPECT_FALSE(FileExists(Path("log.txt")));
  Write("other", "replaced");
  EXPECT_TRUE(RenameFile(Path("other"), Path("log.2.txt")));
  EXPECT_EQ(Read("log.2.txt"), "replaced");
  EXPECT_FALSE(RenameFile(Path("missing"), Path("x")));

  EXPECT_TRUE(DeleteFile(Path("log.2.txt")));
  EXPECT_FALSE(DeleteFile(Path("log.2.txt")));
  ASSERT_TRUE(CreateFolder(Path("dir")));
  EXPECT_FALSE(DeleteFile(Path("dir")));
  EXPECT_TRUE(IsDirectory(Path("dir")));
}

TEST_F(FilesTest, AtomicWriteReplacesWholeAndKeepsPermissions) {
  // The explicit length is needed because the first byte is zero and would end the string; the
  // line-end bytes must come back unchanged.
  const QByteArray binary("\0\x01\r\n\xff", 5);
  EXPECT_TRUE(WriteFileAtomically(Path("new.bin"), binary));
  EXPECT_EQ(Read("new.bin"), binary);

  Write("old", "previous content");
  // This mode must survive the replacement and not give way to the one a newly created file would
  // get.
  ASSERT_EQ(chmod(QFile::encodeName(Path("old")).constData(), 0640), 0);
  EXPECT_TRUE(WriteFileAtomically(Path("old"), "x"));
  EXPECT_EQ(Read("old"), "x");
  struct stat info {};
  ASSERT_EQ(stat(QFile::encodeName(Path("old")).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  EXPECT_FALSE(WriteFileAtomically(Path("nofolder/file"), "x"));
  ASSERT_TRUE(CreateFolder(Path("dir")));
  EXPECT_FALSE(WriteFileAtomically(Path("dir"), "x"));
  EXPECT_TRUE(IsDirectory(Path("dir")));
}

TEST_F(FilesTest, FailedAtomicWriteLeavesTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder";
  ASSERT_TRUE(CreateFolder(Path("ro")));
  Write("ro/keep", "original");
  // Blocks creating or renaming entries in the folder, while keep itself stays writable. An
  // in-place write would therefore succeed, so the false below shows that there is no such
  // fallback.
  ASSERT_EQ(chmod(QFile::encodeName(Path("ro")).constData(), 0555), 0);
  EXPECT_FALSE(WriteFileAtomically(Path("ro/keep"), "replacement"));
  EXPECT_EQ(Read("ro/keep"), "original");
  // Write permission returns so that the temporary folder can delete its contents.
  chmod(QFile::encodeName(Path("ro")).constData(), 0755);
}

}  // namespace
