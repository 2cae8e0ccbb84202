/*
 * Checks loading and saving of the preferences, the list of associable file types, the preferences
 * lock and the text hook. The fixture can fill a temporary registry with ten values, one of them
 * of the wrong type. A test then creates cfg, calls LoadPreferences or SavePreferences, and looks
 * at the fields or the registry. The order of the ten values matters, because reading stops at the
 * first bad one and leaves the later ones at their defaults.
 */
#include "CoreTestSupport.h"

#include "platform/system/Folders.h"

#include <QFileInfo>

#include <atomic>
#include <thread>

namespace {

using core_test::Key;
using core_test::TempEnvironment;
using core_test::ValueNames;
using core_test::WriteInteger;
using core_test::WriteString;

// The ten values that LoadPreferences reads, in order, with a stored value that
// differs from the default.
struct StoredValue {
  // For a number row text is null, for the text row number is 0. StoreTenValues falls back on
  // these when it writes a row as the wrong type.
  const char* name;
  bool isText;
  int number;
  const char* text;
};
// The row index is also the index in the result of LoadedValues, so both must keep the same order.
const StoredValue kTenValues[] = {
    {"FirstRun", false, 0, nullptr},
    {"CheckForUpdates", false, 0, nullptr},
    {"Mute", false, 1, nullptr},
    {"ResizeToVideoSize", false, 0, nullptr},
    {"ShowMRUList", false, 7, nullptr},
    {"ExtractSetOriginalAttributes", false, 0, nullptr},
    {"ExtractCreateOriginalFolders", false, 0, nullptr},
    {"ExtractExploreDestinationFolder", false, 0, nullptr},
    {"ExtractComboOverwrite", false, 2, nullptr},
    {"ExtractLastFolder", true, 0, "/srv/extracted"},
};

// Which of the ten values hold their stored contents (true) or their defaults.
std::vector<bool> LoadedValues(const Preferences& p) {
  // Flags that are true by default are negated, so that true means "as stored" in each place.
  // ShowMRUList is stored as 7, and any number but 0 loads as true.
  return {!p.FirstRun, !p.CheckForUpdates, p.Mute, !p.ResizeToVideoSize, p.ShowMRUList,
          !p.ExtractSetOriginalAttributes, !p.ExtractCreateOriginalFolders,
          !p.ExtractExploreDestinationFolder, p.ExtractComboOverwrite == 2,
          p.ExtractLastFolder == "/srv/extracted"};
}

class PreferencesTest : public testing::Test {
 protected:
  // Stores the ten values, the one at `wrongType` as the other registry type.
  void StoreTenValues(int wrongType) {
    for (int i = 0; i < 10; ++i) {
      const StoredValue& v = kTenValues[i];
      // The comparison flips the type of the one row at wrongType; with -1 no row is flipped. A
      // number row then goes in as the text "0", the text row as the number 0.
      const bool asText = v.isText != (i == wrongType);
      if (asText) WriteString(Key(""), v.name, v.text ? v.text : "0");
      else WriteInteger(Key(""), v.name, v.number);
    }
    // A chosen association keeps the first-run rule (which clears FirstRun) out.
    WriteInteger(Key("AssociatedFileTypes"), ".ZIP", 1);
    // Positions and recent lists load also when a preference value is bad.
    WriteString(Key(""), "PosFormMain", "10,20,800,600,0");
    // The file has to exist, since loading drops recent files that are not on disk.
    touched_ = env_.Path("recent.txt");
    QFile file(touched_);
    // A failed ASSERT leaves only this helper. The test that called it runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    WriteString(Key("MRU"), "0", touched_);
  }

  TempEnvironment env_;
  QString touched_;
};

TEST_F(PreferencesTest, FreshStoreKeepsEveryDefaultAndMarksThePreferencesLoaded) {
  CreateConfiguration();
  cfg->LoadPreferences();
  EXPECT_TRUE(cfg->prefsLoaded);
  // The first-run rule of the associations has cleared FirstRun.
  std::vector<bool> expected(10, false);
  expected[0] = true;
  EXPECT_EQ(LoadedValues(cfg->Pref), expected);
  EXPECT_EQ(cfg->Pref.Volume, 127);
  EXPECT_TRUE(cfg->Pref.UseDirectDraw);
  EXPECT_EQ(cfg->Pref.FormMain_Top, -1);
  EXPECT_EQ(cfg->Pref.LogMask, 0);
  EXPECT_TRUE(cfg->Pref.RotateLogs);
  EXPECT_EQ(cfg->prefsLockOwner, "No-one");
  EXPECT_EQ(cfg->archiveColumns, (std::array<int, 10>{0, 1, 2, 3, 4, 5, -1, -1, -1, -1}));
  EXPECT_EQ(cfg->archiveColumnWidths, (std::array<int, 10>{180, 120, 80, 80, 44, 150, 125, 58, 76, 71}));
  EXPECT_EQ(cfg->showSpreadsheetSaveInfo, 1);
  EXPECT_TRUE(cfg->Pref.LogFile.endsWith("/KestrovaTarnview/log.txt"));
  EXPECT_TRUE(cfg->Pref.LogFile.startsWith(env_.Path("data")));
  EXPECT_TRUE(cfg->Pref.LogFile2.endsWith("/KestrovaTarnview/log.2.txt"));
}

TEST_F(PreferencesTest, AValueOfTheWrongTypeStopsTheReadingThereButNotTheSubLoads) {
  // wrongType -1: all ten load; 0: FirstRun a text; 8: ExtractComboOverwrite
  // a text; 9: ExtractLastFolder a number.
  for (int wrongType : {-1, 0, 8, 9}) {
    SCOPED_TRACE(wrongType);
    // Each round gets its own environment. The recent file is still made under the fixture's env_,
    // which outlives the local one.
    TempEnvironment env;
    StoreTenValues(wrongType);
    CreateConfiguration();
    cfg->LoadPreferences();
    std::vector<bool> expected(10, true);
    // With 8, the values 0 to 7 are loaded and 8 and 9 keep their defaults; with 0, none of the
    // ten is loaded.
    if (wrongType >= 0) std::fill(expected.begin() + wrongType, expected.end(), false);
    EXPECT_EQ(LoadedValues(cfg->Pref), expected);
    EXPECT_TRUE(cfg->prefsLoaded);
    EXPECT_EQ(cfg->Pref.FormMain_Top, 10);
    EXPECT_EQ(cfg->Pref.MRUList, QStringList{touched_});
  }
}

TEST_F(PreferencesTest, LoadingNeverResetsAFieldAndAnEmptyTextClearsIt) {
  CreateConfiguration();
  // The store has neither value yet, so the load must leave both fields as set here.
  cfg->Pref.ExtractLastFolder = "/old";
  cfg->Pref.Mute = true;
  cfg->LoadPreferences();
  EXPECT_EQ(cfg->Pref.ExtractLastFolder, "/old");
  EXPECT_TRUE(cfg->Pref.Mute);

  // A stored empty text is a value like any other and replaces "/old", unlike a missing one.
  WriteString(Key(""), "ExtractLastFolder", "");
  WriteInteger(Key(""), "Mute", 0);
  cfg->LoadPreferences();
  EXPECT_EQ(cfg->Pref.ExtractLastFolder, "");
  EXPECT_FALSE(cfg->Pref.Mute);

  // Deleted in between: the second load keeps what the first one read.
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Key(""), false));
    reg.DeleteValue("Mute");
  }
  // Set against the 0 read before and against the default, so a load that fell back on either
  // would show.
  cfg->Pref.Mute = true;
  cfg->LoadPreferences();
  EXPECT_TRUE(cfg->Pref.Mute);
}

TEST_F(PreferencesTest, SaveWritesElevenValuesInTheirTypesAndTheProgramPath) {
  // The 7 loads as a flag, and saving writes the flag back as 1.
  WriteInteger(Key(""), "ShowMRUList", 7);
  CreateConfiguration();
  cfg->LoadPreferences();
  cfg->Pref.ExtractComboOverwrite = 3;
  // Volume is changed to prove that saving leaves it out: the value must not exist afterwards.
  cfg->Pref.Volume = 10;
  cfg->SavePreferences();

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(Key("")));
  const char* dwords[] = {"FirstRun", "CheckForUpdates", "Mute", "ResizeToVideoSize", "ShowMRUList",
                          "ExtractSetOriginalAttributes", "ExtractCreateOriginalFolders",
                          "ExtractExploreDestinationFolder", "ExtractComboOverwrite"};
  for (const char* name : dwords) EXPECT_EQ(reg.GetDataType(name), TRegDataType::rdInteger) << name;
  EXPECT_EQ(reg.GetDataType("ExeLocation"), TRegDataType::rdString);
  EXPECT_EQ(reg.GetDataType("ExtractLastFolder"), TRegDataType::rdString);
  EXPECT_EQ(reg.ReadInteger("ShowMRUList"), 1);
  EXPECT_EQ(reg.ReadInteger("ExtractComboOverwrite"), 3);
  EXPECT_EQ(reg.ReadString("ExtractLastFolder"), "");
  const QString exe = reg.ReadString("ExeLocation");
  EXPECT_TRUE(QFileInfo(exe).isAbsolute());
  // Either path may run through a symbolic link, so both are resolved before they are compared.
  // /proc/self/exe is the running program on Linux.
  EXPECT_EQ(QFileInfo(exe).canonicalFilePath(), QFileInfo("/proc/self/exe").canonicalFilePath());
  EXPECT_FALSE(reg.ValueExists("Volume"));
  EXPECT_FALSE(reg.ValueExists("UseDirectDraw"));
  EXPECT_FALSE(reg.ValueExists("PosFormMain"));  // no position stored yet
  // The first run chose the associations and cleared FirstRun.
  EXPECT_EQ(reg.ReadInteger("FirstRun"), 0);
  // As many as the associable list has, see the next test: the first run chooses the whole list.
  EXPECT_EQ(ValueNames(Key("AssociatedFileTypes")).size(), 398);
}

TEST_F(PreferencesTest, ConstructionRewritesTheAssociableList) {
  WriteInteger(Key("CanAssociateToFileTypes"), ".STALE", 1);
  CreateConfiguration();
  // The list counts as written only after this call, so the key is read below it.
  cfg->FinishStartupWork();
  const QStringList names = ValueNames(Key("CanAssociateToFileTypes"));
  EXPECT_EQ(names.size(), 398);
  EXPECT_FALSE(names.contains(".STALE"));
  EXPECT_FALSE(names.contains(".HTML"));
  EXPECT_TRUE(names.contains(".DOCX"));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(Key("CanAssociateToFileTypes")));
  EXPECT_EQ(reg.ReadInteger(".ZIP"), 1);

  // As many values as the list, one of them foreign: rewritten too.
  ASSERT_TRUE(reg.OpenKey(Key("CanAssociateToFileTypes"), false));
  // One value out and one in keeps the number at 398, so comparing counts would not notice the
  // difference.
  ASSERT_TRUE(reg.DeleteValue(".ZIP"));
  reg.WriteInteger(".STALE", 1);
  CreateConfiguration();
  cfg->FinishStartupWork();
  const QStringList again = ValueNames(Key("CanAssociateToFileTypes"));
  EXPECT_EQ(again.size(), 398);
  EXPECT_FALSE(again.contains(".STALE"));
  EXPECT_TRUE(again.contains(".ZIP"));
}

TEST_F(PreferencesTest, ADamagedStoreLeavesTheDefaults) {
  QDir().mkpath(env_.Path("registry"));
  QFile file(env_.Path("registry/HKCU.reg"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Three kinds of damage: a wrong first line, a key line without its closing bracket, and a dword
  // that is no hexadecimal number.
  file.write("this is no registry file\n[HKEY_CURRENT_USER\\x\n\"a\"=dword:zz\n");
  file.close();
  CreateConfiguration();
  cfg->LoadPreferences();
  EXPECT_TRUE(cfg->prefsLoaded);
  // FirstRun also keeps its default here. With a fresh store the first-run rule clears it.
  EXPECT_EQ(LoadedValues(cfg->Pref), std::vector<bool>(10, false));
  EXPECT_THROW(cfg->SavePreferences(), ERegistryException);
}

TEST_F(PreferencesTest, TheLockIsTakenAgainByItsOwnerAndReleasedOnlyByIt) {
  CreateConfiguration();
  EXPECT_TRUE(cfg->Prefs_Lock("FormSettingsSrc.cpp", 10));
  EXPECT_TRUE(cfg->Prefs_Lock("FormSettingsSrc.cpp", 20));
  EXPECT_TRUE(cfg->prefsLockOwner.startsWith("FormSettingsSrc.cpp:20, thread: "));

  std::atomic<bool> otherHasIt{false};
  std::thread other([&] {
    // If this unlock took effect, the lock on the next line would succeed too early and otherHasIt
    // would be set during the first wait.
    cfg->Prefs_Unlock("other.cpp", 1);  // not the owner: fails, but answers true
    cfg->Prefs_Lock("other.cpp", 2);
    otherHasIt = true;
    cfg->Prefs_Unlock("other.cpp", 3);
  });
  // Time for the other thread to get the lock by mistake. On a slow machine it may not have
  // started yet; the check then still passes, so the wait cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(otherHasIt);
  EXPECT_TRUE(cfg->Prefs_Unlock("FormSettingsSrc.cpp", 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(otherHasIt);  // still held once
  EXPECT_TRUE(cfg->Prefs_Unlock("FormSettingsSrc.cpp", 40));
  // Only after the join is it certain that the other thread has locked and unlocked, so the flag
  // and the owner are checked below it.
  other.join();
  EXPECT_TRUE(otherHasIt);
  EXPECT_EQ(cfg->prefsLockOwner, "No-one");
}

// The key does not change the answer: both calls return their second argument.
TEST(TextHookTest, ReturnsTheDefaultText) {
  EXPECT_STREQ(text("MSG_WARNING", "Warning"), "Warning");
  EXPECT_STREQ(text("CFG_5", "x"), "x");
}

}  // namespace
