/*
 * Puts an FFmpeg-based player behind the MediaPlayer interface. The constructor makes a hidden
 * widget and a player, and Play hands that widget to the player to paint into, after giving it its
 * settings. Commands go straight on to the player, while its events come back through lambdas that
 * look up the component's own handlers as each event arrives, so handlers may be set or replaced
 * after construction.
 */
#include "viewers/media/MediaViewerComponent.h"

#include "components/player/FFPlayer.h"

#include <QWidget>

#include <utility>

namespace ktv::mediaview {

using ktv::player::TFFPlayer;

namespace {

// At creation, and for a file without video: grey, with the wave in light
// yellow and light orange.
const QColor kAudioBack(0x80, 0x80, 0x80);
const QColor kAudioLine(0xFF, 0xEE, 0xA3);
const QColor kAudioWave(0xF5, 0xCE, 0x85);

}  // namespace

MediaViewerComponent::MediaViewerComponent(QWidget* parent, MediaExtensionCheck isMediaExtension)
    : widget_(new QWidget(parent)), player_(std::make_unique<TFFPlayer>()) {
  widget_->setObjectName(QStringLiteral("MyPlayer"));
  widget_->setMouseTracking(true);
  widget_->hide();
  player_->BackColor = kAudioBack;
  player_->LineColor = kAudioLine;
  player_->WaveColor = kAudioWave;
  player_->SetMediaExtensionCheck(std::move(isMediaExtension));
  // The screen size goes through by reference, so what a handler writes there reaches the player;
  // without a handler the player's own values stand.
  player_->OnFileOpen = [this](int64_t duration, int width, int height, int& screenWidth, int& screenHeight) {
    if (OnFileOpen) OnFileOpen(duration, width, height, screenWidth, screenHeight);
  };
  player_->OnPosition = [this](int64_t position) {
    if (OnPosition) OnPosition(position);
  };
  // The cast carries the number over unchanged, so PlayState and TPlayState must keep the same
  // values for the same states.
  player_->OnPlayState = [this](ktv::player::TPlayState state) {
    if (OnPlayState) OnPlayState(static_cast<PlayState>(state));
  };
}

// The player goes first because it was given the widget to paint into. widget_ is a QPointer, so
// if the Qt parent has already deleted the widget it reads null and the delete does nothing.
MediaViewerComponent::~MediaViewerComponent() {
  player_.reset();
  delete widget_;
}

QWidget* MediaViewerComponent::Widget() { return widget_; }
bool MediaViewerComponent::LibrariesLoaded() const { return TFFPlayer::AVLibLoaded(); }
bool MediaViewerComponent::LoadLibraries(const QString& folder) { return TFFPlayer::LoadAVLib(folder); }

bool MediaViewerComponent::Play(const QString& file) {
  player_->SetAspectRatio(0);
  player_->SetPositionInterval(100000);
  player_->SetTriggerEventInMainThread(true);
  player_->SetDisableAudioFilter(false);
  player_->SetDisableVideoFilter(false);
  return player_->Open(file, widget_);
}

void MediaViewerComponent::Stop() { player_->Stop(true); }
void MediaViewerComponent::Pause() { player_->Pause(); }
void MediaViewerComponent::Resume() { player_->Resume(); }
void MediaViewerComponent::Seek(int64_t position) { player_->Seek(position, 0, false); }
bool MediaViewerComponent::Playing() const { return player_->Playing(); }
int64_t MediaViewerComponent::Position() const { return player_->Position(); }
void MediaViewerComponent::SetVolume(int volume) { player_->SetAudioVolume(volume); }
void MediaViewerComponent::SetMute(bool mute) { player_->SetMute(mute); }
void MediaViewerComponent::SetVideoHook(bool on) { player_->SetVideoHook(on); }
int MediaViewerComponent::VideoStreamCount() const { return player_->Decoder().VideoStreamCount; }

// With video just the background changes, to black; the line and wave colours keep their last
// values. UpdateColors comes after the fields are set, so that it finds the new ones.
void MediaViewerComponent::SetAudioColours(bool audioOnly) {
  if (audioOnly) {
    player_->BackColor = kAudioBack;
    player_->LineColor = kAudioLine;
    player_->WaveColor = kAudioWave;
  } else {
    player_->BackColor = Qt::black;
  }
  player_->UpdateColors();
}

ktv::viewers::ViewerMaker<ktv::viewers::MediaPlayer> MediaViewerMaker(MediaExtensionCheck isMediaExtension) {
  return [isMediaExtension](QWidget* parent) {
    return std::make_unique<MediaViewerComponent>(parent, isMediaExtension);
  };
}

}  // namespace ktv::mediaview
