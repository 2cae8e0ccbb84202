// The media viewer inside the main window, with the real player: what the
// state file says of a clip and a WAV file, playing to the end, a text file
// that the player refuses, the player bar's buttons, and sizing the window
// to a video larger than the monitor.
#include "WindowTestSupport.h"

#include "app/shell/FormMain.h"
#include "components/player/FFPlayer.h"
#include "core/Configuration.h"
#include "platform/icons/DesktopIcons.h"
#include "platform/system/Screens.h"
#include "support/MediaFixtures.h"
#include "viewers/media/MediaViewerComponent.h"
#include "viewers/media/MediaViewerLoader.h"
#include "viewers/text/TextViewerComponent.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QWindow>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

using namespace ktv::shell;
using namespace ktv::viewers;

namespace {

constexpr int kPatienceMs = 60000;

class MediaWindowTest : public shell_test::WindowTestBase {
 protected:
  void SetUp() override {
    WindowTestBase::SetUp();
    if (HasFatalFailure()) return;
    if (!ktv_test::HaveMediaTools()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    qputenv("SDL_AUDIODRIVER", "dummy");
    qputenv("KTV_STATE_FILE", dir_.filePath("state.json").toUtf8());
    RegisteredViewers() = {};
    RegisteredViewers().media = ktv::mediaview::MediaViewerMaker(&ktv::mediaview::IsMediaExtension);
    RegisteredViewers().text = StandardTextViewerMaker();
    form_ = std::make_unique<TFormMain>();
    QObject::connect(form_.get(), &TFormMain::StateChanged, [this](const QString& event) { events_ << event; });
    form_->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    form_.reset();
    ktv::platform::SetScreenInfo(nullptr);
    qunsetenv("KTV_STATE_FILE");
    WindowTestBase::TearDown();
  }

  std::string Path(const char* name) const { return dir_.filePath(QLatin1String(name)).toStdString(); }
  bool WaitForEvent(const QString& event) {
    QDeadlineTimer deadline(kPatienceMs);
    while (!events_.contains(event)) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  QJsonObject State() const {
    QFile file(dir_.filePath("state.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
  }
  QJsonObject MediaState() const { return State()["viewers"].toObject()["media"].toObject(); }
  QToolButton* Button(const char* name) const { return form_->findChild<QToolButton*>(QLatin1String(name)); }

  std::unique_ptr<TFormMain> form_;
  QStringList events_;
};

TEST_F(MediaWindowTest, ClipOpensPlaysToTheEndAndRewindsPaused) {
  const std::string clip = Path("clip.mp4");
  // The clip of the acceptance check, exactly as ffmpeg is told to make it.
  ASSERT_EQ(ktv_test::RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=3:size=320x240:rate=25 "
                               "-f lavfi -i sine=duration=3 -shortest '" + clip + "'"),
            0);
  form_->OpenFileInViewer(QString::fromStdString(clip), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_MEDIA);
  EXPECT_TRUE(form_->MediaStarted);
  EXPECT_EQ(Button("ButtonPlayOrPause")->toolTip(), "Pause video");
  ASSERT_TRUE(WaitForEvent("mediaOpen"));
  QJsonObject media = MediaState();
  EXPECT_EQ(State()["currentViewer"].toInt(), VIEWER_MEDIA);
  EXPECT_NEAR(media["duration"].toDouble(), 3.0, 0.05);
  EXPECT_EQ(media["width"].toInt(), 320);
  EXPECT_EQ(media["height"].toInt(), 240);
  EXPECT_EQ(media["LabelTotalDuration"].toString(), "00:00:03");
  EXPECT_TRUE(Button("ButtonStop")->isEnabled());
  // The bar shows at the start, before any pointer move.
  EXPECT_TRUE(media["barVisible"].toBool());

  ASSERT_TRUE(WaitForEvent("mediaEnd"));
  media = MediaState();
  EXPECT_FALSE(media["playing"].toBool());
  EXPECT_TRUE(media["started"].toBool());
  EXPECT_LT(media["position"].toDouble(), 0.05);
  EXPECT_TRUE(media["barVisible"].toBool());
  EXPECT_FALSE(Button("ButtonStop")->isEnabled());
  EXPECT_EQ(Button("ButtonPlayOrPause")->toolTip(), "Play video");

  // Play resumes from the start; Stop closes the file.
  form_->ButtonPlayOrPauseClick();
  EXPECT_TRUE(form_->MyPlayer()->Playing());
  EXPECT_EQ(Button("ButtonPlayOrPause")->toolTip(), "Pause video");
  form_->ButtonStopClick();
  EXPECT_FALSE(form_->MediaStarted);
  EXPECT_FALSE(form_->MyPlayer()->Playing());
  EXPECT_FALSE(form_->PanelOpen()->isHidden());
}

TEST_F(MediaWindowTest, WaveFilePlaysOnGreyWithTheProbedDuration) {
  const std::string wave = Path("tone.wav");
  ASSERT_TRUE(ktv_test::MakeWave(wave, 1.25));
  form_->OpenFileInViewer(QString::fromStdString(wave), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_MEDIA);
  ASSERT_TRUE(WaitForEvent("mediaOpen"));
  EXPECT_EQ(form_->MediaDuration, ktv_test::ProbedDuration(wave));
  EXPECT_EQ(form_->MyPlayer()->VideoStreamCount(), 0);
  auto* viewer = static_cast<ktv::mediaview::MediaViewerComponent*>(form_->MyPlayer());
  EXPECT_EQ(viewer->Player().BackColor, QColor(0x80, 0x80, 0x80));
  const QImage shot = viewer->Player().Screen()->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(0, 0)), QColor(0x80, 0x80, 0x80));
}

TEST_F(MediaWindowTest, TextFileIsRefusedByThePlayerAndShownAsText) {
  const QString file = dir_.filePath("notes.xyz");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(QByteArray("plain words, nothing to play\n").repeated(50));
  out.close();
  form_->OpenFileInViewer(file, false);
  EXPECT_EQ(form_->CurrentViewer, VIEWER_TEXT);
  const QJsonObject state = State();
  const QJsonArray attempts = state["attempts"].toArray();
  ASSERT_EQ(attempts.size(), 2);
  EXPECT_EQ(attempts[0].toInt(), VIEWER_MEDIA);
  EXPECT_EQ(attempts[1].toInt(), VIEWER_TEXT);
  EXPECT_FALSE(form_->MediaStarted);
}

TEST_F(MediaWindowTest, PlayerButtonsHaveTheirImages) {
  ktv::platform::InstallIconTheme();
  // The bar takes its buttons' images when it first shows, as a file plays.
  QWidget* bar = Button("ButtonPlayOrPause")->parentWidget();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(Button("ButtonPlayOrPause")->icon().isNull()) << "the hidden bar loaded its icons at start";
  bar->show();
  QCoreApplication::processEvents();
  struct Case {
    const char* button;
    void (TFormMain::*click)();
  };
  for (const Case& c : {Case{"ButtonPlayOrPause", nullptr}, Case{"ButtonStop", nullptr},
                        Case{"ButtonSound", &TFormMain::ButtonSoundClick}, Case{"ButtonFullscreen", nullptr}}) {
    SCOPED_TRACE(c.button);
    for (int state = 0; state < (c.click ? 2 : 1); ++state) {
      if (state) (form_.get()->*c.click)();
      const QString name = Button(c.button)->property("imageIndex").toString();
      EXPECT_FALSE(Button(c.button)->icon().pixmap(24, 24).isNull()) << name.toStdString();
    }
  }
}

TEST_F(MediaWindowTest, SoundButtonMutesAndIsStored) {
  cfg->Pref.Mute = false;
  form_->ButtonSoundClick();
  EXPECT_TRUE(cfg->Pref.Mute);
  EXPECT_EQ(Button("ButtonSound")->toolTip(), "Enable sound");
  form_->ButtonSoundClick();
  EXPECT_FALSE(cfg->Pref.Mute);
  EXPECT_EQ(Button("ButtonSound")->toolTip(), "Disable sound");
}

// A video larger than the monitor: the whole window, frame included, stays
// inside the monitor's work area.
TEST_F(MediaWindowTest, WindowSizedToALargeVideoStaysInsideTheWorkArea) {
  const std::string clip = Path("wide.mp4");
  ASSERT_TRUE(ktv_test::MakeClip(clip, 1, 1600, 1000));
  auto screens = std::make_unique<ktv::platform::FakeScreenInfo>();
  screens->monitors = {{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)}};
  ktv::platform::SetScreenInfo(std::move(screens));
  cfg->Pref.ResizeToVideoSize = true;
  form_->showNormal();
  form_->move(0, 0);
  QCoreApplication::processEvents();
  form_->OpenFileInViewer(QString::fromStdString(clip), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_MEDIA);
  ASSERT_TRUE(WaitForEvent("mediaOpen"));
  const QRect outer = form_->frameGeometry();
  EXPECT_LE(outer.width(), 1280);
  EXPECT_LE(outer.height(), 760);
  EXPECT_EQ(form_->VideoWidth, 1600);
  EXPECT_EQ(form_->VideoHeight, 1000);
}

}  // namespace

namespace {

// A key as the window system delivers it: to the window's native window
// first (where the fullscreen keys are watched), then to the focus.
void PressKey(TFormMain& form, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(form.windowHandle(), &press);
  QCoreApplication::sendEvent(form.windowHandle(), &release);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

// F11 and Esc while a video plays: fullscreen, then the window back where
// and as large as it was, whole inside the monitor's work area.
TEST_F(MediaWindowTest, EscFromFullscreenGivesTheWindowItsPlaceBack) {
  const std::string clip = Path("clip.mp4");
  ASSERT_TRUE(ktv_test::MakeClip(clip, 4));
  auto screens = std::make_unique<ktv::platform::FakeScreenInfo>();
  screens->monitors = {{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)}};
  ktv::platform::SetScreenInfo(std::move(screens));
  cfg->Pref.ResizeToVideoSize = false;
  form_->showNormal();
  form_->setGeometry(120, 80, 900, 600);
  QCoreApplication::processEvents();
  form_->OpenFileInViewer(QString::fromStdString(clip), false);
  ASSERT_TRUE(WaitForEvent("mediaOpen"));
  const QRect before = form_->geometry();
  PressKey(*form_, Qt::Key_F11);
  EXPECT_TRUE(form_->IsFullscreen);
  EXPECT_TRUE(form_->windowState() & Qt::WindowMaximized);
  form_->resize(1600, 1000);  // as a window manager may hand it back
  PressKey(*form_, Qt::Key_Escape);
  EXPECT_FALSE(form_->IsFullscreen);
  EXPECT_EQ(form_->geometry(), before);
  EXPECT_TRUE(QRect(0, 0, 1280, 760).contains(form_->frameGeometry()));
}

// The end of a clip: the player rewinds paused, and the bar and the time
// both show the start.
TEST_F(MediaWindowTest, TheEndShowsTheRewoundPositionInBarAndTime) {
  const std::string clip = Path("clip.mp4");
  ASSERT_TRUE(ktv_test::MakeClip(clip, 1));
  form_->OpenFileInViewer(QString::fromStdString(clip), false);
  ASSERT_TRUE(WaitForEvent("mediaEnd"));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  auto* bar = form_->findChild<QSlider*>(QStringLiteral("PlayerProgress"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(MediaState()["LabelCurrDuration"].toString(), "00:00:00");
  auto* label = form_->findChild<QLabel*>(QStringLiteral("LabelCurrDuration"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "00:00:00");
}
