// The hive files: what the one parser takes and refuses, and the raw calls
// of the COM layer beside platform/registry on the same files, each reading
// what the other wrote, and no change lost when both write at once.
#include "platform/hive/HiveFile.h"
#include "platform/com/RegistryApi.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace hive = ktv::hive;

const char kPrefs[] = "Software\\Kestrova\\KestrovaTarnview\\Preferences";
const char kHeader[] = "Windows Registry Editor Version 5.00\n";

// Points the registry folder at a fresh temporary one for each test. Both interfaces find their
// files through KTV_REGISTRY_DIR, so a test can switch folders by setting it again.
class HiveStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("KTV_REGISTRY_DIR", dir_.path().toUtf8());
  }
  void TearDown() override { qunsetenv("KTV_REGISTRY_DIR"); }

  QString HivePath(const char* file = "HKCU.reg") const { return dir_.path() + u'/' + QLatin1String(file); }
  void WriteHive(const QByteArray& text, const char* file = "HKCU.reg") const {
    QFile out(HivePath(file));
    // A failed ASSERT leaves only this helper and not the calling test, which would run on with
    // the file unwritten.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
  }
  QByteArray ReadHive(const char* file = "HKCU.reg") const {
    QFile in(HivePath(file));
    // A file that cannot be opened reads as empty, so an empty result does not prove that the file
    // exists.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
};

// A text that parses is written back as a text that parses to the same
// tree and the same text again; one that does not raises HiveError.
void ExpectParse(const QByteArray& text, hive::Root root, bool parses) {
  std::unique_ptr<hive::Key> tree;
  try {
    // The name given here has to turn up in the error text, which is how a message tells which
    // file is damaged.
    tree = hive::ParseHive(std::make_shared<const std::string>(text.constData(), size_t(text.size())), root, "x.reg");
  } catch (const hive::HiveError& error) {
    EXPECT_FALSE(parses) << error.what();
    EXPECT_NE(std::string(error.what()).find("x.reg"), std::string::npos) << error.what();
    return;
  }
  ASSERT_TRUE(parses);
  // The input may be spelled differently from the output, for instance in the case of "DWORD:" or
  // in its spacing. So the second writing is compared with the first, and not with the input.
  const std::string written = hive::FormatHive(*tree, root);
  const auto again = hive::ParseHive(std::make_shared<const std::string>(written), root, "again.reg");
  EXPECT_TRUE(*again == *tree);
  EXPECT_EQ(hive::FormatHive(*again, root), written);
}

TEST(HiveFileTest, ParsesWhatTheFormatAllowsAndWritesItBack) {
  const QByteArray h = kHeader;
  const QByteArray k = "[HKEY_CURRENT_USER\\Software\\A]\n";
  // An empty file is a valid hive, but any other text needs the header. Keys and values whose
  // names differ only in case are one, also beyond ASCII. In the continued hex row, 60 zeros
  // become 30 times "7f,", and the last "00" makes 31 bytes. Keys may nest 512 deep below the
  // root, and 513 is refused.
  const struct {
    const char* what;
    QByteArray text;
    // Rows that leave this out are expected to parse; only the refused ones spell it out.
    bool parses = true;
  } cases[] = {
      {"empty", ""},
      {"header only", h},
      {"byte-order mark, CRLF, comments, blank lines", "\xEF\xBB\xBF" + h + "\r\n; note\r\n\r\n" + k + "\"N\"=\"v\"\r\n"},
      {"every type", h + k + "@=\"d\"\n\"S\"=\"a\\\\b\\\"c\\n\\r\\t\\u0001\\u007f\"\n\"D\"=DWORD:0000abcd\n"
                     "\"B\"=hex:00,ff,7f\n\"E\"=hex(2):25,00,00,00\n\"M\"=hex(7):61,00,00,00,00,00\n\"Z\"=hex(0):\n"},
      {"odd string data", h + k + "\"S\"=hex(1):61,00,62\n\"T\"=hex(1):\n\"U\"=hex(4):01,02\n"},
      {"hex continued over lines",
       h + k + "\"B\"=hex:01,02,\\\n  03,04,\\\n\t05\n\"C\"=hex:" + QByteArray(60, '0').replace("00", "7f,") + "00\n"},
      {"names merge in any case",
       h + k + "\"Name\"=\"1\"\n[HKEY_CURRENT_USER\\software\\a]\n\"NAME\"=\"2\"\n[hkey_current_user\\SOFTWARE\\b]\n"},
      {"values on the root key", h + "[HKEY_CURRENT_USER]\n\"Top\"=dword:1\n"},
      {"non-ASCII names fold", h + "[HKEY_CURRENT_USER\\\xC3\x84rger\\\xE1\xBA\x9E]\n\"\xCE\xA3x\"=\"1\"\n"
                               "[HKEY_CURRENT_USER\\\xC3\xA4RGER\\\xC3\x9F]\n\"\xCF\x83X\"=\"2\"\n"},
      {"surrogates and escapes", h + k + "\"\\ud800\"=\"\\udc00\\ud83d\\ude00 \xF0\x9F\x98\x80 \xEF\xBF\xBE\"\n"},
      {"byte-order mark inside", h + k + "\xEF\xBB\xBF\"N\"=\"\xC3\xA9\"\n"},
      {"spaces around", h + "  " + k + "  \"N\"  =  \"v\"  \n\"M\"=dword: 1 \n\"O\"= hex: 01 , 02 \n"
                        "\xC2\xA0\"P\"=\"x\"\xE2\x80\x83\n"},
      {"no header", "REGEDIT4\n" + k, false},
      {"value before a key", h + "\"A\"=\"b\"\n", false},
      {"another hive", h + "[HKEY_CLASSES_ROOT\\A]\n", false},
      {"empty key name", h + "[HKEY_CURRENT_USER\\A\\\\B]\n", false},
      {"control character in a key name", h + "[HKEY_CURRENT_USER\\A\x01]\n", false},
      {"lone surrogate key name", h + "[HKEY_CURRENT_USER\\\xED\xA0\x80]\n", false},
      {"unclosed text", h + k + "\"N\"=\"abc\n", false},
      {"text after the text", h + k + "\"N\"=\"abc\" x\n", false},
      {"bad escape", h + k + "\"N\"=\"a\\qb\"\n", false},
      {"short \\u", h + k + "\"N\"=\"\\u12\"\n", false},
      {"long dword", h + k + "\"N\"=dword:123456789\n", false},
      {"bad hex byte", h + k + "\"N\"=hex:01,1ff\n", false},
      {"hex past the end", h + k + "\"N\"=hex:01,\\\n", false},
      {"hex( unclosed", h + k + "\"N\"=hex(2:01\n", false},
      {"deletions", h + "[-HKEY_CURRENT_USER\\A]\n", false},
      {"overlong UTF-8", h + k + "\"N\"=\"\xC0\xAF\"\n", false},
      {"cut UTF-8", h + k + "\"N\"=\"\xE2\x82\"\n", false},
      {"too deep", h + "[HKEY_CURRENT_USER" + QByteArray("\\k").repeated(513) + "]\n", false},
      {"deep enough", h + "[HKEY_CURRENT_USER" + QByteArray("\\k").repeated(512) + "]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectParse(c.text, hive::Root::CurrentUser, c.parses);
  }
  // The same root name was refused above because that hive was HKEY_CURRENT_USER; each hive takes
  // keys of its own root only.
  ExpectParse(h + "[HKEY_CLASSES_ROOT\\*\\shellex]\n@=\"x\"\n", hive::Root::ClassesRoot, true);
}

// Reads a value through the raw calls; the call's status and the bytes.
LONG Query(const char* key, const char* name, std::string* data, DWORD* type = nullptr, DWORD room = 4096) {
  HKEY handle = nullptr;
  LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle);
  // When the key cannot be opened, data and type keep their old contents, so the status has to be
  // checked first.
  if (status != ERROR_SUCCESS) return status;
  std::string buffer(room, '\0');
  // The size goes in as the room in the buffer and comes back as the length of the value.
  DWORD size = room;
  status = RegQueryValueExA(handle, name, nullptr, type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(handle);
  // When the buffer is too small, the call reports the size it needs, which can exceed the room,
  // so the result is cut to what was really available.
  buffer.resize(std::min<DWORD>(size, room));
  *data = buffer;
  return status;
}

// Creates the key if it is missing, then stores the bytes as given. No terminator is added, so
// callers that want one in a REG_SZ value append it themselves.
LONG Set(const char* key, const char* name, DWORD type, const std::string& data) {
  HKEY handle = nullptr;
  LONG status = RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExA(handle, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
  RegCloseKey(handle);
  return status;
}

TEST_F(HiveStoreTest, EachReadsWhatTheOtherWrote) {
  // Holds a backslash and a quote, which the file has to escape, and characters of two, three and
  // four UTF-8 bytes.
  const QString text = QString::fromUtf8("a\\b\"c \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80");
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kPrefs, true));
    reg.WriteString("ExeLocation", text);
    reg.WriteInteger("Count", -2);
    reg.WriteBinaryData("Blob", QByteArray("\x00\x01\xff", 3));
    reg.WriteExpandString("Path", "%HOME%");
  }
  std::string data;
  DWORD type = 0;
  // The name was written as "ExeLocation"; the lookup ignores case for values here and for every
  // part of the key path below.
  ASSERT_EQ(Query(kPrefs, "exelocation", &data, &type), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The raw call returns the terminator as part of the data, though WriteString was given none.
  EXPECT_EQ(data, text.toStdString() + '\0');
  ASSERT_EQ(Query("SOFTWARE\\kestrova\\kestrovatarnview\\PREFERENCES", "Count", &data, &type), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // -2 is 0xFFFFFFFE as 32 bits, and its lowest byte comes first.
  EXPECT_EQ(data, std::string("\xfe\xff\xff\xff", 4));
  ASSERT_EQ(Query(kPrefs, "Blob", &data, &type), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  // The length is given because the first byte is zero and would otherwise end the text at once.
  EXPECT_EQ(data, std::string("\x00\x01\xff", 3));
  ASSERT_EQ(Query(kPrefs, "Path", &data, &type), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  // "%HOME%" has 6 characters; the length of 7 takes in the terminator. The variable comes back
  // unexpanded.
  EXPECT_EQ(data, std::string("%HOME%", 7));

  // The terminator stored here must not show up in what ReadString returns below.
  ASSERT_EQ(Set(kPrefs, "FromRaw", REG_SZ, text.toStdString() + '\0'), ERROR_SUCCESS);
  // One call creates both missing levels, New and Deep.
  ASSERT_EQ(Set("Software\\New\\Deep", "Flag", REG_DWORD, std::string("\x01\0\0\0", 4)), ERROR_SUCCESS);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kPrefs));
  EXPECT_EQ(reg.ReadString("FromRaw"), text);
  EXPECT_EQ(reg.ReadString("ExeLocation"), text);
  EXPECT_EQ(reg.ReadInteger("Count"), -2);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\New\\Deep"));
  EXPECT_TRUE(reg.ReadBool("Flag"));
}

TEST_F(HiveStoreTest, SameWritesGiveTheSameFileBytes) {
  const QString other = dir_.path() + "/other";
  ASSERT_TRUE(QDir().mkpath(other));
  {
    TRegistry reg(TRootKey::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey("CLSID\\{X}\\InprocServer32", true));
    reg.WriteString("", "/lib/a b.so");
    reg.WriteString("ThreadingModel", "Apartment");
    // The key opened before is still current, yet this path has to start at the root again for the
    // files to match.
    ASSERT_TRUE(reg.OpenKey("*\\shellex\\ContextMenuHandlers\\H", true));
    reg.WriteString("", "{X}");
  }
  // From here on the raw calls write to the second folder, while HivePath still points at the
  // first.
  qputenv("KTV_REGISTRY_DIR", other.toUtf8());
  // ASSERT returns without a value, so it works only in functions that return void, as this lambda
  // does.
  const auto setText = [](const char* key, const char* name, const std::string& text) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // c_str() ends in a zero byte, and the extra 1 passes it on as the terminator.
    ASSERT_EQ(RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(handle);
  };
  setText("CLSID\\{X}\\InprocServer32", "", "/lib/a b.so");
  setText("CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment");
  setText("*\\shellex\\ContextMenuHandlers\\H", "", "{X}");
  QFile theirs(HivePath("HKCR.reg"));
  QFile ours(other + "/HKCR.reg");
  ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
  ASSERT_TRUE(ours.open(QIODevice::ReadOnly));
  EXPECT_EQ(ours.readAll(), theirs.readAll());
  // A finished write leaves no temporary file behind. Their names start with a dot, so without the
  // Hidden flag the list would be empty in any case. The lock file, by contrast, stays.
  EXPECT_TRUE(QDir(other).entryList({".HKCR.reg.*"}, QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(QFile::exists(other + "/HKCR.lock"));
}

pid_t Spawn(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The child must end in _exit: returning would run the rest of the test a second time, and a
    // plain exit would run the parent's exit handlers. Failures are reported through the exit
    // code, as the child's assertions would not reach the parent.
    body();
    _exit(0);
  }
  return pid;
}

TEST_F(HiveStoreTest, WritersOfBothKindsLoseNothing) {
  constexpr int kValues = 40;
  // The key is opened afresh for each value, so the two processes can take turns between any two
  // writes. Both are started before either is waited for.
  const pid_t qt = Spawn([] {
    for (int i = 0; i < kValues; ++i) {
      TRegistry reg;
      if (!reg.OpenKey(kPrefs, true)) _exit(1);
      reg.WriteInteger(QStringLiteral("qt%1").arg(i), i);
    }
  });
  const pid_t raw = Spawn([] {
    for (int i = 0; i < kValues; ++i) {
      const std::string name = "raw" + std::to_string(i);
      if (Set(kPrefs, name.c_str(), REG_SZ, std::to_string(i) + '\0') != ERROR_SUCCESS) _exit(1);
    }
  });
  for (pid_t pid : {qt, raw}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kPrefs));
  // A writer that saved an older copy of the file would wipe out values of the other, and fewer
  // than 80 names would be left.
  EXPECT_EQ(reg.GetValueNames().size(), 2 * kValues);
  for (int i = 0; i < kValues; ++i) {
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("qt%1").arg(i)), i);
    EXPECT_EQ(reg.ReadString(QStringLiteral("raw%1").arg(i)), QString::number(i));
  }
}

TEST_F(HiveStoreTest, DamagedFileIsAnErrorAndIsNeverWritten) {
  // The header and the key are valid and only the value is broken, so the error comes from parsing
  // and not from a file of the wrong kind.
  const QByteArray damaged = QByteArray(kHeader) + "[HKEY_CURRENT_USER\\Software]\n\"N\"=\"unclosed\n";
  WriteHive(damaged);
  HKEY handle = nullptr;
  // A damaged file is told apart from a missing key: ERROR_BADDB and not ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &handle), ERROR_BADDB);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
            ERROR_BADDB);
  std::string data;
  EXPECT_EQ(Set("Software", "N", REG_SZ, "x"), ERROR_BADDB);
  // Taking the file for an empty hive would replace it on the next write and lose whatever could
  // still be rescued, so it must stay the same byte for byte.
  EXPECT_EQ(ReadHive(), damaged);
  EXPECT_TRUE(QDir(dir_.path()).entryList({".HKCU.reg.*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(HiveStoreTest, FolderThatCannotBeMadeRefusesWrites) {
  // A plain file stands where a parent folder is needed, so creating the registry folder fails
  // whatever rights the user has.
  WriteHive("not a folder", "blocker");
  qputenv("KTV_REGISTRY_DIR", (dir_.path() + "/blocker/registry").toUtf8());
  EXPECT_EQ(Set(kPrefs, "N", REG_SZ, "x"), ERROR_ACCESS_DENIED);
  std::string data;
  // Reading is milder than writing: a folder that does not exist counts as a hive without keys, so
  // the key is just not found.
  EXPECT_EQ(Query(kPrefs, "N", &data), ERROR_FILE_NOT_FOUND);
}

}  // namespace
