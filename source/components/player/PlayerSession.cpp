/*
 * Plays one media file with a demuxer thread, a decoder thread per stream and a sound consumer,
 * which is the SDL callback or a pacing thread. Packets flow from DemuxLoop through two queues to
 * VideoLoop and AudioLoop; video ends in a one-frame slot emptied by TakeFrame, audio in pcm_,
 * emptied by AudioCallback, which also sets the clock that video waits for. Each Seek raises
 * serial_, and work carrying an older serial is discarded wherever it is met. Open must succeed
 * before Start, and Shutdown must join the threads before the contexts are freed.
 */
#include "components/player/PlayerSession.h"

#include <QFileInfo>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace ktv::player {

namespace {

// Reading pauses once both queues hold this many packets, or this many bytes.
constexpr size_t kQueuePackets = 32;
constexpr size_t kQueueBytes = 16 * 1024 * 1024;
// Sound kept ready for the device.
constexpr int64_t kPcmAheadMicroseconds = 300000;
// Frames larger than this are not converted.
constexpr int kMaxFrameSide = 16384;
constexpr int kWaveSamples = 1024;
constexpr int kDeviceSamples = 1024;

struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

}  // namespace

// The caller holds mutex_. A clock set to 2,000,000 half a second ago reads 2,500,000 when running
// and still 2,000,000 when paused.
int64_t PlayClock::NowLocked() const {
  if (paused_) return base_;
  return base_ + std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - at_).count();
}

int64_t PlayClock::Get() const {
  std::lock_guard lock(mutex_);
  return NowLocked();
}

// The paused flag is left alone, so a seek during a pause moves the clock and it stays at the new
// place.
void PlayClock::Set(int64_t microseconds) {
  std::lock_guard lock(mutex_);
  base_ = microseconds;
  at_ = Steady::now();
}

void PlayClock::SetPaused(bool paused) {
  std::lock_guard lock(mutex_);
  // The time run so far is folded into base_ under the old flag, and at_ restarts, so the length
  // of a pause is not counted when playing resumes.
  base_ = NowLocked();
  at_ = Steady::now();
  paused_ = paused;
}

PacketQueue::~PacketQueue() { Clear(); }

// Takes ownership of the packet, and frees it at once if the queue is aborted. A null packet is a
// valid entry that marks the end of the stream.
void PacketQueue::Put(AVPacket* packet, int serial) {
  {
    std::lock_guard lock(mutex_);
    if (aborted_) {
      av_packet_free(&packet);
      return;
    }
    items_.push_back({packet, serial});
    if (packet) bytes_ += static_cast<size_t>(packet->size);
  }
  ready_.notify_one();
}

// Blocks until there is an entry or an abort; the packet then belongs to the caller. After an
// abort it answers false even if entries remain, and Clear frees those.
bool PacketQueue::Get(Item& item) {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return aborted_ || !items_.empty(); });
  if (aborted_) return false;
  item = items_.front();
  items_.pop_front();
  if (item.packet) bytes_ -= static_cast<size_t>(item.packet->size);
  return true;
}

void PacketQueue::Clear() {
  std::lock_guard lock(mutex_);
  for (Item& item : items_) av_packet_free(&item.packet);
  items_.clear();
  bytes_ = 0;
}

void PacketQueue::Abort() {
  {
    // Setting the flag under the lock keeps a Get that has just tested it from falling asleep
    // after the notification.
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  ready_.notify_all();
}

size_t PacketQueue::Count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

size_t PacketQueue::Bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

PlayerSession::~PlayerSession() {
  // The threads use everything freed below, so they have to be finished first.
  Shutdown();
  av_frame_free(&frame_.frame);
  sws_freeContext(scaler_);
  swr_free(&resampler_);
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  avformat_close_input(&format_);
}

// Leaves decoder null on failure, since avcodec_free_context also clears the pointer. Open then
// goes on without this stream.
bool PlayerSession::OpenDecoder(int index, AVCodecContext*& decoder) {
  const AVCodecParameters* parameters = format_->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) return false;
  decoder = avcodec_alloc_context3(codec);
  if (!decoder || avcodec_parameters_to_context(decoder, parameters) < 0) {
    avcodec_free_context(&decoder);
    return false;
  }
  decoder->pkt_timebase = format_->streams[index]->time_base;
  // Zero lets libavcodec choose the number of threads.
  decoder->thread_count = 0;
  if (avcodec_open2(decoder, codec, nullptr) < 0) {
    avcodec_free_context(&decoder);
    return false;
  }
  return true;
}

bool PlayerSession::Open(const QString& file, const OpenCheck& check, QString& error) {
  format_ = avformat_alloc_context();
  if (!format_) {
    error = QStringLiteral("out of memory");
    return false;
  }
  // A file may name other files or addresses (playlists); only local files
  // are read, and the name is never taken for a protocol.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const QByteArray url = "file:" + QFileInfo(file).absoluteFilePath().toUtf8();
  const int opened = avformat_open_input(&format_, url.constData(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    error = QStringLiteral("not a media file");
    return false;  // avformat_open_input freed the context
  }
  // A weak match on content passes only if the caller accepted the extension. The format context
  // stays for the destructor to close.
  if (format_->probe_score < check.strongProbeScore && !check.extensionAccepted) {
    error = QStringLiteral("not recognised by its content");
    return false;
  }
  if (avformat_find_stream_info(format_, nullptr) < 0) {
    error = QStringLiteral("no stream information");
    return false;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* stream = format_->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      ++videoStreams;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++audioStreams;
  }
  int video = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // Cover art is stored as a video stream; ignoring it lets a music file count as one without
  // video.
  if (video >= 0 && (format_->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC)) video = -1;
  const int audio = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (video >= 0) {
    const AVCodecParameters* parameters = format_->streams[video]->codecpar;
    // A stream with unusable dimensions, or whose decoder fails, is skipped and the file may still
    // play its sound.
    if (parameters->width > 0 && parameters->height > 0 && parameters->width <= kMaxFrameSide &&
        parameters->height <= kMaxFrameSide && OpenDecoder(video, video_))
      videoIndex_ = video;
  }
  if (audio >= 0 && format_->streams[audio]->codecpar->ch_layout.nb_channels > 0 &&
      format_->streams[audio]->codecpar->sample_rate > 0 && OpenDecoder(audio, audio_))
    audioIndex_ = audio;
  if (videoIndex_ < 0 && audioIndex_ < 0) {
    error = QStringLiteral("no audio or video stream");
    return false;
  }
  if (audioIndex_ < 0) videoStreams = std::max(videoStreams, 1);
  // Video streams that were found but cannot be played are not reported.
  if (videoIndex_ < 0) videoStreams = 0;

  // What the decoder threads need of the streams, read before the demuxer runs.
  if (videoIndex_ >= 0) {
    videoTimeBase_ = format_->streams[videoIndex_]->time_base;
    const AVRational rate = av_guess_frame_rate(format_, format_->streams[videoIndex_], nullptr);
    // Frame length in microseconds: 25 frames per second gives 1,000,000 * 1 / 25 = 40,000. With
    // no known rate the field keeps its default.
    if (rate.num > 0 && rate.den > 0) frameTime_ = av_rescale(AV_TIME_BASE, rate.den, rate.num);
  }
  if (audioIndex_ >= 0) audioTimeBase_ = format_->streams[audioIndex_]->time_base;
  // Files need not start at zero; this offset is subtracted from timestamps and added back for
  // seeks, so callers see positions from 0. A duration of 0 means unknown and turns off the upper
  // limits in Seek and Position.
  startTime_ = format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time;
  duration = format_->duration == AV_NOPTS_VALUE ? 0 : std::max<int64_t>(format_->duration, 0);
  if (videoIndex_ >= 0) {
    width = video_->width;
    height = video_->height;
    const AVRational aspect =
        av_guess_sample_aspect_ratio(format_, format_->streams[videoIndex_], nullptr);
    if (aspect.num > 0 && aspect.den > 0) sampleAspect = av_q2d(aspect);
  }
  return true;
}

// Opens the sound output, sets up the resampler for it, and only then starts the threads, which
// read these fields without a lock. Unpaced, no device is opened, nothing waits for the clock, and
// resampled sound is thrown away.
void PlayerSession::Start(int volume, bool mute, bool paced) {
  volume_ = volume;
  mute_ = mute;
  paced_ = paced;
  if (audioIndex_ >= 0) {
    SDL_AudioSpec wanted{};
    wanted.freq = audio_->sample_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(std::min(audio_->ch_layout.nb_channels, 2));
    wanted.samples = kDeviceSamples;
    wanted.callback = &PlayerSession::AudioCallbackEntry;
    wanted.userdata = this;
    SDL_AudioSpec got{};
    if (paced && SDL_WasInit(SDL_INIT_AUDIO))
      device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got,
                                    SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) got = wanted;  // no device: the sound is paced silently
    // The device may grant another rate than asked for, such as 48000 for a 44100 file, so the
    // resampler is built for what was granted.
    outRate_ = got.freq;
    outChannels_ = std::clamp<int>(got.channels, 1, 2);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels_);
    if (swr_alloc_set_opts2(&resampler_, &outLayout, AV_SAMPLE_FMT_S16, outRate_, &audio_->ch_layout,
                            audio_->sample_fmt, audio_->sample_rate, 0, nullptr) < 0 ||
        swr_init(resampler_) < 0) {
      // Without a resampler ResampleFrame drops the sound, while AudioLoop still decodes to the
      // end and marks the stream done.
      swr_free(&resampler_);
    }
    av_channel_layout_uninit(&outLayout);
  }
  clock_.Set(0);
  clock_.SetPaused(false);
  demuxer_ = std::thread(&PlayerSession::DemuxLoop, this);
  if (videoIndex_ >= 0) videoThread_ = std::thread(&PlayerSession::VideoLoop, this);
  if (audioIndex_ >= 0) {
    audioThread_ = std::thread(&PlayerSession::AudioLoop, this);
    if (device_ != 0)
      SDL_PauseAudioDevice(device_, 0);
    else if (paced)
      silentAudio_ = std::thread(&PlayerSession::PaceSilentAudio, this);
  }
}

// Stops in a fixed order: raise the flags, wake the sleepers, close the device, join the threads,
// then free the packets left over. A second call finds nothing to close or join, so the destructor
// can call it again.
void PlayerSession::Shutdown() {
  abort_ = true;
  videoQueue_.Abort();
  audioQueue_.Abort();
  {
    std::lock_guard lock(wakeMutex_);
  }
  wake_.notify_all();
  {
    // Taking and releasing the mutex looks idle but matters: a ResampleFrame that tested abort_
    // just before it was set is asleep by the time the lock is granted, so the notification
    // reaches it. That wait has no timeout and would otherwise hang the join.
    std::lock_guard lock(pcmMutex_);
  }
  pcmRoom_.notify_all();
  if (device_ != 0) {
    // SDL waits for a running callback here, so AudioCallback is not entered after this.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  for (std::thread* thread : {&demuxer_, &videoThread_, &audioThread_, &silentAudio_})
    if (thread->joinable()) thread->join();
  videoQueue_.Clear();
  audioQueue_.Clear();
}

void PlayerSession::SetPaused(bool paused) {
  paused_ = paused;
  clock_.SetPaused(paused);
  if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
  {
    std::lock_guard lock(wakeMutex_);
  }
  // Sleeping waits look at paused_ again at once instead of when their timeout runs out.
  wake_.notify_all();
}

// Only records the request and returns; DemuxLoop does the actual seek. Several calls before it
// wakes collapse into the last one.
void PlayerSession::Seek(int64_t position) {
  if (duration > 0) position = std::min(position, duration);
  position = std::max<int64_t>(position, 0);
  {
    // Target, serial and pending flag change together under the lock DemuxLoop takes, so it cannot
    // pair a new serial with an old target. Moving the clock here makes Position answer with the
    // target immediately.
    std::lock_guard lock(wakeMutex_);
    seekTarget_ = position;
    ++serial_;
    seekPending_ = true;
    clock_.Set(position);
  }
  wake_.notify_all();
  {
    // Same handshake as in Shutdown: a ResampleFrame waiting for room must see the new serial and
    // give up its old sound.
    std::lock_guard lock(pcmMutex_);
  }
  pcmRoom_.notify_all();
}

int64_t PlayerSession::Position() const {
  const int64_t position = std::max<int64_t>(clock_.Get(), 0);
  return duration > 0 ? std::min(position, duration) : position;
}

bool PlayerSession::Ended() const {
  // Done marks hold the serial they were reached under, so a seek invalidates them without
  // resetting them. A stream that is not played counts as done.
  const int serial = serial_;
  return (videoIndex_ < 0 || videoDoneSerial_ == serial) && (audioIndex_ < 0 || audioDoneSerial_ == serial);
}

int64_t PlayerSession::StreamMicroseconds(int index, int64_t timestamp) const {
  if (timestamp == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  const AVRational base = index == videoIndex_ ? videoTimeBase_ : audioTimeBase_;
  // With a time base of 1/90000, timestamp 180000 is 2,000,000 microseconds; a start time of
  // 500,000 makes it position 1,500,000.
  return av_rescale_q(timestamp, base, AVRational{1, AV_TIME_BASE}) - startTime_;
}

bool PlayerSession::QueuesFull() const {
  if (videoQueue_.Bytes() + audioQueue_.Bytes() > kQueueBytes) return true;
  // Each played stream must be over the packet limit. Stopping when just one is full could starve
  // the other, whose next packet may lie further on in the file; the byte limit bounds that case.
  return (videoIndex_ < 0 || videoQueue_.Count() > kQueuePackets) &&
         (audioIndex_ < 0 || audioQueue_.Count() > kQueuePackets);
}

void PlayerSession::DemuxLoop() {
  int serial = serial_;
  bool atEnd = false;
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  while (!abort_) {
    {
      std::unique_lock lock(wakeMutex_);
      if (seekPending_) {
        seekPending_ = false;
        serial = serial_;
        // Back to the file's own timeline, which the demuxer expects.
        const int64_t target = seekTarget_ + startTime_;
        // Seeking in the file can be slow, and holding the lock would block the thread that calls
        // Seek or SetPaused.
        lock.unlock();
        // The target is also the upper bound, so reading restarts at or before it, and the decoder
        // loops drop what comes too early.
        avformat_seek_file(format_, -1, INT64_MIN, target, target, 0);
        // This thread alone fills the queues, so all they hold now dates from before the seek.
        videoQueue_.Clear();
        audioQueue_.Clear();
        atEnd = false;
        continue;
      }
      if (atEnd || QueuesFull()) {
        // At the end the thread stays alive for a later seek. Taking a packet from a queue does
        // not signal wake_, so room is found by looking every 10 ms.
        wake_.wait_for(lock, std::chrono::milliseconds(10));
        continue;
      }
    }
    const int read = av_read_frame(format_, packet.get());
    if (read < 0) {
      // The end, or a read error: either way the streams play out.
      if (videoIndex_ >= 0) videoQueue_.Put(nullptr, serial);
      if (audioIndex_ >= 0) audioQueue_.Put(nullptr, serial);
      atEnd = true;
      continue;
    }
    PacketQueue* queue = packet->stream_index == videoIndex_   ? &videoQueue_
                         : packet->stream_index == audioIndex_ ? &audioQueue_
                                                               : nullptr;
    if (!queue) {
      av_packet_unref(packet.get());
      continue;
    }
    AVPacket* moved = av_packet_alloc();
    if (!moved) {
      av_packet_unref(packet.get());
      continue;
    }
    // The reused packet gives its data to a fresh one, which the queue then owns.
    av_packet_move_ref(moved, packet.get());
    queue->Put(moved, serial);
  }
}

// Holds a frame until its time. True means show it; false means an abort or a seek has made it
// stale.
bool PlayerSession::WaitForClock(int64_t position, int serial, bool showWhilePaused) {
  if (!paced_) return !abort_ && serial == serial_;
  std::unique_lock lock(wakeMutex_);
  while (!abort_ && serial == serial_) {
    if (paused_) {
      // The first frame after a seek is let through during a pause, so the picture follows the
      // seek.
      if (showWhilePaused) return true;
      wake_.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    const int64_t ahead = position - clock_.Get();
    if (ahead <= 0) return true;
    // Sleeps at most 20 ms at a time because AudioCallback can move the clock without a signal. A
    // frame 50 ms ahead is waited for in steps of about 20, 20 and 10 ms.
    wake_.wait_for(lock, std::chrono::microseconds(std::min<int64_t>(ahead, 20000)));
  }
  return false;
}

// Changes the pixel format at the same size. It runs on the thread that calls TakeFrame, and
// scaler_ is reused until the size or format changes. Any failure gives a null image.
QImage PlayerSession::ConvertFrame(const AVFrame* source) {
  if (source->width <= 0 || source->height <= 0 || source->width > kMaxFrameSide ||
      source->height > kMaxFrameSide)
    return QImage();
  scaler_ = sws_getCachedContext(scaler_, source->width, source->height,
                                 static_cast<AVPixelFormat>(source->format), source->width, source->height,
                                 AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return QImage();
  QImage image(source->width, source->height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  if (sws_scale(scaler_, source->data, source->linesize, 0, source->height, planes, strides) <= 0)
    return QImage();
  return image;
}

void PlayerSession::VideoLoop() {
  std::unique_ptr<AVFrame, FrameFree> decoded(av_frame_alloc());
  int current = -1;
  bool firstAfterSeek = true;
  int64_t lastPosition = 0;
  PacketQueue::Item item;
  while (videoQueue_.Get(item)) {
    std::unique_ptr<AVPacket, PacketFree> packet(item.packet);
    if (item.serial != serial_) continue;  // from before a seek
    // The first packet of a new serial flushes the decoder, so that frames from before the seek do
    // not come out after it.
    if (item.serial != current) {
      if (current >= 0) avcodec_flush_buffers(video_);
      current = item.serial;
      firstAfterSeek = true;
      lastPosition = seekTarget_;
    }
    // A null packet starts draining. Its failure is not skipped, because the end must still be
    // marked below.
    if (avcodec_send_packet(video_, packet.get()) < 0 && packet) continue;
    // Serial 0 drops nothing; later ones drop frames before the seek target.
    const int64_t dropBefore = current == 0 ? INT64_MIN : seekTarget_.load();
    const int64_t frameTime = frameTime_;
    while (avcodec_receive_frame(video_, decoded.get()) == 0) {
      int64_t position = StreamMicroseconds(videoIndex_, decoded->best_effort_timestamp);
      // A frame without a timestamp is placed one frame length after the previous one.
      if (position == AV_NOPTS_VALUE) position = lastPosition + frameTime;
      lastPosition = position;
      // Half a frame of tolerance: with 40,000 per frame and a target of 1,000,000, a frame at
      // 960,000 is dropped and one at 980,000 is kept.
      if (position + frameTime / 2 < dropBefore) {
        av_frame_unref(decoded.get());
        continue;
      }
      if (!WaitForClock(position, current, firstAfterSeek)) {
        av_frame_unref(decoded.get());
        break;
      }
      firstAfterSeek = false;
      std::lock_guard lock(frame_.mutex);
      if (!frame_.frame) frame_.frame = av_frame_alloc();
      if (!frame_.frame) {
        av_frame_unref(decoded.get());
        continue;
      }
      // A frame not yet taken is replaced, so a slow reader skips frames and gets the newest.
      av_frame_unref(frame_.frame);
      av_frame_move_ref(frame_.frame, decoded.get());
      frame_.position = position;
    }
    // A seek during the drain makes the serials differ, and then the end must not be marked.
    if (!packet && current == serial_) {
      // Drained: the decoder takes packets again after the next seek's flush.
      avcodec_flush_buffers(video_);
      videoDoneSerial_ = current;
    }
  }
}

bool PlayerSession::TakeFrame(QImage& image, int64_t& position) {
  std::unique_ptr<AVFrame, FrameFree> taken(av_frame_alloc());
  if (!taken) return false;
  {
    std::lock_guard lock(frame_.mutex);
    // Moving the reference out leaves the slot's frame without buffers, so a second call answers
    // false until VideoLoop delivers again.
    if (!frame_.frame || !frame_.frame->buf[0]) return false;
    av_frame_move_ref(taken.get(), frame_.frame);
    position = frame_.position;
  }
  // Converted outside the lock, so VideoLoop can deliver the next frame meanwhile.
  image = ConvertFrame(taken.get());
  return !image.isNull();
}

// Converts one frame to the output format and appends it to pcm_, blocking while enough sound is
// ready. False means no resampler, a conversion error, or sound made stale by a seek or shutdown.
bool PlayerSession::ResampleFrame(const AVFrame* source, int serial, int64_t position) {
  if (!resampler_) return false;
  // An upper bound that includes samples held back inside the resampler; the buffer is cut to the
  // real count afterwards.
  const int outSamples = swr_get_out_samples(resampler_, source->nb_samples);
  if (outSamples <= 0) return true;
  std::vector<int16_t> out(static_cast<size_t>(outSamples) * outChannels_);
  uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
  const int converted = swr_convert(resampler_, planes, outSamples,
                                    const_cast<const uint8_t**>(source->extended_data), source->nb_samples);
  if (converted <= 0) return converted == 0;
  out.resize(static_cast<size_t>(converted) * outChannels_);
  if (!paced_) return true;
  std::unique_lock lock(pcmMutex_);
  // At 48000 Hz this is 300,000 * 48000 / 1,000,000 = 14,400 samples per channel, or 28,800 values
  // in stereo. The last frame added may go over it.
  const size_t ahead = static_cast<size_t>(kPcmAheadMicroseconds * outRate_ / AV_TIME_BASE) * outChannels_;
  pcmRoom_.wait(lock, [&] { return abort_ || serial != serial_ || pcm_.size() < ahead; });
  if (abort_ || serial != serial_) return false;
  // The first sound after a seek throws out what was left from before it.
  if (pcmSerial_ != serial) {
    pcm_.clear();
    pcmSerial_ = serial;
  }
  // pcmPosition_ is the time of the first sample in the buffer, so a new frame sets it only when
  // the buffer is empty; AudioCallback advances it otherwise.
  if (pcm_.empty() && position != AV_NOPTS_VALUE) pcmPosition_ = position;
  pcm_.insert(pcm_.end(), out.begin(), out.end());
  return true;
}

void PlayerSession::AudioLoop() {
  std::unique_ptr<AVFrame, FrameFree> decoded(av_frame_alloc());
  int current = -1;
  PacketQueue::Item item;
  while (audioQueue_.Get(item)) {
    std::unique_ptr<AVPacket, PacketFree> packet(item.packet);
    if (item.serial != serial_) continue;
    if (item.serial != current) {
      if (current >= 0) avcodec_flush_buffers(audio_);
      current = item.serial;
      // Initialising again drops samples the resampler still held from before the seek.
      if (resampler_) swr_init(resampler_);
    }
    if (avcodec_send_packet(audio_, packet.get()) < 0 && packet) continue;
    const int64_t dropBefore = current == 0 ? INT64_MIN : seekTarget_.load();
    while (avcodec_receive_frame(audio_, decoded.get()) == 0) {
      const int64_t position = StreamMicroseconds(audioIndex_, decoded->best_effort_timestamp);
      const int64_t length = av_rescale(decoded->nb_samples, AV_TIME_BASE, std::max(decoded->sample_rate, 1));
      // Only frames that end by the target are dropped. At 48000 Hz, 1024 samples last 21,333
      // microseconds, so a frame at 980,000 reaches past a target of 1,000,000 and is played
      // whole.
      if (position != AV_NOPTS_VALUE && position + length <= dropBefore) {
        av_frame_unref(decoded.get());
        continue;
      }
      ResampleFrame(decoded.get(), current, position);
      av_frame_unref(decoded.get());
    }
    if (!packet && current == serial_) {
      avcodec_flush_buffers(audio_);
      std::lock_guard lock(pcmMutex_);
      // Tells AudioCallback that no more sound follows, so that it marks the stream done with the
      // last sample. If the buffer is already empty, as it is when unpaced, the mark is set here.
      audioDecodedSerial_ = current;
      if (pcmSerial_ != current) {
        pcm_.clear();
        pcmSerial_ = current;
      }
      if (pcm_.empty()) audioDoneSerial_ = current;
    }
  }
}

// SDL takes a plain function pointer; the session arrives through the userdata set in Start.
void PlayerSession::AudioCallbackEntry(void* self, uint8_t* stream, int length) {
  static_cast<PlayerSession*>(self)->AudioCallback(stream, length);
}

// Fills one output buffer, sets the clock from what was taken and leaves samples for the wave. It
// is called by SDL's audio thread or by PaceSilentAudio.
void PlayerSession::AudioCallback(uint8_t* stream, int length) {
  // Silence first: the early returns and a short supply leave it in place, and the mixing below
  // adds onto it.
  std::memset(stream, 0, static_cast<size_t>(length));
  const size_t wanted = static_cast<size_t>(length) / sizeof(int16_t);
  std::vector<int16_t> samples;
  {
    std::lock_guard lock(pcmMutex_);
    const int serial = serial_;
    // After a seek the output stays silent until AudioLoop has stored sound of the new serial.
    if (pcmSerial_ != serial || paused_) return;
    const size_t taken = std::min(wanted, pcm_.size());
    samples.assign(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(taken));
    pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (taken > 0) {
      // 2048 stereo values at 48000 Hz are 1024 sample frames, which advance the position by
      // 21,333 microseconds.
      pcmPosition_ += static_cast<int64_t>(taken / outChannels_) * AV_TIME_BASE / outRate_;
      // This makes sound the master clock. With nothing taken the clock runs on by itself.
      clock_.Set(pcmPosition_);
    }
    if (pcm_.empty() && audioDecodedSerial_ == serial) audioDoneSerial_ = serial;
  }
  pcmRoom_.notify_all();
  if (samples.empty()) return;
  // Muting skips just the mixing; the clock and the wave carry on.
  if (!mute_)
    SDL_MixAudioFormat(stream, reinterpret_cast<const Uint8*>(samples.data()), AUDIO_S16SYS,
                       static_cast<Uint32>(samples.size() * sizeof(int16_t)), std::clamp<int>(volume_, 0, 128));
  std::lock_guard lock(wave.mutex);
  const size_t frames = samples.size() / outChannels_;
  // Keeps the newest 1024 sample frames, first channel only: of 1500 frames, the copy starts at
  // 476.
  const size_t first = frames > kWaveSamples ? frames - kWaveSamples : 0;
  wave.samples.clear();
  for (size_t i = first; i < frames; ++i) wave.samples.push_back(samples[i * outChannels_]);
  wave.fresh = true;
}

// Stands in for a sound device by calling AudioCallback once per buffer length, about 21 ms at
// 48000 Hz, and ignoring the output. The clock, the wave and the end mark thus work as with a
// device.
void PlayerSession::PaceSilentAudio() {
  const int bytes = kDeviceSamples * outChannels_ * static_cast<int>(sizeof(int16_t));
  std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
  const auto period = std::chrono::microseconds(int64_t{kDeviceSamples} * AV_TIME_BASE / outRate_);
  while (!abort_) {
    if (!paused_) AudioCallback(buffer.data(), bytes);
    std::unique_lock lock(wakeMutex_);
    // Waiting on wake_ rather than sleeping lets Shutdown end the pause early.
    wake_.wait_for(lock, period);
  }
}

}  // namespace ktv::player
