/*
 * Plays small GIFs, made on the spot with ImageMagick, in a real viewer and checks the frame
 * shown, the number of plays and the handling of single-frame and truncated files. The frame timer
 * needs a running event loop, so the tests wait by polling the viewer while events are processed.
 * Each test gets its own viewer and files, with scripted dialogs installed around it.
 */
#include "viewers/text/ATViewer.h"

#include "platform/system/Dialogs.h"

#include "viewers/text/ATImageBox.h"
#include "viewers/text/TextTestFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Generous: the frame timer may run late on a loaded machine.
constexpr int kWaitMs = 20000;

// The condition is tested before the clock, so one that already holds returns at once without
// processing events. The short pause keeps polling well below the 100 ms frame time, so a caller
// can normally catch each frame in passing.
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > kWaitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

class PictureAnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is missing";
    ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(QStringList{}));
    viewer.resize(320, 240);
  }
  void TearDown() override { ktv::platform::SetDialogs(nullptr); }

  // A GIF of 16 x 16 frames in the given colours, 100 ms apart.
  QString MakeGif(const QString& name, const QStringList& colours, int loop) {
    QStringList arguments{"-delay", "10", "-size", "16x16"};
    for (const QString& colour : colours) arguments << "xc:" + colour;
    arguments << "-loop" << QString::number(loop) << files.Path(name);
    // Starts as a failure, so a run that sets no exit code cannot pass.
    int exitCode = -1;
    RunTool("convert", arguments, &exitCode);
    EXPECT_EQ(exitCode, 0);
    return files.Path(name);
  }
  QColor Shown() const { return viewer.ImageBox()->Picture().pixelColor(8, 8); }

  // Declared before the viewer, so it is destroyed after it.
  TextFiles files;
  TATViewer viewer;
};

// Compared exactly; pure green is "lime" in colour names, as "green" is darker.
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255);

}  // namespace

TEST_F(PictureAnimationTest, FramesAdvanceAndLoopForever) {
  ASSERT_TRUE(viewer.Open(MakeGif("forever.gif", {"red", "lime", "blue"}, 0)));
  ASSERT_TRUE(viewer.IsImage());
  EXPECT_FALSE(viewer.ImageError());
  EXPECT_EQ(viewer.ImageFrameCount(), 3);
  EXPECT_TRUE(viewer.ImageAnimating());
  EXPECT_EQ(Shown(), kRed);
  ASSERT_TRUE(WaitFor([&] { return viewer.ImageFrame() == 1; }));
  EXPECT_EQ(Shown(), kGreen);
  ASSERT_TRUE(WaitFor([&] { return viewer.ImageFrame() == 2; }));
  EXPECT_EQ(Shown(), kBlue);
  // After the last frame the first comes again, and the timer goes on.
  ASSERT_TRUE(WaitFor([&] { return viewer.ImageFrame() == 0; }));
  EXPECT_EQ(Shown(), kRed);
  EXPECT_TRUE(viewer.ImageAnimating());
  // Closing the file stops the animation.
  viewer.Open(QString());
  EXPECT_FALSE(viewer.ImageAnimating());
  EXPECT_EQ(viewer.ImageFrameCount(), 0);
}

TEST_F(PictureAnimationTest, PlaysAsOftenAsTheLoopCountSays) {
  struct Case {
    int loop;  // as given to convert: the number of plays
    int plays;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 2}}) {
    SCOPED_TRACE(c.loop);
    ASSERT_TRUE(viewer.Open(MakeGif(QString("loop%1.gif").arg(c.loop), {"red", "lime", "blue"}, c.loop)));
    int wraps = 0;
    int last = viewer.ImageFrame();
    // A falling frame number marks a new play: 0 1 2 0 1 2 falls once, so two plays give one wrap.
    // The count is updated before the stop is tested, so the last poll is included.
    ASSERT_TRUE(WaitFor([&] {
      if (viewer.ImageFrame() < last) ++wraps;
      last = viewer.ImageFrame();
      return !viewer.ImageAnimating();
    }));
    EXPECT_EQ(wraps, c.plays - 1);
    EXPECT_EQ(viewer.ImageFrame(), 2);
    EXPECT_EQ(Shown(), kBlue);
  }
}

TEST_F(PictureAnimationTest, SingleFrameAndDamagedFiles) {
  ASSERT_TRUE(viewer.Open(MakeGif("still.gif", {"red"}, 0)));
  EXPECT_TRUE(viewer.IsImage());
  EXPECT_FALSE(viewer.ImageAnimating());
  // A still picture reports 0 frames, not 1.
  EXPECT_EQ(viewer.ImageFrameCount(), 0);
  EXPECT_EQ(Shown(), kRed);

  // Cut inside the last frame: what was read still shows, and the
  // animation stops without an error.
  QFile whole(MakeGif("whole.gif", {"red", "lime", "blue"}, 1));
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  QByteArray bytes = whole.readAll();
  // 0x2C opens a GIF image descriptor of 10 bytes; keeping 12 leaves two bytes after it.
  const int lastFrame = bytes.lastIndexOf(char(0x2C));
  ASSERT_GT(lastFrame, 0);
  bytes.truncate(lastFrame + 12);
  ASSERT_TRUE(viewer.Open(files.Write("cut.gif", bytes)));
  EXPECT_TRUE(viewer.IsImage());
  EXPECT_FALSE(viewer.ImageError());
  EXPECT_EQ(Shown(), kRed);
  ASSERT_TRUE(WaitFor([&] { return !viewer.ImageAnimating(); }));
  EXPECT_FALSE(viewer.ImageBox()->Picture().isNull());
  EXPECT_GE(viewer.ImageFrame(), 1);

  // Only the header: nothing to show, the viewer's error.
  ASSERT_TRUE(viewer.Open(files.Write("header.gif", bytes.left(13))));
  // The 13 bytes are the signature and screen descriptor. Open still returns true; the failure
  // shows only in the image state.
  EXPECT_TRUE(viewer.ImageError());
  EXPECT_FALSE(viewer.ImageAnimating());
}

int main(int argc, char** argv) {
  // Must exist before any fixture creates its viewer widget.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
