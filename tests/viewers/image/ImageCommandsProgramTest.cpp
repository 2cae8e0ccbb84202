// The program driven from outside as a user would, through
// KTV_TEST_COMMANDS: a rectangle dragged with the pointer path, a command
// on it, the save of the edited image, and the question a modified image
// asks on close.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "GifFixture.h"

namespace {

// What one run leaves behind. Both members stay empty after a timeout, and state also when its
// file cannot be opened or parsed.
struct ProgramRun {
  QString errors;
  QJsonObject state;
};

// Runs the program to its end with its settings, temporary files and state directed into dir, so
// runs with different directories share none of these. The commands and the dialogs' answers are
// used up in the order given.
ProgramRun RunProgram(const QTemporaryDir& dir, const QString& file, const QString& commands, const QString& answers) {
  QDir().mkpath(dir.filePath("tmp"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KTV_REGISTRY_DIR", dir.filePath("registry"));
  env.insert("KTV_TEST_ANSWERS", answers);
  env.insert("KTV_TEST_COMMANDS", commands);
  env.insert("KTV_STATE_FILE", dir.filePath("state.json"));
  env.insert("KTV_QUIT_WHEN_IDLE", "1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TMPDIR", dir.filePath("tmp"));
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("XDG_DATA_HOME", dir.filePath("data"));
  QProcess process;
  process.setProcessEnvironment(env);
  process.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")), {file});
  ProgramRun run;
  // An empty run passes a check that some text is absent, so callers also need one that something
  // is there, such as the saved image.
  if (!process.waitForFinished(120000)) return run;
  run.errors = QString::fromUtf8(process.readAllStandardError());
  QFile state(dir.filePath("state.json"));
  if (state.open(QIODevice::ReadOnly)) run.state = QJsonDocument::fromJson(state.readAll()).object();
  return run;
}

TEST(ImageCommandsProgram, APointerPathSelectsTheCommandEditsAndSaveWritesIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Neighbouring pixels of noise differ, so a selection that is off by one pixel shows up in the
  // comparison; a flat picture could hide it.
  const QImage source = NoiseImage(40, 30, 11);
  const QString file = dir.filePath("noise.png"), out = dir.filePath("edited.png");
  ASSERT_TRUE(source.save(file, "PNG"));

  // After the save, an edit that is not saved asks before the file closes.
  const ProgramRun saved = RunProgram(dir, file,
                                      "TabHomeImage_Select_SelectRectangle,RedorIvView1=5:4;25:14,"
                                      "TabHomeImage_Image_Colors_Negative,TabFileGeneral_ButtonSave,"
                                      "TabHomeImage_Image_Rotate_FlipVertical,TabFileGeneral_ButtonClose",
                                      "file:" + out + ",no");
  EXPECT_FALSE(saved.errors.contains("unavailable")) << saved.errors.toStdString();
  QImage expected = source.convertToFormat(QImage::Format_RGB32);
  // The drag from 5:4 to 25:14 selects columns 5 to 24 and rows 4 to 13, as the end point is
  // exclusive. The flip comes after the save, so it must not appear in the file.
  for (int y = 4; y < 14; ++y)
    for (int x = 5; x < 25; ++x) {
      const QRgb p = expected.pixel(x, y);
      expected.setPixel(x, y, qRgb(255 - qRed(p), 255 - qGreen(p), 255 - qBlue(p)));
    }
  // PNG is lossless on the way in and out, so no tolerance is needed.
  EXPECT_EQ(MaxChannelDifference(QImage(out).convertToFormat(QImage::Format_RGB32), expected), 0);

  // The flip modifies the image again after the save, which is what makes closing ask. The answer
  // "no" is left for this question, since the save took the file name.
  EXPECT_TRUE(saved.errors.contains("KTV-BOX Image modified | Do you want to save your changes?"))
      << saved.errors.toStdString();
}

}  // namespace
