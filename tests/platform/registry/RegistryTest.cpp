/*
 * Checks a registry kept as text files, one per stored root key, from three sides: through
 * TRegistry objects, through the raw bytes of the hive file, and through the ktvtool program. The
 * fixture points KTV_REGISTRY_DIR at a temporary folder before a key is opened. Tests then write
 * with one object and read with another, or compare the file's bytes, so that both the object's
 * view and the disk are covered. Forked children play other programs that change the same file.
 * Full disks and denied keys are simulated, and the error code left behind is checked as well as
 * the result.
 */
#include "platform/registry/Registry.h"

#include "formats/common/WriteFaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <climits>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kPrefs[] = "Software\\Kestrova\\KestrovaTarnview\\Preferences";

// The folder lives as long as the fixture object. The environment variable is set again for each
// test, so it must not be cached across tests.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("KTV_REGISTRY_DIR", dir_.path().toUtf8());
  }

  QString HivePath(const char* file = "HKCU.reg") const { return dir_.path() + u'/' + QLatin1String(file); }

  // Opening with WriteOnly truncates the file in place, so it keeps its inode, unlike a write by
  // the store. A failed assertion here leaves only this helper, not the calling test.
  void WriteHive(const QByteArray& text, const char* file = "HKCU.reg") const {
    QFile out(HivePath(file));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
  }

  // A file that is missing or cannot be opened reads as empty, so an expected text must be
  // non-empty to prove that the file exists.
  QByteArray ReadHive(const char* file = "HKCU.reg") const {
    QFile in(HivePath(file));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
};

// Runs body in a child process and waits for it; the child's exit code is
// 0 when body returned normally.
pid_t Spawn(const std::function<void()>& body, int startPipe = -1) {
  // The child is a copy of the test process, including its environment, so it uses the same hive
  // folder. It must leave through _exit: a normal return would run the rest of the test a second
  // time, and the destructor of dir_ would delete the folder under the parent.
  const pid_t pid = fork();
  if (pid == 0) {
    // With a pipe given, the child waits here for one byte, so several children can be made first
    // and then released together.
    if (startPipe >= 0) {
      char go;
      if (read(startPipe, &go, 1) != 1) _exit(3);
    }
    // An exception must not travel up into the child's copy of the test code; it becomes exit code
    // 2, and a body reports failure by throwing.
    try {
      body();
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  // The parent returns at once, while the child may still be running; the pid has to go to WaitFor
  // to collect the result.
  return pid;
}

// A child ended by a signal and a failed waitpid both give -1, so a crash is not mistaken for the
// normal exit code 0.
int WaitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryTest, EveryTypeSurvivesTheFile) {
  // Half of a surrogate pair followed by a plain letter: valid as QString content but without a
  // UTF-8 form, so a plain conversion on the way to the file would lose it.
  QString lone;
  lone += QChar(char16_t(0xD800));
  lone += QStringLiteral("x");
  QByteArray allBytes;
  for (int i = 0; i < 256; ++i) allBytes.append(char(i));
  // write runs on one object and check on a second one opened after the first is gone, so check
  // sees what was stored.
  struct Case {
    const char* name;
    std::function<void(TRegistry&)> write;
    std::function<void(const TRegistry&)> check;
  };
  // Mixes characters that mean something in the file format with control characters and text
  // outside ASCII. The g after \x01 and the space after \x7f are no hex digits, so they end the
  // escapes where intended.
  const QString tricky = QStringLiteral("a\\b\"c\nd\re\tf\x01g\x7f h é 中 😀 ] [ = @ ;");
  const Case cases[] = {
      {"sz", [&](TRegistry& r) { r.WriteString("Text", tricky); },
       [&](const TRegistry& r) {
         EXPECT_EQ(r.GetDataType("Text"), TRegDataType::rdString);
         EXPECT_EQ(r.ReadString("Text"), tricky);
         // The size is in bytes of UTF-16 with the terminator: a text of 3 units would give (3 +
         // 1) * 2 = 8.
         EXPECT_EQ(r.GetDataSize("Text"), (tricky.size() + 1) * 2);
       }},
      {"empty sz", [](TRegistry& r) { r.WriteString("Empty", QString()); },
       [](const TRegistry& r) {
         EXPECT_EQ(r.GetDataType("Empty"), TRegDataType::rdString);
         EXPECT_EQ(r.ReadString("Empty"), QString());
       }},
      {"lone surrogate and NUL", [&](TRegistry& r) { r.WriteString("Odd", lone + QChar(u'\0') + lone); },
       [&](const TRegistry& r) { EXPECT_EQ(r.ReadString("Odd"), lone + QChar(u'\0') + lone); }},
      {"default value", [](TRegistry& r) { r.WriteString("", "KestrovaTarnview.DOC"); },
       [](const TRegistry& r) { EXPECT_EQ(r.ReadString(""), "KestrovaTarnview.DOC"); }},
      {"expand", [&](TRegistry& r) { r.WriteExpandString("Path", "%HOME%\\x \"" + tricky); },
       [&](const TRegistry& r) {
         EXPECT_EQ(r.GetDataType("Path"), TRegDataType::rdExpandString);
         EXPECT_EQ(r.ReadString("Path"), "%HOME%\\x \"" + tricky);
       }},
      {"dword", [](TRegistry& r) {
         // The edges of a signed 32-bit number. The file holds unsigned hex digits, so -1 is
         // written as ffffffff and has to come back negative.
         r.WriteInteger("Zero", 0);
         r.WriteInteger("Minus", -1);
         r.WriteInteger("Min", INT_MIN);
         r.WriteInteger("Max", INT_MAX);
       },
       [](const TRegistry& r) {
         EXPECT_EQ(r.GetDataType("Zero"), TRegDataType::rdInteger);
         EXPECT_EQ(r.GetDataSize("Zero"), 4);
         EXPECT_EQ(r.ReadInteger("Zero"), 0);
         EXPECT_EQ(r.ReadInteger("Minus"), -1);
         EXPECT_EQ(r.ReadInteger("Min"), INT_MIN);
         EXPECT_EQ(r.ReadInteger("Max"), INT_MAX);
       }},
      {"bool", [](TRegistry& r) {
         r.WriteBool("On", true);
         r.WriteBool("Off", false);
       },
       [](const TRegistry& r) {
         EXPECT_TRUE(r.ReadBool("On"));
         EXPECT_FALSE(r.ReadBool("Off"));
         // A bool is kept as an integer, so it can be read either way.
         EXPECT_EQ(r.ReadInteger("On"), 1);
       }},
      {"binary", [&](TRegistry& r) {
         r.WriteBinaryData("All", allBytes);
         r.WriteBinaryData("None", QByteArray());
       },
       [&](const TRegistry& r) {
         EXPECT_EQ(r.GetDataType("All"), TRegDataType::rdBinary);
         EXPECT_EQ(r.ReadBinaryData("All"), allBytes);
         EXPECT_EQ(r.ReadBinaryData("None"), QByteArray());
         // An empty value has size 0, which differs from the -1 given for a value that does not
         // exist.
         EXPECT_EQ(r.GetDataSize("None"), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TRegistry writer;
      ASSERT_TRUE(writer.OpenKey(kPrefs, true));
      c.write(writer);
    }
    // A new object reads after the writer's scope has closed, so nothing can come from the
    // writer's own state.
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKeyReadOnly(kPrefs));
    c.check(reader);
  }
  // The file holds what a reader of the text format expects.
  const QByteArray text = ReadHive();
  EXPECT_TRUE(text.startsWith("Windows Registry Editor Version 5.00\n"));
  EXPECT_TRUE(text.contains("[HKEY_CURRENT_USER\\Software\\Kestrova\\KestrovaTarnview\\Preferences]\n"));
  EXPECT_TRUE(text.contains("\n\"Zero\"=dword:00000000\n"));
  EXPECT_TRUE(text.contains("\n\"Minus\"=dword:ffffffff\n"));
  EXPECT_TRUE(text.contains("\n@=\"KestrovaTarnview.DOC\"\n"));
  // Expandable text is stored as UTF-16 bytes, low byte first: 25,00 is '%' and 48,00 is 'H'.
  EXPECT_TRUE(text.contains("\n\"Path\"=hex(2):25,00,48,00"));
  EXPECT_TRUE(text.contains("\n\"None\"=hex:\n"));
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kPrefs, true));
    reg.WriteInteger("FirstRun", 1);
    reg.WriteInteger("FIRSTRUN", 0);  // the same value
    reg.WriteInteger(".doc", 1);
    reg.WriteInteger(".DOC", 1);
  }
  TRegistry reg;
  // A leading and a trailing backslash are ignored, and each part of the path matches in another
  // case.
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\kestrova\\KESTROVATARNVIEW\\preferences\\"));
  // The spelling of the first write stays and the order is that of creation, though later writes
  // used FIRSTRUN and .DOC. The data is that of the last write, so FirstRun reads 0 below.
  EXPECT_EQ(reg.GetValueNames(), QStringList({"FirstRun", ".doc"}));
  EXPECT_EQ(reg.ValueCount(), 2);
  EXPECT_TRUE(reg.ValuesExist({".DOC", "firstRun"}));
  // One absent name is enough for false, even though .DOC is there.
  EXPECT_FALSE(reg.ValuesExist({".DOC", ".xls"}));
  EXPECT_EQ(reg.ReadInteger("firstrun"), 0);
  EXPECT_TRUE(reg.ValueExists(".Doc"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("software\\KESTROVA"));
  EXPECT_EQ(reg.GetKeyNames(), QStringList({"KestrovaTarnview"}));
  // The path is taken from the root and not from the open key, which is software\KESTROVA at this
  // point.
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Kestrova\\kestrovatarnview"));
  // Opening with create under another spelling makes no second key.
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTROVA", true));
  // An empty path opens the root of the hive, where a second spelling of Software would show up.
  ASSERT_TRUE(reg.OpenKeyReadOnly(""));
  EXPECT_EQ(reg.GetKeyNames(), QStringList({"Software"}));
}

TEST_F(RegistryTest, DamagedFileRaisesNamesTheLineAndStaysUntouched) {
  const struct {
    const char* what;
    QByteArray text;
    int line;
  } cases[] = {
      {"no header", "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n", 1},
      {"value before a key", "Windows Registry Editor Version 5.00\n\"A\"=\"b\"\n", 2},
      {"another hive", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n", 3},
      {"unclosed key", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A\n", 2},
      {"empty key name", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A\\\\B]\n", 2},
      {"unclosed text", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=\"abc\n", 3},
      {"unknown escape", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=\"a\\qb\"\n", 3},
      {"short \\u", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=\"\\u12\"\n", 3},
      {"bad dword", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=dword:1234567890\n", 3},
      {"bad hex", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=hex:01,zz\n", 3},
      {"hex runs off the end", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=hex:01,\\\n", 3},
      {"junk line", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\nFirstRun=1\n", 3},
      {"deletion", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=-\n", 3},
      {"not UTF-8", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=\"\xE9t\xE9\"\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHive(c.text);
    // Only the path and the line number are fixed here; the reason that follows the colon may be
    // worded freely.
    const QString expected = QStringLiteral("\"%1\" is damaged at line %2:").arg(HivePath()).arg(c.line);
    TRegistry reg;
    try {
      reg.OpenKeyReadOnly("A");
      // Reached only when the open did not raise; without it a silently accepted file would pass.
      ADD_FAILURE() << "no exception";
    } catch (const ERegistryException& error) {
      EXPECT_TRUE(error.Message().contains(expected)) << error.Message().toStdString();
    }
    EXPECT_THROW(reg.OpenKey("A", true), ERegistryException);
    // "B" has nothing to do with the damaged part, but creating it would mean rewriting a file
    // that could not be fully read, so this has to raise too.
    EXPECT_THROW(reg.OpenKey("B", true), ERegistryException);
    EXPECT_THROW(reg.DeleteKey("A"), ERegistryException);
    EXPECT_EQ(ReadHive(), c.text);
  }
}

TEST_F(RegistryTest, DamageFoundAtWriteTimeLeavesTheFileAlone) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kPrefs, true));
  const QByteArray damaged = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=what\n";
  WriteHive(damaged);  // another program broke it after our open
  // The open succeeded on a good file; the write raises because it reads the file again first.
  EXPECT_THROW(reg.WriteInteger("FirstRun", 1), ERegistryException);
  reg.BeginUpdate();
  // Inside an update this only records the change, so it must not raise. The damage comes out at
  // EndUpdate.
  reg.WriteInteger("Mute", 1);
  EXPECT_THROW(reg.EndUpdate(), ERegistryException);
  EXPECT_EQ(ReadHive(), damaged);
}

TEST_F(RegistryTest, FailedWriteKeepsTheOldFile) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kPrefs, true));
  reg.WriteInteger("FirstRun", 1);
  const QByteArray before = ReadHive();
  {
    // The fault holds until the end of this block, so the reads after it run without it.
    const TScopedWriteFault full({TWriteFault::NoSpace, 0, {}});
    EXPECT_THROW(reg.WriteInteger("FirstRun", 0), ERegistryException);
    // A create that cannot be saved returns false, while a value write that cannot be saved
    // raises.
    EXPECT_FALSE(reg.OpenKey("New", true));
  }
  EXPECT_EQ(ReadHive(), before);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kPrefs));
  // The refused 0 must not remain in the object's view either.
  EXPECT_EQ(reg.ReadInteger("FirstRun"), 1);
}

TEST_F(RegistryTest, TypedReadOfAnotherTypeRaises) {
  WriteHive(
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_CURRENT_USER\\K]\n"
      "\"Sz\"=\"0\"\n"
      "\"Expand\"=hex(2):31,00,00,00\n"
      "\"Dword\"=dword:00000007\n"
      "\"Bin\"=hex:01,00,00,00\n"
      "\"Short\"=hex(4):05,01\n"
      "\"Long\"=hex(4):01,00,00,00,00\n"
      "\"Multi\"=hex(7):41,00,00,00,00,00\n");
  enum Read { kString, kInteger, kBool, kBinary };
  // The stored type decides, not the length: Bin has four bytes and still raises as an integer. A
  // dword shorter than four bytes is accepted, while one of five bytes raises. Expandable text can
  // be read as a string.
  const struct {
    const char* name;
    Read read;
    bool raises;
  } cases[] = {
      {"Sz", kInteger, true},     {"Sz", kBool, true},         {"Sz", kBinary, true},
      {"Expand", kString, false}, {"Expand", kInteger, true},  {"Dword", kString, true},
      {"Dword", kBinary, true},   {"Bin", kInteger, true},     {"Bin", kBool, true},
      {"Bin", kString, true},     {"Short", kInteger, false},  {"Long", kInteger, true},
      {"Long", kBool, true},      {"Multi", kString, true},    {"Missing", kString, true},
      {"Missing", kInteger, true}, {"Missing", kBinary, true},
  };
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("K"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " read " + std::to_string(c.read));
    // The results are dropped because the table only tells whether a read raises; the values are
    // checked after the loop.
    auto read = [&] {
      switch (c.read) {
        case kString: reg.ReadString(c.name); break;
        case kInteger: reg.ReadInteger(c.name); break;
        case kBool: reg.ReadBool(c.name); break;
        case kBinary: reg.ReadBinaryData(c.name); break;
      }
    };
    if (c.raises) {
      EXPECT_THROW(read(), ERegistryException);
    } else {
      EXPECT_NO_THROW(read());
    }
  }
  // The two bytes 05,01 are taken low byte first: 0x05 + 0x01 * 256 = 0x105.
  EXPECT_EQ(reg.ReadInteger("Short"), 0x105);
  EXPECT_EQ(reg.ReadString("Expand"), "1");
  // rdUnknown covers both a type without its own name and a value that does not exist; for the
  // latter the size is -1.
  EXPECT_EQ(reg.GetDataType("Multi"), TRegDataType::rdUnknown);
  EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::rdUnknown);
  EXPECT_EQ(reg.GetDataSize("Missing"), -1);
}

TEST_F(RegistryTest, WritesKeepWhatTheyDoNotTouch) {
  // Types we do not write ourselves, comments and CRLF input survive a
  // rewrite of the file by another value's write.
  WriteHive(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n; a comment\r\n"
      "[HKEY_CURRENT_USER\\K]\r\n\"Multi\"=hex(7):41,00,00,00,00,00\r\n\"Q\"=hex(b):01,02,03,04,05,06,07,08\r\n");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  reg.WriteString("New", "x");
  ASSERT_TRUE(reg.OpenKeyReadOnly("k"));
  // Existing values keep their places and a new one goes to the end.
  EXPECT_EQ(reg.GetValueNames(), QStringList({"Multi", "Q", "New"}));
  // The length is given because the data contains zero bytes, at which a plain literal would stop.
  EXPECT_EQ(reg.ReadBinaryData("Multi"), QByteArray("A\0\0\0\0\0", 6));
  // The last byte is written \x08 because 8 is not an octal digit.
  EXPECT_EQ(reg.ReadBinaryData("Q"), QByteArray("\1\2\3\4\5\6\7\x08"));
  // The file given above had a carriage return before each line feed, so this match also proves
  // that the line was written anew with a line feed alone.
  EXPECT_TRUE(ReadHive().contains("\"Multi\"=hex(7):41,00,00,00,00,00\n"));
}

// Writing back what is stored (as every start does with the extension
// lists) leaves the file alone; a real change replaces it.
TEST_F(RegistryTest, WriteThatChangesNothingKeepsTheFile) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kPrefs, true));
  reg.WriteInteger("Mute", 1);
  reg.WriteString("ExtractLastFolder", "/tmp");
  // A write by the store puts a new file in place of the old one, which gives another inode; the
  // same inode therefore means that nothing was written.
  const auto inode = [this] {
    struct stat info {};
    return ::stat(HivePath().toUtf8().constData(), &info) == 0 ? info.st_ino : ino_t(0);
  };
  const ino_t before = inode();
  // 0 stands for a failed stat. Without this check two failures would compare as equal and look
  // like an untouched file.
  ASSERT_NE(before, ino_t(0));
  // Repeats the stored data first as a batch and then as a single write, since each could replace
  // the file on its own.
  reg.BeginUpdate();
  reg.WriteInteger("Mute", 1);
  reg.WriteString("ExtractLastFolder", "/tmp");
  reg.EndUpdate();
  reg.WriteInteger("Mute", 1);
  EXPECT_EQ(inode(), before);
  reg.WriteInteger("Mute", 0);
  EXPECT_NE(inode(), before);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kPrefs));
  EXPECT_EQ(reg.ReadInteger("Mute"), 0);
}

TEST_F(RegistryTest, DeleteKeyRemovesEverythingBelow) {
  {
    TRegistry reg;
    // Two branches of different depth lie below the key to be deleted, and Software\Kestrova\Other
    // lies beside it to show where the deletion stops.
    ASSERT_TRUE(reg.OpenKey("Software\\Kestrova\\KestrovaTarnview\\Preferences\\MRU", true));
    reg.WriteString("0", "/a");
    ASSERT_TRUE(reg.OpenKey("Software\\Kestrova\\KestrovaTarnview\\Translation\\Deep\\Deeper", true));
    reg.WriteInteger("X", 1);
    ASSERT_TRUE(reg.OpenKey("Software\\Kestrova\\Other", true));
    reg.WriteInteger("Keep", 1);
  }
  TRegistry reg;
  EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\kestrova\\KestrovaTarnview"));
  EXPECT_FALSE(reg.KeyExists("Software\\Kestrova\\KestrovaTarnview"));
  EXPECT_FALSE(reg.KeyExists("Software\\Kestrova\\KestrovaTarnview\\Translation\\Deep"));
  // A key that is already gone, a path with missing parents and the empty path, which means the
  // root, all give false and do not raise.
  EXPECT_FALSE(reg.DeleteKey("Software\\Kestrova\\KestrovaTarnview"));
  EXPECT_FALSE(reg.DeleteKey("Software\\Missing\\Key"));
  EXPECT_FALSE(reg.DeleteKey(""));
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Kestrova"));
  EXPECT_EQ(reg.GetKeyNames(), QStringList({"Other"}));
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Kestrova\\Other"));
  EXPECT_TRUE(reg.ReadBool("Keep"));
  EXPECT_FALSE(ReadHive().contains("Translation"));
}

TEST_F(RegistryTest, DeleteValueAndEmptyTheKey) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  for (const char* name : {"A", "B", "C"}) reg.WriteInteger(name, 1);
  // Deletion ignores case, and a second try gives false because the value is gone.
  EXPECT_TRUE(reg.DeleteValue("b"));
  EXPECT_FALSE(reg.DeleteValue("b"));
  EXPECT_EQ(reg.GetValueNames(), QStringList({"A", "C"}));
  reg.BeginUpdate();
  for (const QString& name : reg.GetValueNames()) reg.DeleteValue(name);
  reg.EndUpdate();
  ASSERT_TRUE(reg.OpenKeyReadOnly("K"));
  EXPECT_TRUE(reg.GetValueNames().isEmpty());
  EXPECT_EQ(reg.ValueCount(), 0);
  reg.CloseKey();
  // With no key open the count is 0 and not an error.
  EXPECT_EQ(reg.ValueCount(), 0);
}

TEST_F(RegistryTest, OpeningAndWritingRules) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("Missing", false));
  EXPECT_FALSE(reg.OpenKeyReadOnly("Missing"));
  EXPECT_FALSE(reg.DeleteKey("Missing"));
  // Failed opens and deletions must not leave an empty hive file behind.
  EXPECT_FALSE(QFile::exists(HivePath())) << "a call that changed nothing wrote the hive";
  EXPECT_THROW(reg.WriteString("N", "v"), ERegistryException);  // no key open
  // An empty part between two backslashes is not a key name, and a line break would split the
  // key's line in the text file.
  EXPECT_FALSE(reg.OpenKey("Bad\\\\Path", true));
  EXPECT_FALSE(reg.OpenKey(QStringLiteral("Line\nBreak"), true));
  ASSERT_TRUE(reg.OpenKey("A\\B", true));
  EXPECT_EQ(reg.CurrentPath(), "A\\B");
  ASSERT_TRUE(reg.OpenKeyReadOnly("A\\B"));
  // Opening read-only replaces the write access that the same object had a moment ago.
  EXPECT_THROW(reg.WriteString("N", "v"), ERegistryException);
  EXPECT_THROW(reg.DeleteValue("N"), ERegistryException);
  reg.CloseKey();
  // Questions asked with no key open answer false or empty, whereas a write in that state raises,
  // as above.
  EXPECT_FALSE(reg.ValueExists("N"));
  EXPECT_TRUE(reg.GetValueNames().isEmpty());

  // Only the two stored hives hold anything or take writes.
  TRegistry machine(TRootKey::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(machine.OpenKey("SYSTEM\\CurrentControlSet", true));
  EXPECT_FALSE(machine.OpenKeyReadOnly("SYSTEM"));
  EXPECT_FALSE(machine.KeyExists("SYSTEM"));
  EXPECT_FALSE(machine.DeleteKey("SYSTEM"));

  TRegistry classes(TRootKey::HKEY_CLASSES_ROOT);
  ASSERT_TRUE(classes.OpenKey(".DOC", true));
  classes.WriteString("", "KestrovaTarnview.DOC");
  EXPECT_TRUE(ReadHive("HKCR.reg").contains("[HKEY_CLASSES_ROOT\\.DOC]\n@=\"KestrovaTarnview.DOC\"\n"));
  // Each root has its own file, so a key made in HKEY_CLASSES_ROOT is not seen from
  // HKEY_CURRENT_USER.
  EXPECT_FALSE(reg.KeyExists(".DOC"));
}

TEST_F(RegistryTest, OpenSeesAnotherProcesssChange) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kPrefs, true));
  reg.WriteString("AssociatedFileTypes", "old");
  const pid_t child = Spawn([] {
    TRegistry other;
    // Opened without create: the child must find the key that the parent has already saved. The
    // throw becomes a non-zero exit code.
    if (!other.OpenKey(kPrefs, false)) throw 1;
    other.WriteString("AssociatedFileTypes", "new");
    other.WriteInteger("FromChild", 1);
  });
  ASSERT_EQ(WaitFor(child), 0);
  // The open has to notice that the file changed since this object last wrote it.
  ASSERT_TRUE(reg.OpenKeyReadOnly(kPrefs));
  EXPECT_EQ(reg.ReadString("AssociatedFileTypes"), "new");
  EXPECT_TRUE(reg.ValueExists("FromChild"));
}

// Opens reuse the last parse of an unchanged file; a file rewritten in place
// with the same size is read again, and one open's pending changes stay its own.
TEST_F(RegistryTest, ReopeningSeesInPlaceRewritesAndKeepsSnapshotsApart) {
  // This text and the one written below have the same length, and WriteHive keeps the inode, so
  // neither size nor inode tells the two files apart.
  WriteHive("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"V\"=\"aaaa\"\r\n");
  TRegistry first;
  ASSERT_TRUE(first.OpenKeyReadOnly("K"));
  EXPECT_EQ(first.ReadString("V"), "aaaa");
  WriteHive("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"V\"=\"bbbb\"\r\n");
  TRegistry second;
  ASSERT_TRUE(second.OpenKey("K", false));
  EXPECT_EQ(second.ReadString("V"), "bbbb");

  // From here until EndUpdate the new text belongs to second alone. A third object in the same
  // process opens the same unchanged file and still has to read "bbbb".
  second.BeginUpdate();
  second.WriteString("V", "pending");
  TRegistry third;
  ASSERT_TRUE(third.OpenKeyReadOnly("K"));
  EXPECT_EQ(third.ReadString("V"), "bbbb");
  second.EndUpdate();
  // third opens again to see the text that EndUpdate has now saved.
  ASSERT_TRUE(third.OpenKeyReadOnly("K"));
  EXPECT_EQ(third.ReadString("V"), "pending");
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 40;
  // The children read from this pipe before they start, so they begin to write only when all of
  // them exist, which makes them compete for the file.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(Spawn(
        [w] {
          TRegistry reg;
          if (!reg.OpenKey(kPrefs, true)) throw 1;
          // Half the writers write value by value, half in batches.
          for (int i = 0; i < kValuesEach; ++i) {
            // Odd writers begin a batch at i = 0, 10, 20, 30 and end it at 9, 19, 29, 39.
            // kValuesEach has to stay a multiple of 10, or the last batch would be left to the
            // destructor.
            const bool batch = w % 2 == 1 && i % 10 == 0;
            if (batch) reg.BeginUpdate();
            reg.WriteInteger(QStringLiteral("W%1_%2").arg(w).arg(i), i);
            if (w % 2 == 1 && i % 10 == 9) reg.EndUpdate();
          }
        },
        start[0]));
  }
  close(start[0]);
  // One byte for each child: every child takes exactly one and goes on.
  const std::string go(kWriters, 'g');
  ASSERT_EQ(write(start[1], go.data(), go.size()), ssize_t(go.size()));
  close(start[1]);
  for (pid_t child : children) EXPECT_EQ(WaitFor(child), 0);

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kPrefs));
  // 4 * 40 = 160 names. A writer that saved an old view of the file over another's change would
  // make the number smaller.
  EXPECT_EQ(reg.GetValueNames().size(), kWriters * kValuesEach);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kValuesEach; ++i) EXPECT_EQ(reg.ReadInteger(QStringLiteral("w%1_%2").arg(w).arg(i)), i);
}

TEST_F(RegistryTest, UpdateWritesOnceAndKeepsOthersChanges) {
  TRegistry reg;
  // Creating the key saves the file, so the copy taken next already contains it and any later
  // difference comes from the update.
  ASSERT_TRUE(reg.OpenKey("Software\\Kestrova\\KestrovaTarnview\\Preferences\\CanAssociateToFileTypes", true));
  const QByteArray before = ReadHive();
  reg.BeginUpdate();
  for (int i = 0; i < 400; ++i) reg.WriteBool(QStringLiteral(".E%1").arg(i), true);
  EXPECT_EQ(reg.GetValueNames().size(), 400);  // seen by this object at once
  EXPECT_EQ(ReadHive(), before);               // but not written yet
  // Another process writes meanwhile; the update re-reads before it writes.
  ASSERT_EQ(WaitFor(Spawn([] {
              TRegistry other;
              if (!other.OpenKey(kPrefs, true)) throw 1;
              other.WriteInteger("Mute", 1);
            })),
            0);
  // Both sides must be present afterwards: Mute from the child and the 400 values held back here.
  reg.EndUpdate();
  ASSERT_TRUE(reg.OpenKeyReadOnly(kPrefs));
  EXPECT_TRUE(reg.ReadBool("Mute"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Kestrova\\KestrovaTarnview\\Preferences\\CanAssociateToFileTypes"));
  EXPECT_EQ(reg.GetValueNames().size(), 400);

  // An update outlives CloseKey; one that was not ended is written when the
  // object goes.
  {
    TRegistry unended;
    ASSERT_TRUE(unended.OpenKey(kPrefs, false));
    unended.BeginUpdate();
    unended.WriteString("ExtractLastFolder", "/tmp");
    unended.CloseKey();
    // CloseKey ends the access to the key but does not save; the block's end does, when the
    // destructor runs.
    EXPECT_FALSE(ReadHive().contains("ExtractLastFolder"));
  }
  EXPECT_TRUE(ReadHive().contains("\"ExtractLastFolder\"=\"/tmp\""));
}

// One update over many keys, as the association setter makes it: every open,
// test and deletion sees the pending changes, and the file is written once.
TEST_F(RegistryTest, UpdateSpansKeysAndWritesOnce) {
  TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
  // Saved before the update begins, so that the update has a stored key to delete.
  ASSERT_TRUE(reg.OpenKey(".OLD\\Sub", true));
  reg.WriteString("", "x");
  const QByteArray before = ReadHive("HKCR.reg");
  reg.BeginUpdate();
  // Other keys are opened while the update is running; this neither saves nor drops what was
  // recorded under the key before.
  ASSERT_TRUE(reg.OpenKey("Group\\shell\\open\\command", true));
  reg.WriteString("", "cmd");
  ASSERT_TRUE(reg.OpenKey(".NEW", true));
  reg.WriteString("", "Group");
  // The keys in between were made along with the deepest one and can be found before anything is
  // saved.
  EXPECT_TRUE(reg.KeyExists("group\\SHELL\\open"));
  EXPECT_TRUE(reg.DeleteKey(".OLD"));
  EXPECT_FALSE(reg.KeyExists(".OLD\\Sub"));
  EXPECT_FALSE(reg.OpenKeyReadOnly(".OLD"));
  EXPECT_TRUE(reg.CreateKey("Made\\Deep"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("Group\\shell\\open\\command"));
  EXPECT_EQ(reg.ReadString(""), "cmd");
  // Creations, a deletion and values are all still held back, so the file is byte for byte the
  // same.
  EXPECT_EQ(ReadHive("HKCR.reg"), before);
  reg.EndUpdate();
  // A second object knows nothing of the update and therefore shows what reached the file.
  TRegistry reader(TRootKey::HKEY_CLASSES_ROOT);
  ASSERT_TRUE(reader.OpenKeyReadOnly(".NEW"));
  EXPECT_EQ(reader.ReadString(""), "Group");
  EXPECT_FALSE(reader.KeyExists(".OLD"));
  EXPECT_TRUE(reader.KeyExists("Made\\Deep"));
}

// A failed write at the end of an update drops its changes and leaves the
// object seeing the file as it is.
TEST_F(RegistryTest, FailedUpdateWriteShowsTheFileAgain) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  reg.WriteInteger("Kept", 1);
  reg.BeginUpdate();
  // Creating a key inside the update succeeds without a save, so the failure can only come at the
  // end.
  ASSERT_TRUE(reg.OpenKey("Pending", true));
  reg.WriteInteger("New", 1);
  // Set only now, so the steps before it could save, and it stays until the test ends; what
  // follows must only read.
  const TScopedWriteFault full({TWriteFault::NoSpace, 0, {}});
  EXPECT_THROW(reg.EndUpdate(), ERegistryException);
  EXPECT_NE(RegistryLastError().code, 0);
  // The key existed in this object's view until EndUpdate failed, so the dropped changes must
  // vanish from it, while K, which is in the file, can still be opened.
  EXPECT_FALSE(reg.KeyExists("Pending"));
  EXPECT_FALSE(reg.OpenKeyReadOnly("Pending"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("K"));
  EXPECT_TRUE(reg.ReadBool("Kept"));
}

TEST_F(RegistryTest, MoveKeyCopiesTheWholeTree) {
  WriteHive(
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_CLASSES_ROOT\\.txt]\n@=\"txtfile\"\n\"Content Type\"=\"text/plain\"\n"
      "\"Bin\"=hex:00,ff\n\"N\"=dword:00000007\n\"Multi\"=hex(7):41,00,00,00,00,00\n"
      "[HKEY_CLASSES_ROOT\\.txt\\OpenWithProgids]\n\"txtfile\"=\"\"\n"
      "[HKEY_CLASSES_ROOT\\.txt\\ShellNew\\Deep]\n\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"
      "[HKEY_CLASSES_ROOT\\Taken]\n@=\"keep\"\n",
      "HKCR.reg");
  // Makes trees under different names comparable: with root .txt, the line
  // [HKEY_CLASSES_ROOT\.txt\ShellNew\Deep] becomes [HKEY_CLASSES_ROOT\@\ShellNew\Deep]. The match
  // is by prefix and respects case, so it also proves that a key kept its spelling, but no other
  // key may begin with the same name.
  const auto subtree = [](const QByteArray& text, const char* root) {
    // The lines of one key tree, with the key's own name taken out.
    QByteArray out;
    bool inside = false;
    for (const QByteArray& line : text.split('\n')) {
      // Only key lines switch the flag; values and blank lines belong to the key line before them.
      if (line.startsWith('[')) inside = line.startsWith(QByteArray("[HKEY_CLASSES_ROOT\\") + root);
      if (inside) out += QByteArray(line).replace(QByteArray("\\") + root, "\\@") + '\n';
    }
    return out;
  };
  TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
  ASSERT_TRUE(reg.OpenKey("Other", true));  // the file in the store's own layout
  const std::string original = subtree(ReadHive("HKCR.reg"), ".txt").toStdString();
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    bool result;
  };
  const Case refused[] = {
      {"missing source", ".none", "x", false},
      {"existing target", ".txt", "taken", false},
      {"target inside the source", ".txt", ".txt\\Copy", false},
      {"same key", ".txt", ".TXT", false},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // The moves ask for the source to be deleted, so a refusal must leave it in place; the
    // comparison after the loop shows that it does.
    EXPECT_EQ(reg.MoveKey(c.from, c.to, true), c.result);
  }
  EXPECT_EQ(subtree(ReadHive("HKCR.reg"), ".txt").toStdString(), original);
  EXPECT_EQ(subtree(ReadHive("HKCR.reg"), "Taken"), "[HKEY_CLASSES_ROOT\\@]\n@=\"keep\"\n\n");

  // With false as the last argument the source stays, so afterwards both trees must equal the
  // original. The source is found in another case.
  ASSERT_TRUE(reg.MoveKey(".TXT", "ktvbackup.TXT", false));
  const QByteArray copied = ReadHive("HKCR.reg");
  EXPECT_EQ(subtree(copied, ".txt").toStdString(), original);
  EXPECT_EQ(subtree(copied, "ktvbackup.TXT").toStdString(), original);

  // The move back deletes the copy only once it is restored.
  ASSERT_TRUE(reg.DeleteKey(".txt"));
  ASSERT_TRUE(reg.MoveKey("ktvbackup.TXT", ".txt", true));
  const QByteArray restored = ReadHive("HKCR.reg");
  EXPECT_EQ(subtree(restored, ".txt").toStdString(), original);
  EXPECT_FALSE(restored.contains("ktvbackup"));
}

TEST_F(RegistryTest, DeniedKeysRefuseEveryChangeAndSayWhy) {
  {
    TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey("Group\\shell\\open", true));
    reg.WriteString("", "before");
    ASSERT_TRUE(reg.OpenKey(".src", true));
  }
  const QByteArray before = ReadHive("HKCR.reg");
  // Entries are separated by semicolons, and a root may be given by its short or its long name in
  // any case. Set only after the keys were made, as the denied one could not be created otherwise.
  qputenv("KTV_REGISTRY_DENY_WRITE", "HKCU\\Other;HKEY_CLASSES_ROOT\\group\\Shell\\Open");
  struct Case {
    const char* name;
    std::function<bool(TRegistry&)> change;  // false or a raise: refused
  };
  // Denial reaches below the key and also above it: deleting or moving Group would take the denied
  // key along, so both are refused.
  const Case cases[] = {
      {"create below", [](TRegistry& r) { return r.OpenKey("Group\\shell\\open\\command", true); }},
      {"write a value", [](TRegistry& r) {
         if (!r.OpenKey("Group\\shell\\open", false)) return false;
         r.WriteString("", "after");
         return true;
       }},
      {"delete a value", [](TRegistry& r) { return r.OpenKey("Group\\shell\\open", false) && r.DeleteValue(""); }},
      {"delete the key", [](TRegistry& r) { return r.DeleteKey("Group\\shell\\open"); }},
      {"delete a parent", [](TRegistry& r) { return r.DeleteKey("Group"); }},
      {"copy to it", [](TRegistry& r) { return r.MoveKey(".src", "Group\\shell\\open\\x", false); }},
      {"move it away", [](TRegistry& r) { return r.MoveKey("Group", "Elsewhere", true); }},
      {"create key", [](TRegistry& r) { return r.CreateKey("GROUP\\shell\\open\\new"); }},
  };
  // In an update nothing is saved yet, but the refusal must still come from the call itself: the
  // result and the code are checked before EndUpdate.
  for (bool update : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (update ? " in an update" : ""));
      TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
      if (update) reg.BeginUpdate();
      // Cleared so that the code checked below comes from this case and not from the one before.
      SetRegistryLastError(0);
      bool changed = true;
      // A refusal may be a false result or an exception, depending on the call; both count as
      // unchanged.
      try {
        changed = c.change(reg);
      } catch (const ERegistryException&) {
        changed = false;
      }
      EXPECT_FALSE(changed);
      EXPECT_EQ(RegistryLastError().code, kErrorAccessDenied);
      EXPECT_TRUE(RegistryLastError().message.startsWith("Access is denied.")) << RegistryLastError().message.toStdString();
      // Ending the update must not save a part of a refused change, so the file is compared after
      // it.
      if (update) reg.EndUpdate();
      EXPECT_EQ(ReadHive("HKCR.reg"), before);
    }
  }
  // Keys beside the denied one, and reading it, stay allowed.
  TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
  EXPECT_TRUE(reg.OpenKey("Group\\shell\\edit", true));
  ASSERT_TRUE(reg.OpenKeyReadOnly("Group\\shell\\open"));
  EXPECT_EQ(reg.ReadString(""), "before");
  // The variable belongs to the whole process and SetUp does not clear it, so later tests would be
  // denied too.
  qunsetenv("KTV_REGISTRY_DENY_WRITE");
}

TEST_F(RegistryTest, FailuresLeaveTheSystemErrorCode) {
  WriteHive("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n\"S\"=\"x\"\n");
  struct Case {
    const char* name;
    std::function<void(TRegistry&)> call;
    int code;
  };
  // The calls return false or raise, and each entry deals with its own exceptions, so that the
  // code can be read afterwards in one place.
  const Case cases[] = {
      {"open a missing key", [](TRegistry& r) { r.OpenKeyReadOnly("Missing"); }, kErrorFileNotFound},
      {"open a bad path", [](TRegistry& r) { r.OpenKey("A\\\\B", true); }, kErrorBadPathname},
      {"delete a missing key", [](TRegistry& r) { r.DeleteKey("Missing"); }, kErrorFileNotFound},
      {"move onto an existing key", [](TRegistry& r) {
         // The first move creates K2, which makes the second one meet an existing key. K stays,
         // because the cases after this one read it.
         EXPECT_TRUE(r.MoveKey("K", "K2", false));
         EXPECT_FALSE(r.MoveKey("K", "K2", false));
       }, kErrorAlreadyExists},
      {"read a missing value", [](TRegistry& r) {
         r.OpenKeyReadOnly("K");
         EXPECT_THROW(r.ReadString("None"), ERegistryException);
       }, kErrorFileNotFound},
      {"read another type", [](TRegistry& r) {
         r.OpenKeyReadOnly("K");
         EXPECT_THROW(r.ReadInteger("S"), ERegistryException);
       }, kErrorInvalidData},
      {"write with no key open", [](TRegistry& r) { EXPECT_THROW(r.WriteString("S", "y"), ERegistryException); },
       kErrorInvalidHandle},
      {"write a read-only key", [](TRegistry& r) {
         r.OpenKeyReadOnly("K");
         EXPECT_THROW(r.WriteString("S", "y"), ERegistryException);
       }, kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, a call that left no code would pass on the code of an earlier case with
    // the same number.
    SetRegistryLastError(0);
    TRegistry reg;
    c.call(reg);
    EXPECT_EQ(RegistryLastError().code, c.code);
  }
  WriteHive("garbage\n");
  TRegistry reg;
  EXPECT_THROW(reg.OpenKeyReadOnly("K"), ERegistryException);
  EXPECT_EQ(RegistryLastError().code, kErrorBadDb);
  EXPECT_TRUE(RegistryLastError().message.contains("is damaged at line 1"));
}

TEST_F(RegistryTest, FolderComesFromTheEnvironment) {
  EXPECT_EQ(RegistryFolder(), QDir::cleanPath(dir_.path()));
  EXPECT_EQ(RegistryHiveFile(TRootKey::HKEY_CLASSES_ROOT), dir_.path() + "/HKCR.reg");
  // A root that is not stored has no file, so its name is empty.
  EXPECT_EQ(RegistryHiveFile(TRootKey::HKEY_LOCAL_MACHINE), QString());
  // The folder is worked out from the environment on every call: the same process gets another
  // answer once the variable is gone and the configuration folder takes its place.
  qunsetenv("KTV_REGISTRY_DIR");
  qputenv("XDG_CONFIG_HOME", "/some/config");
  EXPECT_EQ(RegistryFolder(), "/some/config/KestrovaTarnview/registry");
}

// The tool as a black box: what tests of other programs and people use.
class KtvtoolRegTest : public RegistryTest {
 protected:
  struct Result {
    int code;
    QString out;
    QString err;
  };
  // Runs ktvtool reg with the given arguments in a process of its own and returns the exit code
  // and both outputs. A start that fails or a run over a minute is recorded as a test failure.
  Result Run(const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KTV_REGISTRY_DIR", dir_.path());
    process.setProcessEnvironment(env);
    // The environment may name another folder for the programs; the path built into the test is
    // only the fallback.
    const QString bin = qEnvironmentVariable("KTV_BIN_DIR", QString::fromUtf8(KTV_BIN_DIR));
    process.start(bin + QStringLiteral("/ktvtool"), QStringList("reg") + args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }
};

TEST_F(KtvtoolRegTest, SetThenGetWithOtherCase) {
  EXPECT_EQ(Run({"set", "HKEY_CURRENT_USER\\Software\\Kestrova\\KestrovaTarnview\\Preferences", "FirstRun", "dword", "0"}).code, 0);
  const Result got = Run({"get", "HKEY_CURRENT_USER\\SOFTWARE\\kestrova\\KestrovaTarnview\\Preferences", "firstrun"});
  EXPECT_EQ(got.code, 0) << got.err.toStdString();
  EXPECT_EQ(got.out, "0\n");
}

TEST_F(KtvtoolRegTest, EveryTypeAndAction) {
  const QString key = "HKCU\\Software\\T";
  // printed differs from data where the tool has one way of writing: -1 comes out as the unsigned
  // 4294967295, 0x10 as 16, and 0A0b as 0a,0b in small letters with commas.
  const struct {
    const char* type;
    const char* data;
    const char* printed;
  } cases[] = {
      {"sz", "Hello \"world\" \\ é", "Hello \"world\" \\ é\n"},
      {"expand", "%HOME%/x", "%HOME%/x\n"},
      {"dword", "4294967295", "4294967295\n"},
      {"dword", "-1", "4294967295\n"},
      {"dword", "0x10", "16\n"},
      {"binary", "01,02,ff", "01,02,ff\n"},
      {"binary", "0A0b", "0a,0b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data);
    // The same value is set again with each type, so a new type also has to replace the old one.
    ASSERT_EQ(Run({"set", key, "V", c.type, QString::fromUtf8(c.data)}).code, 0);
    EXPECT_EQ(Run({"get", key, "v"}).out, QString::fromUtf8(c.printed));
  }
  // Exit code 2 is for a command that makes no sense: a bad number, hex digit, type or root, or a
  // missing name. A value that does not exist gives 1 instead.
  for (const QStringList& bad : {QStringList{"set", key, "V", "dword", "12x"}, {"set", key, "V", "binary", "0g"},
                                 {"set", key, "V", "qword", "1"}, {"set", "HKXX\\A", "V", "sz", "x"}, {"get", key}})
    EXPECT_EQ(Run(bad).code, 2) << bad.join(' ').toStdString();

  ASSERT_EQ(Run({"set", "HKCR\\.DOC", "", "sz", "KestrovaTarnview.DOC"}).code, 0);
  // An empty name stands for the default value, which the dump shows as @.
  EXPECT_EQ(Run({"get", "HKEY_CLASSES_ROOT\\.doc", ""}).out, "KestrovaTarnview.DOC\n");
  const Result dump = Run({"dump", "HKCR"});
  EXPECT_EQ(dump.out, "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\.DOC]\n@=\"KestrovaTarnview.DOC\"\n");

  EXPECT_EQ(Run({"delete", key, "V"}).code, 0);
  EXPECT_EQ(Run({"get", key, "V"}).code, 1);
  EXPECT_EQ(Run({"delete", key, "V"}).code, 1);
  // Without a value name the key itself goes, together with T below it.
  EXPECT_EQ(Run({"delete", "HKCU\\Software"}).code, 0);
  EXPECT_EQ(Run({"delete", "HKCU\\Software"}).code, 1);
  EXPECT_FALSE(Run({"dump", "HKCU"}).out.contains("Software"));

  WriteHive("garbage\n");
  const Result damaged = Run({"get", key, "V"});
  // Damage counts as a failed action and not as a wrong command, and the message goes to the error
  // output.
  EXPECT_EQ(damaged.code, 1);
  EXPECT_TRUE(damaged.err.contains("is damaged at line 1")) << damaged.err.toStdString();
}

}  // namespace
