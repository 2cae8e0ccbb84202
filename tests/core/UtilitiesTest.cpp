/*
 * Checks the text helpers, the message boxes, the busy cursor and the folder and file helpers.
 * Tests that would open a dialog first install a scripted one, which hands out prepared answers in
 * turn and records each question, so nothing waits for a user. The folder tests work on real files
 * inside a temporary environment.
 */
#include "CoreTestSupport.h"

#include "core/MessageBoxes.h"
#include "core/SortedStringList.h"
#include "core/StringUtils.h"
#include "core/SystemFolders.h"
#include "platform/system/Dialogs.h"

#include <QApplication>

namespace {

using core_test::TempEnvironment;
using ktv::core::FormatPrintf;
using ktv::platform::ScriptedDialogs;

// Installs scripted answers for the test's lifetime.
class ScriptedAnswers {
 public:
  // The scripted dialogs are handed over to SetDialogs, so the plain pointer must be taken before
  // the move. The dialogs in use until then are kept for the destructor to put back.
  explicit ScriptedAnswers(QStringList answers) {
    auto owned = std::make_unique<ScriptedDialogs>(std::move(answers));
    dialogs_ = owned.get();
    previous_ = ktv::platform::SetDialogs(std::move(owned));
  }
  ~ScriptedAnswers() { ktv::platform::SetDialogs(std::move(previous_)); }
  const QStringList& Asked() const { return dialogs_->Asked(); }

 private:
  // Not owned. It points to the installed dialogs and is good until the destructor replaces them.
  ScriptedDialogs* dialogs_;
  std::unique_ptr<ktv::platform::Dialogs> previous_;
};

TEST(TextUtilitiesTest, ReplaceAllScansOnAfterEachReplacement) {
  struct Case {
    const char* source;
    const char* find;
    const char* replacement;
    const char* expected;
  };
  // A replacement is not searched again, or "xaby" would be replaced without end. In "aaa" the
  // first two letters become "b" and the scan goes on at the third, which gives "ba". An empty
  // search text changes nothing.
  const Case cases[] = {
      {"ab", "ab", "xaby", "xaby"},
      {"(.EXT) and (.EXT)", ".EXT", ".EXT.EXT", "(.EXT.EXT) and (.EXT.EXT)"},
      {"aaa", "aa", "b", "ba"},
      {"source", "", "x", "source"},
      {"a-b-c", "-", "", "abc"},
      {"Abc", "a", "x", "Abc"},
      {"", "a", "x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.source, c.find, c.replacement), c.expected) << c.source;
  }
}

TEST(TextUtilitiesTest, UpperCaseAsciiChangesSmallAsciiLettersOnly) {
  // The last text has a small a with dots and a dotless i. Both have capitals in Unicode, yet only
  // the ASCII x may change.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"", u""}, {u".JPG", u".JPG"}, {u".jpg", u".JPG"}, {u".Tar.gz", u".TAR.GZ"}, {u"\u00e4.x\u0131", u"\u00e4.X\u0131"}};
  for (const auto& [text, expected] : cases) {
    const QString original = QString::fromUtf16(text);
    // QString copies share their data until one is changed. A helper that wrote into the shared
    // data would change the original too.
    QString upper = original;  // shares the original's data
    UpperCaseAscii(upper);
    EXPECT_EQ(upper, QString::fromUtf16(expected));
    EXPECT_EQ(original, QString::fromUtf16(text));
  }
}

TEST(TextUtilitiesTest, AppendBackslashEndsAPathInOneSeparator) {
  // Only "/" counts as a separator here, so a path that ends in a backslash still gets one. An
  // empty path becomes "/".
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"}, {"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"C:\\Temp\\", "C:\\Temp\\/"}};
  for (const auto& [path, expected] : cases) {
    QString p = path;
    AppendBackslash(p);
    EXPECT_EQ(p, expected);
  }
}

TEST(TextUtilitiesTest, PrintfFormatsWideTextsAndStaysInItsBuffer) {
  // Wide texts come out as UTF-8: each accented letter takes two bytes. %ls takes a QString, a
  // wchar_t text or a std::u16string, the last two below.
  EXPECT_EQ(FormatPrintf(64, "%s [%ls] %d%%", "ext", QString::fromUtf8("\u00e9t\u00e9"), 42),
            QByteArray("ext [\xc3\xa9t\xc3\xa9] 42%"));
  EXPECT_EQ(FormatPrintf(64, "[%-6ls][%ls][%ls]", QString("ab"), L"wide", std::u16string(u"u16")),
            QByteArray("[ab    ][wide][u16]"));
  EXPECT_EQ(FormatPrintf(64, "%ld %03d %x", 123456789012L, 7, 255), QByteArray("123456789012 007 ff"));
  // The size includes the closing null, so a buffer of 6 holds five characters and one of 1024
  // holds 1023.
  EXPECT_EQ(FormatPrintf(6, "%s", "abcdefgh"), QByteArray("abcde"));
  EXPECT_EQ(FormatPrintf(1024, "%ls", QString(2000, 'q')).size(), 1023);
}

// Whatever the order of adding, the list is sorted without regard to case
// and keeps the first spelling of a name.
TEST(TextUtilitiesTest, SortedListKeepsOrderAndOneOfEachName) {
  const struct {
    QStringList added;
    QStringList listed;
  } cases[] = {
      {{".7Z", ".AVI", ".ZIP"}, {".7Z", ".AVI", ".ZIP"}},
      {{".ZIP", ".AVI", ".7Z"}, {".7Z", ".AVI", ".ZIP"}},
      {{".avi", ".ZIP", ".AVI", ".zip", ".Bmp"}, {".avi", ".Bmp", ".ZIP"}},
      {{"b", "a", "c", "B", "d"}, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SortedStringList list;
    for (const QString& text : c.added) list.Add(text);
    EXPECT_EQ(list.Strings(), c.listed) << c.added.join(u' ').toStdString();
    int index = -1;
    // The lookup ignores case as well: in the third case ".zip" finds ".ZIP" at index 2.
    EXPECT_TRUE(list.Find(c.listed.last().toLower(), index));
    EXPECT_EQ(index, c.listed.size() - 1);
  }
}

TEST(MessageBoxesTest, BoxesHaveTheirCaptionsAndAnswers) {
  // The answers are used up in the order of the four calls. The warning and the debug box take one
  // "ok" each, so "no" and "yes" are left for the two questions.
  ScriptedAnswers answers({"ok", "ok", "no", "yes"});
  EXPECT_EQ(WarningBox("Could not open %ls", QString("a.txt")), 0);
  DebugBox("Writing to %s", "/x");
  EXPECT_FALSE(AskYesNo("Document modified", "Do you want to save your changes?"));
  EXPECT_TRUE(AskYesNo("Archive", "Extract %d files?", 3));
  EXPECT_EQ(answers.Asked(), QStringList({"KTV-BOX KestrovaTarnview Warning | Could not open a.txt",
                                          "KTV-BOX KestrovaTarnview DEBUG | Writing to /x",
                                          "KTV-BOX Document modified | Do you want to save your changes?",
                                          "KTV-BOX Archive | Extract 3 files?"}));
}

TEST(MessageBoxesTest, OneRestoreEndsTheBusyCursor) {
  SetBusyCursor();
  // Qt stacks override cursors, one restore for each set. The second call must not add to the
  // stack, or the single restore below would leave the wait cursor on.
  SetBusyCursor();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  RestoreCursor();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

class FoldersTest : public testing::Test {
 protected:
  QString Make(const QString& name, const QByteArray& content) {
    QDir().mkpath(QFileInfo(env_.Path(name)).path());
    QFile file(env_.Path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
  }
  // A file that cannot be opened gives "(missing)", which an empty file does not.
  QByteArray Read(const QString& name) {
    QFile file(env_.Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : "(missing)";
  }
  TempEnvironment env_;
};

TEST_F(FoldersTest, SpecialFoldersEndInASeparatorAndRefusedIndexesLeaveThePath) {
  for (int index : {0, 3, 10, -1}) {
    // The text must survive each refused index; the function may write to the path only when it
    // answers true.
    QString path = "unchanged";
    EXPECT_FALSE(GetSpecialFolder(index, path)) << index;
    EXPECT_EQ(path, "unchanged");
  }
  QString path;
  ASSERT_TRUE(GetSpecialFolder(7, path));
  EXPECT_EQ(path, env_.Path("data") + '/');
  ASSERT_TRUE(GetSpecialFolder(4, path));
  EXPECT_EQ(path, env_.Path("Documents") + '/');
  EXPECT_TRUE(GetTempFolder().endsWith('/'));
  EXPECT_TRUE(GetWindowsFolder().isEmpty());
}

TEST_F(FoldersTest, SizesAndFolderTestsTakeTheExactName) {
  // "*" is an ordinary character in a Linux file name. Read as a pattern, "a?" would match both
  // files; as a name it matches none, hence -1.
  Make("a*", "12345");
  Make("ab", "1");
  EXPECT_EQ(GetFileSizeByName(env_.Path("a*")), 5);
  EXPECT_EQ(GetFileSizeByName(env_.Path("a?")), -1);
  EXPECT_EQ(GetFileSizeByName(env_.Path("missing")), -1);
  EXPECT_TRUE(IsDirectory(env_.Path("Documents")));
  EXPECT_FALSE(IsDirectory(env_.Path("ab")));
  EXPECT_FALSE(IsDirectory(env_.Path("missing")));
}

TEST_F(FoldersTest, CopyIntoAFolderAsksBeforeReplacing) {
  const QString one = Make("src/one.txt", "new one");
  const QString two = Make("src/two.txt", "new two");
  Make("dst/one.txt", "old one");
  {
    ScriptedAnswers answers({});
    // An empty target folder is refused before any question is asked.
    EXPECT_FALSE(CopyFileToFolder({one}, ""));
    EXPECT_TRUE(answers.Asked().isEmpty());
  }
  {
    // Cancel at the first file ends the whole copy: two.txt would not have replaced anything, and
    // still it is not copied.
    ScriptedAnswers answers({"cancel"});
    EXPECT_FALSE(CopyFileToFolder({one, two}, env_.Path("dst")));
    EXPECT_EQ(Read("dst/one.txt"), "old one");
    EXPECT_EQ(Read("dst/two.txt"), "(missing)");
  }
  {
    // "no" skips the one file and goes on with the next, and the result is still true.
    ScriptedAnswers answers({"no"});
    EXPECT_TRUE(CopyFileToFolder({one, two}, env_.Path("dst")));
    EXPECT_EQ(Read("dst/one.txt"), "old one");
    EXPECT_EQ(Read("dst/two.txt"), "new two");
  }
  {
    // Both files are in the target by now, two.txt from the round before, so there are two
    // questions.
    ScriptedAnswers answers({"yes", "yes"});
    EXPECT_TRUE(CopyFileToFolder({one, two}, env_.Path("dst") + '/'));
    EXPECT_EQ(Read("dst/one.txt"), "new one");
    EXPECT_EQ(answers.Asked().size(), 2);
  }
  ScriptedAnswers answers({});
  EXPECT_FALSE(CopyFileToFolder({env_.Path("src/missing.txt")}, env_.Path("dst")));
}

}  // namespace
