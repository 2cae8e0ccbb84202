// TFFPlayer: plays an audio or video file into a Qt widget.
//
// Demuxing, decoding and sound run on the player's own threads; audio goes
// through SDL2 (its dummy driver when the machine has no sound device) and
// drives the clock that video frames wait for.  Video frames are converted
// with swscale and painted into a screen widget made inside the widget given
// to Open; a file without video shows its sound wave instead.
//
// Every member is called on the thread that made the player (the UI
// thread), and the events arrive there too.  Open answers false for a file
// it cannot play: no audio or video stream, a decoder that cannot start, or
// a weak content probe whose extension the media check does not accept.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace ktv::player {

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };

struct TDecoderInfo {
  int VideoStreamCount = 0;
  int AudioStreamCount = 0;
};

class PlayerSession;
class PlayerScreen;

class TFFPlayer : public QObject {
  Q_OBJECT

 public:
  explicit TFFPlayer(QObject* parent = nullptr);
  ~TFFPlayer() override;

  // The libraries are linked; loading readies SDL's audio (its dummy driver
  // when no device opens).  Shared by all players of the process.
  static bool AVLibLoaded();
  static bool LoadAVLib(const QString& folder);

  // Whether a file whose content probe is weak may still play: given the
  // file's extension (upper case, with its dot).  Unset, none may.
  void SetMediaExtensionCheck(std::function<bool(const QString& ext)> check);

  bool Open(const QString& file, QWidget* screen, const QString& options = QString());
  void Stop(bool wait = true);
  void Pause();
  void Resume();
  // Microseconds from the start of the file.
  void Seek(int64_t position, int flags = 0, bool wait = false);

  bool Playing() const;
  bool Paused() const;
  // The playing position in microseconds (0 with nothing open).
  int64_t Position() const;
  int64_t Duration() const;

  void SetAudioVolume(int volume);  // 0 to 128
  int AudioVolume() const;
  void SetMute(bool mute);
  bool Mute() const;
  void SetAspectRatio(double ratio);  // 0 = the file's own
  double AspectRatio() const { return aspectRatio_; }
  void SetPositionInterval(int64_t microseconds);
  int64_t PositionInterval() const { return positionInterval_; }
  // Accepted and kept; frames are painted the same way either way.
  void SetVideoHook(bool on) { videoHook_ = on; }
  bool VideoHook() const { return videoHook_; }
  void SetTriggerEventInMainThread(bool on) {}
  void SetDisableAudioFilter(bool) {}
  void SetDisableVideoFilter(bool) {}

  QColor BackColor = QColor(0x80, 0x80, 0x80);
  QColor LineColor = QColor(0xFF, 0xEE, 0xA3);
  QColor WaveColor = QColor(0xF5, 0xCE, 0x85);
  // Shows a change of the three colours at once.
  void UpdateColors();

  // The streams of the file last opened.
  const TDecoderInfo& Decoder() const { return decoder_; }
  // The widget frames are painted into (null before the first open).
  QWidget* Screen() const;

  // Duration (µs), frame width and height; the handler answers the screen's
  // size in the last two.
  std::function<void(int64_t duration, int width, int height, int& screenWidth, int& screenHeight)>
      OnFileOpen;
  std::function<void(int64_t position)> OnPosition;
  std::function<void(TPlayState state)> OnPlayState;

 private:
  void ReportPosition();
  void RaiseState(TPlayState state);

  std::function<bool(const QString&)> mediaExtensionCheck_;
  std::unique_ptr<PlayerSession> session_;
  QPointer<PlayerScreen> screen_;
  TDecoderInfo decoder_;
  QTimer positionTimer_;
  QElapsedTimer lastReport_;
  QElapsedTimer waveShown_;
  int volume_ = 128;
  bool mute_ = false;
  double aspectRatio_ = 0;
  int64_t positionInterval_ = 100000;
  bool videoHook_ = false;
  bool endRaised_ = false;
  int64_t reported_ = -1;
  unsigned openCount_ = 0;
};

}  // namespace ktv::player
