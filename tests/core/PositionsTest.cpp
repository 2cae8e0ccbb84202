/*
 * Checks how the global cfg moves window positions, recent lists and the extraction folder between
 * its Pref fields and the registry. The fixture installs a fake screen, then builds cfg over a
 * temporary environment. A test writes registry values or sets fields, calls a load or store
 * method, and compares the fields or the stored text. Where CreateConfiguration is called again
 * within a test, the new object has to get its values from the store and not from earlier fields.
 */
#include "CoreTestSupport.h"

#include "core/SystemFolders.h"
#include "platform/system/Screens.h"

namespace {

using core_test::Key;
using core_test::TempEnvironment;
using core_test::ValueNames;
using core_test::WriteInteger;
using core_test::WriteString;

class PositionsTest : public testing::Test {
 protected:
  // At 96 dpi stored units equal pixels, so tests without a word on scaling can compare plain
  // numbers.
  void SetUp() override {
    UseDpi(96);
    CreateConfiguration();
  }
  // The fake screen is shared state outside the fixture. Without this its dpi would carry over
  // into later tests.
  void TearDown() override { ktv::platform::SetScreenInfo(nullptr); }

  void UseDpi(int dpi) {
    auto screens = std::make_unique<ktv::platform::FakeScreenInfo>();
    screens->monitors = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)}};
    screens->dpi = dpi;
    ktv::platform::SetScreenInfo(std::move(screens));
  }

  // A missing key and a missing value both give "(none)", which keeps them apart from a stored
  // empty text.
  QString StoredText(const char* name) {
    TRegistry reg;
    return reg.OpenKeyReadOnly(Key("")) && reg.ValueExists(name) ? reg.ReadString(name) : "(none)";
  }

  QString MakeFile(const QString& name) {
    QFile file(env_.Path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return file.fileName();
  }

  QString MakeFolder(const QString& name) {
    QDir().mkpath(env_.Path(name));
    return env_.Path(name);
  }

  TempEnvironment env_;
};

TEST_F(PositionsTest, StoredPositionTextIsParsedWithScanfRules) {
  struct Case {
    const char* stored;
    WindowPos expected;  // fields before loading: Top -1, Left 0, Width 11, Height 22
  };
  // A number may follow blanks but a comma may not: " -3, +4" reads both numbers, while "1
  // ,2,3,4,5" stops after the 1. Fields behind the stop keep what they had, so "5,7" leaves 11 and
  // 22. A number too large for an int becomes INT_MAX.
  const Case cases[] = {
      {"10,20,800,600,1", {10, 20, 800, 600, 1}},
      {"5,7", {5, 7, 11, 22, 0}},
      {"abc", {-1, 0, 11, 22, 0}},
      {" -3, +4,  5,6,0 and more", {-3, 4, 5, 6, 0}},
      {"1 ,2,3,4,5", {1, 0, 11, 22, 0}},
      {"99999999999,1,2,3,0", {INT_MAX, 1, 2, 3, 0}},
      {"", {-1, 0, 11, 22, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteString(Key(""), "PosFormMain", c.stored);
    WriteString(Key(""), "PosFormExtract", c.stored);
    for (int which : {WINDOW_MAIN, WINDOW_EXTRACT}) {
      // The five ints are filled through a pointer to the first, so they must lie side by side in
      // Pref in the order Top, Left, Width, Height, Maximized.
      int* fields = which == WINDOW_MAIN ? &cfg->Pref.FormMain_Top : &cfg->Pref.FormExtract_Top;
      // Top 77 and Maximized 1 must not survive: for "abc" the load has to give -1 and 0, so it
      // resets these two before parsing. Width 11 and Height 22 are not reset.
      fields[0] = 77, fields[1] = 0, fields[2] = 11, fields[3] = 22, fields[4] = 1;
    }
    cfg->LoadWindowPos();
    for (int which : {WINDOW_MAIN, WINDOW_EXTRACT}) {
      const WindowPos p = cfg->GetWindowPos(which);
      const WindowPos& e = c.expected;
      EXPECT_EQ(std::tie(p.Top, p.Left, p.Width, p.Height, p.Maximized),
                std::tie(e.Top, e.Left, e.Width, e.Height, e.Maximized));
    }
  }
}

TEST_F(PositionsTest, APositionOfTheWrongTypeFallsBackToTheDefaultPlacement) {
  // A number where a text belongs spoils the main window's position alone. The extract window's
  // position is still read, and the preferences still count as loaded.
  WriteInteger(Key(""), "PosFormMain", 5);
  WriteString(Key(""), "PosFormExtract", "1,2,300,200,0");
  cfg->LoadPreferences();
  EXPECT_EQ(cfg->Pref.FormMain_Top, -1);
  EXPECT_EQ(cfg->Pref.FormExtract_Top, 1);
  EXPECT_EQ(cfg->Pref.FormExtract_Width, 300);
  EXPECT_TRUE(cfg->prefsLoaded);
}

TEST_F(PositionsTest, SizesAreStoredIn96DpiUnitsAndRestoredInPixels) {
  struct Case {
    int dpi;
    const char* stored;
  };
  // Only the size is scaled, by 96/dpi: at 144 dpi 1500 x 900 is stored as 1000 x 600, at 120 dpi
  // as 1200 x 720. Top 40 and Left 30 go in as they are.
  for (const Case& c : {Case{96, "40,30,1500,900,0"}, Case{144, "40,30,1000,600,0"},
                        Case{120, "40,30,1200,720,0"}}) {
    SCOPED_TRACE(c.dpi);
    UseDpi(c.dpi);
    cfg->StoreWindowPos(WINDOW_MAIN, 40, 30, 1500, 900, 0);
    EXPECT_EQ(StoredText("PosFormMain"), c.stored);
    // A new object forces the pixel size to be worked out from the stored text.
    CreateConfiguration();
    cfg->LoadPreferences();
    const WindowPos p = cfg->GetWindowPos(WINDOW_MAIN);
    EXPECT_EQ(p.Width, 1500);
    EXPECT_EQ(p.Height, 900);
    EXPECT_EQ(p.Top, 40);
  }
}

TEST_F(PositionsTest, AMaximizedWindowKeepsItsLastNormalPlace) {
  UseDpi(120);
  cfg->StoreWindowPos(WINDOW_EXTRACT, 50, 60, 500, 400, 0);
  // For a maximized window only the flag is taken over. The place stays 50,60 with 500 x 400
  // pixels, which is 400 x 320 in stored units at 120 dpi.
  cfg->StoreWindowPos(WINDOW_EXTRACT, 0, 0, 1920, 1080, 1);
  EXPECT_EQ(StoredText("PosFormExtract"), "50,60,400,320,1");
  EXPECT_EQ(StoredText("PosFormMain"), "(none)");  // Top -1: nothing written
  cfg->StoreWindowPos(7, 1, 1, 1, 1, 0);          // no such window: nothing stored
  EXPECT_EQ(cfg->Pref.FormMain_Top, -1);
}

TEST_F(PositionsTest, RecentListsKeepExistingEntriesInOrderAndDropStaleValuesOnSave) {
  const QString a = MakeFile("a.txt"), b = MakeFile("b.txt"), d = MakeFile("d.txt");
  WriteString(Key("MRU"), "0", a);
  WriteString(Key("MRU"), "1", b);
  WriteString(Key("MRU"), "2", env_.Path("deleted.txt"));
  WriteString(Key("MRU"), "3", d);
  WriteString(Key("MRU"), "4", MakeFolder("folder"));  // a folder is no recent file
  const QString x = MakeFolder("x");
  WriteString(Key("ExtractMRU"), "0", x);
  WriteString(Key("ExtractMRU"), "1", a);  // a file is no extraction folder
  cfg->LoadMRU();
  EXPECT_EQ(cfg->Pref.MRUList, QStringList({a, b, d}));
  EXPECT_EQ(cfg->Pref.ExtractMRUList, QStringList({x}));

  // The filtered list is written from 0 up, so d moves from value 3 to value 2, and the old values
  // 3 and 4 have to be deleted.
  cfg->SaveMRU();
  EXPECT_EQ(ValueNames(Key("MRU")), QStringList({"0", "1", "2"}));
  EXPECT_EQ(ValueNames(Key("ExtractMRU")), QStringList({"0"}));
  cfg->LoadMRU();
  EXPECT_EQ(cfg->Pref.MRUList, QStringList({a, b, d}));
}

TEST_F(PositionsTest, AWrongTypeInTheRecentFilesStopsLoadingBothLists) {
  const QString a = MakeFile("a.txt");
  WriteString(Key("MRU"), "0", a);
  WriteInteger(Key("MRU"), "1", 5);
  WriteString(Key("ExtractMRU"), "0", MakeFolder("x"));
  // If the extraction list were read or cleared, this marker would give way to folder x or to
  // nothing. What was read before the bad value, here a, stays in its list.
  cfg->Pref.ExtractMRUList = {"kept"};
  cfg->LoadMRU();
  EXPECT_EQ(cfg->Pref.MRUList, QStringList({a}));
  EXPECT_EQ(cfg->Pref.ExtractMRUList, QStringList({"kept"}));
}

TEST_F(PositionsTest, AddingMovesAnEntryToTheFrontAndKeepsFive) {
  QStringList& list = cfg->Pref.MRUList;
  list = {"/p/1", "/p/2", "/p/3", "/p/Four", "/p/5"};
  // The match ignores case: "/p/Four" leaves its place and the new spelling goes to the front, so
  // the list stays at five. The next, unknown path pushes out the last one, "/p/5".
  cfg->AddToMRU("/P/four");
  EXPECT_EQ(list, QStringList({"/P/four", "/p/1", "/p/2", "/p/3", "/p/5"}));
  cfg->AddToMRU("/p/new");
  EXPECT_EQ(list, QStringList({"/p/new", "/P/four", "/p/1", "/p/2", "/p/3"}));

  // An empty folder must not become an entry in the recent list.
  cfg->SetExtractLastFolder("");
  EXPECT_TRUE(cfg->Pref.ExtractLastFolder.isEmpty());
  EXPECT_TRUE(cfg->Pref.ExtractMRUList.isEmpty());
  cfg->SetExtractLastFolder("/out/a");
  cfg->SetExtractLastFolder("/out/b");
  cfg->SetExtractLastFolder("/OUT/A");
  EXPECT_EQ(cfg->Pref.ExtractLastFolder, "/OUT/A");
  EXPECT_EQ(cfg->Pref.ExtractMRUList, QStringList({"/OUT/A", "/out/b"}));
}

TEST_F(PositionsTest, ExtractDirFallsBackFromTheLastFolderToTheDocuments) {
  // The last folder, not checked for existence, gets its trailing separator.
  cfg->Pref.ExtractLastFolder = "/nowhere/out";
  // With this flag false GetExtractDir loads the preferences itself, as the second part of the
  // test shows.
  cfg->prefsLoaded = true;
  EXPECT_EQ(cfg->GetExtractDir(), "/nowhere/out/");

  // Empty: "My Extracted Files" in the documents folder, created.
  CreateConfiguration();
  const QString extracted = env_.Path("Documents/My Extracted Files");
  EXPECT_EQ(cfg->GetExtractDir(), extracted + '/');
  EXPECT_TRUE(cfg->prefsLoaded);
  EXPECT_TRUE(QFileInfo(extracted).isDir());

  // The folder cannot be made (a file is in the way): the documents folder.
  QDir(extracted).removeRecursively();
  MakeFile("Documents/My Extracted Files");
  // The same object answered differently a moment ago, so the folder is worked out at each call
  // and not remembered.
  EXPECT_EQ(cfg->GetExtractDir(), env_.Path("Documents") + '/');

  // No documents folder on disk (a fresh account): the home folder, which
  // the extract dialog can show, not a folder that is not there.
  QFile::remove(env_.Path("Documents/My Extracted Files"));
  QDir(env_.Path("Documents")).removeRecursively();
  CreateConfiguration();
  EXPECT_EQ(cfg->GetExtractDir(), HomeFolderFallback());
  // Falling back must not create the missing documents folder on the way.
  EXPECT_FALSE(QFileInfo::exists(env_.Path("Documents")));
}

}  // namespace
