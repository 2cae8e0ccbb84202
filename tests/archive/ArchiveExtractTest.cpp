/*
 * Builds real archives with external tools, extracts them through KXArchive or CommandExtract, and
 * compares the files on disk, the model's counters and the recorded prompts. The fixture installs
 * a services object and scripted prompts before each test; a test queues its answers there, runs
 * the extraction and then reads back the questions and warnings. Archives are packed from the
 * source tree in src_, so a test that needs more members must write them before it calls Make7z.
 * Hooks that replace the write function or the RAR decoder outlive a test unless they are put
 * back.
 */
#include "archive/ArchiveServices.h"
#include "archive/CommandExtract.h"
#include "archive/KXArchive.h"
#include "components/sevenzip/SevenZip.h"

#include "archive/ArchiveTestSupport.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sys/stat.h>

using namespace archive_test;

namespace {

// Records what the command shows, answers the extract dialog.
class RecordingUi : public CommandExtractUi {
 public:
  bool IsBusy() override { return busy; }
  // Plays the user: an empty chosenFolder stands for Cancel, any other value is entered as the
  // target with all files selected. The count goes up in both cases, so a test can tell a
  // cancelled dialog from one that was not shown.
  bool GetExtractOptions(KXArchive& model) override {
    ++dialogs;
    if (chosenFolder.isEmpty()) return false;
    model.setExtractDir(chosenFolder);
    const QStringList all{"*.*"};
    model.setFileSpecs(&all);
    return true;
  }
  // Logged in the same list as the progress and explore calls, so that a test can compare the
  // order across all of them.
  void SetBusy(bool on) override {
    events << (on ? "busy" : "normal");
    cursorBusy = on;
  }
  void ShowProgress(KXArchive&) override {
    ++progressShown;
    events << "show";
  }
  void CloseProgress() override { events << "close"; }
  void Explore(const QString& folder) override {
    explored << folder;
    events << "explore";
  }

  bool busy = false;
  bool cursorBusy = false;
  QString chosenFolder;
  QStringList events;
  int dialogs = 0;
  int progressShown = 0;
  QStringList explored;
};

// Fixture that keeps borrowed pointers to the services and prompts it installs. Ownership moves to
// the setters, so the pointers are good only while those objects stay installed.
class ArchiveExtractTest : public SampleTreeTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp leaves the function and also keeps the test body from running, so the
    // bodies can rely on both pointers being set.
    if (!SetUpTree()) GTEST_SKIP() << "7z is not installed";
    auto services = std::make_unique<DefaultArchiveServices>();
    services_ = services.get();
    SetArchiveServices(std::move(services));
    if (services_->fileTypes.empty()) GTEST_SKIP() << "the 7-Zip library is not usable";
    auto prompts = std::make_unique<FixedArchivePrompts>();
    prompts_ = prompts.get();
    SetArchivePrompts(std::move(prompts));
  }

  // Checks that each sample file is there with its exact bytes. Extra files under root go
  // unnoticed; tests that care look for them separately.
  void ExpectTree(const QString& root) {
    for (const auto& [name, data] : SampleTree()) EXPECT_EQ(ReadFile(root + "/" + name), data) << name.toStdString();
  }

  // Sets target and specs anew on each call, so one model can be extracted several times with
  // different choices. The specs are handed over by address and stay alive until extract()
  // returns.
  bool Extract(KXArchive& model, const QString& to, const QStringList& specs = {"*.*"}) {
    model.setExtractDir(to);
    model.setFileSpecs(&specs);
    return model.extract();
  }

  DefaultArchiveServices* services_ = nullptr;
  FixedArchivePrompts* prompts_ = nullptr;
};

TEST_F(ArchiveExtractTest, CommandExtractIntoANamedFolderTheArchiveFolderOrAnAskedOne) {
  const QString archive = Make7z("x.zip", {"-tzip"});
  RecordingUi ui;
  // The blank at the end of the target is deliberate: the files must land in "deeper", not in a
  // folder whose name ends with a space.
  EXPECT_EQ(CommandExtract(archive, dir_.path() + "/out/deeper ", ui), 0);
  ExpectTree(dir_.path() + "/out/deeper");
  EXPECT_EQ(ui.progressShown, 1);
  EXPECT_TRUE(ui.explored.isEmpty());
  // The busy cursor covers the work, the normal one is back before the end.
  EXPECT_EQ(ui.events, QStringList({"busy", "show", "normal", "close"}));
  EXPECT_FALSE(ui.cursorBusy);
  // The remembered folder has lost the blank and gained a closing slash.
  EXPECT_EQ(services_->extractLastFolder, dir_.path() + "/out/deeper/");
  EXPECT_GE(services_->saveCount, 1);

  const QString alone = dir_.path() + "/alone/x.zip";
  QDir().mkpath(dir_.path() + "/alone");
  QFile::copy(archive, alone);
  // Both spellings mean the folder of the archive itself, whatever the current folder is, so
  // alone/x.zip unpacks into alone/.
  for (const char* here : {"./.", ".\\."}) {
    EXPECT_EQ(CommandExtract(alone, here, ui), 0);
    ExpectTree(dir_.path() + "/alone");
  }
  // A bare archive name from the current folder: "./x.zip" into "./".
  QDir().mkpath(dir_.path() + "/cwd");
  QFile::copy(archive, dir_.path() + "/cwd/x.zip");
  // The current folder belongs to the whole process. It is put back before the trees are checked,
  // and only EXPECT checks stand in between, so a failure cannot skip that step.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir_.path() + "/cwd"));
  EXPECT_EQ(CommandExtract("./x.zip", "./.", ui), 0);
  EXPECT_EQ(CommandExtract("./x.zip", "./rel", ui), 0);
  QDir::setCurrent(previous);
  ExpectTree(dir_.path() + "/cwd");
  ExpectTree(dir_.path() + "/cwd/rel");

  ui.events.clear();
  // chosenFolder is still empty here, so the dialog reports Cancel. The empty event list shows
  // that the question comes before the busy cursor and the progress window.
  EXPECT_EQ(CommandExtract(archive, "./?", ui), -1);  // the dialog cancelled
  EXPECT_TRUE(ui.events.isEmpty());
  // An asked folder is opened after the extraction, whatever the dialog's
  // own explore box says (the recording dialog has none).
  ui.chosenFolder = dir_.path() + "/asked";
  EXPECT_EQ(CommandExtract(archive, ".\\?", ui), 0);
  ExpectTree(dir_.path() + "/asked");
  EXPECT_EQ(ui.explored, QStringList({dir_.path() + "/asked/"}));
  // The folder is opened only after the progress window has closed.
  EXPECT_EQ(ui.events, QStringList({"busy", "show", "normal", "close", "explore"}));

  // While the UI reports busy, the command returns 0 without showing the dialog, even though "./?"
  // asks for one.
  ui.busy = true;
  const int dialogs = ui.dialogs;
  EXPECT_EQ(CommandExtract(archive, "./?", ui), 0);
  EXPECT_EQ(ui.dialogs, dialogs);
}

TEST_F(ArchiveExtractTest, CommandExtractOfANonArchiveWritesNothing) {
  const QString text = dir_.path() + "/notes.txt";
  WriteFile(text, "hello");
  RecordingUi ui;
  EXPECT_NE(CommandExtract(text, dir_.path() + "/none", ui), 0);
  // The target folder must not even be created, and the preferences must not be saved.
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/none"));
  EXPECT_EQ(services_->saveCount, 0);
}

// AES ZIP, 7z with encrypted data and 7z with an encrypted directory: the
// right password extracts, a wrong one fails (and says so), a wrong one and
// then the right one extracts; no password is carried to the next archive.
TEST_F(ArchiveExtractTest, EncryptedArchivesNeedTheRightPasswordAndIsNotCarriedOver) {
  // With -mhe=on the 7z directory is encrypted too, so the password is needed to list the members
  // and not just to unpack them. The other two kinds can be listed without it.
  const struct {
    const char* name;
    QStringList args;
  } kinds[] = {
      {"aes.zip", {"-tzip", "-pS3cret", "-mem=AES256"}},
      {"data.7z", {"-pS3cret"}},
      {"hidden.7z", {"-pS3cret", "-mhe=on"}},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const QString archive = Make7z(kind.name, kind.args);
    const QString base = dir_.path() + "/" + kind.name;
    {
      prompts_->passwords = {"S3cret"};
      KXArchive model;
      model.setArchiveName(archive);
      EXPECT_TRUE(Extract(model, base + "-right"));
      ExpectTree(base + "-right");
      EXPECT_EQ(model.getExtractedCount(), 5);
      EXPECT_EQ(model.getBadPasswordCount(), 0);
    }
    {
      // A second archive asks again: no password remains from the first.
      prompts_->passwords = {"wrong"};
      // The prompts object lives for the whole test, so records of the previous archive kind would
      // otherwise be counted here.
      prompts_->passwordQuestions.clear();
      prompts_->warnings.clear();
      KXArchive model;
      model.setArchiveName(archive);
      EXPECT_FALSE(Extract(model, base + "-wrong"));
      // Less than 5 and not 0: an empty member has no encrypted data and may come out without the
      // right password.
      EXPECT_LT(model.getExtractedCount(), 5);
      EXPECT_GE(prompts_->passwordQuestions.size(), 1);
      EXPECT_EQ(model.getBadPasswordCount(), 1);  // the retry found no second answer
      EXPECT_TRUE(model.isCancelled());
      // QFileInfo gives size 0 for a missing file, so both no file and an empty one are accepted,
      // but no wrongly decrypted bytes.
      EXPECT_FALSE(QFileInfo(base + "-wrong/docs/a.txt").size() > 0);
      for (const QString& warning : prompts_->warnings) EXPECT_FALSE(warning.contains("Could not open archive"));
      if (QString(kind.name) == "hidden.7z") { EXPECT_EQ(prompts_->warnings, QStringList{"Wrong password"}); }
    }
    {
      // The queue is used in order: the first try fails, the second succeeds, and the bad password
      // count must end at 0 again.
      prompts_->passwords = {"wrong", "S3cret"};
      KXArchive model;
      model.setArchiveName(archive);
      EXPECT_TRUE(Extract(model, base + "-second"));
      ExpectTree(base + "-second");
      EXPECT_EQ(model.getBadPasswordCount(), 0);
    }
  }
}

TEST_F(ArchiveExtractTest, MemberLeavingTheTargetIsNotWrittenAndCountsAsFailed) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  const QString archive = dir_.path() + "/evil.zip";
  ASSERT_TRUE(MakePythonZip(archive, {{"../evil.txt", "x"}, {"ok/a<b>c.txt", "fine"}}));
  RecordingUi ui;
  // Only t/ is made beforehand. From the target t/out, "../evil.txt" would land in t/, which is
  // the first place checked below; the folder above it is checked as well.
  QDir().mkpath(dir_.path() + "/t");
  // The command reports failure although the other member is written; one refused member does not
  // stop the rest.
  EXPECT_NE(CommandExtract(archive, dir_.path() + "/t/out", ui), 0);
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/t/evil.txt"));
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/evil.txt"));
  // Characters Windows names cannot hold become "_" in the member's part only.
  EXPECT_EQ(ReadFile(dir_.path() + "/t/out/ok/a_b_c.txt"), "fine");
  ASSERT_EQ(prompts_->warnings.size(), 1);
  EXPECT_TRUE(prompts_->warnings[0].contains("../evil.txt") || prompts_->warnings[0].contains("..\\evil.txt"));
}

TEST_F(ArchiveExtractTest, OverwriteAnswersAndModes) {
  const QString archive = Make7z("x.zip", {"-tzip"});
  const QString out = dir_.path() + "/ow";
  // Expected numbers for five files that already exist. In "yes then no" the first file is
  // replaced and the last answer serves the remaining four: 5 questions, 1 replaced. A "to all"
  // answer ends the questions after the first.
  struct Case {
    const char* name;
    int mode;
    QList<OverwriteAnswer> answers;
    int asked;
    int replaced;
  };
  const Case cases[] = {
      {"yes then no", kOverwriteAsk, {OverwriteAnswer::Yes, OverwriteAnswer::No}, 5, 1},
      {"yes to all", kOverwriteAsk, {OverwriteAnswer::YesToAll}, 1, 5},
      {"no to all", kOverwriteAsk, {OverwriteAnswer::NoToAll}, 1, 0},
      {"always", kOverwriteAlways, {}, 0, 5},
      {"never", kOverwriteNever, {}, 0, 0},
      {"if newer", kOverwriteIfNewer, {}, 0, 5},
      {"if older", kOverwriteIfOlder, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so files replaced by the case before cannot be
    // counted again.
    QDir(out).removeRecursively();
    for (const auto& [name, data] : SampleTree()) {
      const QByteArray local = (out + "/" + name).toLocal8Bit();
      WriteFile(out + "/" + name, "old");
      const timespec times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01: older than the members
      // Must follow the write, which would set the time to now. With targets from 2000 every
      // member is newer, hence 5 replaced for "if newer" and 0 for "if older".
      utimensat(AT_FDCWD, local.constData(), times, 0);
      // Read-only targets: replacing has to work on files that cannot be opened for writing by an
      // ordinary user.
      chmod(local.constData(), 0444);
    }
    prompts_->overwriteAnswers = c.answers;
    prompts_->overwriteQuestions.clear();
    KXArchive model;
    model.setArchiveName(archive);
    model.setExtractMode(c.mode);
    // Skipping files is not a failure: the result is true even when nothing was replaced.
    EXPECT_TRUE(Extract(model, out));
    EXPECT_EQ(prompts_->overwriteQuestions.size(), c.asked);
    EXPECT_EQ(model.getExtractedCount(), c.replaced);
    int replaced = 0;
    // Counts by content, independently of the model's own counter, so the two numbers check each
    // other.
    for (const auto& [name, data] : SampleTree()) replaced += ReadFile(out + "/" + name) != "old";
    EXPECT_EQ(replaced, c.replaced);
  }
}

TEST_F(ArchiveExtractTest, OverwriteQuestionShowsTheTargetTwiceWithSizes) {
  const QString archive = Make7z("x.zip", {"-tzip"});
  const QString out = dir_.path() + "/q";
  // Only this file exists in the target, so one question is expected. Its 4 bytes must show as the
  // old size, against the member's 17 bytes as the new one.
  WriteFile(out + "/readme.txt", "old!");
  KXArchive model;
  model.setArchiveName(archive);
  model.read();
  EXPECT_TRUE(Extract(model, out, {"readme.txt"}));
  ASSERT_EQ(prompts_->overwriteQuestions.size(), 1);
  const OverwriteQuestion& q = prompts_->overwriteQuestions[0];
  EXPECT_EQ(q.filenameOld, out + "/readme.txt");
  // The new name is the path to be written, not the name inside the archive, so both sides are
  // equal.
  EXPECT_EQ(q.filenameNew, q.filenameOld);
  EXPECT_TRUE(q.fileinfoOld.startsWith("4 bytes "));
  EXPECT_TRUE(q.fileinfoNew.startsWith("17 bytes "));
}

TEST_F(ArchiveExtractTest, WildcardSpecsPickMembersByFullName) {
  const QString archive = Make7z("x.7z");
  KXArchive model;
  model.setArchiveName(archive);
  ASSERT_TRUE(model.read());
  // The pattern is matched against the full name with backslashes: "docs\readme.txt" fits, while
  // "readme.txt" in the root has no separator and does not.
  EXPECT_TRUE(Extract(model, dir_.path() + "/w", {"*\\readme.txt"}));
  EXPECT_TRUE(QFileInfo::exists(dir_.path() + "/w/docs/readme.txt"));
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/w/readme.txt"));
  EXPECT_EQ(model.getExtractedCount(), 1);

  // A spec that matches nothing makes the extraction fail with one warning, instead of succeeding
  // with zero files.
  EXPECT_FALSE(Extract(model, dir_.path() + "/none", {"*.nothing"}));
  ASSERT_EQ(prompts_->warnings.size(), 1);
  EXPECT_TRUE(prompts_->warnings[0].startsWith("No files match the name you entered."));

  // Without the original folders docs/a.txt becomes flat/a.txt. The upper-case spec also shows
  // that matching ignores case.
  model.setCreateOriginalFolders(false);
  EXPECT_TRUE(Extract(model, dir_.path() + "/flat", {"*.TXT"}));
  EXPECT_TRUE(QFileInfo::exists(dir_.path() + "/flat/a.txt"));
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/flat/docs"));
}

// The member of a compressed tar is listed, extracted and asked for by the
// same name, whether the compressor kept a name or not.
class RecordingBar : public ArchiveProgressBar {
 public:
  void SetPosition(int percent) override { positions << percent; }
  QList<int> positions;
};

// The one packed file is the whole archive: both bars follow its progress.
TEST_F(ArchiveExtractTest, CompressedTarBecomesATarFileOfTheListedName) {
  const QString tar = dir_.path() + "/backup.tar";
  ASSERT_EQ(RunTool("tar", {"cf", tar, "."}, src_), 0);
  const struct {
    const char* ext;
    const char* program;
    QStringList args;
  } cases[] = {
      {"tgz", "gzip", {"-c"}},   // keeps the name "backup.tar" in its header
      {"tgz", "gzip", {"-n", "-c"}},
      {"tbz2", "bzip2", {"-c"}},  // bzip2 and xz keep no name
      {"txz", "xz", {"-c"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + c.args.join(' ').toStdString());
    if (!HaveTool(c.program)) continue;
    QByteArray packed;
    ASSERT_EQ(RunTool(c.program, c.args + QStringList{tar}, QString(), &packed), 0);
    // Two cases both produce backup.tgz, so each one gets a numbered folder of its own.
    const QString folder = dir_.path() + "/case" + QString::number(++n);
    QDir().mkpath(folder);
    const QString archive = folder + "/backup." + c.ext;
    WriteFile(archive, packed);
    KXArchive listed;
    listed.setArchiveName(archive);
    ASSERT_TRUE(listed.read());
    ASSERT_EQ(listed.getEntryCount(), 1);
    const QString name = listed.getEntry(0)->fullName;
    // The name has to come out the same with gzip -n, bzip2 and xz, where the packed data holds no
    // name to read.
    EXPECT_EQ(name, "backup.tar");
    for (const QStringList& specs : {QStringList{"*.*"}, QStringList{name}}) {
      KXArchive model;
      model.setArchiveName(archive);
      RecordingBar file, total;
      model.setProgressBars(&file, &total);
      // The comparison turns into 1 or 0, which gives the two specs separate folders: "out-1" for
      // "*.*" and "out-0" for the listed name.
      const QString out = folder + "/out-" + QString::number(specs[0] == "*.*");
      EXPECT_TRUE(Extract(model, out, specs));
      EXPECT_TRUE(model.isCompressedTar());
      EXPECT_FALSE(file.positions.isEmpty());
      EXPECT_EQ(total.positions, file.positions);
      EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(tar));
      // Exactly one file: the tar is written as it is and its members are not unpacked.
      EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{name});
    }
  }
}

TEST_F(ArchiveExtractTest, DamagedMemberIsReportedOnceAndDoesNotRetry) {
  WriteFile(src_ + "/second.txt", QByteArray(4000, 'z'));
  // Stored without compression, so the bytes of a member stand unchanged in the archive and can be
  // found and altered there.
  const QString archive = Make7z("stored.zip", {"-tzip", "-mx=0"});
  QByteArray data = ReadFile(archive);
  const int at = data.indexOf(QByteArray(5000, 'a'));
  ASSERT_GE(at, 0);
  // One byte changes while the length stays, so the archive still opens and only the checksum of
  // this member is wrong.
  data[at + 100] = 'X';
  WriteFile(archive, data);
  KXArchive model;
  model.setArchiveName(archive);
  EXPECT_FALSE(Extract(model, dir_.path() + "/dmg"));
  EXPECT_EQ(prompts_->warnings, QStringList({"CRC Error"}));
  EXPECT_EQ(model.getFailedCount(), 1);
  // second.txt makes six members; one is damaged, so five are left. The count and the file's
  // content show that the damage does not spoil the others.
  EXPECT_EQ(model.getExtractedCount(), 5);
  EXPECT_EQ(ReadFile(dir_.path() + "/dmg/second.txt"), QByteArray(4000, 'z'));
}

// Every write of an extracted file fails as on a full disk.
ssize_t FullDisk(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(ArchiveExtractTest, FullDiskIsShownOnceCountsTheMemberAsFailedAndStops) {
  // Several large members follow one another, so a run that went on after the first failed write
  // would show up as more failures or warnings.
  for (int i = 0; i < 4; ++i) WriteFile(src_ + QString("/more/f%1.bin").arg(i), QByteArray(100000, char('0' + i)));
  QFile::remove(src_ + "/empty.dat");  // written without a write call
  for (const QString& name : {QString("full.zip"), QString("full.7z")}) {
    SCOPED_TRACE(name.toStdString());
    const QString archive = Make7z(name);
    // The write function is shared by the process. It is put back right after the extraction,
    // before the ASSERT below can leave the test with the failing one still in place.
    const sevenzip::FileWriteFunction previous = sevenzip::SetFileWriteFunction(FullDisk);
    KXArchive model;
    model.setArchiveName(archive);
    prompts_->warnings.clear();
    const bool ok = Extract(model, dir_.path() + "/out-" + name);
    sevenzip::SetFileWriteFunction(previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(model.getFailedCount(), 1);
    EXPECT_EQ(model.getExtractedCount(), 0);
    ASSERT_EQ(prompts_->warnings.size(), 1);
    EXPECT_TRUE(prompts_->warnings[0].endsWith(": No space left on device")) << prompts_->warnings[0].toStdString();
    // Hidden files are searched too, so a partly written file left under a dot name would also be
    // found.
    QDirIterator files(dir_.path() + "/out-" + name, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
  }
}

// Sets the caller's cancel byte on the first progress step.
class CancellingBar : public ArchiveProgressBar {
 public:
  // Keeps only the address: the flag must outlive the bar, and both bars of a test may share one
  // flag.
  explicit CancellingBar(std::uint8_t* flag) : flag_(flag) {}
  void SetPosition(int percent) override {
    positions << percent;
    // A position of 0 does not cancel, so the extraction is stopped only after some progress has
    // been reported.
    if (percent > 0) *flag_ = 1;
  }
  QList<int> positions;

 private:
  std::uint8_t* flag_;
};

TEST_F(ArchiveExtractTest, CancelFlagStopsTheExtractionAndProgressReachesTheEnd) {
  // Six stored files of 2 MiB (2 << 20 bytes) give the bars steps to report well before the last
  // member is done.
  for (int i = 0; i < 6; ++i) WriteFile(src_ + QString("/big%1.bin").arg(i), QByteArray(2 << 20, char('0' + i)));
  const QString archive = Make7z("big.zip", {"-tzip", "-mx=0"});
  std::uint8_t flag = 1;  // the model resets it when the extraction starts
  CancellingBar file(&flag);
  CancellingBar total(&flag);
  KXArchive model;
  model.setArchiveName(archive);
  model.setProgressBars(&file, &total);
  model.setCancelIndicator(&flag);
  // Cancelling through the flag still returns true; isCancelled() is what tells it from a complete
  // run.
  EXPECT_TRUE(Extract(model, dir_.path() + "/c"));
  EXPECT_TRUE(model.isCancelled());
  // Five sample files and six big ones make 11, so at least one must be missing.
  EXPECT_LT(model.getExtractedCount(), 11);
  EXPECT_EQ(total.positions.last(), 100);
  // The targets are let go: a second extraction moves no bar.
  const int moves = total.positions.size();
  model.setFileSpecs(nullptr);
  const QStringList all{"*.*"};
  model.setFileSpecs(&all);
  model.extract();
  EXPECT_EQ(total.positions.size(), moves);
}

TEST_F(ArchiveExtractTest, WithoutOriginalAttributesEveryFileIsWritable) {
  const QString archive = dir_.path() + "/ro.tar";
  // The tar carries two modes to test: a read-only file, and an empty one with the setuid bit plus
  // rwxr-xr-x.
  chmod((src_ + "/readme.txt").toLocal8Bit().constData(), 0444);
  chmod((src_ + "/empty.dat").toLocal8Bit().constData(), 04755);
  ASSERT_EQ(RunTool("tar", {"cf", archive, "."}, src_), 0);
  for (bool original : {true, false}) {
    KXArchive model;
    model.setArchiveName(archive);
    model.setSetOriginalAttributes(original);
    const QString out = dir_.path() + (original ? "/orig" : "/plain");
    EXPECT_TRUE(Extract(model, out));
    struct stat st{};
    ASSERT_EQ(stat((out + "/readme.txt").toLocal8Bit().constData(), &st), 0);
    // With original attributes the file stays read-only (0444 has no owner write bit); without
    // them the owner can write to it.
    EXPECT_EQ((st.st_mode & S_IWUSR) != 0, !original);
    ASSERT_EQ(stat((out + "/empty.dat").toLocal8Bit().constData(), &st), 0);
    // The mask 07000 covers setuid, setgid and sticky. All three must be clear in both rounds,
    // also when original attributes are asked for.
    EXPECT_EQ(st.st_mode & 07000, 0u);  // never setuid from an archive
  }
}

TEST_F(ArchiveExtractTest, RarExtractionThroughTheLibraryReportsTheMissingCodecOnce) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  const QString archive = dir_.path() + "/hello.rar";
  ASSERT_TRUE(MakeRar(archive));
  const auto previous = sevenzip::SetRarDecoder(sevenzip::RarDecoder::Library);
  // The decoder choice is shared by the process. A destructor puts it back on every way out,
  // including the early returns of the ASSERT checks.
  struct Restore {
    sevenzip::RarDecoder d;
    ~Restore() { sevenzip::SetRarDecoder(d); }
  } restore{previous};
  KXArchive model;
  model.setArchiveName(archive);
  // Listing succeeds with this decoder setting; the codec is first missed when the member is
  // unpacked.
  ASSERT_TRUE(model.read());
  EXPECT_EQ(model.getEntryCount(), 1);
  EXPECT_FALSE(Extract(model, dir_.path() + "/rar"));
  ASSERT_EQ(prompts_->warnings.size(), 1);
  EXPECT_TRUE(prompts_->warnings[0].contains("no RAR codec"));
  EXPECT_EQ(model.getExtractedCount(), 0);
  EXPECT_EQ(model.getFailedCount(), 1);
}

TEST_F(ArchiveExtractTest, EncryptedRarMemberFailsTheCommandWithOneMessage) {
  if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  ASSERT_TRUE(MakeRarFixtures(dir_.path()));
  RecordingUi ui;
  const QString out = dir_.path() + "/enc";
  EXPECT_EQ(CommandExtract(dir_.path() + "/rar5-encrypted.rar", out, ui), 1);
  EXPECT_EQ(prompts_->warnings, QStringList({"Encrypted RAR members cannot be extracted"}));
  // The plain member is still written although its encrypted neighbour fails, and the command
  // returns 1 for the whole archive.
  EXPECT_EQ(ReadFile(out + "/plain.txt"), "not encrypted\n");
  EXPECT_FALSE(QFileInfo::exists(out + "/secret.txt"));
}

TEST_F(ArchiveExtractTest, UnknownKindExtractsNothingAndLeavesThePreferences) {
  KXArchive model;
  // No such file is created; the run must end before it makes the target folder or stores it as
  // the last one used.
  model.setArchiveName(dir_.path() + "/file.unknownext");
  EXPECT_FALSE(Extract(model, dir_.path() + "/nothing"));
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/nothing"));
  EXPECT_EQ(services_->saveCount, 0);
  EXPECT_TRUE(services_->extractLastFolder.isEmpty());
}

// A target below a plain file cannot be made: the warning names it, nothing
// is extracted and the preferences keep their folder.
TEST_F(ArchiveExtractTest, TargetThatCannotBeMadeIsNamedAndLeavesThePreferences) {
  const QString archive = Make7z("t.zip");
  WriteFile(dir_.path() + "/plain", "x");
  // "plain" is a file, so no folder can be made below it, whatever the user's rights are.
  const QString target = dir_.path() + "/plain/out";
  KXArchive model;
  model.setArchiveName(archive);
  EXPECT_FALSE(Extract(model, target));
  // The path in the message has the closing slash that the target lacked.
  EXPECT_EQ(prompts_->warnings, QStringList{"Cannot create folder " + target + "/"});
  EXPECT_EQ(services_->saveCount, 0);
  EXPECT_TRUE(services_->extractLastFolder.isEmpty());
}

TEST_F(ArchiveExtractTest, KtvtoolListsAndExtractsFromTheCommandLine) {
  const QString tool = QString(KTV_BIN_DIR) + "/ktvtool";
  if (!QFileInfo::exists(tool)) GTEST_SKIP() << "ktvtool is not built";
  const QString archive = Make7z("cli.zip", {"-tzip", "-pS3cret", "-mem=AES256"});
  QByteArray out;
  // Encrypting a ZIP this way leaves its directory readable, so the list needs no password; the
  // extraction below does.
  ASSERT_EQ(RunTool(tool, {"archive", "list", archive}, QString(), &out), 0);
  EXPECT_TRUE(out.contains("5000\t"));
  EXPECT_TRUE(out.contains("docs\\sub\\deep.bin"));
  // Exit status 1 stands for a failed operation here, 0 for success, and 2, at the end of the
  // test, for a wrong command line.
  EXPECT_EQ(RunTool(tool, {"archive", "extract", archive, dir_.path() + "/bad", "--password", "nope"}, QString(), &out), 1);
  EXPECT_FALSE(QFileInfo(dir_.path() + "/bad/docs/a.txt").size() > 0);
  EXPECT_EQ(RunTool(tool, {"archive", "extract", archive, dir_.path() + "/good", "--password", "S3cret"}, QString(), &out), 0);
  EXPECT_TRUE(out.contains("Extracted 5, failed 0, bad passwords 0"));
  ExpectTree(dir_.path() + "/good");

  // 7z: a wrong password fails like it does for ZIP; an encrypted directory
  // lists with the passwords given, tried in order.
  const QString data = Make7z("cli.7z", {"-pS3cret"});
  EXPECT_EQ(RunTool(tool, {"archive", "extract", data, dir_.path() + "/bad7z", "--password", "nope"}, QString(), &out), 1);
  EXPECT_TRUE(out.contains("bad passwords 1"));
  const QString hidden = Make7z("clihidden.7z", {"-pS3cret", "-mhe=on"});
  // With the directory encrypted, even listing fails without the right password.
  EXPECT_EQ(RunTool(tool, {"archive", "list", hidden}, QString(), &out), 1);
  EXPECT_EQ(RunTool(tool, {"archive", "list", hidden, "--password", "nope"}, QString(), &out), 1);
  // The option may be repeated: "nope" is tried first and fails, then "S3cret" opens the
  // directory.
  EXPECT_EQ(RunTool(tool, {"archive", "list", hidden, "--password", "nope", "--password", "S3cret"}, QString(), &out), 0);
  EXPECT_TRUE(out.contains("docs\\sub\\deep.bin"));
  // An option without its value is a usage error and gets 2, not the 1 of a password that does not
  // fit.
  EXPECT_EQ(RunTool(tool, {"archive", "list", hidden, "--password"}, QString(), &out), 2);
}

}  // namespace
