/*
 * Drives the image editor from three levels: edits called directly on a processor attached to a
 * view, named actions with their dialogs, and a whole viewer that loads, plays and saves files. A
 * shared fixture puts the same noise picture in the view and in a temporary PNG, so an edit can be
 * checked against ImageMagick run on that file or against a snapshot taken earlier in the test.
 * Pictures are compared by their largest channel difference, mostly with zero allowed. Dialogs are
 * answered from a scripted list, which must be installed before the call that opens them. Tests
 * that depend on external tools skip themselves when those are missing.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

#include "GifFixture.h"
#include "viewers/image/ImageViewerComponent.h"
#include "viewers/image/RedorIvProc.h"
#include "viewers/image/RedorIvView.h"
#include "viewers/image/RedorIvViewActions.h"
#include "platform/system/Dialogs.h"

namespace {

using ktv::imageview::ImageViewerComponent;

// Converts to RGB32 so that both sides of a comparison have the same pixel layout and alpha plays
// no part.
QImage Shown(TRedorIvView& view) { return view.IEBitmap()->ToQImage().convertToFormat(QImage::Format_RGB32); }

class ImageEditTest : public testing::Test {
 protected:
  // PNG is lossless, so the file given to ImageMagick and the bitmap in the view start from
  // identical pixels. The sides differ, 37 by 23, so a quarter turn shows in the width alone.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    source_ = NoiseImage(37, 23, 7);
    sourcePath_ = dir_.filePath("source.png");
    ASSERT_TRUE(source_.save(sourcePath_, "PNG"));
    view_.resize(200, 150);
    proc_.SetAttachedView(&view_);
    ASSERT_TRUE(view_.IEBitmap()->CopyFromQImage(source_));
    view_.Update();
  }

  // ImageMagick's result for the source with these arguments; null when the
  // tool is missing or fails.
  QImage Magick(const QStringList& arguments) {
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty()) return QImage();
    const QString out = dir_.filePath("magick.png");
    // The output name is the same for each call; without this, a failed run could leave the
    // previous result to be read as the new one.
    QFile::remove(out);
    QProcess p;
    // The source comes first because ImageMagick applies operators to images already read. The
    // PNG24: prefix forces plain 8-bit RGB output, without a palette or alpha.
    p.start(convert, QStringList{sourcePath_} + arguments + QStringList{"PNG24:" + out});
    // waitForFinished also returns false when the process could not start, so that case ends in
    // the null image too.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return QImage();
    return QImage(out).convertToFormat(QImage::Format_RGB32);
  }

  QTemporaryDir dir_;
  QImage source_;
  QString sourcePath_;
  TRedorIvView view_;
  // Declared after view_, so it is destroyed first, while the view it is attached to still exists.
  TRedorIvProc proc_;
};

// Pairs an edit with the ImageMagick arguments that should give the same pixels.
struct MagickCase {
  const char* name;
  std::function<void(TRedorIvView&, TRedorIvProc&)> edit;
  QStringList arguments;
  int tolerance;  // largest channel difference allowed
};

// Each edit is run on a fresh source and compared with ImageMagick's version. In the resize case
// the "!" matters: without it ImageMagick keeps the aspect ratio and fits 37x23 into 81x50 as
// 80x50, and the sizes would differ.
TEST_F(ImageEditTest, EditsMatchImageMagick) {
  if (QStandardPaths::findExecutable("convert").isEmpty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  // Bilinear upscaling equals the triangle filter up to rounding.
  const MagickCase cases[] = {
      {"rotate right", [](auto&, auto& p) { p.RotateRight(); }, {"-rotate", "90"}, 0},
      {"rotate left", [](auto&, auto& p) { p.RotateLeft(); }, {"-rotate", "-90"}, 0},
      {"rotate 180", [](auto&, auto& p) { p.Rotate180(); }, {"-rotate", "180"}, 0},
      {"flip horizontal", [](auto&, auto& p) { p.FlipHorizontal(); }, {"-flop"}, 0},
      {"flip vertical", [](auto&, auto& p) { p.FlipVertical(); }, {"-flip"}, 0},
      {"crop selection",
       [](auto& v, auto& p) {
         // Select takes two corners, the second one exclusive: 25 - 5 = 20 wide and 14 - 4 = 10
         // high, which is ImageMagick's 20x10+5+4.
         v.Select(5, 4, 25, 14);
         ASSERT_TRUE(p.CropSel());
       },
       {"-crop", "20x10+5+4", "+repage"},
       0},
      {"crop clipped at the edge",
       [](auto& v, auto& p) {
         // The selection runs past the 37x23 image, so what remains is 37 - 30 = 7 by 23 - 20 = 3.
         v.Select(30, 20, 60, 60);
         ASSERT_TRUE(p.CropSel());
       },
       {"-crop", "7x3+30+20", "+repage"},
       0},
      {"resize up", [](auto&, auto& p) { ASSERT_TRUE(p.Resample(81, 50)); }, {"-filter", "Triangle", "-resize", "81x50!"}, 1},
      {"negative", [](auto&, auto& p) { p.Negative(); }, {"-negate"}, 0},
  };
  for (const MagickCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from the source; otherwise a case would work on the result of the one before,
    // while ImageMagick reads the untouched file.
    ASSERT_TRUE(view_.IEBitmap()->CopyFromQImage(source_));
    c.edit(view_, proc_);
    const QImage expected = Magick(c.arguments);
    ASSERT_FALSE(expected.isNull());
    EXPECT_LE(MaxChannelDifference(Shown(view_), expected), c.tolerance);
  }
}

TEST_F(ImageEditTest, UndoReturnsTheOriginalPixelsAndRedoTheEdits) {
  const QImage original = Shown(view_);
  proc_.RotateRight();
  const QImage rotated = Shown(view_);
  // Selecting is not an undo step: the six counted below are rotate, crop, resample, gray,
  // negative and flip.
  view_.Select(2, 2, 12, 9);
  ASSERT_TRUE(proc_.CropSel());
  ASSERT_TRUE(proc_.Resample(15, 30));
  proc_.ConvertToGray();
  proc_.Negative();
  proc_.FlipVertical();
  EXPECT_TRUE(view_.Modified());
  EXPECT_EQ(proc_.UndoCount(), 6);
  for (int i = 0; i < 6; ++i) proc_.Undo();
  EXPECT_FALSE(proc_.CanUndo());
  EXPECT_EQ(MaxChannelDifference(Shown(view_), original), 0);
  // One redo replays the oldest undone edit, so the picture equals the snapshot taken after the
  // rotation.
  proc_.Redo();
  EXPECT_EQ(MaxChannelDifference(Shown(view_), rotated), 0);
  // A new edit drops what could be redone.
  proc_.FlipHorizontal();
  EXPECT_FALSE(proc_.CanRedo());
}

TEST_F(ImageEditTest, UndoLimitKeepsTheNewestSteps) {
  proc_.SetUndoLimit(2);
  proc_.RotateRight();
  const QImage afterFirst = Shown(view_);
  proc_.RotateRight();
  proc_.RotateRight();
  // Three rotations with a limit of 2 push out the first step. Two undos therefore end at the
  // picture after the first rotation, not at the source.
  EXPECT_EQ(proc_.UndoCount(), 2);
  proc_.Undo();
  proc_.Undo();
  EXPECT_FALSE(proc_.CanUndo());
  EXPECT_EQ(MaxChannelDifference(Shown(view_), afterFirst), 0);
}

// Refused edits must not leave an undo step. The three calls cover a missing selection, a zero
// width and a rectangle wholly outside the 37x23 image.
TEST_F(ImageEditTest, EditsWithoutImageOrSelectionChangeNothing) {
  EXPECT_FALSE(proc_.CropSel());
  EXPECT_FALSE(proc_.Resample(0, 10));
  EXPECT_FALSE(proc_.Crop(100, 100, 5, 5));
  EXPECT_FALSE(proc_.CanUndo());
  // On an empty view the edits that return nothing must neither record a step nor create a bitmap.
  view_.ClearAll();
  proc_.RotateRight();
  proc_.Negative();
  EXPECT_FALSE(proc_.CanUndo());
  EXPECT_TRUE(view_.IEBitmap()->IsEmpty());
}

TEST_F(ImageEditTest, CopyAndPasteGoThroughTheClipboard) {
  view_.Select(0, 0, 10, 5);
  ASSERT_TRUE(proc_.CopyToClipboard());
  // Pasting replaces the whole image with the 10x5 piece instead of merging it in, and counts as
  // one undo step, which brings the width back to 37.
  ASSERT_TRUE(proc_.PasteFromClipboard());
  EXPECT_EQ(view_.IEBitmap()->Width(), 10);
  EXPECT_EQ(view_.IEBitmap()->Height(), 5);
  EXPECT_EQ(MaxChannelDifference(Shown(view_), source_.copy(0, 0, 10, 5)), 0);
  proc_.Undo();
  EXPECT_EQ(view_.IEBitmap()->Width(), 37);
}

// Installs scripted dialogs for its lifetime and puts the previous ones back when it goes. Nested
// instances must end in reverse order, which block scope ensures.
class ScriptedAnswers {
 public:
  explicit ScriptedAnswers(QStringList answers) {
    auto dialogs = std::make_unique<ktv::platform::ScriptedDialogs>(std::move(answers));
    // The raw pointer has to be taken before the move, which leaves dialogs empty. It stays usable
    // while the scripted dialogs are installed.
    scripted_ = dialogs.get();
    previous_ = ktv::platform::SetDialogs(std::move(dialogs));
  }
  ~ScriptedAnswers() { ktv::platform::SetDialogs(std::move(previous_)); }
  const QStringList& Asked() const { return scripted_->Asked(); }

 private:
  ktv::platform::ScriptedDialogs* scripted_;
  std::unique_ptr<ktv::platform::Dialogs> previous_;
};

TEST_F(ImageEditTest, ActionsFollowTheImageAndShowTheToolInUse) {
  TRedorIvViewActions actions(&view_, &proc_);
  QAction* crop = actions.Find("RedorIvViewCrop_USED");
  QAction* rectangle = actions.Find("RedorIvViewMouseSelect_USED");
  QAction* brush = actions.Find("RedorIvViewBrushTool_USED");
  ASSERT_TRUE(crop && rectangle && brush);
  QAction* undo = actions.Find("RedorIvViewUndo_USED");
  QAction* redo = actions.Find("RedorIvViewRedo_USED");
  // Crop waits for a selection, Undo and Redo for a step to take.
  EXPECT_FALSE(crop->isEnabled());
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());
  // The enabled state follows the selection at once, with no Refresh call here.
  view_.SelectAll();
  EXPECT_TRUE(crop->isEnabled());
  view_.Deselect();
  EXPECT_FALSE(crop->isEnabled());
  actions.Find("RedorIvViewRotateRight_USED")->trigger();
  EXPECT_EQ(view_.IEBitmap()->Width(), 23);
  EXPECT_TRUE(undo->isEnabled());
  undo->trigger();
  EXPECT_EQ(view_.IEBitmap()->Width(), 37);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_TRUE(redo->isEnabled());

  rectangle->trigger();
  EXPECT_TRUE(view_.MouseInteractGeneral() & miSelect);
  EXPECT_TRUE(rectangle->isChecked());
  // The tools exclude each other: choosing the brush must also uncheck the rectangle.
  brush->trigger();
  EXPECT_EQ(view_.MouseTool(), TIEMouseTool::Painting);
  EXPECT_TRUE(brush->isChecked());
  EXPECT_FALSE(rectangle->isChecked());

  // Without an image only Paste can act.
  view_.ClearAll();
  actions.Refresh();
  EXPECT_FALSE(crop->isEnabled());
  EXPECT_TRUE(actions.Find("RedorIvViewPasteFromClipboard_USED")->isEnabled());
}

TEST_F(ImageEditTest, ResizeDialogTakesSizeOrAspectAndCancelKeepsTheImage) {
  TRedorIvViewActions actions(&view_, &proc_);
  // A width alone keeps the aspect ratio: 74 is twice 37, so the height becomes 2 * 23 = 46.
  struct Case {
    const char* answer;
    bool changed;
    int width, height;
  } cases[] = {{"size:50x10", true, 50, 10}, {"width:74", true, 74, 46}, {"cancel", false, 37, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The aspect case needs the source size back; from the 50x10 left by the first case, a width
    // of 74 would give a height of about 15.
    ASSERT_TRUE(view_.IEBitmap()->CopyFromQImage(source_));
    ScriptedAnswers answers({c.answer});
    EXPECT_EQ(actions.PromptToResize(), c.changed);
    // value(0) yields an empty string when no dialog was asked for, so the check fails instead of
    // reading out of range.
    EXPECT_EQ(answers.Asked().value(0), "KTV-DIALOG RedorIvResizeDialog");
    EXPECT_EQ(view_.IEBitmap()->Width(), c.width);
    EXPECT_EQ(view_.IEBitmap()->Height(), c.height);
  }
}

TEST_F(ImageEditTest, ViewerLoadsRotatesAndSavesThroughTheEngine) {
  QWidget panel;
  ImageViewerComponent viewer(&panel);
  ASSERT_TRUE(viewer.LoadFromFile(sourcePath_, true));
  EXPECT_FALSE(viewer.Modified());
  EXPECT_DOUBLE_EQ(viewer.View()->Zoom(), 100);
  EXPECT_FALSE(viewer.LoadFromFile(dir_.filePath("missing.png"), true));

  // Loads again after the failed attempt, so the steps below do not depend on what that attempt
  // left in the viewer.
  ASSERT_TRUE(viewer.LoadFromFile(sourcePath_, true));
  QAction* rotate = viewer.FindAction("RedorIvViewRotateRight_USED");
  ASSERT_NE(rotate, nullptr);
  rotate->trigger();
  EXPECT_TRUE(viewer.Modified());

  const QString out = dir_.filePath("rotated.png");
  {
    ScriptedAnswers answers({"file:" + out});
    EXPECT_TRUE(viewer.Save(nullptr));
    EXPECT_EQ(answers.Asked().value(0), "KTV-DIALOG SaveRedorIvDialog1");
  }
  EXPECT_FALSE(viewer.Modified());
  const QImage saved = QImage(out).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(saved.isNull());
  // Qt's positive angle turns clockwise on screen, the same way as the rotate right action.
  EXPECT_EQ(MaxChannelDifference(saved, source_.transformed(QTransform().rotate(90))), 0);
  const QImage magick = Magick({"-rotate", "90"});
  // ImageMagick is a second opinion here; without it the comparison with Qt's rotation still
  // stands.
  if (!magick.isNull()) {
    EXPECT_EQ(MaxChannelDifference(saved, magick), 0);
  }

  // A cancelled save must report false and leave the new rotation marked as unsaved.
  ScriptedAnswers cancel({"cancel"});
  rotate->trigger();
  EXPECT_FALSE(viewer.Save(nullptr));
  EXPECT_TRUE(viewer.Modified());
}

// The viewer itself plays a file named as a GIF with two frames or more, in
// a loop, and nothing else; a file is read by its name, then by content.
TEST_F(ImageEditTest, ViewerLoopsAnimatedGifsAndClearsOnReset) {
  const std::vector<uint8_t> three =
      MakeGif(8, 8, {SolidFrame(0, 0, 8, 8, 0), SolidFrame(0, 0, 8, 8, 1), SolidFrame(0, 0, 8, 8, 2)});
  const std::vector<uint8_t> one = MakeGif(8, 8, {SolidFrame(0, 0, 8, 8, 0)});
  std::vector<uint8_t> png;
  {
    QFile file(sourcePath_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    png.assign(bytes.begin(), bytes.end());
  }
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
    int frames;
    bool plays;
  } cases[] = {
      {"three.gif", three, 3, true},
      {"THREE.GIF", three, 3, true},
      {"one.gif", one, 1, false},
      {"three.png", three, 3, false},  // found by content, not named as a GIF
      {"picture.gif", png, 1, false},  // named as a GIF, read as the PNG it is
  };
  QWidget panel;
  ImageViewerComponent viewer(&panel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir_.filePath(c.name);
    ASSERT_TRUE(WriteFileBytes(file.toStdString(), c.bytes));
    ASSERT_TRUE(viewer.LoadFromFile(file, true));
    // The frame count follows the content, so three.png reports 3 frames although it does not
    // play.
    EXPECT_EQ(viewer.GifImageCount(), c.frames);
    EXPECT_EQ(viewer.View()->Playing(), c.plays);
    EXPECT_EQ(viewer.View()->PlayLoop(), c.plays);
    EXPECT_EQ(QString::fromStdU16String(viewer.View()->GetRedorIvIO()->Params().FileName()), file);
    // One viewer serves all the cases, so playback is stopped and the state cleared before the
    // next file loads.
    viewer.SetPlaying(false, false);
    viewer.ClearAll();
    viewer.ResetState();
    EXPECT_TRUE(viewer.View()->IEBitmap()->IsEmpty());
    EXPECT_FALSE(viewer.View()->Playing());
  }
}

}  // namespace

namespace {

// Returns an empty string on failure, which then fails the checks on the output.
QString ToolOutput(const QString& tool, const QStringList& arguments) {
  QProcess p;
  p.start(tool, arguments);
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return QString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The format options of the save dialog reach the file: what identify and
// tiffinfo read back is what was chosen.
TEST_F(ImageEditTest, SaveDialogFormatOptionsReachTheFile) {
  const QString identify = QStandardPaths::findExecutable("identify");
  const QString tiffinfo = QStandardPaths::findExecutable("tiffinfo");
  if (identify.isEmpty() || tiffinfo.isEmpty()) GTEST_SKIP() << "ImageMagick's identify or libtiff's tiffinfo is missing";
  const struct {
    const char* file;
    const char* format;
    const char* options;
    bool tiff;             // read with tiffinfo, else identify
    const char* argument;  // identify's -format
    const char* expected;  // in the output
  } cases[] = {
      {"q30.jpeg", "jpeg", "quality=30", false, "%Q", "30"},
      {"q95.jpeg", "jpeg", "quality=95;progressive=yes", false, "%Q %[interlace]", "95 JPEG"},
      {"lzw.tiff", "tiff", "compression=lzw", true, nullptr, "Compression Scheme: LZW"},
      {"deflate.tiff", "tiff", "compression=deflate", true, nullptr, "Compression Scheme: Deflate"},
      {"none.tiff", "tiff", "compression=none", true, nullptr, "Compression Scheme: None"},
      {"sixteen.gif", "gif", "colors=16", false, "%k", ""},
      {"interlaced.png", "png", "compression=9;interlaced=yes", false, "%[interlace]", "PNG"},
  };
  QWidget panel;
  ImageViewerComponent viewer(&panel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(viewer.LoadFromFile(sourcePath_, true));
    const QString out = dir_.filePath(c.file);
    // The answers are used in order: the first opens the format options from the save dialog, the
    // second fills them in, and the third names the file when the save dialog returns. That is why
    // it appears twice in the list of dialogs asked.
    ScriptedAnswers answers({QString("advanced:") + c.format, c.options, "file:" + out});
    ASSERT_TRUE(viewer.Save(nullptr));
    EXPECT_EQ(answers.Asked(), (QStringList{"KTV-DIALOG SaveRedorIvDialog1", "KTV-DIALOG RedorIvFormatOptions",
                                            "KTV-DIALOG SaveRedorIvDialog1"}));
    const QString read = c.tiff ? ToolOutput(tiffinfo, {out}) : ToolOutput(identify, {"-format", c.argument, out});
    if (QString(c.file) == "sixteen.gif") {
      // Reducing to 16 colors may end with fewer, so a range is checked. The lower bound also
      // rejects the 0 that toInt gives for empty or non-numeric output.
      EXPECT_LE(read.toInt(), 16);
      EXPECT_GT(read.toInt(), 2);
    } else {
      EXPECT_TRUE(read.contains(c.expected)) << read.toStdString();
    }
  }
  // Cancelling the options keeps the save dialog open; cancelling it saves nothing.
  ScriptedAnswers cancelled({"advanced:jpeg", "cancel", "cancel"});
  EXPECT_FALSE(viewer.Save(nullptr));
}

}  // namespace
