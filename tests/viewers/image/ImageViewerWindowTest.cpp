// The image viewer inside the main window: the loader's ribbon binding, the
// editing commands through the ribbon, the save and the GIF loop.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QTemporaryDir>

#include "GifFixture.h"
#include "WindowTestSupport.h"
#include "core/Configuration.h"
#include "viewers/image/ImageViewerComponent.h"
#include "app/shell/FormMain.h"
#include "viewers/image/RedorIvView.h"
#include "components/ribbon/Ribbon.h"
#include "platform/system/Dialogs.h"

using namespace ktv::shell;
using namespace ktv::viewers;

namespace {

// Runs the real main window with the image viewer as the one registered viewer; the tests open
// files through the window and look at the view behind it.
class ImageWindowTest : public shell_test::WindowTestBase {
 protected:
  void SetUp() override {
    WindowTestBase::SetUp();
    // An ASSERT that fails in the base only returns from the base, so the failure has to be asked
    // for here.
    if (HasFatalFailure()) return;
    // The registration is shared by the whole process: it is emptied of what earlier tests left,
    // and the maker is put in before the window is built.
    RegisteredViewers() = {};
    RegisteredViewers().image = ktv::imageview::StandardImageViewerMaker();
    form_ = std::make_unique<TFormMain>();
    form_->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // The window goes first, while what the base class set up still stands.
    form_.reset();
    WindowTestBase::TearDown();
  }
  // Replaces the program's dialogs by ones that reply from this list, so nothing waits for a user.
  void Answer(const QStringList& answers) {
    ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(answers));
  }
  // Null when the window has no image viewer or one of another type, so the tests assert it before
  // use.
  ktv::imageview::ImageViewerComponent* Viewer() {
    return dynamic_cast<ktv::imageview::ImageViewerComponent*>(form_->ImageView());
  }

  std::unique_ptr<TFormMain> form_;
};

TEST_F(ImageWindowTest, PngOpensWithTheEditingCommandsAndSavesTheRotation) {
  const QImage source = NoiseImage(31, 17, 5);
  const QString file = dir_.filePath("picture.png");
  ASSERT_TRUE(source.save(file, "PNG"));
  form_->OpenFileInViewer(file, false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_IMAGE);
  ASSERT_NE(Viewer(), nullptr);
  EXPECT_TRUE(form_->Tab("dxRibbonTabHomeImage")->Active());
  EXPECT_DOUBLE_EQ(Viewer()->View()->Zoom(), 100);
  EXPECT_TRUE(Viewer()->View()->isVisible());

  // Items bound to the view's commands by name.
  const struct {
    const char* item;
    const char* action;
  } bindings[] = {
      {"TabHomeImage_Select_Crop", "RedorIvViewCrop_USED"},
      {"TabHomeImage_Image_Rotate_RotateRight", "RedorIvViewRotateRight_USED"},
      {"TabHomeImage_Clipboard_Copy", "RedorIvViewCopyToClipboard_USED"},
      {"TabHomeImage_Clipboard_Cut", "RedorIvViewCutToClipboard_USED"},
      {"TabHomeImage_History_Undo", "RedorIvViewUndo_USED"},
      {"TabHomeImage_Select_LassoTool", "RedorIvViewMouseSelectLasso_USED"},
      {"TabHomeImage_Tools_Brush_PaintBrush", "RedorIvViewBrushTool_USED"},
      {"TabHomeImage_Tools_Retouch_AutoSharpen", "RedorIvViewRetouchTool_USED"},
  };
  // Each ribbon item must carry the action with this object name; renaming a command in the view
  // without its item breaks the pair.
  for (const auto& b : bindings) {
    SCOPED_TRACE(b.item);
    TdxBarItem* item = form_->Item(b.item);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Visible());
    ASSERT_NE(item->Action(), nullptr);
    EXPECT_EQ(item->Action()->objectName(), b.action);
  }
  EXPECT_EQ(form_->Item("TabHomeImage_Tools_Retouch_AutoSharpen")->Caption(), "Auto Sharpen");

  form_->Item("TabHomeImage_Image_Rotate_RotateRight")->Click();
  EXPECT_TRUE(Viewer()->Modified());
  const QString out = dir_.filePath("rotated.png");
  // The save asks for its file during the click, so the reply must be in place before it.
  Answer({"file:" + out});
  form_->Item("TabFileGeneral_ButtonSave")->Click();
  EXPECT_FALSE(Viewer()->Modified());
  // PNG loses nothing, so the difference must be exactly 0: 31 x 17 pixels become 17 x 31, turned
  // clockwise.
  EXPECT_EQ(MaxChannelDifference(QImage(out).convertToFormat(QImage::Format_RGB32),
                                 source.transformed(QTransform().rotate(90))),
            0);

  // Saving clears the modified flag but keeps the undo step, which brings back the unturned
  // pixels.
  form_->Item("TabHomeImage_History_Undo")->Click();
  EXPECT_EQ(MaxChannelDifference(Viewer()->View()->IEBitmap()->ToQImage().convertToFormat(QImage::Format_RGB32),
                                 source),
            0);
}

TEST_F(ImageWindowTest, AnimatedGifLoopsAndASingleFrameDoesNot) {
  const QString three = dir_.filePath("three.gif");
  const QString one = dir_.filePath("one.gif");
  ASSERT_TRUE(WriteFileBytes(three.toStdString(), MakeGif(6, 6, {SolidFrame(0, 0, 6, 6, 0), SolidFrame(0, 0, 6, 6, 1),
                                                                 SolidFrame(0, 0, 6, 6, 2)})));
  ASSERT_TRUE(WriteFileBytes(one.toStdString(), MakeGif(6, 6, {SolidFrame(0, 0, 6, 6, 0)})));
  form_->OpenFileInViewer(three, false);
  ASSERT_NE(Viewer(), nullptr);
  EXPECT_TRUE(Viewer()->View()->Playing());
  EXPECT_TRUE(Viewer()->View()->PlayLoop());
  // Opened right after the looping file, so playing or loop state carried over from it would show
  // here.
  form_->OpenFileInViewer(one, false);
  EXPECT_FALSE(Viewer()->View()->Playing());
  EXPECT_FALSE(Viewer()->View()->PlayLoop());
}

}  // namespace
