// The real program against damaged and lying files: every run ends cleanly,
// without a sanitizer report, shows the file in a plausible viewer (a failed
// attempt falls through to the next kind) and leaves the file untouched.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kNone = 0, kDoc = 2, kText = 3, kMedia = 6, kImage = 8, kArchive = 9;

struct Variant {
  QString name;       // the file's name, its extension chosen by the case
  QByteArray bytes;
  bool intact;        // an undamaged seed: it must show in its own viewer
  int firstKind;      // the attempt its extension asks for first
  int shownKind;      // the viewer an intact file shows in
};

struct Instance {
  Variant variant;
  QString dir;
  std::unique_ptr<QProcess> process;
};

bool HasTool(const char* tool) { return !QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(); }

// Runs a helper tool in `dir`; false when it is absent or fails.
bool Tool(const QString& dir, const QString& program, const QStringList& args) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(program, args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<int> Numbers(const QJsonValue& array) {
  QList<int> list;
  for (const QJsonValue& value : array.toArray()) list << value.toInt();
  return list;
}

// Sets `count` bytes at `at` (from the end when negative) to 0xFF.
QByteArray Huge(QByteArray bytes, qsizetype at, int count) {
  if (at < 0) at += bytes.size();
  for (int i = 0; i < count && at + i < bytes.size() && at + i >= 0; ++i) bytes[at + i] = char(0xFF);
  return bytes;
}

QByteArray Flip(QByteArray bytes, qsizetype at, unsigned char bit) {
  if (at < 0) at += bytes.size();
  if (at >= 0 && at < bytes.size()) bytes[at] = char(bytes[at] ^ bit);
  return bytes;
}

qsizetype Find(const QByteArray& bytes, const char* what, qsizetype otherwise) {
  const qsizetype at = bytes.indexOf(what);
  return at < 0 ? otherwise : at;
}

class Robustness : public ::testing::Test {
 protected:
  QTemporaryDir dir_;

  QString Path(const QString& name) const { return dir_.filePath(name); }

  // A work folder with two members, for the archivers.
  void MakeMembers() {
    QDir().mkpath(Path("src/sub"));
    QFile a(Path("src/readme.txt"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write(QByteArray("first member\n").repeated(40));
    QFile b(Path("src/sub/data.bin"));
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    for (int i = 0; i < 3000; ++i) b.putChar(char((i * 31 + 7) & 0xFF));
  }

  // The seed and its damaged forms: empty, cut at several points, a header
  // bit flipped, a length field made huge.
  static std::vector<Variant> Damaged(const QString& base, const QString& ext, const QByteArray& seed,
                                      int firstKind, int shownKind, qsizetype flipAt, unsigned char bit,
                                      const QByteArray& huge) {
    std::vector<Variant> list;
    auto add = [&](const QString& tag, const QByteArray& bytes, bool intact) {
      list.push_back({base + "-" + tag + ext, bytes, intact, firstKind, shownKind});
    };
    add("seed", seed, true);
    add("empty", QByteArray(), false);
    for (qsizetype cut : {qsizetype(1), qsizetype(16), seed.size() / 2, seed.size() - 1})
      if (cut > 0 && cut < seed.size()) add(QStringLiteral("cut%1").arg(cut), seed.left(cut), false);
    add("flip", Flip(seed, flipAt, bit), false);
    add("huge", huge, false);
    return list;
  }

  QProcessEnvironment Environment(const QString& runDir) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KTV_REGISTRY_DIR", runDir + "/registry");
    env.insert("KTV_TEST_ANSWERS", QString());
    env.insert("KTV_STATE_FILE", runDir + "/state.json");
    env.insert("KTV_QUIT_WHEN_IDLE", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", runDir + "/tmp");
    env.insert("XDG_CONFIG_HOME", runDir + "/config");
    env.insert("XDG_DATA_HOME", runDir + "/data");
    env.insert("XDG_RUNTIME_DIR", runDir + "/tmp");
    return env;
  }

  void Start(Instance& run) {
    QDir().mkpath(run.dir + "/tmp");
    QFile file(run.dir + "/" + run.variant.name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(run.variant.bytes);
    file.close();
    run.process = std::make_unique<QProcess>();
    run.process->setProcessEnvironment(Environment(run.dir));
    run.process->setWorkingDirectory(run.dir);
    run.process->start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")), {file.fileName()});
  }

  void Check(Instance& run) {
    const Variant& v = run.variant;
    SCOPED_TRACE(v.name.toStdString());
    QProcess& p = *run.process;
    // Wide: a sanitizer build on a busy machine starts slowly.
    if (!p.waitForFinished(180000)) {
      p.kill();
      p.waitForFinished(5000);
      ADD_FAILURE() << "the program hung";
      return;
    }
    const QString errors = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << errors.toStdString();
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                               "runtime error:"})
      EXPECT_FALSE(errors.contains(QLatin1String(report))) << errors.toStdString();
    // A box that reports the damage says what it is.
    for (const QString& line : errors.split(QLatin1Char('\n'))) {
      if (line.startsWith(QLatin1String("KTV-BOX "))) {
        EXPECT_FALSE(line.section(QLatin1String(" | "), 1).trimmed().isEmpty()) << line.toStdString();
      }
    }
    EXPECT_EQ(ReadAll(run.dir + "/" + v.name), v.bytes) << "the file was changed";

    const QJsonObject state = QJsonDocument::fromJson(ReadAll(run.dir + "/state.json")).object();
    ASSERT_FALSE(state.isEmpty()) << "no state file\n" << errors.toStdString();
    const QList<int> attempts = Numbers(state["attempts"]);
    const int current = state["currentViewer"].toInt();
    ASSERT_FALSE(attempts.isEmpty());
    EXPECT_EQ(attempts.first(), v.firstKind);
    if (v.intact) {
      EXPECT_EQ(current, v.shownKind);
    } else {
      // Shown in its own viewer, or fallen through to the text viewer, or
      // (when even that fails) not shown at all.
      EXPECT_TRUE(current == kNone || current == v.shownKind || current == kText) << current;
    }
    if (current != kNone) {
      EXPECT_EQ(current, attempts.last()) << "the viewer shown is the last attempt";
      EXPECT_EQ(state["currentFile"].toString(), run.dir + "/" + v.name);
    }
    if (v.intact && current == kMedia) {
      EXPECT_TRUE(state["viewers"].toObject()["media"].toObject()["visible"].toBool());
    }
    if (current == kImage) {
      EXPECT_TRUE(state["viewers"].toObject()["image"].toObject()["visible"].toBool());
    }
    if (v.intact && current == kArchive) {
      EXPECT_GE(state["viewers"].toObject()["archive"].toObject()["rowCount"].toInt(), 1);
    }
  }

  // Runs every variant, one program at a time: ctest runs the shards side
  // by side, and more programs per shard only overload a busy machine.
  void RunAll(const std::vector<Variant>& variants) {
    for (size_t i = 0; i < variants.size(); ++i) {
      Instance run;
      run.variant = variants[i];
      run.dir = Path(QStringLiteral("run%1").arg(i));
      Start(run);
      Check(run);
    }
  }
};

// Each seed's damaged forms are a test of their own, so that ctest runs them
// side by side; a test's parameter is the seed's extension.
class DamagedSeeds : public Robustness, public ::testing::WithParamInterface<const char*> {
 protected:
  QString Ext() const { return QLatin1String(GetParam()); }
};

class DamagedText : public DamagedSeeds {};
INSTANTIATE_TEST_SUITE_P(Seeds, DamagedText, ::testing::Values(".txt", ".rtf"));

TEST_P(DamagedText, EndsCleanlyAndStaysIntact) {
  if (Ext() == ".txt") {
    QByteArray text;
    for (int i = 0; i < 60; ++i) text += "Zeile " + QByteArray::number(i) + ": \xC3\xA9\xC3\xBC \xE2\x82\xAC\t\r\n";
    // No length field in plain text: a BOM that promises UTF-16 before UTF-8.
    return RunAll(Damaged("text", ".txt", text, kText, kText, 3, 0x80, "\xFF\xFE" + text));
  }
  const QByteArray rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Hello {\\b bold} \\u8364? world\\par "
      "{\\pict\\pngblip\\picw10\\pich10 89504e47}\\par}";
  QByteArray rtfHuge = rtf;
  rtfHuge.replace("\\pngblip", "\\bin4294967295 ");
  RunAll(Damaged("rich", ".rtf", rtf, kDoc, kDoc, 1, 0x20, rtfHuge));
}

class DamagedImages : public DamagedSeeds {};
INSTANTIATE_TEST_SUITE_P(Seeds, DamagedImages, ::testing::Values(".jpg", ".png", ".gif"));

TEST_P(DamagedImages, EndCleanlyAndStayIntact) {
  if (!HasTool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed: no image seeds";
  struct Image {
    const char* ext;
    QStringList args;
  } images[] = {
      {".jpg", {"-size", "48x32", "gradient:red-blue", "JPEG:seed.jpg"}},
      {".png", {"-size", "48x32", "gradient:", "PNG:seed.png"}},
      {".gif", {"-size", "24x16", "xc:red", "xc:blue", "-delay", "10", "-loop", "0", "GIF:seed.gif"}},
  };
  std::vector<Variant> all;
  auto addAll = [&all](std::vector<Variant> list) { all.insert(all.end(), list.begin(), list.end()); };
  for (const Image& image : images) {
    const QString ext = QLatin1String(image.ext);
    if (ext != Ext()) continue;
    ASSERT_TRUE(Tool(dir_.path(), "convert", image.args)) << "convert could not make the " << image.ext << " seed";
    const QByteArray seed = ReadAll(Path("seed" + ext));
    ASSERT_FALSE(seed.isEmpty());
    if (ext == ".jpg") {
      // The frame's height, and the first segment's length.
      const qsizetype sof = Find(seed, "\xFF\xC0", 2);
      addAll(Damaged("jpeg", ext, seed, kImage, kImage, sof + 5, 0x80, Huge(seed, 4, 2)));
    } else if (ext == ".png") {
      // The bit depth, and the image data chunk's length.
      const qsizetype idat = Find(seed, "IDAT", 37);
      addAll(Damaged("png", ext, seed, kImage, kImage, 24, 0x04, Huge(seed, idat - 4, 4)));
    } else {
      // The global colour table's size, and the screen's width and height.
      addAll(Damaged("gif", ext, seed, kImage, kImage, 10, 0x01, Huge(seed, 6, 4)));
    }
  }
  RunAll(all);
}

class DamagedArchives : public DamagedSeeds {};
INSTANTIATE_TEST_SUITE_P(Seeds, DamagedArchives, ::testing::Values(".zip", ".7z"));

TEST_P(DamagedArchives, EndCleanlyAndStayIntact) {
  if (!HasTool("7z")) GTEST_SKIP() << "7z is not installed: no zip and 7z seeds";
  MakeMembers();
  struct Archive {
    const char* base;
    const char* ext;
    QStringList args;
  } archives[] = {
      {"zip", ".zip", {"a", "-tzip", "../seed.zip", "readme.txt", "sub"}},
      {"sevenz", ".7z", {"a", "-t7z", "../seed.7z", "readme.txt", "sub"}},
  };
  std::vector<Variant> all;
  auto addAll = [&all](std::vector<Variant> list) { all.insert(all.end(), list.begin(), list.end()); };
  for (const Archive& archive : archives) {
    const QString ext = QLatin1String(archive.ext);
    if (ext != Ext()) continue;
    ASSERT_TRUE(Tool(Path("src"), "7z", archive.args)) << "7z could not make the " << archive.ext << " seed";
    const QByteArray seed = ReadAll(Path("seed" + ext));
    ASSERT_FALSE(seed.isEmpty());
    if (ext == ".zip")
      // The entry count of the end record, and the central folder's size and offset.
      addAll(Damaged(archive.base, ext, seed, kArchive, kArchive, -22 + 10, 0x80, Huge(seed, -22 + 12, 8)));
    else
      // The next header's offset, and its size.
      addAll(Damaged(archive.base, ext, seed, kArchive, kArchive, 13, 0x40, Huge(seed, 20, 8)));
  }
  RunAll(all);
}

TEST_F(Robustness, DamagedGzipTarsEndCleanlyAndStayIntact) {
  if (!HasTool("tar") || !HasTool("gzip")) GTEST_SKIP() << "tar or gzip is not installed: no tar.gz seed";
  MakeMembers();
  ASSERT_TRUE(Tool(Path("src"), "tar", {"czf", "../seed.tar.gz", "readme.txt", "sub"})) << "tar could not make the seed";
  const QByteArray seed = ReadAll(Path("seed.tar.gz"));
  // The extra-field flag of the gzip header, and the stored size.
  RunAll(Damaged("tgz", ".tar.gz", seed, kArchive, kArchive, 3, 0x04, Huge(seed, -4, 4)));
}

class DamagedMedia : public DamagedSeeds {};
INSTANTIATE_TEST_SUITE_P(Seeds, DamagedMedia, ::testing::Values(".mp4", ".wav"));

// The program quits once idle, so each file is stopped while it plays.
TEST_P(DamagedMedia, EndCleanlyAndStayIntact) {
  if (!HasTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed: no media seeds";
  if (Ext() == ".mp4") {
    ASSERT_TRUE(Tool(dir_.path(), "ffmpeg",
                     {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=25",
                      "-f", "lavfi", "-i", "sine=duration=1", "-shortest", "-pix_fmt", "yuv420p", "seed.mp4"}))
        << "ffmpeg could not make the mp4 seed";
    const QByteArray mp4 = ReadAll(Path("seed.mp4"));
    // The first box's size.
    return RunAll(Damaged("clip", ".mp4", mp4, kMedia, kMedia, Find(mp4, "mdat", 40) + 8, 0x10, Huge(mp4, 0, 4)));
  }
  ASSERT_TRUE(Tool(dir_.path(), "ffmpeg",
                   {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "seed.wav"}))
      << "ffmpeg could not make the wav seed";
  const QByteArray wav = ReadAll(Path("seed.wav"));
  // The data chunk's length.
  RunAll(Damaged("tone", ".wav", wav, kMedia, kMedia, 22, 0x04, Huge(wav, Find(wav, "data", 36) + 4, 4)));
}

TEST_F(Robustness, FilesWhoseExtensionLiesFallThroughToTheNextViewer) {
  QByteArray text = QByteArray("just some words, not an archive\n").repeated(20);
  RunAll({
      // The archive attempt fails and the text viewer shows the file.
      {"words.zip", text, true, kArchive, kText},
      {"words.7z", text, true, kArchive, kText},
      {"words.jpg", text, false, kImage, kText},
  });
}

TEST_F(Robustness, PicturesAndArchivesUnderAnotherExtensionStillShow) {
  if (!HasTool("convert") || !HasTool("7z")) GTEST_SKIP() << "convert or 7z is not installed: no seeds";
  MakeMembers();
  ASSERT_TRUE(Tool(dir_.path(), "convert", {"-size", "16x16", "xc:green", "PNG:seed.png"}));
  ASSERT_TRUE(Tool(Path("src"), "7z", {"a", "-tzip", "../seed.zip", "readme.txt"}));
  RunAll({
      {"picture.jpg", ReadAll(Path("seed.png")), false, kImage, kImage},
      {"archive.png", ReadAll(Path("seed.zip")), false, kImage, kImage},
      {"archive.gif", ReadAll(Path("seed.zip")), false, kImage, kImage},
  });
}

quint32 Crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= quint8(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

QByteArray BigEndian32(quint32 v) {
  const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(bytes, 4);
}

QByteArray PngChunk(const QByteArray& type, const QByteArray& data) {
  return BigEndian32(quint32(data.size())) + type + data + BigEndian32(Crc32(type + data));
}

QByteArray LittleEndian(quint32 v, int bytes) {
  QByteArray out;
  for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
  return out;
}

// A zip of one stored member.
QByteArray Zip(const QByteArray& name, const QByteArray& data) {
  const QByteArray common = LittleEndian(10, 2) + LittleEndian(0, 2) + LittleEndian(0, 2) + LittleEndian(0, 4) +
                            LittleEndian(Crc32(data), 4) + LittleEndian(quint32(data.size()), 4) +
                            LittleEndian(quint32(data.size()), 4) + LittleEndian(quint32(name.size()), 2) +
                            LittleEndian(0, 2);
  const QByteArray local = "PK\x03\x04" + common + name + data;
  const QByteArray central = "PK\x01\x02" + LittleEndian(20, 2) + common + LittleEndian(0, 2) +
                             LittleEndian(0, 2) + LittleEndian(0, 2) + LittleEndian(0, 4) + LittleEndian(0, 4) +
                             name;
  return local + central + "PK\x05\x06" + LittleEndian(0, 4) + LittleEndian(1, 2) + LittleEndian(1, 2) +
         LittleEndian(quint32(central.size()), 4) + LittleEndian(quint32(local.size()), 4) + LittleEndian(0, 2);
}

// Well-formed framing (checksums right) around sizes no picture can have,
// which the reader must refuse before it allocates, and a member path tens
// of thousands of folders deep.
TEST_F(Robustness, HostileSizesInWellFormedFilesEndCleanly) {
  auto png = [](quint32 width, quint32 height) {
    // A deflate stream of one stored block of 16 zero bytes, with its zlib frame.
    const QByteArray idat = QByteArray::fromHex("7801011000efff") + QByteArray(16, '\0') +
                            QByteArray::fromHex("00100001");
    return QByteArray("\x89PNG\r\n\x1a\n", 8) +
           PngChunk("IHDR", BigEndian32(width) + BigEndian32(height) + QByteArray::fromHex("0806000000")) +
           PngChunk("IDAT", idat) + PngChunk("IEND", {});
  };
  auto gif = [](const char* screen, const char* frame) {
    return QByteArray("GIF89a") + QByteArray::fromHex(screen) + QByteArray::fromHex("800000000000ffffff") +
           "," + QByteArray::fromHex(frame) + QByteArray::fromHex("0002024401003b");
  };
  auto jpeg = [](const char* sof) {
    return QByteArray::fromHex("ffd8") + QByteArray::fromHex(sof) +
           QByteArray::fromHex("001108ffffffff03011100021100031100ffd9");
  };
  RunAll({
      {"square.png", png(65535, 65535), false, kImage, kImage},
      {"wide.png", png(0x7FFFFFFF, 1), false, kImage, kImage},
      {"tall.png", png(1, 0x7FFFFFFF), false, kImage, kImage},
      {"frame.gif", gif("0a000a00", "00000000ffffffff"), false, kImage, kImage},
      {"screen.gif", gif("ffffffff", "00000000ffffffff"), false, kImage, kImage},
      {"offset.gif", gif("0a000a00", "e8fde8fd0a000a00"), false, kImage, kImage},
      {"baseline.jpg", jpeg("ffc0"), false, kImage, kImage},
      {"progressive.jpg", jpeg("ffc2"), false, kImage, kImage},
      {"deep.zip", Zip(QByteArray("d/").repeated(20000) + "f.txt", "x"), true, kArchive, kArchive},
  });
}

}  // namespace
