// The main window's side of media playback: starting the file the media
// loader stored, the player's three events, the player bar (progress, time
// labels, volume, buttons) and its hide timer, sizing the window to the
// video, and the video hook around fullscreen.
#include "app/shell/FormMain.h"

#include "core/Configuration.h"
#include "core/DebugLog.h"
#include "core/QVUtils.h"
#include "platform/system/Files.h"
#include "platform/system/Screens.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <exception>

namespace ktv::shell {

using ktv::core::kLogGeneral;

namespace {

const QColor kPlayerBarColour(0x55, 0x55, 0x55);
constexpr int kPlayerBarHeight = 57;
// How long the bar stays up after the last call of ShowPlayerBarForAWhile.
constexpr int kShowBarMs = 3000;
constexpr int kFullscreenHookMs = 2000;
// The progress bar, LastPosition, LastBarPosition and SeekTarget all count in this unit, a tenth
// of a second; the player's own times are in microseconds.
constexpr int64_t kTenth = 100000;  // microseconds per progress step

// The images of VirtualImageListPlayer the buttons show, by index.
const char* PlayerImage(int index) {
  switch (index) {
    case 0: return "media-playback-start";
    case 1: return "media-playback-pause";
    case 2: return "media-playback-stop";
    case 3: return "audio-volume-high";
    case 4: return "audio-volume-muted";
    case 9: return "view-fullscreen";
    default: return "";
  }
}

// The image index doubles as the button's state. On the play button 1 means playing and 0 paused;
// on the sound button 3 means sound on and 4 muted. The click handlers and PauseForDialog decide
// by it, so the image has to change together with the player.
int ButtonImage(const QToolButton* button) { return button->property("imageIndex").toInt(); }

// The bar is hidden until a file plays: its buttons take their icons from
// the theme when it first shows.
constexpr char kIconsShown[] = "iconsShown";

void ShowButtonImage(QToolButton* button) {
  button->setIcon(QIcon::fromTheme(QLatin1String(PlayerImage(ButtonImage(button)))));
}

// The index is stored at once, but the icon is loaded only when the bar has been shown before;
// until then showEvent does it. A null hint leaves the tooltip as it is.
void SetButtonImage(QToolButton* button, int index, const QString& hint) {
  button->setProperty("imageIndex", index);
  if (button->parentWidget() && button->parentWidget()->property(kIconsShown).toBool()) ShowButtonImage(button);
  if (!hint.isNull()) button->setToolTip(hint);
}

// Cuts off fractions of a second: 3,725,900,000 microseconds give 1 hour, 62 % 60 = 2 minutes and
// 3725 % 60 = 5 seconds, so "01:02:05". Hours do not wrap and may take more than two digits.
QString FormatDuration(int64_t microseconds) {
  const long long hours = microseconds / 3600000000LL;
  const int minutes = int((microseconds / 60000000LL) % 60);
  const int seconds = int((microseconds / 1000000LL) % 60);
  return QString::asprintf("%02lld:%02d:%02d", hours, minutes, seconds);
}

// A track bar whose click moves the thumb to the click, telling the window
// of presses, releases and the keyboard focus.
class TrackBar : public QSlider {
 public:
  explicit TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::NoTicks);
    setMouseTracking(true);
  }
  // Each may stay empty and is tested before its call; the volume bar sets none of them.
  std::function<void()> onMouseDown, onMouseUp, onEnter, onExit;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // The thumb moves before QSlider sees the press. QSlider then finds the pointer on the handle
    // and begins a drag, where a press on the bare groove would move by a page step.
    if (event->button() == Qt::LeftButton) {
      QStyleOptionSlider option;
      initStyleOption(&option);
      const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
      // The click is measured from the groove's left edge. With a range of 0 to 100, a groove
      // starting at 5 and 200 wide, a click at 105 gives 100 of 200, so 50.
      const int value = QStyle::sliderValueFromPosition(minimum(), maximum(),
                                                        event->position().toPoint().x() - groove.x(),
                                                        std::max(groove.width(), 1));
      setValue(value);
    }
    if (onMouseDown) onMouseDown();
    QSlider::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // QSlider ends its drag first, so the callback reads the value where the thumb came to rest.
    QSlider::mouseReleaseEvent(event);
    if (onMouseUp) onMouseUp();
  }
  void focusInEvent(QFocusEvent* event) override {
    QSlider::focusInEvent(event);
    if (onEnter) onEnter();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QSlider::focusOutEvent(event);
    if (onExit) onExit();
  }
};

// The bar keeps its controls at their design places; the progress bar and
// the fullscreen button follow its width.
class PlayerBar : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResize) onResize();
  }
  void showEvent(QShowEvent* event) override {
    // Runs on the first showing only. The property is also what SetButtonImage looks at, so from
    // here on image changes appear at once.
    if (!property(kIconsShown).toBool()) {
      setProperty(kIconsShown, true);
      for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) ShowButtonImage(button);
    }
    QWidget::showEvent(event);
  }
};

QToolButton* MakeButton(QWidget* parent, const char* name, int image, const QString& hint) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setAutoRaise(true);
  button->setFixedSize(24, 24);
  button->setIconSize(QSize(20, 20));
  SetButtonImage(button, image, hint);
  return button;
}

QLabel* MakeTimeLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(QStringLiteral("00:00:00"), parent);
  label->setObjectName(QLatin1String(name));
  label->setStyleSheet(QStringLiteral("color: white; font-family: Tahoma; font-size: 12px;"));
  return label;
}

}  // namespace

// Builds the bar with its controls, hidden, as a child of the viewer panel, which owns it.
// PlacePlayerBarControls works on panelPlayerBottom_, so that field must be set before the
// finished bar is resized.
QWidget* TFormMain::BuildPlayerBar() {
  auto* bar = new PlayerBar(panelViewer_);
  bar->setObjectName(QStringLiteral("PanelPlayerBottom"));
  bar->setFixedHeight(kPlayerBarHeight);
  bar->setAutoFillBackground(true);
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Window, kPlayerBarColour);
  bar->setPalette(palette);
  bar->setMouseTracking(true);
  // The progress bar, the viewer panel and the player's widget get the same filter, so the window
  // receives the events of all four.
  bar->installEventFilter(this);
  bar->hide();

  auto* progress = new TrackBar(bar);
  progress->setObjectName(QStringLiteral("PlayerProgress"));
  // Holds only until a file opens: FFPlayerFileOpen then sets the length of the file in tenths of
  // a second.
  progress->setMaximum(100);
  progress->installEventFilter(this);
  progress->onMouseDown = [this] { PlayerProgressMouseDown(); };
  progress->onMouseUp = [this] { PlayerProgressMouseUp(); };
  progress->onEnter = [this] { PlayerProgressEnter(); };
  progress->onExit = [this] { PlayerProgressExit(); };
  PlayerProgress = progress;

  auto* volume = new TrackBar(bar);
  volume->setObjectName(QStringLiteral("PlayerVolume"));
  volume->setMaximum(127);
  volume->setGeometry(240, 25, 150, 45 - 20);
  // The signal comes for drags, keys and clicks alike. PlayerVolumeChange ignores it until the
  // player is ready.
  connect(volume, &QSlider::valueChanged, this, [this] { PlayerVolumeChange(); });
  PlayerVolume = volume;

  LabelCurrDuration = MakeTimeLabel(bar, "LabelCurrDuration");
  LabelCurrDuration->move(77, 31);
  LabelTotalDuration = MakeTimeLabel(bar, "LabelTotalDuration");
  LabelTotalDuration->move(141, 31);

  ButtonPlayOrPause = MakeButton(bar, "ButtonPlayOrPause", 1, QString());
  ButtonPlayOrPause->move(8, 26);
  ButtonStop = MakeButton(bar, "ButtonStop", 2, QString());
  ButtonStop->move(38, 26);
  ButtonSound = MakeButton(bar, "ButtonSound", 3, QString());
  ButtonSound->move(210, 26);
  ButtonFullscreen = MakeButton(bar, "ButtonFullscreen", 9, QString());
  connect(ButtonPlayOrPause, &QToolButton::clicked, this, [this] { ButtonPlayOrPauseClick(); });
  connect(ButtonStop, &QToolButton::clicked, this, [this] { ButtonStopClick(); });
  connect(ButtonSound, &QToolButton::clicked, this, [this] { ButtonSoundClick(); });
  connect(ButtonFullscreen, &QToolButton::clicked, this, [this] { ButtonFullscreenClick(); });

  connect(&panelPlayerTimer_, &QTimer::timeout, this, [this] { PanelPlayerTimerTimer(); });
  connect(&fullscreenTimer_, &QTimer::timeout, this, [this] { FullscreenTimerTimer(); });
  // Set last: the handler uses the progress bar and the fullscreen button, which have to exist by
  // then.
  bar->onResize = [this] { PlacePlayerBarControls(); };
  panelViewer_->setMouseTracking(true);
  panelViewer_->installEventFilter(this);
  return bar;
}

// At a width of 800 the progress bar is 797 wide and the fullscreen button starts at 764. On a
// very narrow bar the lower limit of 0 prevents negative values.
void TFormMain::PlacePlayerBarControls() {
  const int width = panelPlayerBottom_->width();
  PlayerProgress->setGeometry(0, 0, std::max(width - 3, 0), 22);
  ButtonFullscreen->move(std::max(width - 36, 0), 26);
}

// After the preferences are loaded: the sound button from Mute, Stop off.
void TFormMain::InitPlayerBar() {
  // MakeButton already gave the button the image for sound on, so without Mute only the tooltip is
  // missing.
  if (cfg->Pref.Mute)
    SetButtonImage(ButtonSound, 4, QStringLiteral("Enable sound"));
  else
    ButtonSound->setToolTip(QStringLiteral("Disable sound"));
  ButtonStop->setEnabled(false);
  panelPlayerTimer_.stop();
}

// Sets the state that ButtonPlayOrPauseClick, PauseForDialog and ResumeAfterDialog read back, so
// it belongs next to each Pause or Resume of the player.
void TFormMain::SetPlayButton(int image) {
  SetButtonImage(ButtonPlayOrPause, image,
                 image == 1 ? QStringLiteral("Pause video") : QStringLiteral("Play video"));
}

// Connects the player's events to the window. On a file open the last two arguments go the other
// way: the window fills in the size of the area for the picture.
void TFormMain::AttachPlayer(MediaPlayer& player) {
  player.OnFileOpen = [this](int64_t duration, int width, int height, int& screenWidth, int& screenHeight) {
    FFPlayerFileOpen(duration, width, height, screenWidth, screenHeight);
  };
  player.OnPosition = [this](int64_t position) { FFPlayerPosition(position); };
  player.OnPlayState = [this](MediaPlayer::PlayState state) { FFPlayerState(state); };
  player.Widget()->installEventFilter(this);
}

// Stop stays off until a file reports its duration or a position.
void TFormMain::ResetPlayerBar() {
  SetPlayButton(0);
  ButtonStop->setEnabled(false);
}

// Plays the file named by MediaFileName: load the libraries if needed, check the file, put player
// and bar back to the start, then play. MediaStarted is set only at the end, so after a failed
// first start the play button comes here again instead of resuming.
bool TFormMain::PlayCurrentVideo() {
  WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: BEGIN");
  UpdateSizeConstraints();
  MediaPlayer* player = MyPlayer();
  if (!player) return false;
  if (!player->LibrariesLoaded()) {
    WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: AVLibs not loaded");
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/libav");
    WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: Load from [%ls]", folder);
    try {
      if (player->LoadLibraries(folder)) {
        WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: Seems to have loaded OK");
        // The player is asked once more: a load that returned true counts only if the player also
        // reports its libraries as loaded.
        PlayerReady = player->LibrariesLoaded();
        WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: Status: %ls",
                      PlayerReady ? QStringLiteral("OK") : QStringLiteral("Failed"));
      } else {
        WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: Loading failed, cannot play");
        PlayerReady = false;
      }
    } catch (const std::exception&) {
      PlayerReady = false;
    }
  } else {
    // Loaded by an earlier attempt (of any window), which succeeded.
    PlayerReady = true;
  }
  if (!PlayerReady) {
    WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: END - player not ok");
    return false;
  }
  if (!ktv::platform::FileExists(MediaFileName)) {
    WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: END - video does not exist [%ls]", MediaFileName);
    return false;
  }
  WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: Start playing");
  player->Stop();
  player->SetVolume(PlayerVolume->value());
  // Marks the change as the program's own, so that PlayerProgressMouseUp does not take it for a
  // seek by the user. It has to be cleared right after.
  ProgressByProgram = true;
  PlayerProgress->setValue(0);
  ProgressByProgram = false;
  player->Seek(0);
  // Unknown until FFPlayerFileOpen reports the size of the picture.
  VideoWidth = VideoHeight = -1;
  // -1 stands for no position yet: pointer moves do not bring up the bar, and the first report
  // counts as new.
  LastPosition = -1;
  player->SetMute(cfg->Pref.Mute);
  // Coming to the front is not essential, so a failure is only logged and the file still plays.
  try {
    ForceForegroundWindow(this);
  } catch (const std::exception&) {
    WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: EXCEPTION calling ForceForegroundWindow");
  }
  panelViewer_->update();
  bool opened = false;
  try {
    opened = player->Play(MediaFileName);
  } catch (const std::exception&) {
    WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: EXCEPTION calling MyPlayer->Open");
    WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: END");
    return false;
  }
  if (!opened) {
    panelViewer_->update();
    return false;
  }
  player->SetAudioColours(player->VideoStreamCount() == 0);
  ShowWidget(player->Widget());
  // The video widget was just shown in the same panel and could cover the bar, so the bar is
  // raised after it.
  panelPlayerBottom_->raise();
  MediaStarted = true;
  SetPlayButton(1);
  WriteDebugLog(kLogGeneral, "TFormMain::PlayCurrentVideo: END");
  return true;
}

// Takes over the opened file's data, fits the window to the video if the preference asks for it,
// and sets the progress bar to the new length. The picture area is read after the resize, so the
// player gets the final size.
void TFormMain::FFPlayerFileOpen(int64_t duration, int width, int height, int& screenWidth,
                                 int& screenHeight) {
  VideoWidth = width;
  VideoHeight = height;
  // Without a known duration the old label stays, and Stop is switched on by the first position
  // report instead.
  if (duration >= 1) {
    LabelTotalDuration->setText(FormatDuration(duration));
    LabelTotalDuration->adjustSize();
    ButtonStop->setEnabled(true);
  }
  if (cfg->Pref.ResizeToVideoSize && !(windowState() & Qt::WindowMaximized) && width > 0 && height > 0) {
    QSize client(width, height);
    const QSize border = FrameSize();
    const QPoint corner = frameGeometry().topLeft();
    const QList<ktv::platform::MonitorInfo> monitors = ktv::platform::CurrentScreenInfo().Monitors();
    for (int i = 0; i < monitors.size(); ++i) {
      const QRect& bounds = monitors[i].bounds;
      WriteDebugLog(kLogGeneral, "FFPlayerFileOpen: Monitor %d: Left=%d, Top=%d, Width=%d, Height=%d", i,
                    bounds.left(), bounds.top(), bounds.width(), bounds.height());
      // The monitor holding the window's top left corner counts. If none holds it, the video size
      // is used without a limit.
      if (!bounds.contains(corner)) continue;
      WriteDebugLog(kLogGeneral, "FFPlayerFileOpen: This is our active monitor");
      // The whole window, frame included, stays inside the work area.
      const QRect work = monitors[i].workArea.isValid() ? monitors[i].workArea : bounds;
      // Width and height are limited separately. With a work area of 1920 x 1040 and a frame of 16
      // x 39, a video of 1920 x 1080 gets 1904 x 1001.
      if (width + border.width() > work.width()) client.setWidth(work.width() - border.width());
      if (height + border.height() > work.height()) client.setHeight(work.height() - border.height());
      break;
    }
    // The window's minimum size wins over a smaller video.
    resize(std::max(client.width(), minimumWidth()), std::max(client.height(), minimumHeight()));
  }
  screenWidth = panelViewer_->width();
  screenHeight = panelViewer_->height();
  MediaDuration = duration;
  LastPosition = -1;
  ProgressInUse = false;
  // A file of 90 seconds gives 90,000,000 / 100,000 = 900 steps. The limit keeps a huge duration
  // within the slider's int.
  PlayerProgress->setMaximum(int(std::min<int64_t>(duration / kTenth, INT_MAX)));
  ProgressByProgram = true;
  PlayerProgress->setValue(0);
  ProgressByProgram = false;
  PlayerProgress->setEnabled(true);
  if (PlayerReady) {
    PlayerProgress->setValue(0);
    // A new file shows its bar for a while, so that its controls are seen
    // before the pointer moves.
    ShowPlayerBarForAWhile();
  }
  WriteState(QStringLiteral("mediaOpen"));
}

// Called with each position the player reports. Labels and bar change only when a new tenth of a
// second begins, so 1,250,000 and 1,290,000 both count as 12 and the second is skipped.
void TFormMain::FFPlayerPosition(int64_t position) {
  const int64_t tenths = position / kTenth;
  if (position >= 0 && MediaDuration >= 1 && tenths != LastPosition) {
    if (position >= 1) LabelCurrDuration->setText(FormatDuration(position));
    UpdateStatusBar();
    // While the user holds the thumb, reports must not pull it away.
    if (!ProgressInUse) {
      bool move = true;
      // After a seek, late reports of the old position would make the thumb jump back. SeekTarget
      // holds the wanted tenth until it is dealt with; -1 means no seek is pending.
      if (SeekTarget >= 0) {
        // Seek forward, say from 100 to 500: the bar waits until a report reaches 500, and a
        // report of 103 is passed over.
        if (LastBarPosition < SeekTarget) {
          move = tenths >= SeekTarget;
          if (move) SeekTarget = -1;
        } else {
          // Seek backward, say from 500 to 100: the next report moves the bar at once. With the
          // target equal to the last bar position, one report is passed over. Either way the wait
          // ends.
          move = LastBarPosition > SeekTarget;
          SeekTarget = -1;
        }
      }
      if (move) {
        ProgressByProgram = true;
        PlayerProgress->setValue(int(std::min<int64_t>(tenths, INT_MAX)));
        PlayerProgress->repaint();
        // Kept only when the bar follows the player, not when the user drags it, so it still tells
        // where the bar stood before a seek.
        LastBarPosition = tenths;
        ProgressByProgram = false;
      }
    }
  }
  // Playing makes Stop available, and the next line takes it away again at the exact end; swapped,
  // the button would stay on there.
  if (!ButtonStop->isEnabled()) ButtonStop->setEnabled(true);
  if (position == MediaDuration) ButtonStop->setEnabled(false);
  LastPosition = tenths;
}

// Only the end of the file matters here. The player is paused at the start and MediaStarted stays
// set, so the play button resumes from the beginning without opening the file again.
void TFormMain::FFPlayerState(MediaPlayer::PlayState state) {
  if (state != MediaPlayer::psEnd) return;
  if (MediaPlayer* player = MyPlayer()) {
    player->Pause();
    player->Seek(0);
  }
  // The time and the bar both tell the rewound position.
  LabelCurrDuration->setText(FormatDuration(0));
  ProgressByProgram = true;
  PlayerProgress->setValue(0);
  // The next seek is judged from the start of the file, not from its end.
  LastBarPosition = 0;
  ProgressByProgram = false;
  ButtonStop->setEnabled(false);
  SetPlayButton(0);
  ShowPlayerBarForAWhile();
  WriteState(QStringLiteral("mediaEnd"));
}

void TFormMain::ShowPlayerBarForAWhile() {
  // Restarting the timer extends the time: the bar hides 3 seconds after the last call, not the
  // first.
  panelPlayerTimer_.stop();
  panelPlayerTimer_.setInterval(kShowBarMs);
  PlacePlayerBar();
  panelPlayerBottom_->show();
  panelPlayerBottom_->raise();
  panelPlayerTimer_.start();
}

void TFormMain::PanelViewerMouseMove(int x, int y) {
  // A shift of one pixel is no movement: from 100 to 101 does nothing, to 102 shows the bar. This
  // keeps jitter and repeated events at one place from holding the bar up.
  const bool moved = std::abs(x - LastMouseX) > 1 || std::abs(y - LastMouseY) > 1;
  if (PlayerReady && MediaStarted && moved && LastPosition != -1) ShowPlayerBarForAWhile();
  LastMouseX = x;
  LastMouseY = y;
}

// Stopping the timer makes it fire once per start. The visibility is flipped, which hides the bar
// that ShowPlayerBarForAWhile has shown.
void TFormMain::PanelPlayerTimerTimer() {
  panelPlayerTimer_.stop();
  panelPlayerBottom_->setVisible(!panelPlayerBottom_->isVisible());
}

void TFormMain::FullscreenTimerTimer() {
  if (MediaPlayer* player = MyPlayer()) player->SetVideoHook(false);
}

// Ends the user's hold on the thumb and seeks to its place. SeekTarget is set before the seek, so
// that FFPlayerPosition already knows which reports are late.
void TFormMain::PlayerProgressMouseUp() {
  ProgressInUse = false;
  SeekTarget = PlayerProgress->value();
  if (ProgressByProgram || QVIsMouseDown()) return;
  MediaPlayer* player = MyPlayer();
  const int maximum = PlayerProgress->maximum();
  // A file shorter than a tenth of a second has a maximum of 0, which must not become the divisor
  // below.
  if (!player || maximum == 0) return;
  try {
    // With a duration of 90,000,000, a maximum of 900 and the thumb at 300 this seeks to
    // 30,000,000, which is 30 seconds. Multiplying first keeps the division from losing precision.
    player->Seek(MediaDuration * PlayerProgress->value() / maximum);
  } catch (const std::exception&) {
  }
}

void TFormMain::PlayerVolumeChange() {
  // Until the player is ready neither it nor the preference changes; PlayCurrentVideo reads the
  // volume from the bar itself.
  if (!PlayerReady) return;
  if (MediaPlayer* player = MyPlayer()) player->SetVolume(PlayerVolume->value());
  cfg->Pref.Volume = PlayerVolume->value();
}

void TFormMain::ButtonPlayOrPauseClick() {
  if (!MediaStarted) {
    PlayCurrentVideo();
    return;
  }
  MediaPlayer* player = MyPlayer();
  if (!player) return;
  if (ButtonImage(ButtonPlayOrPause) == 1) {
    player->Pause();
    SetPlayButton(0);
  } else {
    player->Resume();
    SetPlayButton(1);
  }
}

// Stop does more than halt the player: it closes the file, which brings back the open panel.
void TFormMain::ButtonStopClick() {
  CloseCurrentFile(false);
  SetPlayButton(0);
}

void TFormMain::ButtonSoundClick() {
  if (ButtonImage(ButtonSound) == 3) {
    SetButtonImage(ButtonSound, 4, QStringLiteral("Enable sound"));
    cfg->Pref.Mute = true;
  } else {
    SetButtonImage(ButtonSound, 3, QStringLiteral("Disable sound"));
    cfg->Pref.Mute = false;
  }
  // Without a ready player only the preference changes, and PlayCurrentVideo applies it at the
  // next start.
  if (PlayerReady)
    if (MediaPlayer* player = MyPlayer()) player->SetMute(cfg->Pref.Mute);
}

// Switches the video hook on when the window is maximized or has just gone fullscreen;
// FullscreenTimerTimer switches it off again. MaximizeHookArmed remembers a hook set for
// maximizing, which the next resize first takes back.
void TFormMain::VideoHookOnResize() {
  MediaPlayer* player = MyPlayer();
  if (!PlayerReady || !player) return;
  if (MaximizeHookArmed) {
    player->SetVideoHook(false);
    fullscreenTimer_.stop();
  }
  if ((windowState() & Qt::WindowMaximized) && !IsFullscreen) {
    player->SetVideoHook(true);
    fullscreenTimer_.start();
    MaximizeHookArmed = true;
  } else {
    MaximizeHookArmed = false;
  }
  if (FullscreenJustEntered) {
    player->SetVideoHook(true);
    fullscreenTimer_.setInterval(kFullscreenHookMs);
    fullscreenTimer_.start();
    // Cleared so that only the first resize after entering fullscreen sets the hook.
    FullscreenJustEntered = false;
  }
}

// Answers true only if it paused a playing file itself. The caller hands this to
// ResumeAfterDialog, so a file the user had paused stays paused after the dialog.
bool TFormMain::PauseForDialog() {
  MediaPlayer* player = MyPlayer();
  if (CurrentViewer != VIEWER_MEDIA || !player || ButtonImage(ButtonPlayOrPause) != 1) return false;
  player->Pause();
  SetPlayButton(0);
  return true;
}

void TFormMain::ResumeAfterDialog(bool paused) {
  MediaPlayer* player = MyPlayer();
  // Checked again because the viewer or the play state may have changed while the dialog was open.
  if (!paused || CurrentViewer != VIEWER_MEDIA || !player || ButtonImage(ButtonPlayOrPause) != 0) return;
  player->Resume();
  SetPlayButton(1);
}

// Adds the player's values to the state object, with times in seconds: 90,000,000 microseconds
// become 90.0. Without a player the position is 0 and playing is false.
void TFormMain::AddPlayerState(QJsonObject& state) const {
  const MediaPlayer* player = MyPlayer();
  state[QStringLiteral("duration")] = double(MediaDuration) / 1e6;
  state[QStringLiteral("width")] = VideoWidth;
  state[QStringLiteral("height")] = VideoHeight;
  state[QStringLiteral("position")] = player ? double(player->Position()) / 1e6 : 0.0;
  state[QStringLiteral("playing")] = player && player->Playing();
  state[QStringLiteral("started")] = MediaStarted;
  state[QStringLiteral("LabelCurrDuration")] = LabelCurrDuration->text();
  state[QStringLiteral("LabelTotalDuration")] = LabelTotalDuration->text();
  // isHidden tells the bar's own setting; isVisible would also be false whenever a parent is
  // hidden.
  state[QStringLiteral("barVisible")] = !panelPlayerBottom_->isHidden();
}

}  // namespace ktv::shell
