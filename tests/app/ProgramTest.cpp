// The real program, started as the desktop starts it, watched through the
// scripted boxes (stderr), the state file and the registry store.
#include "ProgramFolder.h"
#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

namespace {

// What one run of the program left behind. The exit code stays -1 when the test had to kill the
// program, and the state stays empty when no readable state file was written.
struct Outcome {
  int exitCode = -1;
  QString errors;
  QJsonObject state;
};

// Each helper starts a separate process on the folders of the same dir_. The registry store
// therefore outlives a run and carries values to the next run of the same test, while the state
// file is deleted before each start. Between tests nothing is carried over, since gtest builds a
// new fixture, and with it a new folder, for each one.
class ProgramTest : public ProgramFolder {
 protected:
  // writeFault: a KTV_WRITE_FAULT plan for the program's saves.
  Outcome Start(const QStringList& args, const QString& answers = {}, const QString& commands = {},
                const QString& writeFault = {}) {
    // Environment only names this folder in TMPDIR and does not make it, so it has to exist before
    // the program starts.
    QDir().mkpath(Path("tmp"));
    // A test may start the program several times. Without the removal, a run that writes no state
    // would be judged by the state of the run before it, and the checks that no main window
    // appeared could not work.
    QFile::remove(Path("state.json"));
    QProcess process;
    QProcessEnvironment env = Environment(answers);
    if (!commands.isEmpty()) env.insert("KTV_TEST_COMMANDS", commands);
    if (!writeFault.isEmpty()) env.insert("KTV_WRITE_FAULT", writeFault);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir_.path());
    process.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")), args);
    Outcome run;
    // Wide: a sanitizer build on a busy machine starts slowly.
    if (!process.waitForFinished(180000)) {
      process.kill();
      // The fatal gtest assertions work only in functions that return nothing. This one returns a
      // value, so it records the failure and hands back the untouched Outcome, whose exit code is
      // -1.
      ADD_FAILURE() << "the program did not end";
      return run;
    }
    run.exitCode = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    QFile state(Path("state.json"));
    // Text that is not valid JSON gives an empty object, just as a missing file does, so tests see
    // both as an empty state.
    if (state.open(QIODevice::ReadOnly)) run.state = QJsonDocument::fromJson(state.readAll()).object();
    return run;
  }

  // Starts the program on a file with KTV_TEST_COMMANDS (and no quitting
  // when idle), waits until it has reported `until` on stderr and written a
  // state after its last command, and ends it.
  Outcome RunCommands(const QString& file, const QString& commands, const QString& until) {
    QDir().mkpath(Path("tmp"));
    QFile::remove(Path("state.json"));
    QProcessEnvironment env = Environment({});
    env.remove("KTV_QUIT_WHEN_IDLE");
    env.insert("KTV_TEST_COMMANDS", commands);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")), {file});
    Outcome run;
    QElapsedTimer clock;
    clock.start();
    // Polls about every 50 ms and leaves when both signs are there: `until` in the collected
    // errors and a state whose event is "command". A state file caught half written parses to an
    // empty object and is read again on the next turn. Running out of the 60 seconds records no
    // failure, so the caller has to check the errors for `until` itself.
    while (clock.elapsed() < 60000) {
      process.waitForReadyRead(50);
      // Each read takes what has arrived since the last one, so the pieces must be added up;
      // `until` may come in two parts.
      run.errors += QString::fromUtf8(process.readAllStandardError());
      QFile state(Path("state.json"));
      if (run.errors.contains(until) && state.open(QIODevice::ReadOnly)) {
        run.state = QJsonDocument::fromJson(state.readAll()).object();
        if (run.state["event"].toString() == "command") break;
      }
    }
    // The program is killed, not closed, so it asks nothing about unsaved changes and the exit
    // code in the Outcome stays -1.
    process.kill();
    process.waitForFinished(10000);
    return run;
  }

  // Runs the registry tool on the same store as the program, because both get their folder from
  // Environment. The tool's exit code is not looked at: a value that is not there and a tool that
  // did not start both come back as an empty string. A test that expects an empty answer should
  // first show that the store can be read.
  QString Registry(const QStringList& args) {
    QProcess tool;
    tool.setProcessEnvironment(Environment({}));
    tool.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/ktvtool")), QStringList{"reg"} + args);
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  }

  // A key missing from the state gives an empty list, because an undefined JSON value converts to
  // an empty array. An element that is not a string becomes an empty string.
  static QStringList Strings(const QJsonValue& array) {
    QStringList list;
    for (const QJsonValue& value : array.toArray()) list << value.toString();
    return list;
  }
  // Works like Strings, but an element that is not a whole number becomes 0.
  static QList<int> Numbers(const QJsonValue& array) {
    QList<int> list;
    for (const QJsonValue& value : array.toArray()) list << value.toInt();
    return list;
  }
};

// Tests add subkeys such as MRU and AssociatedFileTypes to this path, so it must not end in a
// backslash.
const char kPrefs[] = "HKCU\\Software\\Kestrova\\KestrovaTarnview\\Preferences";

TEST_F(ProgramTest, BadCommandLinesWarnAndEndWithoutWindow) {
  // -extract is wrong with one parameter and also with three. The spelling in capitals must reach
  // the same parameter check and not be called an unknown command.
  struct Case {
    QStringList args;
    const char* box;
  } cases[] = {
      {{"foo", "bar"}, "KTV-BOX KestrovaTarnview Warning | Unknown command [foo]"},
      {{"-extract", "a.zip"}, "KTV-BOX KestrovaTarnview Warning | Unknown parameters"},
      {{"-EXTRACT", "a.zip", "out", "more"}, "KTV-BOX KestrovaTarnview Warning | Unknown parameters"},
      {{"-program", "repair"}, "KTV-BOX KestrovaTarnview Warning | Unknown parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Outcome run = Start(c.args);
    // A bad command line still ends with code 0, so the one warning box is all that tells it from
    // a good run.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.errors.contains(QLatin1String(c.box))) << run.errors.toStdString();
    EXPECT_EQ(run.errors.count(QLatin1String("KTV-BOX")), 1);
    EXPECT_TRUE(run.state.isEmpty()) << "no main window";
  }
}

TEST_F(ProgramTest, UninstallRemovesTheProductKey) {
  Start({});  // a normal run stores the preferences
  // Shows that there is something to remove. Without this the last check would also pass on a
  // store that never held the key.
  ASSERT_FALSE(Registry({"get", kPrefs, "ExeLocation"}).isEmpty());
  const Outcome run = Start({"-PROGRAM", "Uninstall"});
  EXPECT_FALSE(run.errors.contains(QLatin1String("KTV-BOX"))) << run.errors.toStdString();
  EXPECT_TRUE(run.state.isEmpty());
  // The dump covers the whole user root, so a leftover subkey or value anywhere below the product
  // key fails the test too.
  EXPECT_FALSE(Registry({"dump", "HKCU"}).contains(QLatin1String("Software\\Kestrova\\KestrovaTarnview")))
      << Registry({"dump", "HKCU"}).toStdString();
}

TEST_F(ProgramTest, EmptyStartShowsOnlyTheGeneralFileTabAndStoresItsPlaceOnClose) {
  const Outcome run = Start({});
  EXPECT_FALSE(run.errors.contains(QLatin1String("KTV-BOX"))) << run.errors.toStdString();
  EXPECT_EQ(run.state["caption"].toString(), "Kestrova Tarnview");
  EXPECT_EQ(Strings(run.state["visibleTabs"]), QStringList{"dxRibbonTabFileGeneral"});
  EXPECT_EQ(run.state["activeTab"].toString(), "dxRibbonTabFileGeneral");
  const QJsonObject enabled = run.state["enabled"].toObject();
  EXPECT_TRUE(enabled["Open"].toBool());
  EXPECT_FALSE(enabled["Save"].toBool());
  EXPECT_FALSE(enabled["Print"].toBool());
  EXPECT_FALSE(enabled["Close"].toBool());
  EXPECT_TRUE(run.state["panelOpenVisible"].toBool());
  EXPECT_EQ(run.state["currentViewer"].toInt(), 0);

  // The temporary folder lies in a folder of this user's own, not directly in
  // the shared temporary folder.
  const QString temp = run.state["tempFolder"].toString();
  EXPECT_TRUE(temp.startsWith(Path("tmp") + "/")) << temp.toStdString();
  EXPECT_TRUE(temp.endsWith("/~feg54g3g45/"));
  // Together with the two checks above, this demands at least one more folder between the shared
  // one and the fixed name.
  EXPECT_NE(temp, Path("tmp") + "/~feg54g3g45/");
  // The reported path ends in a slash. It has to go first, because QFileInfo would otherwise take
  // the folder itself for the parent, and the permissions of the wrong folder would be tested.
  const QFileInfo privateFolder(QFileInfo(temp.chopped(1)).path());
  // Masks the six bits of group and others and expects none of them set: mode 0700 passes, while
  // 0750 fails on the group's read and execute bits.
  EXPECT_EQ(privateFolder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther |
                                           QFile::ExeOther | QFile::WriteGroup | QFile::ExeGroup),
            QFile::Permissions());
  // Start returns only after the program has ended, so this also shows that the folder outlives
  // the run.
  EXPECT_TRUE(QFileInfo(temp).isDir());

  EXPECT_EQ(Registry({"get", kPrefs, "ExeLocation"}), (QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")));
  // Four commas stand for five fields, the form that StoredPositionIsRestoredWithinTheSizeRules
  // writes by hand.
  EXPECT_EQ(Registry({"get", kPrefs, "PosFormMain"}).count(','), 4);
}

// The start reads the font configuration once, though a worker reads it
// while the window is made: fontconfig (FC_DEBUG=1024 lists each file it
// loads) reads it afresh for a caller that finds none yet.  The system's
// configuration with many rules after it takes long enough to read that the
// window is made before the worker is done.
TEST_F(ProgramTest, TheStartReadsTheFontConfigurationOnce) {
  const QString config = Path("fonts.conf");
  {
    // The inner block closes the file, so its buffered end is written before the program starts to
    // read it.
    QFile out(config);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The system's own rules come first through the include. Where that file does not exist,
    // ignore_missing keeps the configuration valid.
    out.write("<?xml version=\"1.0\"?>\n<fontconfig>\n<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n");
    for (int i = 0; i < 20000; ++i)
      out.write("<alias><family>Slow" + QByteArray::number(i) + "</family><prefer><family>Sans</family></prefer></alias>\n");
    out.write("</fontconfig>\n");
  }
  // The second start meets the registry store and the other folders that the first one filled, so
  // both a first and a later start are covered.
  for (int run = 0; run < 2; ++run) {
    QProcessEnvironment env = Environment({});
    env.insert("FC_DEBUG", "1024");
    env.insert("FONTCONFIG_FILE", config);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir_.path());
    process.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")), QStringList());
    ASSERT_TRUE(process.waitForFinished(180000));
    // Counts only the lines that name this test's file. The system files pulled in by the include
    // are listed as well, but under their own paths, and do not add to the count.
    int loads = 0;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
      if (line.trimmed() == "Loading config file from " + config.toUtf8()) ++loads;
    // No line at all in the first start means that the library does not report its files, so there
    // is nothing to judge. Once the first start has listed the file, a zero in the second is a
    // real failure.
    if (run == 0 && loads == 0) GTEST_SKIP() << "this fontconfig lists no configuration files";
    EXPECT_EQ(loads, 1) << "start " << run;
  }
}

TEST_F(ProgramTest, StoredPositionIsRestoredWithinTheSizeRules) {
  // The fields are top, left, width, height and the maximized flag. Here the width of 400 lies
  // below the minimum of 570 and is raised to it, while the height of 520 lies above the minimum
  // of 500 and stays. The 20 comes back as top and the 10 as left, so swapped fields would show.
  Registry({"set", kPrefs, "PosFormMain", "sz", "20,10,400,520,0"});
  Outcome run = Start({});
  QJsonObject window = run.state["window"].toObject();
  EXPECT_EQ(window["width"].toInt(), 570);
  EXPECT_EQ(window["height"].toInt(), 520);
  EXPECT_EQ(window["left"].toInt(), 10);
  EXPECT_EQ(window["top"].toInt(), 20);
  EXPECT_EQ(window["minWidth"].toInt(), 570);
  EXPECT_EQ(window["minHeight"].toInt(), 500);
  EXPECT_FALSE(window["maximized"].toBool());

  // The run before has stored its own place on closing, so the whole value is written again and
  // not just the flag changed.
  Registry({"set", kPrefs, "PosFormMain", "sz", "20,10,700,520,1"});
  run = Start({});
  EXPECT_TRUE(run.state["window"].toObject()["maximized"].toBool());
}

TEST_F(ProgramTest, TextFileOpensWithoutNoticeAndEntersTheRecentList) {
  WriteFile("a.txt", "hello\n");
  const Outcome run = Start({Path("a.txt")});
  EXPECT_EQ(run.state["caption"].toString(), "a.txt");
  EXPECT_EQ(run.state["currentViewer"].toInt(), 3);
  // The attempts list the viewers in the order they were tried. The last one is the viewer that
  // took the file, which is why it matches currentViewer here.
  EXPECT_EQ(Numbers(run.state["attempts"]), QList<int>{3});
  EXPECT_EQ(run.state["activeTab"].toString(), "dxRibbonTabHomeText");
  EXPECT_FALSE(run.state["notice"].toObject()["visible"].toBool());
  EXPECT_TRUE(run.state["enabled"].toObject()["Close"].toBool());
  // The text viewer writes nothing into the status bar.
  EXPECT_EQ(run.state["statusText"].toString(), "");
  // The list is kept in numbered values, and the first one holds the full path, not the short name
  // shown in the caption.
  EXPECT_EQ(Registry({"get", QString(kPrefs) + "\\MRU", "0"}), Path("a.txt"));
}

TEST_F(ProgramTest, MissingFileArgumentOpensEmptyWindow) {
  const Outcome run = Start({Path("missing.txt")});
  EXPECT_FALSE(run.errors.contains(QLatin1String("KTV-BOX")));
  EXPECT_EQ(run.state["caption"].toString(), "Kestrova Tarnview");
  // No viewer may even be tried on a file that does not exist. The user learns of it from the
  // status bar alone, without a box.
  EXPECT_TRUE(Numbers(run.state["attempts"]).isEmpty());
  EXPECT_EQ(run.state["statusText"].toString(), "File not found: " + Path("missing.txt"));
}

// A FIFO is no file the text viewer can read: it says that it cannot open
// it, and the text attempt still takes the file, so the window shows the
// text viewer.
// (".dat" would go to the mail panel first, which reads the file too.)
TEST_F(ProgramTest, FifoShowsTheTextViewerWithItsMessage) {
  for (const char* name : {"f.zzz", "f.dat"}) {
    SCOPED_TRACE(name);
    // Nobody opens the other end for writing. A plain blocking open for reading would wait for
    // good, and Start would then report that the program did not end.
    ASSERT_EQ(mkfifo(QFile::encodeName(Path(name)).constData(), 0600), 0);
    const Outcome run = Start({Path(name)});
    EXPECT_EQ(Numbers(run.state["attempts"]), QList<int>({6, 3}));
    EXPECT_EQ(run.state["currentViewer"].toInt(), 3);
    EXPECT_EQ(run.state["caption"].toString(), name);
    EXPECT_TRUE(run.errors.contains("Cannot open file: \"" + Path(name) + "\"")) << run.errors.toStdString();
  }
}

// An empty file and a damaged JPEG show in the text viewer, and the status
// bar names what failed.
TEST_F(ProgramTest, FailedOpensSayWhatFailedByName) {
  // The start of the file is followed by 200 equal filler bytes in place of picture data, so the
  // image attempt has to give up and leave the file to the text viewer.
  const QByteArray damagedJpeg = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffdb") + QByteArray(200, '\x11');
  const struct {
    const char* name;
    QByteArray bytes;
    const char* says;
  } cases[] = {
      {"empty.txt", {}, "empty.txt is empty"},
      {"bad.jpg", damagedJpeg, "bad.jpg could not be read as an image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, c.bytes);
    const Outcome run = Start({Path(c.name)});
    EXPECT_EQ(run.state["currentViewer"].toInt(), 3);
    EXPECT_TRUE(run.state["statusText"].toString().contains(QLatin1String(c.says)))
        << run.state["statusText"].toString().toStdString();
  }
}

TEST_F(ProgramTest, RawFilesExplainTheirExtensionInTheNotice) {
  QByteArray noise(4096, '\0');
  // The fixed formula gives the same bytes in every run: 13, 151, 38 and so on. Since 251 is
  // prime, each stretch of 251 bytes holds every value from 0 to 250 once, zeros and control bytes
  // included, so the content does not pass for text.
  for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
  // The name alone decides the outcome, as all files hold the same bytes. The text is the
  // beginning the notice must have, so a case may stop early. r.bin goes to the text viewer at
  // once, and r.DOCX shows that a name in capitals still reaches the document viewer first.
  struct Case {
    const char* name;
    QList<int> attempts;
    const char* text;
  } cases[] = {
      {"f.xyz", {6, 3},
       "Kestrova Tarnview does not seem to support any file formats with the file extension your "
       "file has (.XYZ). It was attempted to open your file as an image, video and audio file, but "
       "it does not appear to be of either of those file types - at least not one recognized by "
       "this software. Your file cannot be displayed in a readable form. You can view the raw hex "
       "content below."},
      {"noext", {6, 3},
       "Your file does not have a file extension, which is what indicates which type of file it "
       "is. It was attempted to open your file as an image, video and audio file"},
      {"r.dat", {6, 3},
       "Kestrova Tarnview supports two types of files that use the same extension (.DAT) as your "
       "file: Bullfrog FLIC Video File and Generic Data File. Your file does not appear to be in "
       "the first format, and the second format is a multi-purpose format which cannot be "
       "displayed in a readable form."},
      {"r.bin", {3},
       "Kestrova Tarnview supports one type of file that uses the same extension (.BIN) as your "
       "file: Binary data file. This format is a multi-purpose format"},
      {"r.DOCX", {2, 3},
       "Kestrova Tarnview supports one type of file that uses the same extension (.DOCX) as your "
       "file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, noise);
    const Outcome run = Start({Path(c.name)});
    EXPECT_EQ(Numbers(run.state["attempts"]), c.attempts);
    EXPECT_EQ(run.state["currentViewer"].toInt(), 3);
    const QJsonObject notice = run.state["notice"].toObject();
    EXPECT_TRUE(notice["visible"].toBool());
    EXPECT_EQ(notice["header"].toString(), " Unknown file format");
    EXPECT_TRUE(notice["text"].toString().startsWith(QLatin1String(c.text)))
        << notice["text"].toString().toStdString();
  }
}

// A password-encrypted DOCX (our writer's standard encryption): the right
// answer opens it in the document view; a wrong or no answer fails the
// document reader and the text viewer takes the file.
TEST_F(ProgramTest, EncryptedDocxAsksForItsPassword) {
  WriteFile("plain.txt", "secret text\n");
  QProcess tool;
  tool.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/ktvtool")),
             QStringList{"doc", "convert", Path("plain.txt"), Path("a.docx"), "--password", "pw"});
  tool.waitForFinished(60000);
  // Without a finished a.docx the runs below would fail for reasons that have nothing to do with
  // passwords.
  ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  Outcome run = Start({Path("a.docx")}, "password:pw");
  EXPECT_EQ(run.state["currentViewer"].toInt(), 2) << run.errors.toStdString();
  EXPECT_EQ(run.state["activeTab"].toString(), "dxRibbonTabHomeDoc");
  // The empty string stands for a run without any scripted answer. It must end like the wrong
  // password: viewer 2 fails and viewer 3 takes the file.
  for (const QString& answers : {QStringLiteral("password:wrong"), QString()}) {
    SCOPED_TRACE(answers.toStdString());
    run = Start({Path("a.docx")}, answers);
    EXPECT_EQ(Numbers(run.state["attempts"]), (QList<int>{2, 3}));
    EXPECT_EQ(run.state["currentViewer"].toInt(), 3);
  }
  // The tool shows no window: the question it cannot answer is answered
  // Cancel, and the load fails with a message.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The scripted answers and each way to reach a display are taken out, including values inherited
  // from the shell that runs the tests. Otherwise the tool could be answered, or could show a
  // window, on one machine and not on another.
  env.remove("KTV_TEST_ANSWERS");
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  tool.setProcessEnvironment(env);
  tool.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/ktvtool")), QStringList{"doc", "convert", Path("a.docx"), Path("b.rtf")});
  ASSERT_TRUE(tool.waitForFinished(60000));
  // Qt aborts a program that needs a window system and finds none. A normal exit tells that crash
  // from the orderly failure with code 1 that is checked next.
  EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(tool.exitCode(), 1) << tool.readAllStandardError().toStdString();
  // The failed load must stop the conversion before an output file is made.
  EXPECT_FALSE(QFileInfo::exists(Path("b.rtf")));
}

// An XLSX workbook opens in the grid; its password-encrypted copy opens
// with the right answer, and with a wrong one the next viewer takes it.
TEST_F(ProgramTest, XlsxOpensInTheSpreadsheetViewAndAsksForItsPassword) {
  const QString data = (QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/xlsx/"));
  Outcome run = Start({data + "book.xlsx"});
  EXPECT_EQ(run.state["currentViewer"].toInt(), 4) << run.errors.toStdString();
  const QJsonObject sheet = run.state["viewers"].toObject()["spreadsheet"].toObject();
  QStringList sheets;
  for (const QJsonValue& name : sheet["sheets"].toArray()) sheets << name.toString();
  EXPECT_EQ(sheets, (QStringList{"Sheet1", "Sheet2", "Sheet3"}));
  EXPECT_EQ(sheet["cells"].toObject()["A1"].toString(), "Hello");
  run = Start({data + "encrypted-agile.xlsx"}, "password:pw");
  EXPECT_EQ(run.state["currentViewer"].toInt(), 4) << run.errors.toStdString();
  run = Start({data + "encrypted-agile.xlsx"}, "password:wrong");
  // The wrong password makes the spreadsheet viewer fail after its attempt, so it stays in the
  // list, followed by the text viewer that shows the file.
  EXPECT_EQ(Numbers(run.state["attempts"]), (QList<int>{4, 3}));
  EXPECT_EQ(run.state["currentViewer"].toInt(), 3);
}

// KTV_TEST_COMMANDS clicks the image tab's rotation like a user; a name
// the window does not have is reported.
TEST_F(ProgramTest, TestCommandsClickRibbonItemsAfterTheStartUpOpen) {
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  // JPEG support is a plugin that a Qt installation may lack. That says nothing about the program,
  // so the test is skipped and not failed.
  if (!picture.save(Path("p.jpg"), "JPEG")) GTEST_SKIP() << "Qt has no JPEG writer here";
  // The unknown name comes last on purpose. Commands run in order, so its report on stderr also
  // tells that the rotation before it has been dealt with, and RunCommands can stop waiting.
  const Outcome run = RunCommands(Path("p.jpg"), "TabHomeImage_Image_Rotate_RotateRight,NoSuchItem",
                                  "KTV-COMMAND NoSuchItem unavailable");
  ASSERT_TRUE(run.errors.contains("KTV-COMMAND NoSuchItem unavailable")) << run.errors.toStdString();
  EXPECT_FALSE(run.errors.contains("KTV-COMMAND TabHomeImage_Image_Rotate_RotateRight"));
  EXPECT_EQ(run.state["event"].toString(), "command");
  EXPECT_EQ(run.state["currentViewer"].toInt(), 8);
  // The missing "unavailable" line shows only that the item exists; the modified mark shows that
  // the click really turned the picture.
  EXPECT_TRUE(run.state["viewers"].toObject()["image"].toObject()["modified"].toBool());
}

// Runs a tool of the system and returns its standard output; empty (with
// `found` false) when the tool is not installed.
QString RunTool(const QString& program, const QStringList& args, bool* found = nullptr) {
  // Looking the tool up first lets a caller tell a tool that is not installed from one that ran
  // and printed nothing. The first can lead to a skipped check, the second should fail.
  const QString path = QStandardPaths::findExecutable(program);
  if (found) *found = !path.isEmpty();
  if (path.isEmpty()) return QString();
  QProcess tool;
  tool.start(path, args);
  tool.waitForFinished(30000);
  // Both channels are joined, standard output first, so a tool's complaint also appears in the
  // failure message of the check that uses it.
  return QString::fromUtf8(tool.readAllStandardOutput()) + QString::fromUtf8(tool.readAllStandardError());
}

// Save: the rotated JPEG becomes the PNG named in the save dialog and counts
// as saved; a write into a missing folder says why and keeps the changes.
TEST_F(ProgramTest, SaveWritesTheImageAndAFailedWriteKeepsItModified) {
  // The sides differ so that a quarter turn can be seen in the size: 64 by 48 must be saved as 48
  // by 64.
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  if (!picture.save(Path("p.jpg"), "JPEG")) GTEST_SKIP() << "Qt has no JPEG writer here";
  const QString commands = "TabHomeImage_Image_Rotate_RotateRight,TabFileGeneral_ButtonSave";
  Outcome run = Start({Path("p.jpg")}, "file:" + Path("out.png"), commands);
  EXPECT_TRUE(run.errors.contains("KTV-DIALOG SaveRedorIvDialog1")) << run.errors.toStdString();
  EXPECT_FALSE(run.errors.contains("KTV-BOX")) << "nothing is asked at the end: " << run.errors.toStdString();
  QImage written(Path("out.png"), "PNG");
  EXPECT_EQ(written.size(), QSize(48, 64));
  bool found = false;
  // A second opinion from outside Qt. It names the format found in the file, so a JPEG stored
  // under a .png name would not pass.
  const QString identify = RunTool("identify", {"-format", "%m %w %h", Path("out.png")}, &found);
  if (found) {
    EXPECT_EQ(identify.trimmed(), "PNG 48 64");
  }
  bool pngcheck = false;
  const QString check = RunTool("pngcheck", {Path("out.png")}, &pngcheck);
  if (pngcheck) {
    EXPECT_TRUE(check.startsWith("OK:")) << check.toStdString();
  }

  run = Start({Path("p.jpg")}, "file:" + Path("missing/out.png"), commands);
  EXPECT_TRUE(run.errors.contains("KTV-BOX KestrovaTarnview Warning | Cannot create file")) << run.errors.toStdString();
  // The question at the end proves that the failed save did not mark the picture as saved. A run
  // whose save works asks nothing, as checked above.
  EXPECT_TRUE(run.errors.contains("KTV-BOX Image modified | Do you want to save your changes?"))
      << run.errors.toStdString();
  // The save must not make the missing folder on its own.
  EXPECT_FALSE(QFileInfo::exists(Path("missing")));

  // A full disk in the middle of the save over the first file: the warning,
  // the old file whole and nothing left beside it.
  QFile before(Path("out.png"));
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  // These are the bytes of the first, successful save. The failed save below aims at the same name
  // and must leave each of them as it is.
  const QByteArray old = before.readAll();
  before.close();
  run = Start({Path("p.jpg")}, "file:" + Path("out.png"), commands, "enospc@100:out.png");
  EXPECT_TRUE(run.errors.contains("KTV-BOX KestrovaTarnview Warning | ")) << run.errors.toStdString();
  QFile after(Path("out.png"));
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), old);
  // Names that begin with a dot are left out of a listing unless hidden files are asked for.
  // Without QDir::Hidden the list would be empty even if a partial file had stayed behind.
  EXPECT_TRUE(QDir(dir_.path()).entryList({".out.png.*"}, QDir::Files | QDir::Hidden).isEmpty());
  // Stands at the end so that all other checks have run by then. The skip only makes it visible
  // that the pngcheck part was left out.
  if (!pngcheck) GTEST_SKIP() << "pngcheck is not installed";
}

// Save of a file the window cannot change copies it into the chosen folder
// and opens that folder; a cancelled dialog copies nothing.
TEST_F(ProgramTest, SaveCopiesOtherFilesIntoTheChosenFolder) {
  WriteFile("note.txt", "first line\nsecond line\n");
  ASSERT_TRUE(QDir().mkpath(Path("dst")));
  Outcome run = Start({Path("note.txt")}, "folder:" + Path("dst"), "TabFileGeneral_ButtonSave");
  EXPECT_TRUE(run.errors.contains("KTV-DIALOG FolderDialog1")) << run.errors.toStdString();
  // The program reports on stderr which folder it hands to the desktop, so the test can check this
  // without a file manager.
  EXPECT_TRUE(run.errors.contains("KTV-SHELL " + Path("dst"))) << run.errors.toStdString();
  QFile copy(Path("dst/note.txt"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("first line\nsecond line\n"));

  ASSERT_TRUE(QDir().mkpath(Path("other")));
  run = Start({Path("note.txt")}, "cancel", "TabFileGeneral_ButtonSave");
  EXPECT_FALSE(run.errors.contains("KTV-SHELL")) << run.errors.toStdString();
  EXPECT_TRUE(QDir(Path("other")).isEmpty());
}

// Print with "file:" answers prints into a PDF file that pdfinfo reads as
// one page, the text one with its text.
TEST_F(ProgramTest, PrintWritesOnePagePdfsOfAnImageAndAText) {
  // Both tools are looked up before any file is made, because RunTool returns an empty text for a
  // missing one and the checks below would then blame the program.
  if (QStandardPaths::findExecutable("pdfinfo").isEmpty() || QStandardPaths::findExecutable("pdftotext").isEmpty())
    GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext) are not installed";
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(Path("p.png"), "PNG"));
  WriteFile("t.txt", "Printed words stay words\n");
  struct Case {
    const char* file;
    const char* dialog;
  } cases[] = {{"p.png", "KTV-DIALOG PrintPreviewDialog"}, {"t.txt", "KTV-DIALOG PrintDialog"}};
  for (const Case& c : cases) {
    const QString pdf = Path(QString(c.file) + ".pdf");
    const Outcome run = Start({Path(c.file)}, "file:" + pdf, "TabFileGeneral_ButtonPrint");
    EXPECT_TRUE(run.errors.contains(c.dialog)) << run.errors.toStdString();
    const QString info = RunTool("pdfinfo", {pdf});
    // The line end belongs to the pattern: without it a count of 10 or 12 pages would match the
    // leading 1.
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << c.file << ": " << info.toStdString();
  }
  // The dash sends the text to standard output, where RunTool picks it up. The picture has no
  // words, so only the text file is checked this way.
  EXPECT_TRUE(RunTool("pdftotext", {Path("t.txt.pdf"), "-"}).contains("Printed words stay words"));
}

// Ctrl+P prints whatever viewer shows a file that prints, the document and
// the workbook through their own file tabs' Print.
TEST_F(ProgramTest, CtrlPPrintsTextImagesDocumentsAndWorkbooks) {
  if (QStandardPaths::findExecutable("pdftotext").isEmpty()) GTEST_SKIP() << "poppler-utils (pdftotext) are not installed";
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(Path("p.png"), "PNG"));
  WriteFile("t.txt", "Printed words stay words\n");
  WriteFile("d.rtf", "{\\rtf1\\ansi Printed document words\\par}");
  // The workbook is copied so that the loop can name all four files through Path.
  QFile::copy(QString::fromUtf8(KTV_TEST_DATA) + "/xlsx/narrow-general.xlsx", Path("s.xlsx"));
  const struct Case {
    const char* file;
    const char* dialog;
    const char* text;  // what the printed page holds
  } cases[] = {
      {"p.png", "KTV-DIALOG PrintPreviewDialog", nullptr},
      {"t.txt", "KTV-DIALOG PrintDialog", "Printed words stay words"},
      {"d.rtf", "KTV-DIALOG PrintDialog", "Printed document words"},
      {"s.xlsx", "KTV-DIALOG PrintDialog", "250066"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString pdf = Path(QString(c.file) + ".pdf");
    // Sends the key itself and not a ribbon item, so one shortcut has to find the right print
    // command in each of the four viewers.
    const Outcome run = Start({Path(c.file)}, "file:" + pdf, "Key=Ctrl+P");
    EXPECT_TRUE(run.errors.contains(c.dialog)) << run.errors.toStdString();
    EXPECT_TRUE(QFileInfo::exists(pdf));
    // A picture leaves no words in the PDF, so for it the test asks only that the file exists.
    if (c.text) {
      const QString printed = RunTool("pdftotext", {pdf, "-"});
      EXPECT_TRUE(printed.contains(c.text)) << printed.toStdString();
    }
  }
}

// The state file's zoom follows the image tab's zoom items.
TEST_F(ProgramTest, ZoomCommandsShowInTheStateFile) {
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(Path("p.png"), "PNG"));
  // Both clicks come from one command list, and the zoom is read after the program has ended, so
  // it shows the result of the two together.
  const Outcome run = Start({Path("p.png")}, {}, "TabHomeImage_Zoom_ZoomIn,TabHomeImage_Zoom_ZoomIn");
  EXPECT_EQ(run.state["viewers"].toObject()["image"].toObject()["zoom"].toDouble(), 120);
}

// The search box selects, one after the other, the matches that the text
// tool finds (ignoring case).
TEST_F(ProgramTest, TextSearchSelectsWhatTheTextToolFinds) {
  // The word appears in three spellings, at offsets 0, 11 and 23, each 5 characters long. A search
  // that minds the case would find only the last one.
  WriteFile("s.txt", "Alpha beta ALPHA gamma alpha\n");
  QProcess tool;
  tool.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/ktvtool")), {"text", "find", Path("s.txt"), "alpha"});
  ASSERT_TRUE(tool.waitForFinished(30000));
  const QStringList matches = QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(matches.size(), 3);
  // Typing the word selects the first match already. Each turn of the loop starts the program anew
  // and adds one more Find Next, so the third start presses it twice and must stand on the third
  // match.
  QString commands = "TabHomeText_Search_EditText=alpha";
  for (const QString& match : matches) {
    const Outcome run = Start({Path("s.txt")}, {}, commands);
    const QJsonObject text = run.state["viewers"].toObject()["text"].toObject();
    EXPECT_EQ(QString("%1 %2").arg(text["selStart"].toInteger()).arg(text["selLength"].toInteger()), match)
        << commands.toStdString();
    commands += ",TabHomeText_Search_ButtonFindNext";
  }
}

// The settings dialog hands a changed choice to KTVCFG (the first run's
// choice too), and OK with nothing changed starts nothing.
TEST_F(ProgramTest, SettingsRunTheSetterForAChangedChoiceOnly) {
  const QString associated = QString(kPrefs) + "\\AssociatedFileTypes";
  // The scripted answer takes .ZIP out of the choice and confirms the dialog. The store is still
  // new here, so the choice counts as changed and has to be written for the other types as well,
  // as .PNG shows.
  Outcome run = Start({}, "settings:-.ZIP", "TabFileGeneral_App_ButtonSettings");
  EXPECT_TRUE(run.errors.contains("KTV-DIALOG FormSettings")) << run.errors.toStdString();
  EXPECT_FALSE(run.errors.contains("KTV-BOX")) << run.errors.toStdString();
  EXPECT_EQ(Registry({"get", associated, ".PNG"}), "1");
  EXPECT_EQ(Registry({"get", associated, ".ZIP"}), "");
  QFile classes(Path("registry/HKCR.reg"));
  ASSERT_TRUE(classes.open(QIODevice::ReadOnly)) << "KTVCFG wrote the classes root";
  const QByteArray written = classes.readAll();
  EXPECT_TRUE(written.contains("[HKEY_CLASSES_ROOT\\KestrovaTarnview.PNG]"));
  EXPECT_FALSE(written.contains("[HKEY_CLASSES_ROOT\\KestrovaTarnview.ZIP]"));
  classes.close();

  // The file was left by the setter in the first run. Once it is gone, its return after the second
  // run would show that the setter ran again. The second run depends on the choice stored by the
  // first, so the two cannot change places.
  ASSERT_TRUE(QFile::remove(Path("registry/HKCR.reg")));
  run = Start({}, "ok", "TabFileGeneral_App_ButtonSettings");
  EXPECT_TRUE(run.errors.contains("KTV-DIALOG FormSettings")) << run.errors.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Path("registry/HKCR.reg"))) << "KTVCFG ran although nothing changed";
}

// A mail container (winmail.dat) written by make_tnef.py from the layout of
// [MS-OXTNEF], in the test's folder.
class MailPanelTest : public ProgramTest {
 protected:
  // Writes the two files that the attach arguments refer to, then runs the script in the same
  // folder so that their bare names resolve. An argument has the form name=file: the name goes
  // into the container and the content comes from the file. The check of the exit code is not
  // fatal, since the function has to return a path.
  QString MakeContainer(const QString& name, const QStringList& args) {
    WriteFile("a.txt", "hi from a\n");
    // A signature and 300 filler bytes are enough, as the tests list this part or compare its
    // bytes and do not need a picture that can be shown.
    WriteFile("b.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 'p'));
    QProcess python;
    python.setWorkingDirectory(dir_.path());
    python.start("/usr/bin/python3", QStringList{QString::fromUtf8(KTV_TEST_DATA) + "/../formats/mail/make_tnef.py", "-o", Path(name)} + args);
    python.waitForFinished(30000);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return Path(name);
  }
  // The marker makes a missing file differ from an empty one. Two missing files would compare as
  // equal, so the file on the expected side must exist; here MakeContainer writes it.
  QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
};

TEST_F(MailPanelTest, ListsTheContainerAndOpensTheSelectedPart) {
  const QString container = MakeContainer("winmail.dat", {"--subject", "Hello", "--rtf-example", "--attach",
                                                          "a.txt=a.txt", "--attach", "b.png=b.png"});
  Outcome run = Start({container});
  EXPECT_EQ(Strings(run.state["mailParts"]), (QStringList{"Subject: Hello", "a.txt", "b.png"}));
  EXPECT_EQ(run.state["caption"].toString(), "winmail.dat");
  // Nothing was selected by a command, yet a part is open: the first attachment, not the RTF body,
  // which would have the name a.rtf.
  EXPECT_TRUE(run.state["currentFile"].toString().endsWith("/a.txt")) << run.errors.toStdString();
  EXPECT_EQ(run.state["currentViewer"].toInt(), 3);

  run = Start({container}, {}, "ListEmbedded=0,ListEmbedded=1");
  EXPECT_TRUE(run.state["currentFile"].toString().endsWith("/a.txt"));
  EXPECT_EQ(run.state["currentViewer"].toInt(), 3);
  EXPECT_EQ(run.state["caption"].toString(), "winmail.dat");
  EXPECT_TRUE(run.state["mailPartsShown"].toBool());
}

TEST_F(MailPanelTest, TheBodyLineOpensTheFirstBodyThereIs) {
  struct Case {
    QStringList args;
    QString firstLine, opened;
  } cases[] = {
      {{"--rtf-example", "--body", "plain"}, "<Mail body>", "/a.rtf"},
      {{"--subject", "S", "--body", "plain"}, "Subject: S", "/a.txt"},
  };
  for (const Case& c : cases) {
    const Outcome run = Start({MakeContainer("body.dat", c.args)});
    EXPECT_EQ(Strings(run.state["mailParts"]), QStringList{c.firstLine});
    EXPECT_TRUE(run.state["currentFile"].toString().endsWith(c.opened)) << run.state["currentFile"].toString().toStdString();
  }
}

TEST_F(MailPanelTest, SaveFilesWritesEveryPartIntoTheChosenFolder) {
  // The last two attachments carry folder parts in their names, one with slashes that climb
  // upwards and one with a backslash. Only the last part may be used, so they must arrive as x and
  // y.txt directly in the chosen folder.
  const QString container = MakeContainer("winmail.dat", {"--subject", "Hello", "--rtf-example", "--attach", "a.txt=a.txt",
                                                          "--attach", "b.png=b.png", "--attach", "../../x=a.txt",
                                                          "--attach", "sub\\y.txt=b.png"});
  QDir().mkpath(Path("saved"));
  const Outcome run = Start({container}, "folder:" + Path("saved"), "ButtonEmbeddedSave");
  EXPECT_TRUE(run.errors.contains("KTV-SHELL " + Path("saved") + "/")) << run.errors.toStdString();
  // The body is not an attachment and has no name of its own, so it is saved as mail.rtf, next to
  // the attachments.
  EXPECT_EQ(Bytes(Path("saved/mail.rtf")), QByteArray("{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"));
  EXPECT_EQ(Bytes(Path("saved/a.txt")), Bytes(Path("a.txt")));
  EXPECT_EQ(Bytes(Path("saved/b.png")), Bytes(Path("b.png")));
  EXPECT_EQ(Bytes(Path("saved/x")), Bytes(Path("a.txt")));
  EXPECT_EQ(Bytes(Path("saved/y.txt")), Bytes(Path("b.png")));
}

TEST_F(MailPanelTest, AFileThatIsNoContainerOpensInTheTextViewer) {
  QByteArray noise(4096, '\0');
  for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
  WriteFile("random.dat", noise);
  const Outcome run = Start({Path("random.dat")});
  // The .dat name alone must not bring up the panel: content that cannot be read as a container
  // leaves it hidden and its list empty.
  EXPECT_FALSE(run.state["mailPartsShown"].toBool());
  EXPECT_TRUE(Strings(run.state["mailParts"]).isEmpty());
  EXPECT_EQ(run.state["currentViewer"].toInt(), 3);
  EXPECT_EQ(run.state["caption"].toString(), "random.dat");
}

}  // namespace

namespace {

// The program on a file, sent SIGTERM once the event of its state file
// matches `until`.
struct Terminated {
  // True only if the program ended by itself, with a normal exit, within two seconds of the
  // signal.
  bool ended = false;
  // Milliseconds from the signal to the end, or to the point where waiting stopped. It stays -1
  // when no signal was sent.
  qint64 afterMs = -1;
  QString errors;
  QString lastEvent;
};

}  // namespace

// Needs a process of its own kind: Start waits until the program ends by itself and RunCommands
// kills it, while here it must be alive, get a signal and be watched as it closes. It builds on
// MailPanelTest to have MakeContainer.
class TerminationTest : public MailPanelTest {
 protected:
  Terminated Terminate(const QString& file, const QString& until, const QString& commands = {},
                       const QString& answers = {}) {
    QDir().mkpath(Path("tmp"));
    QFile::remove(Path("state.json"));
    QProcessEnvironment env = Environment(answers);
    env.remove("KTV_QUIT_WHEN_IDLE");
    // SDL's dummy driver plays into nothing, so the player needs no sound device on the test
    // machine.
    env.insert("SDL_AUDIODRIVER", "dummy");
    if (!commands.isEmpty()) env.insert("KTV_TEST_COMMANDS", commands);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")), {file});
    Terminated run;
    if (!process.waitForStarted(30000)) {
      ADD_FAILURE() << "the program did not start";
      return run;
    }
    QElapsedTimer clock;
    clock.start();
    bool reached = false;
    // Also stops when the program ends early, so a crash is reported at once and not after the
    // full minute.
    while (!reached && clock.elapsed() < 60000 && process.state() == QProcess::Running) {
      process.waitForReadyRead(50);
      run.errors += QString::fromUtf8(process.readAllStandardError());
      QFile state(Path("state.json"));
      if (state.open(QIODevice::ReadOnly))
        reached = QRegularExpression(until).match(QJsonDocument::fromJson(state.readAll()).object()["event"].toString()).hasMatch();
    }
    if (!reached) {
      ADD_FAILURE() << "never reached " << until.toStdString() << ": " << run.errors.toStdString();
      process.kill();
      process.waitForFinished(10000);
      return run;
    }
    // What the open started (the player's threads) is running.
    process.waitForFinished(500);
    ::kill(pid_t(process.processId()), SIGTERM);
    // Starts counting again, so the time spent on starting and opening is not part of the result.
    clock.restart();
    // A process that dies from the signal itself counts as crashed for QProcess. Asking for a
    // normal exit therefore proves that the program handled SIGTERM and went through its own
    // closing.
    run.ended = process.waitForFinished(2000) && process.exitStatus() == QProcess::NormalExit;
    run.afterMs = clock.elapsed();
    if (!run.ended) {
      process.kill();
      process.waitForFinished(10000);
    }
    // Read after the end, because a question asked while closing reaches stderr only after the
    // signal.
    run.errors += QString::fromUtf8(process.readAllStandardError());
    QFile state(Path("state.json"));
    if (state.open(QIODevice::ReadOnly)) run.lastEvent = QJsonDocument::fromJson(state.readAll()).object()["event"].toString();
    return run;
  }
};

// SIGTERM closes the window as its close box does, also once the player's
// libraries are loaded (a video, and an unknown file tried as media), and a
// modified document is offered for saving first.
TEST_F(TerminationTest, SigtermClosesTheWindowWithinTwoSeconds) {
  if (!ktv_test::HaveMediaTools()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  ASSERT_TRUE(ktv_test::MakeClip(Path("t.mp4").toStdString(), 5));
  const QString container = MakeContainer("winmail.dat", {"--subject", "Hello", "--attach", "a.txt=a.txt"});
  QByteArray unknown(4096, '\0');
  // Repeatable bytes again, beginning 7, 138, 18, under an extension the program does not know, so
  // that the media attempt is made too.
  for (int i = 0; i < unknown.size(); ++i) unknown[i] = char((i * 131 + 7) % 251);
  WriteFile("blob.qqq", unknown);
  WriteFile("d.rtf", "{\\rtf1\\ansi Hello\\par}");
  // Each pattern names the event after which the signal is sent, anchored so that a longer event
  // name does not match. The RTF waits for the command event because the typed X must have changed
  // the document first; only then is there something to ask about.
  const struct Case {
    QString file;
    const char* until;
    const char* commands;
    const char* box;  // the question asked before the end, if any
  } cases[] = {
      {Path("t.mp4"), "^mediaOpen$", "", nullptr},
      {container, "^(idle|open)$", "", nullptr},
      {Path("blob.qqq"), "^idle$", "", nullptr},
      {Path("d.rtf"), "^command$", "Key=X", "| Do you want to save your changes?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const Terminated run = Terminate(c.file, QLatin1String(c.until), QLatin1String(c.commands), "no");
    EXPECT_TRUE(run.ended) << run.afterMs << " ms " << run.errors.toStdString();
    // The last state must come from the closing itself. An earlier event here would mean that the
    // program ended without finishing its usual way out.
    EXPECT_EQ(run.lastEvent, "exit");
    if (c.box)
      EXPECT_TRUE(run.errors.contains(QLatin1String(c.box))) << run.errors.toStdString();
    else
      EXPECT_FALSE(run.errors.contains("KTV-BOX")) << run.errors.toStdString();
  }
}
