// TRedorIvMIO: the multi-image engine. It loads every frame or page of a
// file into a container, one image per frame with its own parameter block,
// and saves the images of a container as one multi-frame file (TIFF, GIF,
// DCX, PostScript, PDF). Each frame goes through the single-image engine
// TRedorIvIO. Every call runs on the calling thread; failure is reported by
// Aborting() and a false result, the message by LastError().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/image/metadata/IOParams.h"

class TStream;

// The parameter blocks of a container's images; an entry is made on first
// use and then takes the writer options of the entry before it.
class TIOMultiParams {
 public:
  TIOParams* Params(int32_t index);
  int32_t Count() const { return int32_t(items_.size()); }
  void Clear() { items_.clear(); }
  void Allocate(int32_t count);
  void InsertParam(int32_t index);
  void RemoveParam(int32_t index);
  void MoveParam(int32_t index, int32_t newIndex);
  void SwapParams(int32_t a, int32_t b);
  void DuplicateCompressionInfo(bool includePDFInfo);
  void Assign(const TIOMultiParams& source);
  // The headers of every frame of a file or stream (no pixels).
  bool Read(const std::string& fileName, int32_t fileType = 0);
  bool Read(TStream& stream, int32_t fileType = 0);

 private:
  std::vector<std::unique_ptr<TIOParams>> items_;
};

// The images of a multi-image container with their parameter blocks and
// frame delays.
class TIEMultiBitmap {
 public:
  int32_t Count() const { return int32_t(images_.size()); }
  TIEBitmap& Image(int32_t index) { return *images_.at(size_t(index)); }
  // An empty image at index (the end when index is not below the count).
  int32_t InsertImage(int32_t index);
  void DeleteImage(int32_t index);
  void Clear();
  TIOParams& Params(int32_t index) { return *params_.Params(index); }
  TIOMultiParams& ParamsList() { return params_; }
  int32_t Delay(int32_t index) const { return delays_.at(size_t(index)); }
  void SetDelay(int32_t index, int32_t milliseconds) { delays_.at(size_t(index)) = milliseconds; }

 private:
  std::vector<std::unique_ptr<TIEBitmap>> images_;
  std::vector<int32_t> delays_;
  TIOMultiParams params_;
};

class TRedorIvMIO {
 public:
  TRedorIvMIO();
  explicit TRedorIvMIO(TIEMultiBitmap* attached);
  TIEMultiBitmap* IEMBitmap() const { return bitmap_; }
  void SetAttachedIEMBitmap(TIEMultiBitmap* bitmap);
  TIOParams* Params(int32_t index) { return bitmap_ && index >= 0 && index < bitmap_->Count() ? &bitmap_->Params(index) : nullptr; }
  int32_t ParamsCount() const { return bitmap_ ? bitmap_->Count() : 0; }
  TIOMultiParams* ParamsList() { return bitmap_ ? &bitmap_->ParamsList() : nullptr; }

  bool Aborting() const { return aborting_; }
  const std::string& LastError() const { return lastError_; }
  const std::string& LastFilename() const { return lastFilename_; }
  bool NativePixelFormat = false;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  // A TIFF page that does not decode is kept as read and the load goes on.
  bool AllowMalformedPages = false;
  std::function<void(TRedorIvMIO& sender, int32_t percent)> OnProgress;
  std::function<void(TRedorIvMIO& sender)> OnFinishWork;

  // Loading appends every frame of the file (type 0 detects by content).
  bool LoadFromFile(const std::string& fileName, int32_t fileType);
  bool LoadFromFile(const std::string& fileName, bool checkUnknown);
  bool LoadFromFileAuto(const std::string& fileName);
  bool LoadFromStream(TStream& stream, int32_t fileType = 0);

  // Header reads of every frame into the parameter list (no pixels).
  bool ParamsFromFile(const std::string& fileName, int32_t fileType = 0);
  bool ParamsFromStream(TStream& stream, int32_t fileType = 0);

  // Saving every image as one file; type 0 takes the name's extension, then
  // LastFilename's, then image 0's type; a type that is not a multi-frame
  // save format is written as TIFF. The file is replaced only when the
  // whole save succeeded.
  bool SaveToFile(const std::string& fileName, int32_t fileType = 0);
  bool SaveToStream(TStream& stream, int32_t fileType);

 private:
  bool LoadFrames(const std::string& fileName, TStream* stream, int32_t fileType);
  bool HeadersOf(const std::string& fileName, TStream* stream, int32_t fileType);
  int32_t SaveType(const std::string& fileName, int32_t fileType);
  void Fail(const std::string& message);
  void DoFinishWork();
  void Progress(int32_t percent);

  std::unique_ptr<TIEMultiBitmap> ownBitmap_;
  TIEMultiBitmap* bitmap_ = nullptr;
  bool aborting_ = false;
  std::string lastError_;
  std::string lastFilename_;
};
