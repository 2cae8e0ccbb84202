/*
 * Composes the frames of an animated GIF into full pictures and steps through them.
 * IEComposeGIFFrame reads frames one by one with ReadFrame and draws each over a canvas with
 * ComposeOnto, which carries the previous frame's disposal and rectangle to the next call.
 * TIEGIFAnimation keeps the stream and a cache of the canvas, so moving on by one frame does not
 * start again at frame 0. Failures travel through the abort flag of the progress record and end as
 * false in the animation class.
 */
#include "formats/image/gifanim/GIFComposition.h"

#include <algorithm>
#include <atomic>

#include "formats/common/Limits.h"
#include "formats/common/Stream.h"
#include "formats/image/gif/GIF.h"

namespace {

struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

// Reads frame index of the stream from start into frame; false on failure.
bool ReadFrame(TStream& stream, int64_t start, int32_t index, TIEBitmap& frame, int32_t& count, TIOParams& params,
               TProgressRec& record) {
  // Each read starts again at the beginning of the GIF and selects its frame through the index in
  // params, which overwrites the index the caller had set.
  stream.SetPosition(start);
  params.SetImageIndex(index);
  params.GIF_Comments().clear();
  std::unique_ptr<TIEMask> mask;
  ReadGIFStream(stream, frame, count, params, record, false, mask, false);
  if (record.IsAborting() || frame.IsEmpty()) return false;
  if (mask) frame.CopyFromTIEMask(*mask);
  return true;
}

// One frame drawn over the canvas with the disposal of the frame before it.
// The screen a frame is composed on; false when even the frames' extents
// are beyond limits::kMaxGifCanvasPixels; frames that reach beyond it end the
// composition.
bool ScreenSize(const TIOParams& params, const TIEBitmap& frame, const TIEBitmap& canvas, int32_t& width,
                int32_t& height) {
  width = std::max(params.GIF_WinWidth(), frame.Width());
  height = std::max(params.GIF_WinHeight(), frame.Height());
  // Multiplied in 64 bits, because 65535 * 65535 does not fit into 32-bit integers.
  if (int64_t(width) * height <= limits::kMaxGifCanvasPixels) return true;
  // The header's size is only a claim; the frames' rectangles have data.
  width = std::max({canvas.Width(), frame.Width(), params.GIF_XPos() + frame.Width()});
  // The fallback covers what has been drawn plus this frame at its offset: a canvas 100 high and a
  // frame 50 high at y = 80 need 130.
  height = std::max({canvas.Height(), frame.Height(), params.GIF_YPos() + frame.Height()});
  return int64_t(width) * height <= limits::kMaxGifCanvasPixels;
}

bool ComposeOnto(TIEBitmap& canvas, std::unique_ptr<TIEBitmap>& restoreCopy, const TIEBitmap& frame,
                 TIOParams& params, TIEGIFAction& previousDisposal, Rect& previousRect) {
  const TRGB background = params.GIF_Background();
  int32_t screenW = 0, screenH = 0;
  if (!ScreenSize(params, frame, canvas, screenW, screenH)) return false;
  if (params.GIF_Action() == ioGIF_RestorePrev) restoreCopy = std::make_unique<TIEBitmap>(canvas);
  if (previousDisposal == ioGIF_RestorePrev && restoreCopy) canvas = *restoreCopy;
  // Clears the previous frame's rectangle before the new frame is drawn: colour to the background,
  // alpha to 0. An empty canvas has nothing to clear.
  if (previousDisposal == ioGIF_DrawBackground && !canvas.IsEmpty()) {
    canvas.FillRect(previousRect.x, previousRect.y, previousRect.w, previousRect.h, background);
    canvas.GetAlphaChannel()->FillRect(previousRect.x, previousRect.y, previousRect.w, previousRect.h,
                                       TRGB{0, 0, 0});
  }
  // The first frame starts on a fully transparent canvas that already has the background colour.
  if (canvas.IsEmpty()) {
    if (!canvas.Allocate(screenW, screenH, ie24RGB)) return false;
    canvas.Fill(background);
    canvas.GetAlphaChannel()->Fill(TRGB{0, 0, 0});
  }
  if (canvas.PixelFormat() != ie24RGB) canvas.SetPixelFormat(ie24RGB);
  // The canvas only grows, each side taking the larger of old and needed size, so earlier frames
  // are not cut off.
  if (canvas.Width() < screenW || canvas.Height() < screenH)
    canvas.Resize(std::max(canvas.Width(), screenW), std::max(canvas.Height(), screenH), background, 255);
  const int32_t x = params.GIF_XPos(), y = params.GIF_YPos();
  frame.DrawTo(canvas, x, y);
  frame.MergeAlphaRectTo(canvas, 0, 0, x, y, frame.Width(), frame.Height(), iemmMax);
  canvas.SetAlphaFull(false);
  previousRect = {x, y, frame.Width(), frame.Height()};
  // Saved for the next call, and it must be read before the next line overwrites the action in
  // params.
  previousDisposal = params.GIF_Action();
  params.SetGIF_Action(ioGIF_DrawBackground);
  // The result covers the whole screen, so params no longer give the offset of the single frame.
  params.SetGIF_XPos(0);
  params.SetGIF_YPos(0);
  return true;
}

}  // namespace

int32_t IEComposeGIFFrame(TStream& stream, const std::string& fileName, TIEBitmap& bitmap, TIOParams& params,
                          TProgressRec& progress, TIEGIFFrameCache* cache) {
  int32_t count = 0;
  // Raw loading gives the frame as stored and leaves the cache alone.
  if (params.GIF_RAWLoad()) {
    std::unique_ptr<TIEMask> mask;
    ReadGIFStream(stream, bitmap, count, params, progress, false, mask, false);
    if (mask) bitmap.CopyFromTIEMask(*mask);
    return count;
  }

  const int64_t start = stream.Position();
  // Kept aside because ReadFrame changes the index in params; it is put back before returning.
  const int32_t target = params.GIF_ImageIndex();
  TIEBitmap canvas;
  std::unique_ptr<TIEBitmap> restoreCopy;
  TIEGIFAction previousDisposal = ioGIF_None;
  Rect previousRect;
  // Highest pixel format met among the frames. The canvas is composed in 24 bits and the answer
  // converted to this format at the end.
  TIEPixelFormat seen = ieNull;
  int32_t i = 0;

  // Frames before the target report no progress of their own.
  TProgressRec silent;
  // Shares the abort flag, so a failure in a frame read with the silent record still stops the
  // loop and reaches the caller.
  silent.Aborting = progress.Aborting;
  TProgressRec& record = target <= 0 ? progress : silent;

  // The cached canvas helps when it belongs to the target or the frame before it: target 5 can use
  // 4 or 5, but not 3 or 6.
  const bool hit = cache && cache->Canvas && !fileName.empty() && cache->FileName == fileName &&
                   (cache->Frame == target || cache->Frame == target - 1);
  if (hit) {
    canvas = *cache->Canvas;
    // Resumes at the cached frame itself, so at least one frame is read and count and params get
    // filled. With frame 4 cached and 5 wanted, frames 4 and 5 are read.
    i = cache->Frame;
    previousDisposal = cache->Disposal;
    previousRect = {cache->RectX, cache->RectY, cache->RectWidth, cache->RectHeight};
    seen = cache->PixelFormatSeen;
  } else if (cache) {
    cache->Clear();
  }

  bool composed = false;
  for (;;) {
    TIEBitmap frame;
    if (!ReadFrame(stream, start, i, frame, count, params, record)) break;
    if (i == 0 || frame.PixelFormat() > seen) seen = frame.PixelFormat();
    // A GIF with a single frame skips composition and keeps the size and format it was read with.
    if (count >= 2) {
      if (!ComposeOnto(canvas, restoreCopy, frame, params, previousDisposal, previousRect)) {
        progress.Abort();
        break;
      }
    } else {
      canvas = std::move(frame);
    }
    composed = true;
    int32_t last = -1;
    if (count > 0) DoProgress(progress, int32_t(i * (100.0 / count)), last);
    // Stops at the last frame when target lies beyond it: with 4 frames and target 9 the loop ends
    // at i = 3.
    if (progress.IsAborting() || i >= target || i + 1 >= count) break;
    ++i;
  }

  if (composed) {
    // A copy, because the canvas itself is moved into the cache below.
    bitmap = canvas;
    if (bitmap.PixelFormat() != seen) bitmap.SetPixelFormat(seen);
  }
  if (cache) {
    // Only named files with two or more frames are cached; otherwise an old entry is dropped so it
    // cannot match a later call.
    if (!composed || count < 2 || fileName.empty()) {
      cache->Clear();
    } else {
      cache->Canvas = std::make_unique<TIEBitmap>(std::move(canvas));
      cache->FileName = fileName;
      cache->Frame = i;
      cache->Disposal = previousDisposal;
      cache->RectX = previousRect.x;
      cache->RectY = previousRect.y;
      cache->RectWidth = previousRect.w;
      cache->RectHeight = previousRect.h;
      cache->PixelFormatSeen = seen;
    }
  }
  params.SetImageIndex(target);
  return count;
}

bool TIEGIFAnimation::Open(const std::string& fileName) {
  try {
    return Open(std::make_unique<TFileStream>(fileName, TFileStream::Mode::Read), fileName);
  } catch (const std::exception&) {
    return false;
  }
}

bool TIEGIFAnimation::Open(std::unique_ptr<TStream> stream, const std::string& name) {
  stream_ = std::move(stream);
  // IEComposeGIFFrame does not cache without a name, so an unnamed stream gets a placeholder.
  name_ = name.empty() ? std::string("\x01stream") : name;
  // Needed because unnamed streams share one placeholder: the canvas of the stream opened before
  // would otherwise pass for this one's.
  cache_.Clear();
  current_ = -1;
  frameCount_ = 0;
  if (!stream_) return false;
  stream_->SetPosition(0);
  loopCount_ = ReadGIFLoopCount(*stream_);
  TIEBitmap first;
  int32_t delay = 0;
  frameCount_ = 1;  // Frame() counts the file on its first read
  // Frame refuses to run while frameCount_ is 0, which is why it was set to 1 first. On success
  // Frame has stored the real count; on failure it goes back to 0 so later calls are refused.
  if (!Frame(0, first, delay)) {
    frameCount_ = 0;
    return false;
  }
  return frameCount_ > 0;
}

bool TIEGIFAnimation::Frame(int32_t index, TIEBitmap& bitmap, int32_t& delayMs) {
  if (!stream_ || frameCount_ <= 0) return false;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIOParams params;
  params.SetImageIndex(index);
  stream_->SetPosition(0);
  const int32_t count = IEComposeGIFFrame(*stream_, name_, bitmap, params, progress, &cache_);
  if (aborting.load() || count <= 0) return false;
  frameCount_ = count;
  // An index beyond the end shows the last frame: with 3 frames, index 7 sets current_ to 2, and
  // NextFrame then wraps to 0.
  current_ = std::min(index, count - 1);
  // GIF delays are in hundredths of a second: 10 becomes 100 ms, while 0 and 1 are raised to the
  // minimum of 20 ms.
  delayMs = std::max(params.GIF_DelayTime() * 10, kMinFrameDelayMs);
  return true;
}
