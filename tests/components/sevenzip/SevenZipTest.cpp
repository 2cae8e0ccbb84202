/*
 * Runs TSevenZip against archives that are built in a temporary folder, largely by external tools,
 * and compares what it lists and extracts with those tools or with the known contents. A test sets
 * event handlers, the archive and the target folder on zip_, calls List, Extract or ExtractAll,
 * then checks what the handlers recorded, ErrCode and the files on disk. Handlers stay on the
 * object after a call and often capture locals by reference, so a loop has to set them again in
 * every round. The RAR decoder and the write function are settings outside the object, which small
 * guard structs put back.
 */
#include "components/sevenzip/SevenZip.h"

#include "archive/ArchiveTestSupport.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

using namespace archive_test;

namespace {

class SevenZipTest : public SampleTreeTest {
 protected:
  // A skip here ends SetUp and keeps the test body from running, so the bodies can use zip_
  // without a null check. A 7-Zip library that does not load is treated like a missing tool: the
  // test is skipped with the component's message, not failed.
  void SetUp() override {
    if (!SetUpTree()) GTEST_SKIP() << "7z is not installed";
    try {
      zip_ = std::make_unique<TSevenZip>();
    } catch (const sevenzip::ESevenZipError& e) {
      GTEST_SKIP() << e.Message().toStdString();
    }
  }

  // Collects through OnListFile. The handler left behind refers to the local vector, which is gone
  // after the return, so a later List has to go through this method again or set its own handler.
  // SZFileName also stays set to the archive, and the damaged RAR test relies on that when it
  // extracts without naming the file. Exceptions from List pass to the caller.
  std::vector<TArchiveFile> ListAll(const QString& archive) {
    std::vector<TArchiveFile> files;
    zip_->OnListFile = [&](TSevenZip*, const TArchiveFile& f) { files.push_back(f); };
    zip_->SZFileName = archive;
    zip_->List(true);
    return files;
  }

  std::unique_ptr<TSevenZip> zip_;
};

TEST_F(SevenZipTest, RefusesALibraryThatIsMissingOrNotSevenZip) {
  // The first path does not exist, the second names a real library that has no CreateObject. Both
  // must end in the same exception, which repeats the path as it was given.
  for (const QString& path : {QString("/nonexistent/ks_7z.so"), QString("libz.so.1")}) {
    try {
      TSevenZip bad(path);
      ADD_FAILURE() << "loaded " << path.toStdString();
    } catch (const sevenzip::ESevenZipError& e) {
      EXPECT_TRUE(e.Message().startsWith("Could not load CreateObject function from " + path)) << e.what();
      EXPECT_TRUE(e.Message().contains("Perhaps " + path + " not found"));
    }
  }
}

TEST_F(SevenZipTest, RefusesALibraryWithDestructorSlotsWithoutCallingThem) {
  try {
    TSevenZip old(KTV_FAKE_7Z);
    FAIL() << "accepted a library of another layout";
  } catch (const sevenzip::ESevenZipError& e) {
    EXPECT_TRUE(e.Message().contains("does not have the interface layout")) << e.what();
    EXPECT_TRUE(e.Message().contains(KTV_FAKE_7Z));
  }
  // RTLD_NOLOAD returns a handle only for a library that is already in the process, so the count
  // is read from the very copy the component called into. A fresh load would start at 0 and prove
  // nothing. The assertion also requires that the refused library is still loaded at this point.
  void* handle = dlopen(KTV_FAKE_7Z, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto destroyed = reinterpret_cast<int (*)()>(dlsym(handle, "FakeHandlersDestroyed"));
  ASSERT_NE(destroyed, nullptr);
  EXPECT_EQ(destroyed(), 0);
}

TEST_F(SevenZipTest, ListingMatchesTheReferenceToolNameForNameAndSizeForSize) {
  struct Case {
    const char* name;
    std::function<QString()> make;
  };
  // EXPECT_EQ is used because the ASSERT macros return without a value and cannot stand in a
  // lambda that returns a string. The flags end in f, so the archive path has to follow them
  // directly.
  const auto tar = [&](const QString& name, const QString& flags) {
    const QString a = dir_.path() + "/" + name;
    EXPECT_EQ(RunTool("tar", {flags, a, "."}, src_), 0);
    return a;
  };
  const Case cases[] = {
      {"zip", [&] { return Make7z("t.zip", {"-tzip"}); }},
      {"7z", [&] { return Make7z("t.7z"); }},
      {"tar.gz", [&] { return tar("t.tar.gz", "czf"); }},
      {"tar.bz2", [&] { return tar("t.tar.bz2", "cjf"); }},
      {"tar.xz", [&] { return tar("t.tar.xz", "cJf"); }},
      {"nameless gzip", [&] {
         const QString a = dir_.path() + "/plain.txt.gz";
         // gzip -n leaves the file name out of the header, so the member has no name of its own
         // and the archive's name must supply it.
         WriteFile(dir_.path() + "/plain.txt", QByteArray("hello gzip\n").repeated(50));
         EXPECT_EQ(RunTool("gzip", {"-n", "-k", dir_.path() + "/plain.txt"}), 0);
         return a;
       }},
      {"iso", [&]() -> QString {
         if (!HaveTool("genisoimage")) return {};
         const QString a = dir_.path() + "/t.iso";
         EXPECT_EQ(RunTool("genisoimage", {"-quiet", "-R", "-J", "-o", a, src_}), 0);
         return a;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString archive = c.make();
    if (archive.isEmpty()) continue;
    const auto ours = ListAll(archive);
    const auto reference = ListWith7z(archive);
    ASSERT_EQ(ours.size(), reference.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      QString expected = reference[i].path;
      // completeBaseName drops the last extension alone: plain.txt.gz gives plain.txt and t.tar.gz
      // gives t.tar.
      if (expected.isEmpty()) expected = QFileInfo(archive).completeBaseName();
      expected.replace('/', '\\');
      EXPECT_EQ(ours[i].Name, expected);
      if (!reference[i].size.isEmpty()) { EXPECT_EQ(QString::number(ours[i].SizeU), reference[i].size); }
      EXPECT_EQ((ours[i].Attr & kFileAttributeDirectory) != 0, reference[i].folder) << expected.toStdString();
    }
  }
}

// A member whose format stores no name takes the archive's name without its
// extension, plus the extension the format adds for it, as 7z lists it.
TEST_F(SevenZipTest, MemberWithoutStoredNameTakesTheArchiveNameAndTheAddedExtension) {
  QString tgz;
  ASSERT_NO_FATAL_FAILURE(MakeNamelessTgz(dir_.path(), src_, tgz));
  const QString tar = dir_.path() + "/backup.tar";
  QByteArray packed;
  // xz has no field for a file name and gzip gets -n, so neither of these archives carries the
  // name backup.tar inside. From backup.txz the name loses txz and gains tar, whereas
  // backup.tar.gz just loses gz; the cases reach the same name by two routes.
  ASSERT_EQ(RunTool("xz", {"-c", tar}, QString(), &packed), 0);
  WriteFile(dir_.path() + "/backup.txz", packed);
  ASSERT_EQ(RunTool("gzip", {"-n", "-c", tar}, QString(), &packed), 0);
  WriteFile(dir_.path() + "/backup.tar.gz", packed);
  const struct {
    const char* archive;
    const char* name;
  } cases[] = {{"backup.tgz", "backup.tar"}, {"backup.txz", "backup.tar"}, {"backup.tar.gz", "backup.tar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const auto files = ListAll(dir_.path() + "/" + c.archive);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Name, c.name);
    EXPECT_EQ(files[0].SizeU, QFileInfo(tar).size());
    QByteArray listing;
    ASSERT_EQ(RunTool("7z", {"l", dir_.path() + "/" + c.archive}, QString(), &listing), 0);
    EXPECT_TRUE(listing.contains(QByteArray("  ") + c.name + "\n")) << listing.toStdString();
  }
}

TEST_F(SevenZipTest, FileThatNoFormatOpensRaisesCouldNotOpen) {
  const QString path = dir_.path() + "/notes.zip";
  WriteFile(path, "just some text, no archive at all\n");
  zip_->SZFileName = path;
  try {
    zip_->List(true);
    FAIL() << "listed a text file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), ("Could not open archive " + path + " (TSevenZip.OpenArchive)").toStdString());
  }
}

TEST_F(SevenZipTest, ExtractAllWritesIdenticalFilesWithTimesAndRaisesEventsInOrder) {
  const QString archive = Make7z("t.zip", {"-tzip"});
  const QString out = dir_.path() + "/out";
  QStringList events;
  int done = 0;
  // Member names use backslashes and local paths use slashes. Cutting off out.size() characters
  // keeps the leading slash, which gives entries such as "docs\sub\deep.bin ->
  // /docs/sub/deep.bin".
  zip_->OnExtractfile = [&](TSevenZip*, const TArchiveFile& f, const QString& local) {
    events << f.Name + " -> " + local.mid(out.size());
  };
  zip_->OnFileDone = [&](TSevenZip*, const TArchiveFile&, const QString&, bool ok) { done += ok; };
  zip_->SZFileName = archive;
  zip_->ExtrBaseDir = out;
  zip_->ExtractAll(false);
  EXPECT_EQ(zip_->ErrCode, kErrNone);
  for (const auto& [name, data] : SampleTree()) EXPECT_EQ(ReadFile(out + "/" + name), data) << name.toStdString();
  EXPECT_EQ(done, 5);
  EXPECT_TRUE(events.contains("docs\\sub\\deep.bin -> /docs/sub/deep.bin"));
  // Zip's basic time field counts in steps of two seconds, so the comparison does too: 1001 and
  // 1000 both give 500.
  EXPECT_EQ(QFileInfo(out + "/docs/a.txt").lastModified().toSecsSinceEpoch() / 2,
            QFileInfo(src_ + "/docs/a.txt").lastModified().toSecsSinceEpoch() / 2);
}

TEST_F(SevenZipTest, ExtractNamedMembersIgnoringCaseAndWithoutPaths) {
  const QString archive = Make7z("t.7z");
  const QString out = dir_.path() + "/flat";
  zip_->SZFileName = archive;
  zip_->ExtrBaseDir = out + "/";
  // The sample tree has a readme.txt at the top and another in docs. Without paths both would get
  // the same local name, so the content check below proves that the one in docs was picked, and
  // its upper-case spelling in the list proves that case is ignored.
  zip_->ExtractOptions.ExtractNoPath = true;
  zip_->FilesToProcess.AddString("DOCS\\README.TXT");
  zip_->FilesToProcess.AddString("docs\\sub\\deep.bin");
  zip_->Extract(false);
  EXPECT_EQ(ReadFile(out + "/readme.txt"), "docs readme\n");
  EXPECT_TRUE(QFileInfo::exists(out + "/deep.bin"));
  EXPECT_FALSE(QFileInfo::exists(out + "/docs"));
  EXPECT_EQ(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 2);
}

TEST_F(SevenZipTest, MembersLeavingTheTargetFolderAreRefused) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  const QString archive = dir_.path() + "/evil.zip";
  ASSERT_TRUE(MakePythonZip(archive, {{"../evil.txt", "x"},
                                      {"/abs_evil.txt", "x"},
                                      {"sub/../../evil2.txt", "x"},
                                      {"link/escaped.txt", "x"},
                                      {"good.txt", "fine"}}));
  const QString outside = dir_.path() + "/outside";
  // Two levels below the temporary folder, so that ../evil.txt and sub/../../evil2.txt would both
  // land in box, where the test looks for them. link/escaped.txt has no dots at all; it leaves the
  // folder through the symbolic link that is in place before the extraction, so a check of the
  // name alone would miss it.
  const QString out = dir_.path() + "/box/out";
  QDir().mkpath(outside);
  QDir().mkpath(out);
  ASSERT_EQ(symlink(outside.toLocal8Bit().constData(), (out + "/link").toLocal8Bit().constData()), 0);
  QStringList refused;
  zip_->OnMessage = [&](TSevenZip*, int code, const QString&, const QString& name) {
    if (code == kErrUnsafePath) refused << name;
  };
  zip_->SZFileName = archive;
  zip_->ExtrBaseDir = out;
  zip_->ExtractAll(false);
  EXPECT_EQ(refused.size(), 4) << refused.join(", ").toStdString();
  EXPECT_EQ(ReadFile(out + "/good.txt"), "fine");
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/box/evil.txt"));
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/box/evil2.txt"));
  EXPECT_FALSE(QFileInfo::exists("/abs_evil.txt"));
  EXPECT_TRUE(QDir(outside).isEmpty());
}

TEST_F(SevenZipTest, LinksBecomePlainFilesAndModesLoseSpecialBits) {
  const QString tree = dir_.path() + "/links";
  QDir().mkpath(tree);
  // The archive stores a real symbolic link. It must come out as a regular file whose text is the
  // path the link pointed to, so that nothing opened through it later ends up in another place.
  ASSERT_EQ(symlink("/etc/passwd", (tree + "/link").toLocal8Bit().constData()), 0);
  WriteFile(tree + "/setuid", "x");
  chmod((tree + "/setuid").toLocal8Bit().constData(), 04777);
  const QString archive = dir_.path() + "/links.tar";
  ASSERT_EQ(RunTool("tar", {"cf", archive, "."}, tree), 0);
  const QString out = dir_.path() + "/lout";
  zip_->SZFileName = archive;
  zip_->ExtrBaseDir = out;
  zip_->ExtractAll(false);
  struct stat st{};
  // lstat looks at the entry itself; stat would follow a link and report on its target, hiding the
  // very thing tested.
  ASSERT_EQ(lstat((out + "/link").toLocal8Bit().constData(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_EQ(ReadFile(out + "/link"), "/etc/passwd");
  ASSERT_EQ(stat((out + "/setuid").toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
}

TEST_F(SevenZipTest, PasswordIsAskedOncePerOperationAndWrongOneFailsTheMembers) {
  const QString archive = Make7z("enc.zip", {"-tzip", "-pS3cret", "-mem=AES256"});
  struct Case {
    QString answer;
    bool extracted;
  };
  // The empty answer is a case of its own: it must count as an answer and fail the members, not
  // lead to a second question. Every answer has its own target folder (pw-S3cret, pw-wrong, pw-),
  // so files from the round that succeeds cannot be taken for the result of a later one.
  for (const Case& c : {Case{"S3cret", true}, Case{"wrong", false}, Case{"", false}}) {
    SCOPED_TRACE(c.answer.toStdString());
    const QString out = dir_.path() + "/pw-" + c.answer;
    int asked = 0;
    int failed = 0;
    zip_->OnGetPassword = [&](TSevenZip*, QString& password) {
      ++asked;
      password = c.answer;
    };
    zip_->OnExtractionFailed = [&](TSevenZip*, int code, const QString&, const TArchiveFile& f) {
      EXPECT_TRUE(f.IsEncrypted);
      EXPECT_TRUE(code == kErrDataError || code == kErrCrcError) << code;
      ++failed;
    };
    zip_->SZFileName = archive;
    zip_->ExtrBaseDir = out;
    zip_->ExtractAll(false);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadFile(out + "/docs/a.txt") == SampleTree()["docs/a.txt"], c.extracted);
    EXPECT_EQ(failed == 0, c.extracted);
  }
}

TEST_F(SevenZipTest, EncryptedDirectoryNeedsThePasswordToOpen) {
  // -mhe=on encrypts the list of names too, so listing already needs the password. An encrypted
  // zip, as in the test above, leaves its names readable.
  const QString archive = Make7z("hidden.7z", {"-pS3cret", "-mhe=on"});
  zip_->OnGetPassword = [](TSevenZip*, QString& password) { password.clear(); };
  EXPECT_THROW(ListAll(archive), std::runtime_error);
  zip_->OnGetPassword = [](TSevenZip*, QString& password) { password = "S3cret"; };
  EXPECT_EQ(ListAll(archive).size(), ListWith7z(archive, "-pS3cret").size());
}

TEST_F(SevenZipTest, SplitVolumesJoinAndAMissingVolumeIsAskedForOnce) {
  QByteArray noise(60000, 0);
  // Stored with -mx=0 and split at 20 KiB (20480 bytes), the 60000 bytes alone need three volumes,
  // since two hold 40960. The uneven pattern makes volumes joined in the wrong order show up in
  // the comparison.
  for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919) ^ (i >> 3));
  WriteFile(src_ + "/noise.bin", noise);
  const QString first = Make7z("vol.7z", {"-v20k", "-mx=0"}) + ".001";
  ASSERT_TRUE(QFileInfo::exists(dir_.path() + "/vol.7z.003"));
  EXPECT_EQ(ListAll(first).size(), ListWith7z(first).size());
  zip_->SZFileName = first;
  zip_->ExtrBaseDir = dir_.path() + "/joined";
  zip_->ExtractAll(false);
  EXPECT_EQ(ReadFile(dir_.path() + "/joined/noise.bin"), noise);

  QFile::remove(dir_.path() + "/vol.7z.003");
  QStringList asked;
  // Cancelling ends the search for the volume. Listing then throws, and the handler must have been
  // called once, for the missing third volume and not for those present.
  zip_->OnOpenVolume = [&](QString& name, bool, bool& cancel) {
    asked << QFileInfo(name).fileName();
    cancel = true;
  };
  EXPECT_THROW(ListAll(first), std::runtime_error);
  EXPECT_EQ(asked, QStringList({"vol.7z.003"}));
}

// Forces one RAR decoder for the life of the object.
struct UseRarDecoder {
  explicit UseRarDecoder(sevenzip::RarDecoder d) : previous(sevenzip::SetRarDecoder(d)) {}
  // Runs at the end of the scope, also when a failed ASSERT leaves the test early, so the choice
  // does not carry over into later tests.
  ~UseRarDecoder() { sevenzip::SetRarDecoder(previous); }
  sevenzip::RarDecoder previous;
};

TEST_F(SevenZipTest, DamagedCompressedRarMemberFailsWithEitherDecoder) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  const QString archive = dir_.path() + "/hello.rar";
  ASSERT_TRUE(MakeRar(archive));  // one compressed member of sixteen zero bytes
  const auto files = ListAll(archive);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name, "hello.txt");
  EXPECT_EQ(files[0].SizeU, 100);
  EXPECT_TRUE(zip_->ArchiveFormat.name.startsWith("Rar"));
  // The two decoders report the same damage with different codes. SZFileName is still set by
  // ListAll above, and each decoder writes to a folder of its own, so the check for leftovers sees
  // one run at a time.
  for (auto [decoder, expected] : {std::pair{sevenzip::RarDecoder::Library, int(kErrUnsupportedMethod)},
                                   std::pair{sevenzip::RarDecoder::LibArchive, int(kErrDataError)}}) {
    UseRarDecoder use(decoder);
    QList<int> codes;
    zip_->OnExtractionFailed = [&](TSevenZip*, int code, const QString&, const TArchiveFile&) { codes << code; };
    const QString out = dir_.path() + "/rar" + QString::number(int(decoder));
    zip_->ExtrBaseDir = out;
    zip_->ExtractAll(false);
    EXPECT_EQ(codes, QList<int>({expected}));
    EXPECT_TRUE(FilesBelow(out).empty()) << "nothing partial is left";
  }
}

TEST_F(SevenZipTest, RarMembersExtractAsBsdtarExtractsThemWithEitherDecoder) {
  if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  if (!HaveTool("bsdtar")) GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed";
  ASSERT_TRUE(MakeRarFixtures(dir_.path()));
  for (const char* name : {"rar4.rar", "rar5.rar"}) {
    const QString archive = dir_.path() + "/" + name;
    const QString reference = dir_.path() + "/bsdtar-" + name;
    QDir().mkpath(reference);
    RunTool("bsdtar", {"-xf", archive, "-C", reference});  // refuses "../evil.txt" and says so
    const auto expected = FilesBelow(reference);
    // Checks the reference before it is used. Were bsdtar to produce nothing, an equally empty
    // result from the component would pass the comparison below.
    ASSERT_EQ(expected.size(), 4u) << name;
    ASSERT_EQ(expected.count(QString::fromUtf8("данные-ü.txt")), 1u);
    for (auto decoder : {sevenzip::RarDecoder::LibArchive, sevenzip::RarDecoder::Library}) {
      UseRarDecoder use(decoder);
      SCOPED_TRACE(std::string(name) + (decoder == sevenzip::RarDecoder::Library ? " library" : " libarchive"));
      const QString out = dir_.path() + "/out/" + name + QString::number(int(decoder));
      QStringList refused;
      zip_->OnMessage = [&](TSevenZip*, int code, const QString&, const QString& file) {
        if (code == kErrUnsafePath) refused << file;
      };
      int failed = 0;
      zip_->OnExtractionFailed = [&](TSevenZip*, int, const QString&, const TArchiveFile&) { ++failed; };
      zip_->SZFileName = archive;
      zip_->ExtrBaseDir = out;
      zip_->ExtractAll(false);
      EXPECT_EQ(FilesBelow(out), expected);
      EXPECT_TRUE(QFileInfo(out + "/folder").isDir());
      EXPECT_EQ(refused, QStringList({"..\\evil.txt"}));
      EXPECT_EQ(failed, 0);
      EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/out/evil.txt"));
    }
  }
}

TEST_F(SevenZipTest, EncryptedRarMemberFailsWithOneMessageAndLeavesNothing) {
  if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  ASSERT_TRUE(MakeRarFixtures(dir_.path()));
  for (const char* name : {"rar4-encrypted.rar", "rar5-encrypted.rar"}) {
    SCOPED_TRACE(name);
    QStringList failures;
    zip_->OnExtractionFailed = [&](TSevenZip*, int, const QString& text, const TArchiveFile& f) {
      failures << f.Name + ": " + text;
    };
    // A password is supplied, so the failure cannot come from a missing answer. The expected text
    // says that encrypted RAR members are not extracted at all; plain.txt in the same archive must
    // still come out.
    zip_->OnGetPassword = [](TSevenZip*, QString& password) { password = "any"; };
    const QString out = dir_.path() + "/enc-" + name;
    zip_->SZFileName = dir_.path() + "/" + name;
    zip_->ExtrBaseDir = out;
    zip_->ExtractAll(false);
    EXPECT_EQ(failures, QStringList({"secret.txt: Encrypted RAR members cannot be extracted"}));
    const auto files = FilesBelow(out);
    ASSERT_EQ(files.size(), 1u) << "no partial file";
    EXPECT_EQ(files.begin()->first, "plain.txt");
    EXPECT_EQ(files.begin()->second, "not encrypted\n");
  }
}

TEST_F(SevenZipTest, ExistingFileIsReplacedOnlyWhenTheOverwriteEventSaysSo) {
  const QString archive = Make7z("t.zip", {"-tzip"});
  const QString out = dir_.path() + "/ow";
  WriteFile(out + "/readme.txt", "keep me");
  // The refusal has to come first: it leaves the old file in place for the second round, which
  // then replaces it.
  for (bool overwrite : {false, true}) {
    QStringList asked;
    zip_->OnExtractOverwrite = [&](TSevenZip*, const TArchiveFile& f, bool& doOverwrite) {
      asked << f.Name;
      doOverwrite = overwrite;
    };
    zip_->SZFileName = archive;
    zip_->ExtrBaseDir = out;
    zip_->FilesToProcess.Clear();
    zip_->FilesToProcess.AddString("readme.txt");
    zip_->Extract(false);
    ASSERT_EQ(asked.size(), 1);
    // In this event Name holds the full local path, not the name inside the archive.
    EXPECT_EQ(asked[0], out + "/readme.txt");
    EXPECT_EQ(ReadFile(out + "/readme.txt"), overwrite ? QByteArray("top level readme\n") : QByteArray("keep me"));
  }
}

TEST_F(SevenZipTest, CancelStopsAtTheNextProgressPointWithCodeSix) {
  WriteFile(src_ + "/big1.bin", QByteArray(3 << 20, 'x'));
  WriteFile(src_ + "/big2.bin", QByteArray(3 << 20, 'y'));
  const QString archive = Make7z("big.zip", {"-tzip", "-mx=0"});
  int messages = 0;
  // Cancels at the first progress report. The two stored members of 3 MiB each give the extraction
  // something to report on before big2.bin is written. Afterwards MainCancel must be false again,
  // so the request does not carry over into a next operation.
  zip_->OnProgress = [&](TSevenZip* z, const QString&, std::int64_t, std::int64_t) { z->Cancel(); };
  zip_->OnMessage = [&](TSevenZip*, int code, const QString&, const QString&) { messages += code == kErrCancelled; };
  zip_->SZFileName = archive;
  zip_->ExtrBaseDir = dir_.path() + "/cancelled";
  zip_->ExtractAll(false);
  EXPECT_EQ(zip_->ErrCode, kErrCancelled);
  EXPECT_EQ(messages, 1);
  EXPECT_FALSE(zip_->MainCancel());
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/cancelled/big2.bin"));
}

// The files named ".ktv-part-*" anywhere below root.
QStringList PartFilesBelow(const QString& root) {
  QStringList found;
  // The names start with a dot, so without QDir::Hidden the search would find none of them, and
  // the tests that expect an empty list would pass whatever was left on disk.
  QDirIterator it(root, {".ktv-part-*"}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) found << it.next();
  return found;
}

// A disk that takes writeBudget more bytes, then fails with writeErrno.
long writeBudget = 0;
int writeErrno = ENOSPC;
// Gives a short write when the budget runs out in the middle of a request, as a filling disk does.
// With 5 bytes left and 65536 asked for, it writes 5 and returns 5; the next call returns -1 with
// errno set to writeErrno. The caller therefore meets the error only when it asks for the rest.
ssize_t BudgetedWrite(int fd, const void* data, size_t size) {
  if (writeBudget <= 0) {
    errno = writeErrno;
    return -1;
  }
  const ssize_t n = ::write(fd, data, std::min<size_t>(size, size_t(writeBudget)));
  if (n > 0) writeBudget -= n;
  return n;
}

struct RestoreWrite {
  sevenzip::FileWriteFunction previous;
  ~RestoreWrite() { sevenzip::SetFileWriteFunction(previous); }
};

TEST_F(SevenZipTest, WriteErrorFailsTheMemberOnceStopsAndLeavesNoTrace) {
  const QByteArray big(3 << 20, 'b');
  const QString tree = dir_.path() + "/tree";
  MakeTree(tree, {{"a.txt", "first"}, {"new/deeper/big.bin", big}, {"z.txt", "last"}});
  // Files named one by one: the archives hold no folder members.
  const QString zip = dir_.path() + "/full.zip", sevenZip = dir_.path() + "/full.7z";
  const QStringList files{"a.txt", "new/deeper/big.bin", "z.txt"};
  ASSERT_EQ(RunTool("7z", QStringList{"a", "-bd", "-tzip", "-mx=1", zip} + files, tree), 0);
  ASSERT_EQ(RunTool("7z", QStringList{"a", "-bd", "-t7z", "-ms=off", sevenZip} + files, tree), 0);
  struct Case {
    const char* name;
    QString archive;
    int error;
    long budget;
  };
  // The budget of 5 is exactly the length of "first" in a.txt, so big.bin fails at its first byte.
  // With 1 << 20 (1048576) the failure comes after 1048571 of its 3145728 bytes. The error numbers
  // differ from case to case and name the target folder, so no case finds files of another.
  const Case cases[] = {
      {"zip, full disk in the member", zip, ENOSPC, 1 << 20},
      {"zip, quota at its first byte", zip, EDQUOT, 5},
      {"7z, input/output error", sevenZip, EIO, 1 << 20},
  };
  RestoreWrite restore{sevenzip::SetFileWriteFunction(BudgetedWrite)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString out = dir_.path() + "/out-" + QString::number(c.error);
    writeBudget = c.budget;
    writeErrno = c.error;
    QStringList failures, messages, done;
    zip_->OnExtractionFailed = [&](TSevenZip*, int code, const QString& text, const TArchiveFile&) {
      failures << QString::number(code) + " " + text;
    };
    zip_->OnMessage = [&](TSevenZip*, int, const QString& text, const QString&) { messages << text; };
    zip_->OnFileDone = [&](TSevenZip*, const TArchiveFile& f, const QString&, bool ok) {
      done << (ok ? "ok " : "failed ") + f.Name;
    };
    zip_->SZFileName = c.archive;
    zip_->ExtrBaseDir = out;
    zip_->ExtractAll(false);
    EXPECT_EQ(zip_->ErrCode, kErrWriteError);
    ASSERT_EQ(failures.size(), 1) << failures.join("; ").toStdString();
    EXPECT_EQ(failures[0], QString("%1 Cannot write %2/new/deeper/big.bin: %3")
                               .arg(kErrWriteError)
                               .arg(out, QString::fromLocal8Bit(std::strerror(c.error))));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    // The failed member is the last one tried; nothing of it stays.
    ASSERT_FALSE(done.isEmpty());
    EXPECT_EQ(done.last(), "failed new\\deeper\\big.bin") << done.join("; ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(out + "/z.txt"));
    EXPECT_FALSE(QFileInfo::exists(out + "/new"));  // made for the member only
    EXPECT_TRUE(PartFilesBelow(out).isEmpty()) << PartFilesBelow(out).join(", ").toStdString();
  }
}

// Kills the process once it has written killBudget bytes.
long killBudget = 0;
// SIGKILL cannot be caught, so no destructor or handler gets to clean up. The check stands before
// the write: the call that uses up the budget still returns normally, and the next one ends the
// process.
ssize_t KillingWrite(int fd, const void* data, size_t size) {
  if (killBudget <= 0) ::kill(::getpid(), SIGKILL);
  const ssize_t n = ::write(fd, data, std::min<size_t>(size, size_t(killBudget)));
  if (n > 0) killBudget -= n;
  return n;
}

// A process killed in the middle of a member leaves neither a half-written
// member nor a part file beside it, new or over an old file.
TEST_F(SevenZipTest, KilledExtractionLeavesNothingHalfWritten) {
  const QByteArray big(2 << 20, 'k');
  const QString tree = dir_.path() + "/killtree";
  MakeTree(tree, {{"a.txt", "first"}, {"big.bin", big}});
  const QString archive = dir_.path() + "/kill.zip";
  ASSERT_EQ(RunTool("7z", {"a", "-bd", "-tzip", "-mx=1", archive, "a.txt", "big.bin"}, tree), 0);
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "over an old file" : "new file");
    const QString out = dir_.path() + (over ? "/killed-over" : "/killed-new");
    ASSERT_TRUE(QDir().mkpath(out));
    if (over) WriteFile(out + "/big.bin", "old");
    // The child works on its own copy of zip_ and changes the write function in its own process,
    // so the parent has nothing to restore. a.txt takes 5 bytes of the 1 MiB budget, which then
    // runs out about half way through the 2 MiB of big.bin.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      killBudget = 1 << 20;
      sevenzip::SetFileWriteFunction(KillingWrite);
      zip_->SZFileName = archive;
      zip_->ExtrBaseDir = out;
      zip_->ExtractOptions.ExtractOverwrite = true;
      zip_->ExtractAll(false);
      // Reached only if the budget was never used up; the parent then fails because no signal
      // ended the child. _exit skips destructors, which in the child could delete the temporary
      // folder it shares with the parent.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(PartFilesBelow(out).isEmpty()) << PartFilesBelow(out).join(", ").toStdString();
    QStringList names = QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    // a.txt was complete before the kill and stays; big.bin is there only if an old one was, with
    // its old content.
    EXPECT_EQ(names, over ? QStringList({"a.txt", "big.bin"}) : QStringList({"a.txt"}));
    if (over) {
      EXPECT_EQ(ReadFile(out + "/big.bin"), QByteArray("old"));
    }
  }
}

// A member the system refuses a file for names the file and the reason.
TEST_F(SevenZipTest, NoFileCreatedSaysWhy) {
  const QString archive = Make7z("why.zip", {"-tzip"});
  const QString out = dir_.path() + "/why";
  ASSERT_TRUE(QDir().mkpath(out));
  WriteFile(out + "/docs", "a file where the archive has a folder");
  QStringList messages;
  zip_->OnMessage = [&](TSevenZip*, int code, const QString& text, const QString&) {
    if (code == kErrNoFileCreated) messages << text;
  };
  zip_->SZFileName = archive;
  zip_->ExtrBaseDir = out;
  zip_->ExtractAll(false);
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_TRUE(messages[0].startsWith("No file created: " + out + "/docs")) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].endsWith(": " + QString::fromLocal8Bit(std::strerror(ENOTDIR)))) << messages[0].toStdString();
  if (geteuid() == 0) return;  // the owner of every folder writes into any
  const QString locked = dir_.path() + "/locked";
  ASSERT_TRUE(QDir().mkpath(locked));
  ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0555), 0);
  messages.clear();
  zip_->ExtrBaseDir = locked;
  zip_->ExtractAll(false);
  // Comes before the assertions, which may leave the test, so the folder is writable again in
  // either case.
  chmod(QFile::encodeName(locked).constData(), 0755);
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_TRUE(messages[0].endsWith(": " + QString::fromLocal8Bit(std::strerror(EACCES)))) << messages[0].toStdString();
}

TEST_F(SevenZipTest, NextExtractionRemovesOnlyStalePartFilesOfItsOwn) {
  const QString archive = Make7z("t.zip", {"-tzip"});
  const QString out = dir_.path() + "/again";
  zip_->SZFileName = archive;
  zip_->ExtrBaseDir = out;
  zip_->ExtractAll(false);
  // What a killed extraction leaves (older than this process), beside files
  // that are not its own or not stale.
  const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  // The two files that must go have the prefix, six characters after it and a time an hour back.
  // The others differ: fresh1 is new, longer-name has too many characters, keep.ktv-part-abcdef
  // has text before the prefix, and link01 is a symbolic link.
  const auto plant = [&](const QString& path, bool old) {
    WriteFile(path, "partial");
    if (old) utimensat(AT_FDCWD, QFile::encodeName(path).constData(), hourAgo, 0);
  };
  plant(out + "/.ktv-part-AbC123", true);
  plant(out + "/docs/sub/.ktv-part-x9Y8z7", true);
  plant(out + "/docs/.ktv-part-fresh1", false);  // a running extraction's
  plant(out + "/docs/.ktv-part-longer-name", true);
  plant(out + "/docs/keep.ktv-part-abcdef", true);
  ASSERT_EQ(symlink("readme.txt", QFile::encodeName(out + "/docs/.ktv-part-link01").constData()), 0);
  bool asked = false;
  zip_->OnExtractOverwrite = [&](TSevenZip*, const TArchiveFile&, bool& overwrite) {
    asked = true;
    overwrite = false;
  };
  zip_->ExtractAll(false);
  EXPECT_TRUE(asked);
  QStringList left = PartFilesBelow(out);
  left.sort();
  EXPECT_EQ(left, QStringList({out + "/docs/.ktv-part-fresh1", out + "/docs/.ktv-part-link01",
                               out + "/docs/.ktv-part-longer-name"}));
  EXPECT_TRUE(QFileInfo::exists(out + "/docs/keep.ktv-part-abcdef"));
}

TEST_F(SevenZipTest, PathTooLongForTheSystemIsRefusedBeforeAnyFolderIsMade) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  const QString archive = dir_.path() + "/long.zip";
  // 2100 times "a/" makes 4200 characters, more than Linux's limit of 4096 for a path. The 300
  // letters of longName instead exceed the 255 that common file systems allow for one name, while
  // its whole path stays short. Both lengths have to be noticed beforehand, since the folder list
  // at the end may hold neither a nor d.
  const QString deep = QString("a/").repeated(2100) + "f.txt";
  const QString longName = "d/" + QString(300, 'n') + "/f.txt";
  ASSERT_TRUE(MakePythonZip(archive, {{deep, "deep"}, {longName, "long"}, {"good.txt", "fine"}}));
  QStringList refused;
  zip_->OnMessage = [&](TSevenZip*, int code, const QString&, const QString& name) {
    if (code == kErrNoFileCreated) refused << name;
  };
  const QString out = dir_.path() + "/out";
  zip_->SZFileName = archive;
  zip_->ExtrBaseDir = out;
  zip_->ExtractAll(false);
  EXPECT_EQ(refused.size(), 2);
  EXPECT_EQ(zip_->ErrCode, kErrNone);  // the last member was written
  EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"good.txt"});
}

}  // namespace
