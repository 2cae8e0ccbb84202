// KTVShellExt.so in process, loaded as a host loads it: the menu of each
// kind of selection, help texts, the programs its commands start, the menu
// texts of Translation, the class factory and the lock count.
#include "ShellExtTestSupport.h"

#include "platform/com/Host.h"
#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

namespace {

using shellext_test::Handler;
using shellext_test::Module;

// Drives the extension library inside the test process and compares its answers with tables of
// expected menus, texts, arguments and result codes. The fixture points the registry, home and
// configuration folders at a temporary directory, then routes process starts, message boxes and
// window messages into one recorder. A test sets up files and registry values first, creates a
// handler for a selection next, and queries or invokes it last. Handlers have to be released
// before the test body ends, because the teardown expects the module to be ready for unloading.
const char kPrefs[] = "Software\\Kestrova\\KestrovaTarnview\\Preferences";
const char kTranslation[] = "Software\\Kestrova\\KestrovaTarnview\\Translation";

// Loaded on the first call and shared by the tests, so object and lock counts carry over from one
// test to the next unless they return to zero. A failed load leaves a null handle, which SetUp
// checks.
const Module& Extension() {
  static const Module module = Module::Load(std::string(KTV_BIN_DIR) + "/KTVShellExt.so");
  return module;
}

// Passed as the host window of a command. Window messages, message boxes and starts go into one
// list, so a test can compare their order; the details of a start are kept separately in starts.
struct Recorder : HostWindow {
  void OnMessage(UINT message, WPARAM wParam, LPARAM) override {
    events.push_back(message == WM_ENABLE ? "WM_ENABLE " + std::to_string(wParam) : "message");
  }
  std::vector<std::string> events;
  std::vector<ProcessStart> starts;
};

void OnStart(const ProcessStart& start, void* context) {
  auto* recorder = static_cast<Recorder*>(context);
  recorder->starts.push_back(start);
  recorder->events.push_back("start " + start.program);
  // Reaps the child, so no zombie remains. The check matters because a failed start reports pid
  // -1, and waitpid(-1) would wait for any child of the test program.
  if (start.pid > 0) waitpid(start.pid, nullptr, 0);
}

// Answers at once with IDOK, so a box raised by the extension is recorded and cannot block the
// run.
int OnMessageBox(const char* text, const char* caption, UINT, void* context) {
  static_cast<Recorder*>(context)->events.push_back(std::string("box ") + caption + " | " + text);
  return IDOK;
}

class ShellExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Extension().handle, nullptr) << dlerror();
    ASSERT_TRUE(dir_.isValid());
    // Has to be set before SetPreference below, which would otherwise write to a registry outside
    // the temporary directory.
    qputenv("KTV_REGISTRY_DIR", (dir_.path() + "/registry").toUtf8());
    saved_home_ = qgetenv("HOME");
    // The desktop folder is derived from this: command 5 is expected to extract below Desktop/ in
    // the temporary directory.
    qputenv("HOME", dir_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
    // An absolute path, since a bare name counts as unreadable. The program exits at once whatever
    // its arguments are, so every command can be started for real.
    SetPreference("ExeLocation", "/bin/true");
    SetProcessStartHandler(OnStart, &recorder_);
    SetMessageBoxHandler(OnMessageBox, &recorder_);
  }
  void TearDown() override {
    // Both handlers hold a pointer to recorder_, which is destroyed with the fixture, so they are
    // taken out first.
    SetProcessStartHandler(nullptr, nullptr);
    SetMessageBoxHandler(nullptr, nullptr);
    qputenv("HOME", saved_home_);
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("KTV_REGISTRY_DIR");
    EXPECT_EQ(Extension().canUnloadNow(), S_OK);  // nothing of a test is left alive
  }

  // An empty name gives the directory with its trailing slash, which the tests use as a prefix and
  // also as a selected folder.
  std::string Path(const QString& name) const { return (dir_.path() + "/" + name).toStdString(); }
  // Creates the file empty, or empties an existing one. An archive menu can therefore come from
  // the name alone, not from the content.
  std::string File(const QString& name) const {
    QFile file(dir_.path() + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return Path(name);
  }
  // The fresh store has no such key, so OpenKey is told to create it. The TRegistry object is gone
  // on return, before the extension reads the value.
  void SetPreference(const QString& name, const QString& value) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kPrefs, true));
    reg.WriteString(name, value);
  }

  // Invokes command `offset` through a fresh handler of the selection.
  HRESULT Invoke(const std::vector<std::string>& paths, UINT offset) {
    // A local object, so its references are released on return and TearDown finds the module
    // unused.
    Handler handler(Extension(), paths);
    // The command travels as a small number in the verb pointer. It counts from the first menu
    // identifier: with identifiers from 100, offset 1 is item 101, "Open". The recorder takes the
    // place of the host window.
    CMINVOKECOMMANDINFO info{sizeof(CMINVOKECOMMANDINFO), 0, &recorder_, MAKEINTRESOURCEA(offset), nullptr,
                             nullptr, SW_SHOWNORMAL, 0, nullptr};
    return handler.ContextMenu()->InvokeCommand(&info);
  }
  // Leaves out argv[0], the program itself. Without a start the result is empty, which is what the
  // refused commands expect.
  std::vector<std::string> LastArgv() const {
    if (recorder_.starts.empty()) return {};
    const auto& argv = recorder_.starts.back().argv;
    return std::vector<std::string>(argv.begin() + 1, argv.end());
  }

  QTemporaryDir dir_;
  QByteArray saved_home_;
  Recorder recorder_;
};

const std::vector<std::string> kOpenMenu = {"Open"};

// Both arguments end in a slash. The separator uses no identifier, so the five commands and the
// entry holding the sub-menu make the 6 that the cases expect.
std::vector<std::string> ArchiveMenu(const std::string& folder, const std::string& name) {
  return {"Open", "---", "Extract to...", "Extract here", "Extract to " + folder, "Extract to Desktop/" + name};
}

TEST_F(ShellExtTest, MenuForEachKindOfSelection) {
  // This folder has to exist to be refused as a folder. The file folder/plain is never created,
  // and its selection still initialises with S_OK.
  QDir(dir_.path()).mkdir("folder");
  const std::string dir = Path("");
  const std::string longExtension = File("x.abcdefghijklmnopqrs");  // 20 characters with the dot
  const struct {
    const char* what;
    std::vector<std::string> paths;
    // The flags decide for shortcuts: a .lnk file gets no menu in a normal query but gets "Open"
    // with CMF_VERBSONLY or CMF_EXPLORE. CMF_DEFAULTONLY suppresses the menu even when combined
    // with CMF_EXPLORE.
    UINT flags;
    // Kept apart from the items because an empty menu has two causes: an empty selection
    // initialises with S_OK, while a folder or two files fail with E_FAIL.
    HRESULT init;
    std::vector<std::string> items;
    UINT used;
  } cases[] = {
      {"tar.gz", {File("data.tar.gz")}, CMF_NORMAL, S_OK, ArchiveMenu(dir + "data.tar/", "data.tar/"), 6},
      {"upper-case ZIP", {File("a.ZIP")}, CMF_NORMAL, S_OK, ArchiveMenu(dir + "a/", "a/"), 6},
      {"squashfs", {File("data.squashfs")}, CMF_EXPLORE, S_OK, ArchiveMenu(dir + "data/", "data/"), 6},
      {"qcow2c", {File("image.qcow2c")}, CMF_VERBSONLY, S_OK, ArchiveMenu(dir + "image/", "image/"), 6},
      {"text", {File("notes.txt")}, CMF_NORMAL, S_OK, kOpenMenu, 2},
      {"no dot", {File("README")}, CMF_NORMAL, S_OK, kOpenMenu, 2},
      {"dot in the folder only", {Path("folder") + "/plain"}, CMF_NORMAL, S_OK, kOpenMenu, 2},
      {"extension over 19 characters", {longExtension}, CMF_NORMAL, S_OK, kOpenMenu, 2},
      {"zip of 19 characters", {File("x.zip")}, CMF_NORMAL, S_OK, ArchiveMenu(dir + "x/", "x/"), 6},
      {"shortcut, normal query", {File("link.LNK")}, CMF_NORMAL, S_OK, {}, 0},
      {"shortcut, verbs only", {File("link.lnk")}, CMF_VERBSONLY, S_OK, kOpenMenu, 2},
      {"shortcut, explore", {File("link.lnk")}, CMF_EXPLORE, S_OK, kOpenMenu, 2},
      {"default only", {File("a.zip")}, CMF_DEFAULTONLY | CMF_EXPLORE, S_OK, {}, 0},
      {"no verbs", {File("a.zip")}, CMF_NOVERBS, S_OK, {}, 0},
      {"folder", {Path("folder")}, CMF_NORMAL, E_FAIL, {}, 0},
      {"two files", {File("a.zip"), File("notes.txt")}, CMF_NORMAL, E_FAIL, {}, 0},
      {"file in the root", {"/.zip"}, CMF_NORMAL, E_FAIL, {}, 0},
      {"nothing", {}, CMF_NORMAL, S_OK, {}, 0},
      {"longer than a path", {"/" + std::string(PATH_MAX, 'a') + ".zip"}, CMF_NORMAL, E_FAIL, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Handler handler(Extension(), c.paths);
    EXPECT_EQ(handler.initResult, c.init);
    UINT used = 99;
    // Also called after a failed Initialize, where the query still has to succeed with no
    // identifiers and leave the host's menu alone.
    EXPECT_EQ(handler.Items(c.flags, &used), c.items);
    EXPECT_EQ(used, c.used);
  }
}

TEST_F(ShellExtTest, HelpTextsAndOtherKindsOfString) {
  // This handler is never asked for its menu, so help texts have to work from the selection alone,
  // without an earlier QueryContextMenu.
  Handler archive(Extension(), {File("a.7z")});
  const char* const expected[] = {"(nothing)",
                                  "Open with Kestrova Tarnview",
                                  "Extract files to folder you specify",
                                  "Extract files to same folder as archive",
                                  "Extract files to subfolder with same name as archive",
                                  "Extract files to folder on your desktop",
                                  "(nothing)"};
  // Runs from the sub-menu's own entry, offset 0, to one past the last command, offset 5. Both
  // ends have no help text but still return S_OK.
  for (UINT offset = 0; offset <= 6; ++offset) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(archive.Help(offset), expected[offset]);
  }
  EXPECT_EQ(archive.Help(1, 9), "Open wit");  // cut to the buffer with its terminator
  Handler open(Extension(), {File("a.txt")});
  EXPECT_EQ(open.Help(1), "Open with Kestrova Tarnview");
  EXPECT_EQ(open.Help(2), "(nothing)");
  // A folder is refused by Initialize, yet the object stays usable and simply has no text to give.
  Handler none(Extension(), {Path("")});
  EXPECT_EQ(none.Help(1), "(nothing)");

  // Filled beforehand to show that the verb and validate queries return S_OK without writing.
  char buffer[64] = "untouched";
  for (UINT kind : {GCS_VERBA, GCS_VALIDATEA})
    EXPECT_EQ(archive.ContextMenu()->GetCommandString(1, kind, nullptr, buffer, sizeof buffer), S_OK);
  EXPECT_STREQ(buffer, "untouched");
  // The wide-character kinds and the two values that name no kind are refused, unlike the ANSI
  // kinds above.
  for (UINT kind : {GCS_VERBW, GCS_HELPTEXTW, GCS_VALIDATEW, 3u, 7u})
    EXPECT_EQ(archive.ContextMenu()->GetCommandString(1, kind, nullptr, buffer, sizeof buffer), E_INVALIDARG);
}

TEST_F(ShellExtTest, CommandsStartTheProgramWithTheirArguments) {
  const std::string zip = File("data.tar.gz");
  // Blanks and quotes in a name show that a path reaches the program as one unchanged argument,
  // not split or unquoted on the way.
  const std::string quoted = File("we \"ird\" name.zip");
  const std::string text = File("notes.txt");
  const std::string dir = Path("");
  const struct {
    std::string path;
    UINT offset;
    HRESULT result;
    // For extraction the third argument is the destination: "?" for command 2, "." for command 3,
    // a full path for 4 and 5. The folder name loses just the last extension, so data.tar.gz
    // becomes data.tar/.
    std::vector<std::string> argv;
  } cases[] = {
      {zip, 1, S_OK, {zip}},
      {zip, 2, S_OK, {"-extract", zip, "?"}},
      {zip, 3, S_OK, {"-extract", zip, "."}},
      {zip, 4, S_OK, {"-extract", zip, dir + "data.tar/"}},
      {zip, 5, S_OK, {"-extract", zip, dir + "Desktop/data.tar/"}},
      {quoted, 4, S_OK, {"-extract", quoted, dir + "we \"ird\" name/"}},
      {text, 1, S_OK, {text}},
      {text, 2, E_INVALIDARG, {}},
      {zip, 0, E_INVALIDARG, {}},
      {zip, 6, E_INVALIDARG, {}},
      {Path(""), 1, E_INVALIDARG, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.offset));
    // One recorder serves the whole table. Without clearing, a refused command would show the
    // arguments of the case before it.
    recorder_.starts.clear();
    recorder_.events.clear();
    EXPECT_EQ(Invoke({c.path}, c.offset), c.result);
    EXPECT_EQ(LastArgv(), c.argv);
    if (c.result == S_OK) {
      // The host window is disabled before the start and enabled again after it. A refused command
      // must not touch the window at all.
      EXPECT_EQ(recorder_.events, (std::vector<std::string>{"WM_ENABLE 0", "start /bin/true", "WM_ENABLE 1"}));
    } else {
      EXPECT_TRUE(recorder_.events.empty());
    }
  }

  Handler handler(Extension(), {zip});
  EXPECT_EQ(handler.ContextMenu()->InvokeCommand(nullptr), E_INVALIDARG);
  // A verb given as a string instead of an offset is refused, even though "Open" is a menu text.
  CMINVOKECOMMANDINFO byName{sizeof(CMINVOKECOMMANDINFO), 0, &recorder_, "open", nullptr, nullptr, 1, 0, nullptr};
  EXPECT_EQ(handler.ContextMenu()->InvokeCommand(&byName), E_INVALIDARG);
}

TEST_F(ShellExtTest, ProgramThatCannotStartIsAFailure) {
  // An absolute path is accepted as a setting, so no message box appears and the failure comes
  // from the start itself. The window must still be enabled again.
  SetPreference("ExeLocation", QString::fromStdString(Path("missing")));
  EXPECT_EQ(Invoke({File("a.zip")}, 1), E_FAIL);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"WM_ENABLE 0", "start " + Path("missing"), "WM_ENABLE 1"}));
  ASSERT_EQ(recorder_.starts.size(), 1u);
  EXPECT_EQ(recorder_.starts[0].pid, -1);
}

TEST_F(ShellExtTest, PathsAreNeverCut) {
  // The desktop folder with the archive's name would pass the longest path.
  QDir(dir_.path()).mkpath("config");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command reads it. With a PATH_MAX of 4096 the desktop path has 4087 characters, and
  // "/archive-name/" adds 14, giving 4101.
  std::ofstream(Path("config/user-dirs.dirs")) << "XDG_DESKTOP_DIR=\"/" << std::string(PATH_MAX - 10, 'd') << "\"\n";
  EXPECT_EQ(Invoke({File("archive-name.zip")}, 5), E_FAIL);
  EXPECT_TRUE(recorder_.starts.empty());
  // Command 4 extracts beside the archive and does not need the desktop, so the same selection
  // still works.
  EXPECT_EQ(Invoke({File("archive-name.zip")}, 4), S_OK);
}

TEST_F(ShellExtTest, TranslationReplacesTextsInOrderUntilOneIsMissingOrTooLong) {
  const std::string zip = File("data.zip");
  const std::string folder = Path("data/");
  // Deletes the key first so that no text survives from the previous call, and closes the registry
  // before the handler is created. The result holds the six menu entries followed by the help text
  // of "Open", so index 4 is the subfolder entry and index 5 the desktop entry.
  const auto menuWith = [&](const std::function<void(TRegistry&)>& fill) {
    {
      TRegistry reg;
      reg.DeleteKey(kTranslation);
      EXPECT_TRUE(reg.OpenKey(kTranslation, true));
      fill(reg);
    }
    Handler handler(Extension(), {zip});
    UINT used = 0;
    std::vector<std::string> items = handler.Items(CMF_NORMAL, &used);
    items.push_back(handler.Help(1));
    return items;
  };
  const auto numbered = [](int from, int to) {
    // Captures by value because the returned function runs after numbered has returned.
    // QString::arg replaces %1 and leaves "%s" in the stored text.
    return [=](TRegistry& reg) {
      for (int i = from; i <= to; ++i) reg.WriteString(QString::number(i), QStringLiteral("T%1 %s").arg(i));
    };
  };
  const std::vector<std::string> english = {"Open",         "---", "Extract to...", "Extract here",
                                            "Extract to " + folder, "Extract to Desktop/data/",
                                            "Open with Kestrova Tarnview"};
  // Value 8 is missing, so reading stops after 7. Texts 6 and 7 are replaced, while those with
  // higher numbers, such as 9, 18 and 19, keep their defaults. An entry without a folder shows
  // "%s" as it is.
  EXPECT_EQ(menuWith(numbered(1, 7)), (std::vector<std::string>{"Open", "---", "Extract to...", "T7 %s",
                                                                 "Extract to " + folder, "T6 /data/",
                                                                 "Open with Kestrova Tarnview"}));
  EXPECT_EQ(menuWith(numbered(1, 20)), (std::vector<std::string>{"T19 %s", "---", "T8 %s", "T7 %s", "T9 " + folder,
                                                                  "T6 /data/", "T18 %s"}));
  // "1" missing: nothing is read.
  EXPECT_EQ(menuWith(numbered(2, 20)), english);
  // Text 6 of 150 bytes does not fit: it and all after it are the defaults.
  EXPECT_EQ(menuWith([&](TRegistry& reg) {
              numbered(1, 20)(reg);
              reg.WriteString("6", QString(150, 'x'));
            }),
            (std::vector<std::string>{"Open", "---", "Extract to...", "Extract here", "Extract to " + folder,
                                      "Extract to Desktop/data/", "Open with Kestrova Tarnview"}));
  // 149 bytes fit; a value that is no text ends the reading.
  EXPECT_EQ(menuWith([&](TRegistry& reg) {
              numbered(1, 20)(reg);
              // 147 letters and "%s" are 149 bytes. The limit applies to the stored text, since
              // the finished entry is longer: "/data/" in place of "%s" makes it 153.
              reg.WriteString("6", QString(147, 'x') + "%s");
              reg.WriteInteger("8", 8);
            })[5],
            QString(147, 'x').toStdString() + "/data/");
  // A translated text is no format: only its first "%s" is filled.
  EXPECT_EQ(menuWith([&](TRegistry& reg) {
              numbered(1, 20)(reg);
              // Passed to a printf-style function, "%n" and "%x" would use arguments that do not
              // exist. Here they have to come out unchanged.
              reg.WriteString("9", "%n%x %s %s %d%%");
            })[4],
            "%n%x " + folder + " %s %d%%");
}

TEST_F(ShellExtTest, UnreadableExeLocationSaysSoAndStartsTheProgramBesideTheModule) {
  // A copy of the module in a folder of its own, with a program beside it.
  const QString copyDir = dir_.path() + "/install";
  ASSERT_TRUE(QDir().mkpath(copyDir));
  ASSERT_TRUE(QFile::copy(QString(KTV_BIN_DIR) + "/KTVShellExt.so", copyDir + "/KTVShellExt.so"));
  {
    // The inner scope closes the file before it is run: its content is written out by then, and
    // Linux refuses to execute a file that is still open for writing.
    QFile program(copyDir + "/KestrovaTarnview");
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\nexit 0\n");
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const Module copy = Module::Load((copyDir + "/KTVShellExt.so").toStdString());
  ASSERT_NE(copy.handle, nullptr);
  const std::string fallback = (copyDir + "/KestrovaTarnview").toStdString();
  const std::string openKey = "box Kestrova Tarnview | Could not open registry key. Please reinstall the program.";
  const std::string readValue = "box Kestrova Tarnview | Could not read registry value. Please reinstall the program.";
  const struct {
    const char* what;
    // Works on the opened preferences key. The first case removes the key itself and gets a
    // different message from the others, where the key exists but its value is absent or unusable.
    std::function<void(TRegistry&)> prepare;
    std::string box;
  } cases[] = {
      {"no key", [](TRegistry& reg) { reg.DeleteKey(kPrefs); }, openKey},
      {"no value", [](TRegistry& reg) { reg.DeleteValue("ExeLocation"); }, readValue},
      {"a number", [](TRegistry& reg) { reg.WriteInteger("ExeLocation", 1); }, readValue},
      {"a bare name", [](TRegistry& reg) { reg.WriteString("ExeLocation", "true"); }, readValue},
      {"longer than a path", [](TRegistry& reg) { reg.WriteString("ExeLocation", "/" + QString(PATH_MAX, 'p')); },
       readValue},
  };
  const std::string zip = File("a.zip");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TRegistry reg;
      // Creates the key again after the first case has deleted it. The cases share one store, so
      // each has to leave ExeLocation in the state it needs.
      ASSERT_TRUE(reg.OpenKey(kPrefs, true));
      c.prepare(reg);
    }
    recorder_.starts.clear();
    recorder_.events.clear();
    {
      Handler handler(copy, {zip});
      // Built by hand because Invoke uses the shared module, while the fallback program is looked
      // up beside the copy.
      CMINVOKECOMMANDINFO info{sizeof(CMINVOKECOMMANDINFO), 0, &recorder_, MAKEINTRESOURCEA(3), nullptr, nullptr,
                               SW_SHOWNORMAL, 0, nullptr};
      EXPECT_EQ(handler.ContextMenu()->InvokeCommand(&info), S_OK);
    }
    // The message appears while the window is disabled and before the start. The command still
    // returns S_OK because the fallback program runs.
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{"WM_ENABLE 0", c.box, "start " + fallback, "WM_ENABLE 1"}));
  }
  // TearDown asks the shared module, so the copy is asked here.
  EXPECT_EQ(copy.canUnloadNow(), S_OK);
}

TEST_F(ShellExtTest, MenuBitmapComesFromTheProductIcon) {
  Handler handler(Extension(), {File("a.txt")});
  UINT used = 0;
  HBITMAP bitmap = nullptr;
  // Items destroys its menu before returning, so the bitmap has to outlive the menu. The handler
  // stays alive while the pixels are read.
  handler.Items(CMF_NORMAL, &used, &bitmap);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->width, 16);
  EXPECT_EQ(bitmap->height, 16);
  // Rows are stored bottom up with four bytes per pixel, alpha last. For (8, 1) the row is 14, so
  // the byte is (14 * 16 + 8) * 4 + 3 = 931.
  const auto alpha = [&](int x, int y) { return bitmap->bits[(size_t(15 - y) * 16 + size_t(x)) * 4 + 3]; };
  EXPECT_LT(alpha(0, 0), 32);  // the rounded corner, nearly transparent
  EXPECT_EQ(alpha(8, 1), 255);
  EXPECT_EQ(alpha(8, 14), 255);
}

TEST_F(ShellExtTest, FactoryRefusesAggregationAndLocksTheModule) {
  const Module& module = Extension();
  // Starts as a non-null value, so the check below proves that a failed request clears the
  // pointer.
  void* object = reinterpret_cast<void*>(1);
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(module.getClassObject(other, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(module.getClassObject(shellext_test::kClsid, IID_IContextMenu, &object), E_NOINTERFACE);
  // The two refused requests must not leave a counted object behind.
  EXPECT_EQ(module.canUnloadNow(), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(module.getClassObject(shellext_test::kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  IUnknown* unknown = nullptr;
  // Any non-null outer object would do; the factory is merely at hand.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown,
                                    reinterpret_cast<void**>(&unknown)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDataObject, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // an instance and a lock
  unknown->Release();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // the lock
  // The lock belongs to the module and not to the factory that set it, so a second factory can
  // remove it. The pointer is requested as IUnknown but used as IClassFactory, which relies on the
  // factory giving the same address for both.
  ASSERT_EQ(module.getClassObject(shellext_test::kClsid, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(module.canUnloadNow(), S_OK);
}

}  // namespace
