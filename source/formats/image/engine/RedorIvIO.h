// TRedorIvIO: the one-image load and save engine. It is attached to one
// image holder (its own bitmap, a caller's TIEBitmap or an image view),
// picks the reader or writer by file type or content and runs the codec
// adapter of that type (CodecAdapters.h) inside the common frame: bitmap
// checks, work notifications, progress, parameter reset and resolution.
//
// Every operation runs on the calling thread. Failure is reported by
// Aborting() and a false (or -1) result; codec errors do not leave the
// engine, LastError() keeps their message.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

class TStream;
class TRedorIvIO;
class TIEFileFormatInfo;
struct TIECodecAdapter;

enum TIEIOWorkType : uint8_t {
  ieftBeforeLoad, ieftAfterLoad, ieftBeforeSave, ieftAfterSave, ieftBeforeAcquire, ieftAfterAcquire,
  ieftBeforeOther, ieftAfterOther, ieftAborted,
};
enum TIETask : uint8_t { ietUnknown, ietLoading, ietSaving, ietOtherIO, ietAcquisition };
enum TIETextFormat : uint8_t { ietfPascal, ietfHex, ietfBase64, ietfASCIIArt };
enum TIEChangeKind : uint8_t { iectGeneral, iectDestroying, iectOther };

// What the engine needs of an image view it is attached to.
class IIEIOView {
 public:
  virtual ~IIEIOView() = default;
  // The current layer's bitmap; null when that layer holds none.
  virtual TIEBitmap* IOBitmap() = 0;
  virtual void SetLayersCurrent(int index) { (void)index; }
  virtual int LayersCount() const { return 1; }
  virtual void DoIONotify(TIEIOWorkType type) { (void)type; }
  // Update with reason "I/O", then the image-change notification.
  virtual void IOUpdate() {}
  virtual void SetModified(bool modified) { (void)modified; }
  virtual TRGB Background() const { return CreateRGB(255, 255, 255); }
  virtual void SetBackground(TRGB colour) { (void)colour; }
  virtual bool IsMultiView() const { return false; }
  virtual bool PdfViewerEnabled() const { return false; }
  virtual void SetProgressTask(TIETask task) { (void)task; }
  // The engine registers itself to hear of bitmap changes (ViewChanged).
  virtual void AddBitmapChangeHandler(TRedorIvIO* io) { (void)io; }
  virtual void RemoveBitmapChangeHandler(TRedorIvIO* io) { (void)io; }
};

using TIEPixelFormats = std::vector<TIEPixelFormat>;

class TRedorIvIO : public IIOParamsEngine {
 public:
  TRedorIvIO();
  explicit TRedorIvIO(TIEBitmap* attached);  // CreateFromBitmap
  ~TRedorIvIO() override;
  TRedorIvIO(const TRedorIvIO&) = delete;
  TRedorIvIO& operator=(const TRedorIvIO&) = delete;

  // Attachment.
  void SetAttachedIEBitmap(TIEBitmap* bitmap);
  void SetAttachedRedorIv(IIEIOView* view);
  IIEIOView* AttachedRedorIv() const { return view_; }
  TIEBitmap* IEBitmap() const { return bitmap_; }
  void SetIEBitmap(TIEBitmap* bitmap);
  void ViewChanged(TIEChangeKind kind);  // the view's bitmap-change handler
  TIEBitmap* AttachedBitmap() override { return bitmap_; }
  bool PdfViewerActive() const override { return view_ && view_->PdfViewerEnabled(); }

  TIOParams& GetParams();
  TIOParams& Params() { return *params_; }
  void AssignParams(const TIOParams& source) { params_->Assign(source); }

  // State.
  bool Aborting() const { return aborting_.load(); }
  void SetAborting(bool value) { aborting_.store(value); }
  const std::string& LastError() const { return lastError_; }
  TIETask ProgressTask() const { return progressTask_; }
  static const char* GetRedorIvVersion() { return "12.0.0"; }
  TRGB GetReBackground() const;
  void SetReBackground(TRGB colour);

  bool StreamHeaders = false;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool WicFastLoading = false;
  bool AsyncMode = false;  // kept; every operation runs on the calling thread
  bool ChangeBackground = false;
  std::function<void(TRedorIvIO& sender, int32_t percent)> OnProgress;
  std::function<void(TRedorIvIO& sender)> OnFinishWork;

  // Bitmap checks and preparation.
  void CheckHaveValidBitmap(bool requireImage);
  bool MakeConsistentBitmap(const TIEPixelFormats& allowed = {});
  void Update();
  void ResetModified(bool force);
  void CheckDPI();
  void AdjustDPI();
  void UpdateBitDepth(int32_t fileType);

  // Notifications.
  void DoBeginWork(TIEIOWorkType type);
  void DoFinishWork(TIEIOWorkType type);
  void DoIntProgress(int32_t percent);

  // Load dispatch.
  virtual bool LoadFromFile(const std::string& fileName, bool checkUnknown);
  virtual bool LoadFromFile(const std::string& fileName, int32_t fileType);
  virtual bool LoadFromFileAuto(const std::string& fileName);
  virtual bool LoadFromFileFormat(const std::string& fileName, int32_t fileType);
  virtual bool LoadFromStream(TStream& stream, int32_t fileType = 0);
  virtual bool LoadFromStreamFormat(TStream& stream, int32_t fileType) { return LoadFromStream(stream, fileType); }
  virtual bool LoadFromBuffer(const void* buffer, int64_t size, int32_t fileType = 0);
  // The shell's thumbnail of a file; this platform offers none, so the
  // call fails after its notifications.
  bool LoadThumbnailFromExplorer(const std::string& fileName, int32_t desiredWidth, int32_t desiredHeight);
  bool LoadFromText(const std::string& fileName, TIETextFormat format);
  bool LoadFromText(TStream& stream, TIETextFormat format);

  // Save dispatch; the result is !Aborting().
  virtual bool SaveToFile(const std::string& fileName, int32_t fileType = 0);
  virtual bool SaveToStream(TStream& stream, int32_t fileType = 0);
  void SaveToText(const std::string& fileName, int32_t imageFormat, TIETextFormat format);
  void SaveToText(TStream& stream, int32_t imageFormat, TIETextFormat format);

  // Pages of multi-page files.
  int32_t InsertToFileTIFF(const std::string& fileName);
  int32_t InsertToStreamTIFF(TStream& stream);
  int32_t ReplaceFileTIFF(const std::string& fileName);
  int32_t ReplaceStreamTIFF(TStream& stream);
  int32_t InsertToFileGIF(const std::string& fileName);
  int32_t ReplaceFileGIF(const std::string& fileName);
  int32_t InsertToFileDCX(const std::string& fileName);

  // The reader and writer family of one file type (by number).
  bool LoadFromFileOfType(int32_t fileType, const std::string& fileName);
  bool LoadFromStreamOfType(int32_t fileType, TStream& stream);
  bool SyncLoadFromStream(int32_t fileType, TStream& stream, const std::string& fileName, bool readHeader);
  bool SaveToFileOfType(int32_t fileType, const std::string& fileName);
  bool SaveToStreamOfType(int32_t fileType, TStream& stream);

  // Per-format entries (LoadFromFileJpeg, LoadFromStreamJpeg, SaveToFileJpeg,
  // SaveToStreamJpeg ...).
#define KTV_IO_READER(Name, Type)                                                            \
  bool LoadFromFile##Name(const std::string& fileName) { return LoadFromFileOfType(Type, fileName); } \
  bool LoadFromStream##Name(TStream& stream) { return LoadFromStreamOfType(Type, stream); }
#define KTV_IO_WRITER(Name, Type)                                                            \
  bool SaveToFile##Name(const std::string& fileName) { return SaveToFileOfType(Type, fileName); } \
  bool SaveToStream##Name(TStream& stream) { return SaveToStreamOfType(Type, stream); }
#include "formats/image/engine/RedorIvIOFormats.inc"
#undef KTV_IO_READER
#undef KTV_IO_WRITER

 private:
  void ReadThroughAdapter(const TIECodecAdapter& adapter, TStream& stream);
  bool SaveThroughAdapter(int32_t fileType, bool toFile,
                          const std::function<void(const TIECodecAdapter&)>& write);
  void WriteThroughAdapter(const TIECodecAdapter& adapter, TStream& stream);
  bool PrepareForWrite(int32_t fileType, bool toFile);
  // A format row's reader on the stream, a failure recorded, then the
  // bitmap's follow-up of every load.
  void ReadThroughRow(const TIEFileFormatInfo& row, TStream& stream, TIOParams& p, TProgressRec& progress);
  bool LoadFromFileThroughRow(TIEFileFormatInfo* row, const std::string& fileName);
  bool SaveToFileThroughRow(int32_t fileType, const std::string& fileName);
  bool SaveToStreamThroughRow(int32_t fileType, TStream& stream);
  int32_t InsertPage(int32_t fileType, const std::string& fileName, bool replace);
  int32_t InsertPageInStream(int32_t fileType, TStream& stream, bool replace);
  // InsertPageInStream with the checks and work events of a stream call.
  int32_t InsertStreamPage(int32_t fileType, TStream& stream, bool replace);
  TProgressRec MakeProgress();
  void Fail(const std::string& message);
  void RecordFile(const std::string& fileName, int32_t fileType);

  std::unique_ptr<TIOParams> params_;
  std::unique_ptr<TIEBitmap> ownBitmap_;
  TIEBitmap* bitmap_ = nullptr;
  IIEIOView* view_ = nullptr;
  TRGB background_ = CreateRGB(255, 255, 255);
  std::atomic<bool> aborting_{false};
  std::string lastError_;
  TIETask progressTask_ = ietUnknown;
  int32_t lastPercent_ = -1;
};

// The file type for a name by its extension, as the save dispatch maps it;
// 0 when the name has no extension.
int32_t IEFilenameToInternalFileType(const std::string& fileName, bool allowVideo, bool allowRegistryRows);
