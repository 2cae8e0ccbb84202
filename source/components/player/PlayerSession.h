// One opened media file and the threads that play it: a demuxer thread that
// fills a packet queue per stream, a video and an audio decoder thread, and
// SDL's audio callback.  The audio callback moves the clock; video frames
// wait for it and are left in a frame slot, from which the UI thread takes
// the newest, converts and paints it.  Seeking gives every later packet a new serial, on which the
// decoders flush.  Nothing here touches a QObject.
#pragma once

#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace ktv::player {

// The playing position: set by the audio callback and by seeks, running on
// the steady clock between them, frozen while paused.
class PlayClock {
 public:
  int64_t Get() const;
  void Set(int64_t microseconds);
  void SetPaused(bool paused);

 private:
  using Steady = std::chrono::steady_clock;
  int64_t NowLocked() const;
  mutable std::mutex mutex_;
  int64_t base_ = 0;
  Steady::time_point at_ = Steady::now();
  bool paused_ = true;
};

// Packets of one stream in file order; a null packet marks the end.
class PacketQueue {
 public:
  struct Item {
    AVPacket* packet = nullptr;
    int serial = 0;
  };
  ~PacketQueue();
  void Put(AVPacket* packet, int serial);  // takes the packet
  // Waits for a packet; false once aborted.
  bool Get(Item& item);
  void Clear();
  void Abort();
  size_t Count() const;
  size_t Bytes() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> items_;
  size_t bytes_ = 0;
  bool aborted_ = false;
};

// The newest decoded frame, for the UI thread to convert and paint.
struct FrameSlot {
  std::mutex mutex;
  AVFrame* frame = nullptr;
  int64_t position = -1;
};

// The newest samples played, for the wave drawing.
struct WaveSlot {
  std::mutex mutex;
  std::vector<int16_t> samples;
  bool fresh = false;
};

class PlayerSession {
 public:
  PlayerSession() = default;
  ~PlayerSession();
  PlayerSession(const PlayerSession&) = delete;
  PlayerSession& operator=(const PlayerSession&) = delete;

  struct OpenCheck {
    // Scores below this count as weak (an extension match alone is 50).
    int strongProbeScore = 51;
    bool extensionAccepted = false;
  };
  // Opens the file and its decoders; false with the reason in error.
  bool Open(const QString& file, const OpenCheck& check, QString& error);
  // Starts the threads and the sound, playing.  Unpaced, frames follow
  // each other as fast as they decode and the sound is dropped (timing the
  // decoders).
  void Start(int volume, bool mute, bool paced = true);
  // Stops and joins every thread (also done by the destructor).
  void Shutdown();

  void SetPaused(bool paused);
  bool Paused() const { return paused_; }
  void Seek(int64_t position);
  int64_t Position() const;
  // True once every stream of the current serial has played out.
  bool Ended() const;

  void SetVolume(int volume) { volume_ = volume; }
  void SetMute(bool mute) { mute_ = mute; }

  int64_t duration = 0;  // microseconds, 0 when unknown
  int width = 0;
  int height = 0;
  double sampleAspect = 1.0;
  int videoStreams = 0;
  int audioStreams = 0;
  bool hasVideo() const { return videoIndex_ >= 0; }
  bool hasAudio() const { return audioIndex_ >= 0; }

  // The newest frame not taken yet, converted for painting (UI thread);
  // false when there is none.
  bool TakeFrame(QImage& image, int64_t& position);
  WaveSlot wave;

 private:
  void DemuxLoop();
  void VideoLoop();
  void AudioLoop();
  static void AudioCallbackEntry(void* self, uint8_t* stream, int length);
  void AudioCallback(uint8_t* stream, int length);
  void PaceSilentAudio();
  bool OpenDecoder(int index, AVCodecContext*& decoder);
  bool QueuesFull() const;
  int64_t StreamMicroseconds(int index, int64_t timestamp) const;
  // Waits until the clock reaches position; false when the frame is stale.
  bool WaitForClock(int64_t position, int serial, bool showWhilePaused);
  QImage ConvertFrame(const AVFrame* source);
  FrameSlot frame_;
  bool ResampleFrame(const AVFrame* source, int serial, int64_t position);

  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  SwsContext* scaler_ = nullptr;
  SwrContext* resampler_ = nullptr;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  int64_t startTime_ = 0;
  AVRational videoTimeBase_{1, AV_TIME_BASE};
  AVRational audioTimeBase_{1, AV_TIME_BASE};
  int64_t frameTime_ = 40000;  // microseconds from frame to frame

  PacketQueue videoQueue_;
  PacketQueue audioQueue_;
  std::thread demuxer_;
  std::thread videoThread_;
  std::thread audioThread_;
  std::thread silentAudio_;

  std::atomic<bool> abort_{false};
  bool paced_ = true;
  std::atomic<bool> paused_{false};
  std::atomic<int> volume_{128};
  std::atomic<bool> mute_{false};
  std::atomic<int> serial_{0};
  std::atomic<int64_t> seekTarget_{0};
  std::atomic<int> videoDoneSerial_{-1};
  std::atomic<int> audioDoneSerial_{-1};
  PlayClock clock_;

  // Wakes the demuxer (seek, room in a queue) and waiting frames.
  mutable std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool seekPending_ = false;

  // Resampled sound waiting for the device (interleaved 16-bit).
  std::mutex pcmMutex_;
  std::condition_variable pcmRoom_;
  std::deque<int16_t> pcm_;
  int64_t pcmPosition_ = 0;  // microseconds at the front of pcm_
  int pcmSerial_ = 0;
  int audioDecodedSerial_ = -1;  // the decoder drained this serial
  int outRate_ = 0;
  int outChannels_ = 0;
  uint32_t device_ = 0;
};

}  // namespace ktv::player
