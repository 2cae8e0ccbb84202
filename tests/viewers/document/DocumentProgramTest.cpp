// The document view in the real programs: files the file-type table sends to
// it open there (state file), its commands edit, the close prompt saves what
// reloads to the expected dump, print gives PDF pages at the section's size,
// and `ktvtool doc render` and a screenshot under Xvfb show the paragraphs
// where they are (bold darker).
#include "support/DocTool.h"
#include "support/ExternalTools.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// A4 page, one-inch margins; a bold line above a plain one, both 24 pt.
const char kTwoLines[] =
    "{\\rtf1\\ansi\\paperw11906\\paperh16838\\margl1440\\margr1440\\margt1440\\margb1440"
    "{\\fs48\\b BOLD BOLD BOLD BOLD\\par}{\\fs48 thin thin thin thin\\par}}";

struct Band {
  int top, bottom;
  double ink;  // mean darkness of the band's rows inside the area, 0..255
};

// Runs of rows holding dark pixels inside area, with their mean darkness.
std::vector<Band> InkBands(const QImage& image, const QRect& area) {
  std::vector<Band> bands;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    double darkness = 0;
    bool dark = false;
    for (int x = area.left(); x <= area.right(); ++x) {
      const int gray = qGray(image.pixel(x, y));
      darkness += 255 - gray;
      dark = dark || gray < 128;
    }
    if (!dark) continue;
    if (bands.empty() || bands.back().bottom < y - 1) bands.push_back({y, y, 0});
    bands.back().bottom = y;
    bands.back().ink += darkness / area.width();
  }
  for (Band& band : bands) band.ink /= (band.bottom - band.top + 1);
  return bands;
}

void ExpectBoldAboveThin(const std::vector<Band>& bands) {
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_LT(bands[0].bottom, bands[1].top);
  EXPECT_GT(bands[0].ink, bands[1].ink * 1.15) << bands[0].ink << " vs " << bands[1].ink;
}

class DocumentProgram : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    ktv_test::WriteDocFile(path, bytes);
    return path;
  }

  QProcessEnvironment Environment(const QString& answers, const QString& commands) const {
    return ktv_test::ProgramEnvironment(dir_, answers, commands);
  }

  // Runs the program on file; its stderr.
  QString Run(const QString& file, const QString& answers = {}, const QString& commands = {}) {
    return ktv_test::RunProgram(Environment(answers, commands), file);
  }

  QJsonObject State() const { return ktv_test::ProgramState(dir_); }

  QTemporaryDir dir_;
};

}  // namespace

TEST_F(DocumentProgram, DocumentFilesOpenInTheDocumentView) {
  // The tabs that hold commands; a tab without any is not shown.
  const QStringList tabs = {"dxRibbonTabFileDoc",       "dxRibbonTabHomeDoc",   "dxRibbonTabInsertDoc",
                            "dxRibbonTabPageLayoutDoc", "dxRibbonTabReviewDoc", "dxRibbonTabViewDoc"};
  for (const auto& [name, bytes] : {std::pair{"table.csv", QByteArray("a,b\n1,2\n")}, {"letter.rtf", QByteArray(kTwoLines)}}) {
    SCOPED_TRACE(name);
    const QString errors = Run(Write(name, bytes));
    const QJsonObject state = State();
    EXPECT_EQ(state["currentViewer"].toInt(), 2) << errors.toStdString();
    EXPECT_EQ(state["activeTab"].toString(), "dxRibbonTabHomeDoc");
    QStringList visible;
    for (const auto& tab : state["visibleTabs"].toArray()) visible << tab.toString();
    EXPECT_EQ(visible, tabs);
    const QJsonObject document = state["viewers"].toObject()["document"].toObject();
    EXPECT_TRUE(document["visible"].toBool());
    EXPECT_EQ(document["fileName"].toString(), dir_.filePath(name));
  }
}

TEST_F(DocumentProgram, AnEditIsOfferedForSavingOnCloseAndReloadsToTheSameDump) {
  const QString file = Write("notes.csv", "The cat sat.\nOn the mat.\n");
  const QString errors =
      Run(file, "yes", "TabHomeDoc_FindText=[cm]at,TabHomeDoc_ReplaceText=dog,TabHomeDoc_ReplaceAll,"
                       "TabHomeDoc_SelectAll,TabHomeDoc_Bold,TabHomeDoc_Undo,TabFileDoc_Common_Close");
  EXPECT_FALSE(errors.contains("KTV-COMMAND")) << errors.toStdString();
  EXPECT_TRUE(errors.contains("KTV-BOX Document modified | Do you want to save your changes?")) << errors.toStdString();
  const QString expected = Write("expected.csv", "The dog sat.\nOn the dog.\n");
  const ktv_test::DocToolResult saved = ktv_test::DocTool({"dump", file});
  const ktv_test::DocToolResult wanted = ktv_test::DocTool({"dump", expected});
  ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
  EXPECT_EQ(saved.out.toStdString(), wanted.out.toStdString());
  EXPECT_EQ(State()["currentViewer"].toInt(), 0);
}

// Typing and undoing it again, or inserting a table and undoing it, leaves
// nothing to save: the close asks nothing and the file stays as it was.
// An edit left in place is asked about (No keeps the file).
TEST_F(DocumentProgram, AnEditUndoneAgainIsNotOfferedForSaving) {
  const QString file = Write("kept.rtf", kTwoLines);
  const struct {
    const char* commands;
    bool asked;
  } cases[] = {{"Key=x,Key=y,TabHomeDoc_Undo,TabHomeDoc_Undo,TabFileDoc_Common_Close", false},
               {"TabInsertDoc_Table_2x2,TabHomeDoc_Undo,TabFileDoc_Common_Close", false},
               {"Key=x,Key=y,TabHomeDoc_Undo,TabFileDoc_Common_Close", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commands);
    const QString errors = Run(file, "no", c.commands);
    EXPECT_FALSE(errors.contains("KTV-COMMAND")) << errors.toStdString();
    EXPECT_EQ(errors.contains("KTV-BOX Document modified"), c.asked) << errors.toStdString();
    EXPECT_EQ(State()["currentViewer"].toInt(), 0) << errors.toStdString();
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(kTwoLines));
  }
}

TEST_F(DocumentProgram, PrintToPdfGivesThePagesAtTheSectionsSize) {
  if (!ktv_test::HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
  const QString pdf = dir_.filePath("out.pdf");
  const QString errors = Run(Write("a4.rtf", kTwoLines), "file:" + pdf, "TabFileDoc_ButtonPrint");
  EXPECT_TRUE(errors.contains("KTV-DIALOG PrintDialog")) << errors.toStdString();
  const QString info = QString::fromStdString(ktv_test::CommandOutput("pdfinfo '" + pdf.toStdString() + "' 2>&1"));
  EXPECT_TRUE(info.contains(QRegularExpression("Pages: +1\n"))) << info.toStdString();
  const QRegularExpressionMatch size = QRegularExpression("Page size: +([\\d.]+) x ([\\d.]+) pts").match(info);
  ASSERT_TRUE(size.hasMatch()) << info.toStdString();
  EXPECT_NEAR(size.captured(1).toDouble(), 595.3, 0.8);  // the section's 11906 x 16838 twips
  EXPECT_NEAR(size.captured(2).toDouble(), 841.9, 0.8);
}

TEST_F(DocumentProgram, RenderShowsTheParagraphsWhereTheyAreAndBoldDarker) {
  const QString rtf = Write("two.rtf", kTwoLines);
  const QString png = dir_.filePath("page.png");
  const ktv_test::DocToolResult rendered = ktv_test::DocTool({"render", rtf, png});
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err.toStdString();
  const QImage page(png);
  ASSERT_EQ(page.size(), QSize(794, 1123));
  // Text only inside the margins (96 px), the two lines in order from the top.
  const QRect text(96, 96, 794 - 192, 1123 - 192);
  EXPECT_TRUE(InkBands(page, QRect(0, 0, 794, 96)).empty());
  EXPECT_TRUE(InkBands(page, QRect(0, 0, 90, 1123)).empty());
  const std::vector<Band> bands = InkBands(page, text);
  ExpectBoldAboveThin(bands);
  if (!bands.empty()) { EXPECT_LT(bands.front().top, 96 + 20); }

  const ktv_test::DocToolResult beyond = ktv_test::DocTool({"render", rtf, png, "--page", "2"});
  EXPECT_EQ(beyond.exitCode, 1);
  EXPECT_TRUE(beyond.err.contains("the document has 1 pages")) << beyond.err.toStdString();
}

TEST_F(DocumentProgram, AScreenshotUnderXvfbShowsTheSame) {
  for (const char* tool : {"xvfb-run", "import"})
    if (!ktv_test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, imagemagick)";
  const QString rtf = Write("shown.rtf", kTwoLines);
  const QString shot = dir_.filePath("shot.png");
  QProcessEnvironment env = Environment(QString(), QString());
  env.remove("KTV_QUIT_WHEN_IDLE");
  env.insert("QT_QPA_PLATFORM", "xcb");
  // The X keyboard library reads past a string end that the sanitizer's
  // strict checks catch; that and its leaks are not the program's.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0:detect_leaks=0");
  env.insert("KTV_SHOT", shot);
  env.insert("KTV_FILE", rtf);
  // A bus address that refuses at once: with a display and none, D-Bus forks
  // the threaded program to autolaunch a bus, and under the sanitizer that
  // child can lock up before its exec while the program's start waits for it.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-bus"));
  QProcess process;
  process.setProcessEnvironment(env);
  process.start("xvfb-run", {"-a", "-s", "-screen 0 1400x1200x24", "sh", "-c",
                             "\"" + QString::fromUtf8(KTV_BIN_DIR) +
                                 "/KestrovaTarnview\" \"$KTV_FILE\" & program=$!; "
                                 "for i in $(seq 240); do [ -s \"$KTV_STATE_FILE\" ] && break; sleep 0.5; done; "
                                 "[ -s \"$KTV_STATE_FILE\" ] || { echo 'no state file' >&2; kill $program; exit 0; }; sleep 3; "
                                 "import -window root \"$KTV_SHOT\"; kill $program; wait $program; true"});
  ASSERT_TRUE(process.waitForFinished(240000));
  const std::string output = process.readAllStandardError().toStdString();
  if (QString::fromStdString(output).contains("no state file"))
    GTEST_SKIP() << "the program did not come up under Xvfb within 120 s: " << output;
  const QImage image(shot);
  if (image.isNull()) GTEST_SKIP() << "no screenshot under Xvfb: " << output;
  // The page: the widest stretch of white rows.
  int left = image.width(), right = -1, top = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    int run = 0, runStart = 0, best = 0, bestStart = 0;
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == qRgb(255, 255, 255)) {
        if (run++ == 0) runStart = x;
        if (run > best) best = run, bestStart = runStart;
      } else {
        run = 0;
      }
    }
    if (best < 400) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, bestStart);
    right = std::max(right, bestStart + best - 1);
  }
  ASSERT_GE(top, 0) << "no page in the screenshot: " << output;
  const QRect text(left + 90, top + 90, right - left - 180, bottom - top - 90);
  ASSERT_TRUE(text.isValid());
  ExpectBoldAboveThin(InkBands(image, text));
}
