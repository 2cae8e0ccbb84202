/*
 * Checks the archive model from type detection through listing, filtering, sorting and column text
 * to progress reports. Plain tests drive a KXArchive or a free function with literal values, while
 * the fixture tests pack a small tree with real tools, read it back and look at the rows. Both
 * kinds share the services object installed for the whole process, and several tests read the
 * model's decisions from its log. A model needs its archive name before read(), and changed
 * filters or sort columns are followed by applyFilters() or sortEntries() before the rows are
 * checked.
 */
#include "archive/ArchiveServices.h"
#include "archive/KXArchive.h"

#include "archive/ArchiveTestSupport.h"
#include "components/sevenzip/SevenZipTime.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace archive_test;

namespace {

// The raw pointer is taken before the move, because the unique_ptr is empty afterwards. It lets a
// test change the installed object without owning it, so drop it once other services are
// installed. An empty list keeps the file types that DefaultArchiveServices brings itself.
DefaultArchiveServices* InstallServices(std::vector<FileTypeRecord> types = {}) {
  auto services = std::make_unique<DefaultArchiveServices>();
  if (!types.empty()) services->fileTypes = std::move(types);
  DefaultArchiveServices* raw = services.get();
  SetArchiveServices(std::move(services));
  return raw;
}

TEST(ArchiveModelTest, TypeDetectionByExtension) {
  // ".GZ" is registered twice, first for viewer 3 and then for VIEWER_7ZIP. Since "/a/b.gz" must
  // be known, a record of another viewer may not end the search. ".TXT" belongs to viewer 3 alone
  // and stays unknown.
  DefaultArchiveServices* services =
      InstallServices({{3, ".TXT", {}, false, 0}, {3, ".GZ", {}, false, 0}, {VIEWER_7ZIP, ".ZIP", {}, false, 0}, {VIEWER_7ZIP, ".GZ", {}, false, 0}});
  services->logEnabled = true;
  struct Case {
    const char* name;
    bool known;
    bool unknownLine;
  };
  // Letter case and a closing quote after the extension are ignored. The dot in "/a.d/noext"
  // belongs to the folder, so there is no extension and also no log line, whereas the bare dot of
  // "/a/trailing." is looked up and logged as unknown.
  const Case cases[] = {
      {"/a/b.zip", true, false},      {"/a/b.ZiP", true, false},     {"/a/b.zip\"", true, false},
      {"/a/b.zip'", true, false},     {"/a/b.gz", true, false},       {"/a/b.txt", false, true},
      {"/a.d/noext", false, false},   {"/a/trailing.", false, true},  {"relative.zip", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, or a line logged by an earlier name would satisfy the check below.
    services->log.clear();
    KXArchive model;
    EXPECT_TRUE(model.setArchiveName(c.name));
    EXPECT_EQ(model.isTypeKnown(), c.known);
    EXPECT_EQ(services->log.contains("KXArchive::detectArchiveType: END. Unknown archive"), c.unknownLine);
    QString name;
    EXPECT_TRUE(model.getArchiveName(name));
    EXPECT_EQ(name, QString(c.name));
  }
  KXArchive empty;
  // An empty name is refused, and asking for it afterwards fails without touching the caller's
  // string.
  EXPECT_FALSE(empty.setArchiveName(QString()));
  QString untouched = "x";
  EXPECT_FALSE(empty.getArchiveName(untouched));
  EXPECT_EQ(untouched, "x");
}

TEST(ArchiveModelTest, PackedSizeAndRatioRules) {
  struct Case {
    std::int64_t size, packed, expectPacked;
    std::int32_t expectRatio;
  };
  // The ratio is the percentage saved, rounded: 250 of 1000 gives 75, and 1 of 3 gives 66.67, so
  // 67. Growth is accepted down to -500 (6000 of 1000); 6010 would give -501, so the packed size
  // becomes -1, unknown, and the ratio 0. A packed size of 0 for a member with content is unknown
  // too. With a size of 0 or -1 the packed size is kept and the ratio is 0.
  const Case cases[] = {
      {1000, 250, 250, 75}, {1000, 0, -1, 0},     {0, 123, 123, 0},     {1000, 7000, -1, 0},
      {1000, 6000, 6000, -500}, {-1, 50, 50, 0},  {1000, -1, -1, 0},    {3, 1, 1, 67},
      // Stored members save nothing, whatever their size.
      {6, 6, 6, 0}, {5, 5, 5, 0}, {49, 49, 49, 0}, {1000, 6010, -1, 0},
  };
  for (const Case& c : cases) {
    // Neither 0 here nor 99 below is an expected result, so an output the function leaves unset
    // fails the case.
    std::int64_t packed = 0;
    std::int32_t ratio = 99;
    ComputePackedAndRatio(c.size, c.packed, packed, ratio);
    EXPECT_EQ(packed, c.expectPacked) << c.size << "/" << c.packed;
    EXPECT_EQ(ratio, c.expectRatio) << c.size << "/" << c.packed;
  }
}

TEST(ArchiveModelTest, RootFolderAndNameParts) {
  // A backslash followed by one character still counts as root, but with two characters it is a
  // folder.
  for (const char* root : {"", "\\", "/", "\\a"}) EXPECT_TRUE(IsRootFolder(root)) << root;
  for (const char* folder : {"a\\", "\\ab", "dir\\"}) EXPECT_FALSE(IsRootFolder(folder)) << folder;
  // The folder part runs up to and including the last backslash or colon. A forward slash does not
  // separate, so "a/b.txt" has no folder.
  EXPECT_EQ(FolderPart("docs\\readme.txt"), "docs\\");
  EXPECT_EQ(FolderPart("c:x.txt"), "c:");
  EXPECT_EQ(FolderPart("a/b.txt"), "");
  EXPECT_EQ(NamePart("sub\\dir\\test.txt"), "test.txt");
}

// Packs eight files afresh for each test in a temporary folder that goes away with the fixture. A
// skip in SetUp also keeps the test body from running, so the bodies can rely on 7z and on
// services_, which points to the installed services and does not own them.
class ArchiveListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    services_ = InstallServices();
    // The default services are taken to have no file types when the library cannot be used, so
    // this has to follow InstallServices().
    if (services_->fileTypes.empty()) GTEST_SKIP() << "the 7-Zip library is not usable";
    src_ = dir_.path() + "/src";
    // The names are chosen for the tests below: "a.txt.bak" must escape "*.TXT", "ac" must escape
    // "a?c", three files called test.txt show whether sorting is stable, and the 3 MiB one is the
    // clear extreme when sorting by size.
    MakeTree(src_, {{"a.txt", "1"},
                    {"a.txt.bak", "22"},
                    {"abc", QByteArray(1024, 'k')},
                    {"ac", "4444"},
                    {"test.txt", "55555"},
                    {"dir/test.txt", QByteArray(3 << 20, 'm')},
                    {"sub/dir/test.txt", "7777777"},
                    {"Docs/readme.txt", "8"}});
  }

  // Passing extra replaces "-tzip" instead of adding to it, so 7z then picks the format from the
  // name's extension. On failure the path is empty and the test goes on, as EXPECT does not stop
  // it.
  QString MakeZip(const QString& name, const QStringList& extra = {"-tzip"}) {
    const QString archive = MakeWith7z(dir_.path(), src_, name, extra);
    EXPECT_FALSE(archive.isEmpty());
    return archive;
  }

  // Uses EXPECT because the fatal ASSERT macros need a function returning void. The caller
  // therefore gets a model even when reading failed.
  std::unique_ptr<KXArchive> Listed(const QString& archive) {
    auto model = std::make_unique<KXArchive>();
    model->setArchiveName(archive);
    EXPECT_TRUE(model->read());
    return model;
  }

  // Walks the filtered rows in their present order, so the result shows the effect of both
  // filtering and sorting.
  static QStringList Names(const KXArchive& model) {
    QStringList names;
    for (int row = 0; row < model.getFilteredCount(); ++row) names << model.getEntry(row)->fullName;
    return names;
  }

  QTemporaryDir dir_;
  QString src_;
  DefaultArchiveServices* services_ = nullptr;
};

TEST_F(ArchiveListingTest, EntriesFoldersAndRootFiles) {
  auto model = Listed(MakeZip("t.zip"));
  // Eight is the number of files; the folders give no entries of their own and appear through
  // getFolder() instead.
  EXPECT_EQ(model->getEntryCount(), 8);
  EXPECT_TRUE(model->hasRootFiles());
  QStringList folders;
  for (int i = 0; i < model->getFolderCount(); ++i) {
    QString f;
    ASSERT_TRUE(model->getFolder(i, f));
    folders << f;
  }
  // Directory members and file folders give each folder once, sorted.
  EXPECT_EQ(folders, QStringList({"", "dir\\", "Docs\\", "sub\\", "sub\\dir\\"}));
  QString none;
  EXPECT_FALSE(model->getFolder(model->getFolderCount(), none));
  // Rows outside 0 to count - 1 give a null pointer, so callers can test the result instead of the
  // index.
  EXPECT_EQ(model->getEntry(-1), nullptr);
  EXPECT_EQ(model->getEntry(model->getFilteredCount()), nullptr);
  const ArchiveEntry* readme = nullptr;
  for (int r = 0; r < model->getFilteredCount(); ++r)
    if (model->getEntry(r)->fullName == "Docs\\readme.txt") readme = model->getEntry(r);
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(readme->path, "Docs\\");
  EXPECT_EQ(readme->iconIndex, -1);
  EXPECT_TRUE(readme->typeName.isEmpty());
}

TEST_F(ArchiveListingTest, ReadListsOnceAndWaitsForAMissingFile) {
  const QString path = dir_.path() + "/later.zip";
  KXArchive model;
  model.setArchiveName(path);
  // A file that does not exist yet is no failure: read() succeeds with no entries and does not
  // remember that as the listing, which is why the next read() finds the eight files.
  EXPECT_TRUE(model.read());
  EXPECT_EQ(model.getEntryCount(), 0);
  QFile::copy(MakeZip("t.zip"), path);
  EXPECT_TRUE(model.read());
  EXPECT_EQ(model.getEntryCount(), 8);
  // Logging is switched on just before the third read, whose log line shows that the listing was
  // reused.
  services_->logEnabled = true;
  EXPECT_TRUE(model.read());
  EXPECT_TRUE(services_->log.contains("KXArchive::read - use cached data"));
  EXPECT_EQ(model.getEntryCount(), 8);
}

TEST_F(ArchiveListingTest, FileThatIsNoArchiveFailsToList) {
  const QString path = dir_.path() + "/fake.zip";
  WriteFile(path, "not an archive at all");
  KXArchive model;
  model.setArchiveName(path);
  // Unlike a missing file, one that exists but cannot be opened as an archive makes read() fail.
  EXPECT_FALSE(model.read());
  EXPECT_EQ(model.getEntryCount(), 0);
}

TEST_F(ArchiveListingTest, CompressedTarListsUnderTheNameItIsExtractedAs) {
  QString tgz;
  ASSERT_NO_FATAL_FAILURE(MakeNamelessTgz(dir_.path(), src_, tgz));
  auto model = Listed(tgz);
  // The gzip header holds no name, so the member's name comes from the archive's own: "backup.tgz"
  // gives "backup.tar".
  EXPECT_EQ(Names(*model), QStringList({"backup.tar"}));
}

// An archive whose directory is encrypted: a wrong password says so, the
// right one lists it.
TEST_F(ArchiveListingTest, EncryptedDirectoryNeedsItsPassword) {
  // "-mhe=on" encrypts the headers as well as the contents, so even listing the names needs the
  // password.
  const QString archive = MakeZip("hidden.7z", {"-pS3cret", "-mhe=on"});
  auto prompts = std::make_unique<FixedArchivePrompts>();
  FixedArchivePrompts* answers = prompts.get();
  // The previous prompts are kept because the replacement is process-wide. The checks that follow
  // are EXPECT, so a failing one still reaches the line that puts them back.
  auto previous = SetArchivePrompts(std::move(prompts));
  KXArchive model;
  model.setArchiveName(archive);
  answers->passwords = {"wrong"};
  EXPECT_FALSE(model.read());
  EXPECT_EQ(model.errorCode(), kArchiveErrorWrongPassword);
  EXPECT_FALSE(model.read());  // no answer: refused, which is no wrong password
  EXPECT_EQ(model.errorCode(), kArchiveErrorOpen);
  // A failed read is not cached, so the same model can try again once there is a new answer.
  answers->passwords = {"S3cret"};
  EXPECT_TRUE(model.read());
  EXPECT_EQ(model.getEntryCount(), 8);
  SetArchivePrompts(std::move(previous));
}

TEST_F(ArchiveListingTest, MembersDatedFirstOfJanuary1980TakeTheArchiveTime) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  const QString archive = dir_.path() + "/dates.zip";
  ASSERT_TRUE(MakePythonZip(archive, {{"old.txt", "x", "(1980,1,1,12,0,0)"}, {"next.txt", "x", "(1980,1,2,12,0,0)"}}));
  auto model = Listed(archive);
  ASSERT_EQ(model->getEntryCount(), 2);
  // The file's own modification time, converted to the day-count format in which entries hold
  // their dates.
  const double archiveTime = sevenzip::QDateTimeToDateTime(QFileInfo(archive).lastModified());
  // The tolerance is in days; 1e-6 is about 0.09 seconds. The member's time was noon, so the date
  // alone decides that it is replaced.
  EXPECT_NEAR(model->getEntry(0)->modified, archiveTime, 1e-6);
  // Day 29222 counted from 30 December 1899 is 2 January 1980. Truncating drops the time of day,
  // which is 0.5 for noon.
  EXPECT_EQ(std::trunc(model->getEntry(1)->modified), 29222);
}

TEST_F(ArchiveListingTest, FolderAndFileFilters) {
  auto model = Listed(MakeZip("t.zip"));
  struct Case {
    const char* folder;
    const char* file;
    QStringList expected;
  };
  // An empty folder filter accepts any folder, while a lone backslash or slash means the root.
  // "DIR\" ignores case but takes just that folder, not "sub\dir\". The file filter sees the bare
  // name, and "*.*" also accepts names without a dot, such as "abc".
  const Case cases[] = {
      {"", "", {"a.txt", "a.txt.bak", "abc", "ac", "test.txt", "dir\\test.txt", "sub\\dir\\test.txt",
                "Docs\\readme.txt"}},
      {"\\", "*.*", {"a.txt", "a.txt.bak", "abc", "ac", "test.txt"}},
      {"/", "*.TXT", {"a.txt", "test.txt"}},
      {"", "a?c", {"abc"}},
      {"DIR\\", "*", {"dir\\test.txt"}},
      {"docs\\", "", {"Docs\\readme.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " | " + c.file);
    model->setFolderFilter(c.folder);
    model->setFileFilter(c.file);
    EXPECT_TRUE(model->applyFilters());
    QStringList names = Names(*model);
    QStringList expected = c.expected;
    // Both lists are sorted since this test is about which rows remain, not their order.
    names.sort();
    expected.sort();
    EXPECT_EQ(names, expected);
  }
  QStringList matches;
  // Matches full names and disregards the filters in force: the last case left just
  // "Docs\readme.txt" visible. The root's test.txt is missing because the pattern asks for a
  // backslash.
  EXPECT_TRUE(model->getMatchingFiles("*\\test.txt", matches));
  EXPECT_EQ(matches, QStringList({"dir\\test.txt", "sub\\dir\\test.txt"}));
}

// With the log on, every member left out says why.
TEST_F(ArchiveListingTest, FiltersLogWhyAMemberIsLeftOut) {
  auto model = Listed(MakeZip("t.zip"));
  services_->logEnabled = true;
  struct Case {
    const char* folder;
    const char* file;
    QStringList lines;
  };
  const Case cases[] = {
      {"\\", "*.TXT", {"KXArchive::applyFilters: Checking for root", "KXArchive::applyFilters: No root file",
                        "KXArchive::applyFilters: File filter does not match"}},
      {"DIR\\", "*", {"KXArchive::applyFilters: Folder filter does not match", "KXArchive::applyFilters: path....: [dir\\]",
                       "KXArchive::applyFilters: filename: [test.txt]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Without this, lines of the previous case could stand in for missing ones.
    services_->log.clear();
    model->setFolderFilter(c.folder);
    model->setFileFilter(c.file);
    model->applyFilters();
    for (const QString& line : c.lines) EXPECT_TRUE(services_->log.contains(line)) << line.toStdString();
  }
  services_->log.clear();
  QStringList matches;
  model->getMatchingFiles("*\\test.txt", matches);
  // The names are logged in upper case, the form in which they are compared with the pattern.
  EXPECT_TRUE(services_->log.contains("KXArchive::getMatchingFiles: Match for [DIR\\TEST.TXT]"));
  EXPECT_TRUE(services_->log.contains("KXArchive::getMatchingFiles: NO match for [A.TXT]"));
}

TEST_F(ArchiveListingTest, SortingTogglesDirectionAndIsStable) {
  auto model = Listed(MakeZip("t.zip"));
  model->applyFilters();
  // filter() keeps the names containing "test.txt", which are the three files with equal name
  // parts, in listing order.
  const QStringList listingOrder = Names(*model).filter("test.txt");
  ASSERT_TRUE(model->sortEntries());
  // First listing: names ascending; the three test.txt keep listing order.
  const QStringList byName = Names(*model);
  EXPECT_EQ(byName.first(), "a.txt");
  EXPECT_EQ(byName.filter("test.txt"), listingOrder);
  // Choosing the same column again reverses the direction. Members with equal names must still
  // keep listing order, so a descending sort may not simply be the ascending one read backwards.
  model->setSortColumn(kColumnFilename);
  model->sortEntries();
  EXPECT_EQ(Names(*model).filter("test.txt"), listingOrder);
  model->setSortColumn(kColumnFilename);

  model->setSortColumn(kColumnSize);  // a header click: descending
  ASSERT_TRUE(model->sortEntries());
  EXPECT_EQ(Names(*model).first(), "dir\\test.txt");
  model->setFolderFilter("");
  model->applyFilters();
  model->sortEntries();  // re-filtering keeps the direction
  EXPECT_EQ(Names(*model).first(), "dir\\test.txt");
  // The second choice of this column turns it to ascending, and the largest file moves from first
  // to last.
  model->setSortColumn(kColumnSize);
  model->sortEntries();
  EXPECT_EQ(Names(*model).last(), "dir\\test.txt");

  const QStringList before = Names(*model);
  // These columns do not sort: choosing one leaves the rows exactly as they were.
  for (int kind : {kColumnMethod, kColumnCrc, kColumnEncrypted}) {
    model->setSortColumn(kind);
    model->sortEntries();
    EXPECT_EQ(Names(*model), before);
  }
  model->setSortColumn(-1);
  EXPECT_FALSE(model->sortEntries());
}

TEST_F(ArchiveListingTest, ColumnTexts) {
  // The empty option list drops "-tzip", so the ".7z" name yields a 7z archive, whose solid blocks
  // leave some members without a packed size of their own.
  auto model = Listed(MakeZip("t.7z", {}));
  int packedUnknown = 0;
  for (int row = 0; row < model->getFilteredCount(); ++row) {
    const ArchiveEntry* e = model->getEntry(row);
    QString name, size, packed, ratio, path, crc;
    ASSERT_TRUE(model->getColumnText(row, 0, name));
    model->getColumnText(row, 2, size);
    model->getColumnText(row, 3, packed);
    model->getColumnText(row, 4, ratio);
    model->getColumnText(row, 5, path);
    EXPECT_EQ(name, NamePart(e->fullName));
    EXPECT_EQ(size, QString::number(e->size));
    // Paths are stored with backslashes but shown with forward slashes.
    EXPECT_EQ(path, QString(e->path).replace('\\', '/'));
    EXPECT_FALSE(path.contains('\\'));
    if (e->packedSize == -1) {
      ++packedUnknown;
      EXPECT_TRUE(packed.isEmpty());
      EXPECT_TRUE(ratio.isEmpty());
    } else {
      EXPECT_EQ(ratio, QString::number(e->ratio) + "%");
    }
    // Column 6 is an empty slot of the default table.
    QString empty = "x";
    // An empty slot is a valid column: the call succeeds and clears the text, unlike the row past
    // the end checked below, which fails and leaves the text alone.
    EXPECT_TRUE(model->getColumnText(row, 6, empty));
    EXPECT_TRUE(empty.isEmpty());
  }
  EXPECT_GT(packedUnknown, 0);  // members after the first of a solid block
  // The table in the services maps a column position to its kind, with -1 for an empty slot. It is
  // consulted on each call, so the model already listed shows the new columns without another
  // read().
  services_->columnKinds = {kColumnCrc, kColumnEncrypted, kColumnModified, -1, -1, -1, -1, -1, -1, -1};
  QString crc, encrypted, modified;
  model->getColumnText(0, 0, crc);
  model->getColumnText(0, 1, encrypted);
  model->getColumnText(0, 2, modified);
  // Eight hexadecimal digits, padded with zeros and in upper case: 0x1a2b would read "00001A2B".
  EXPECT_EQ(crc, QStringLiteral("%1").arg(model->getEntry(0)->crc, 8, 16, QChar('0')).toUpper());
  EXPECT_EQ(encrypted, "Unencrypted");
  EXPECT_FALSE(modified.isEmpty());
  QString out = "unchanged";
  EXPECT_FALSE(model->getColumnText(model->getFilteredCount(), 0, out));
  EXPECT_EQ(out, "unchanged");
}

TEST(ArchiveModelTest, ExtractDirNormalisation) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Trailing spaces and tabs go first, then a slash is added if none is left at the end. In the
  // other order "/out/ " would end in a second slash. An empty folder becomes "/".
  for (const Case& c : {Case{"/out/ ", "/out/"}, Case{"/out", "/out/"}, Case{"/out/", "/out/"},
                        Case{"/out \t", "/out/"}, Case{"", "/"}}) {
    KXArchive model;
    model.setExtractDir(c.in);
    EXPECT_EQ(model.getExtractDir(), QString(c.out)) << c.in;
  }
}

TEST(ArchiveModelTest, CommentIsNeverReadNorWritten) {
  KXArchive model;
  QString pane = "old text";
  // The call reports failure but still empties the text, whereas getArchiveName() and
  // getColumnText() leave it untouched when they fail.
  EXPECT_FALSE(model.getComment(pane));
  EXPECT_TRUE(pane.isEmpty());
}

}  // namespace

namespace {

// Keeps the positions in order of arrival, so a test can tell a repeated move from a single one.
class RecordingBar : public ArchiveProgressBar {
 public:
  void SetPosition(int percent) override { positions << percent; }
  QList<int> positions;
};

}  // namespace

// A pair of percentages moves each bar once; the same pair again only polls
// the cancel byte, which a later event turns into the model's cancel state.
TEST(ArchiveModelTest, ProgressMovesTheBarsOncePerPairAndPollsTheCancelByte) {
  DefaultArchiveServices* services = InstallServices();
  services->logEnabled = true;
  // The model gets plain pointers to the bars and the flag. They are declared before it and so
  // outlive it.
  RecordingBar file, total;
  std::uint8_t flag = 0;
  KXArchive model;
  model.setProgressBars(&file, &total);
  model.setCancelIndicator(&flag);
  // Drops what the set-up calls logged, because the next check compares the whole log.
  services->log.clear();
  model.CommonProgress(10, 20);
  EXPECT_EQ(services->log,
            QStringList({"KXArchive::CommonProgress BEGIN",
                         "KXArchive::CommonProgress: compressed_tar_hack [false] progress_file [true] "
                         "progress_archive [true] dd_extract [false]",
                         "KXArchive::CommonProgress: File [10] Archive [20]",
                         "KXArchive::CommonProgress: progress_total_spec=0 progress_current_spec=0",
                         "KXArchive::CommonProgress END"}));
  services->log.clear();
  flag = 1;
  // The pair is unchanged, so the bars stay still and not even the BEGIN line is logged; the one
  // trace is the cancel that the flag set off.
  model.CommonProgress(10, 20);
  EXPECT_EQ(services->log, QStringList{"KXArchive::cancel BEGIN"});
  EXPECT_TRUE(model.isCancelled());
  EXPECT_EQ(file.positions, QList<int>{10});
  EXPECT_EQ(total.positions, QList<int>{20});
  // A cancelled model still passes a new pair on to its bars.
  model.CommonProgress(30, 40);
  EXPECT_EQ(file.positions, QList<int>({10, 30}));
  EXPECT_EQ(total.positions, QList<int>({20, 40}));
}
