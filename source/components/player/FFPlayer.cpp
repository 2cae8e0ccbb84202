/*
 * Runs one player on the UI thread over a PlayerSession, which does the decoding, and a
 * PlayerScreen, which does the painting. Open builds and starts a session, and from then on a
 * repeating timer calls ReportPosition, which carries finished frames or the sound wave from the
 * session to the screen and raises the position and end events. Handlers may call back into the
 * player, so state is settled before an event goes out, and openCount_ shows afterwards whether
 * the session was replaced or stopped meanwhile. Volume, mute and aspect ratio live in the player
 * and outlast a session.
 */
#include "components/player/FFPlayer.h"

#include "components/player/PlayerScreen.h"
#include "components/player/PlayerSession.h"

#include <QFileInfo>
#include <QWidget>

#include <SDL.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <mutex>

namespace ktv::player {

namespace {

// Frames and the wave are taken from the decoders this often.
constexpr int kRefreshMilliseconds = 10;
constexpr int kWaveMilliseconds = 40;

// Serialises loading, while the flag is atomic so that AVLibLoaded can read it without the lock.
std::mutex gLibraryMutex;
std::atomic<bool> gLibraryLoaded{false};

}  // namespace

bool TFFPlayer::AVLibLoaded() { return gLibraryLoaded; }

bool TFFPlayer::LoadAVLib(const QString&) {
  std::lock_guard lock(gLibraryMutex);
  // A second caller that waited for the lock finds the work done here. A failed load leaves the
  // flag false, so a later call tries again.
  if (gLibraryLoaded) return true;
  av_log_set_level(AV_LOG_QUIET);
  // The program's own handlers keep SIGINT and SIGTERM: the library's
  // would turn them into quit events that nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A machine without a sound device plays through the dummy driver.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  }
  gLibraryLoaded = true;
  return true;
}

TFFPlayer::TFFPlayer(QObject* parent) : QObject(parent) {
  positionTimer_.setInterval(kRefreshMilliseconds);
  connect(&positionTimer_, &QTimer::timeout, this, &TFFPlayer::ReportPosition);
}

TFFPlayer::~TFFPlayer() {
  // Nothing is told of the last stop: the handlers' owners may be gone.
  OnFileOpen = nullptr;
  OnPosition = nullptr;
  OnPlayState = nullptr;
  // With the handlers cleared, the psStop raised by Stop reaches nobody.
  Stop(true);
}

void TFFPlayer::SetMediaExtensionCheck(std::function<bool(const QString&)> check) {
  mediaExtensionCheck_ = std::move(check);
}

QWidget* TFFPlayer::Screen() const { return screen_; }

void TFFPlayer::UpdateColors() {
  if (screen_) screen_->SetColors(BackColor, LineColor, WaveColor);
}

bool TFFPlayer::Open(const QString& file, QWidget* screen, const QString&) {
  // An earlier file is stopped first, with its psStop event, so a failed open leaves the player
  // stopped with zero stream counts.
  Stop(true);
  decoder_ = TDecoderInfo();
  if (!AVLibLoaded() || !screen) return false;
  PlayerSession::OpenCheck check;
  // The check sees "song.mp3" as ".MP3". Without a suffix or a check function, extensionAccepted
  // keeps its default.
  const QString suffix = QFileInfo(file).suffix();
  if (!suffix.isEmpty() && mediaExtensionCheck_)
    check.extensionAccepted = mediaExtensionCheck_(QLatin1Char('.') + suffix.toUpper());
  auto session = std::make_unique<PlayerSession>();
  QString error;
  if (!session->Open(file, check, error)) return false;

  decoder_.VideoStreamCount = session->videoStreams;
  decoder_.AudioStreamCount = session->audioStreams;
  // screen_ is a QPointer and turns null if the host widget was deleted along with its child, so
  // both a vanished screen and a different host lead to a new one.
  if (!screen_ || screen_->parentWidget() != screen) {
    delete screen_;
    screen_ = new PlayerScreen(screen);
  }
  screen_->SetColors(BackColor, LineColor, WaveColor);
  screen_->Clear(!session->hasVideo());
  screen_->show();
  screen_->raise();

  session->Start(volume_, mute_);
  session_ = std::move(session);
  endRaised_ = false;
  reported_ = -1;
  lastReport_.invalidate();
  waveShown_.invalidate();
  // The number ties the queued event below to this open: a Stop or another Open before it runs
  // changes openCount_, and the event is dropped.
  const unsigned opened = ++openCount_;
  positionTimer_.start();
  // The file-opened event follows the open, on this thread.
  QTimer::singleShot(0, this, [this, opened] {
    if (opened != openCount_ || !session_) return;
    int screenWidth = screen_ ? screen_->width() : 0;
    int screenHeight = screen_ ? screen_->height() : 0;
    if (OnFileOpen)
      OnFileOpen(session_->duration, session_->width, session_->height, screenWidth, screenHeight);
  });
  // psPlay goes out before OnFileOpen, which waits for the event loop.
  RaiseState(psPlay);
  return true;
}

void TFFPlayer::Stop(bool) {
  positionTimer_.stop();
  // Counted even with no session, so that a pending file-opened event and a running ReportPosition
  // both notice the stop.
  ++openCount_;
  if (!session_) return;
  session_->Shutdown();
  // The session is gone before the event, so a psStop handler sees Playing() false and may open
  // another file.
  session_.reset();
  RaiseState(psStop);
}

void TFFPlayer::Pause() {
  if (!session_ || session_->Paused()) return;
  session_->SetPaused(true);
  RaiseState(psPause);
}

void TFFPlayer::Resume() {
  if (!session_ || !session_->Paused()) return;
  session_->SetPaused(false);
  RaiseState(psResume);
}

void TFFPlayer::Seek(int64_t position, int, bool) {
  if (!session_) return;
  session_->Seek(position);
  // Both are reset so that the end can be raised again and the reported position may go backwards
  // to the target.
  endRaised_ = false;
  reported_ = -1;
}

// A file that has played to its end still counts as playing until Stop, because its session stays.
bool TFFPlayer::Playing() const { return session_ && !session_->Paused(); }
bool TFFPlayer::Paused() const { return session_ && session_->Paused(); }
int64_t TFFPlayer::Position() const { return session_ ? session_->Position() : 0; }
int64_t TFFPlayer::Duration() const { return session_ ? session_->duration : 0; }

void TFFPlayer::SetAudioVolume(int volume) {
  volume_ = std::clamp(volume, 0, 128);
  if (session_) session_->SetVolume(volume_);
}

int TFFPlayer::AudioVolume() const { return volume_; }

void TFFPlayer::SetMute(bool mute) {
  mute_ = mute;
  if (session_) session_->SetMute(mute);
}

bool TFFPlayer::Mute() const { return mute_; }

void TFFPlayer::SetAspectRatio(double ratio) { aspectRatio_ = std::max(ratio, 0.0); }

void TFFPlayer::SetPositionInterval(int64_t microseconds) { positionInterval_ = std::max<int64_t>(microseconds, 1000); }

void TFFPlayer::RaiseState(TPlayState state) {
  if (OnPlayState) OnPlayState(state);
}

void TFFPlayer::ReportPosition() {
  if (!session_) return;
  PlayerSession& session = *session_;
  if (screen_) {
    QImage image;
    int64_t framePosition = 0;
    if (session.TakeFrame(image, framePosition)) {
      // Without a set ratio the picture's shape comes from its pixels: 720 by 576 with a sample
      // aspect of 16/15 gives 720 * 1.0667 / 576, about 1.33.
      const double aspect = aspectRatio_ > 0 ? aspectRatio_
                                             : double(image.width()) * session.sampleAspect /
                                                   std::max(image.height(), 1);
      screen_->ShowFrame(std::move(image), framePosition, aspect);
    }
    // The wave is redrawn at most once in 40 ms although the timer runs every 10 ms, and only when
    // the audio side has left new samples.
    if (!session.hasVideo() && (!waveShown_.isValid() || waveShown_.hasExpired(kWaveMilliseconds))) {
      waveShown_.start();
      std::lock_guard lock(session.wave.mutex);
      if (session.wave.fresh) {
        session.wave.fresh = false;
        screen_->ShowWave(session.wave.samples);
      }
    }
  }
  const bool ended = session.Ended();
  // A report is due on the first tick after an open, after each interval, and once at the end
  // without waiting for the interval, so the final position comes before psEnd.
  if (!lastReport_.isValid() || lastReport_.nsecsElapsed() / 1000 >= positionInterval_ || (ended && !endRaised_)) {
    lastReport_.start();
    const unsigned opened = openCount_;
    // The sound device's clock may lag the steady clock by a little: the
    // reports never step back between seeks.
    reported_ = std::max(reported_, ended ? session.duration : session.Position());
    if (OnPosition) OnPosition(reported_);
    if (opened != openCount_ || !session_) return;  // the handler stopped the player
  }
  if (ended && !endRaised_) {
    // Set before the event: a psEnd handler that seeks or reopens resets the flag, and setting it
    // afterwards would suppress the next end.
    endRaised_ = true;
    RaiseState(psEnd);
  }
}

}  // namespace ktv::player
