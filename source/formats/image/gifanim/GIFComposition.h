// Animated GIF frames composed on the logical screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "components/imaging/IEBitmap.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

#include "formats/common/Stream.h"

// The canvas after composing frame Frame of FileName, and what the next
// frame needs to go on from it.
struct TIEGIFFrameCache {
  std::unique_ptr<TIEBitmap> Canvas;
  std::string FileName;
  int32_t Frame = -1;
  TIEGIFAction Disposal = ioGIF_None;
  int32_t RectX = 0, RectY = 0, RectWidth = 0, RectHeight = 0;
  TIEPixelFormat PixelFormatSeen = ieNull;

  void Clear() {
    Canvas.reset();
    FileName.clear();
    Frame = -1;
  }
};

// Reads frame params.GIF_ImageIndex() of the GIF at the stream's position
// into bitmap. With GIF_RAWLoad the frame comes as stored; otherwise frames
// 0..index are composed on the logical screen (an index beyond the last
// frame composes up to the last one). cache, when given, is used and
// refreshed for a named file; null means caching is off. Answers the frame
// count; a codec failure sets progress's abort flag and leaves bitmap with
// the last frame composed before it.
int32_t IEComposeGIFFrame(TStream& stream, const std::string& fileName, TIEBitmap& bitmap, TIOParams& params,
                          TProgressRec& progress, TIEGIFFrameCache* cache);

// The frames of one GIF file in order, composed one at a time through the
// cache, so each step decodes two frames; wraps to the first after the last.
class TIEGIFAnimation {
 public:
  // Reads the file; false when it is no readable GIF.
  bool Open(const std::string& fileName);
  bool Open(std::unique_ptr<TStream> stream, const std::string& name);
  int32_t FrameCount() const { return frameCount_; }
  int32_t CurrentFrame() const { return current_; }
  // The looping extension's repeat count: 0 forever, -1 when the file has
  // none (it plays once).
  int32_t LoopCount() const { return loopCount_; }
  // Composes frame index into bitmap; its delay in milliseconds (at least
  // kMinFrameDelayMs) into delayMs. False on a codec failure.
  bool Frame(int32_t index, TIEBitmap& bitmap, int32_t& delayMs);
  bool NextFrame(TIEBitmap& bitmap, int32_t& delayMs) { return Frame((current_ + 1) % frameCount_, bitmap, delayMs); }

  static constexpr int32_t kMinFrameDelayMs = 20;

 private:
  std::unique_ptr<TStream> stream_;
  std::string name_;
  TIEGIFFrameCache cache_;
  int32_t frameCount_ = 0;
  int32_t current_ = -1;
  int32_t loopCount_ = -1;
};
