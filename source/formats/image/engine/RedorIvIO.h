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
class TSafeFileStream;
class TRedorIvIO;
class TIEPDFBuilder;
class IIEDocumentView;
class IIEDocumentLayer;
struct TIEPostScriptDocument;
class TIEFileFormatInfo;
class TIELayersView;
struct TIECodecAdapter;

// The message of a read whose codec gave up on the data without a message
// of its own.
inline constexpr const char* kIEDamagedDataMessage = "Cannot read the image data (damaged or unsupported)";

enum TIEIOWorkType : uint8_t {
  ieftBeforeLoad, ieftAfterLoad, ieftBeforeSave, ieftAfterSave, ieftBeforeAcquire, ieftAfterAcquire,
  ieftBeforeOther, ieftAfterOther, ieftAborted,
};
enum TIEIOSeekDestination : uint8_t { ieioSeekFirst, ieioSeekPrior, ieioSeekNext, ieioSeekLast };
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
  // The view's layers as the document writers draw them; null when the view
  // has none to give.
  virtual IIEDocumentView* DocumentView() { return nullptr; }
  // The layers a layers file is read into and written from; null when the
  // view keeps none (a file read is then merged into the bitmap).
  virtual TIELayersView* LayersView() { return nullptr; }
};

// Copies a JPEG or TIFF from input to output with new metadata; false when
// the input is not what it expects.
using TIEStreamInjector = std::function<bool(TStream& input, TStream& output, TProgressRec& progress)>;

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

  // Metafiles (WMF, EMF). width and height: both above 0 the size (fitted
  // with the picture's proportions under maintainAR), -1 a side that follows
  // the other, -1 for both the picture's own size; both 0 imports nothing.
  // backgroundFill is a colour 0x00BBGGRR, 0x1FFFFFFF for none (the global
  // metafile background, else the engine's). withAlpha makes what the
  // picture leaves untouched transparent.
  bool ImportMetafile(const std::string& fileName, int32_t width, int32_t height, bool withAlpha,
                      uint32_t backgroundFill, bool maintainAR);
  bool ImportMetafile(TStream& stream, int32_t width, int32_t height, bool withAlpha, uint32_t backgroundFill,
                      bool maintainAR);
  // The core importer over the metafile's bytes; no notifications.
  bool ImportMetafile(const std::vector<uint8_t>& metafile, int32_t width, int32_t height, bool withAlpha,
                      uint32_t backgroundFill, bool maintainAR);
  // Draws the metafile file over the image at (x, y), clipped to the image.
  void MergeMetafile(const std::string& fileName, int32_t x, int32_t y, int32_t width, int32_t height);
  // Header-only read of a metafile into the parameter block.
  bool ParamsFromMetaFile(TStream& stream);

  // Header-only reads: the parameter block filled by the codec's preview
  // mode (size, resolution, frames, metadata); no image is decoded. A nil
  // stream reads the named file; type 0 detects by content (a file falls
  // back to its extension). On failure FileType is 0 and the result false.
  bool ParamsFromFileOrStream(const std::string& fileName, TStream* stream, int32_t fileType, bool notifyFinish);
  // The layers-file header into the parameters; with loadThumbnail its
  // thumbnail into the bitmap. False (Aborting set) for no layers file.
  bool ParamsFromStreamIEN(TStream& stream, bool loadThumbnail);
  virtual bool ParamsFromFile(const std::string& fileName, int32_t fileType);
  virtual bool ParamsFromFileFormat(const std::string& fileName, int32_t fileType) { return ParamsFromFile(fileName, fileType); }
  // With useExtension the type of the name's extension, else detection.
  virtual bool ParamsFromFile(const std::string& fileName, bool useExtension);
  virtual bool ParamsFromStream(TStream& stream, int32_t fileType = 0);
  virtual bool ParamsFromStreamFormat(TStream& stream, int32_t fileType) { return ParamsFromStream(stream, fileType); }
  virtual bool ParamsFromBuffer(const void* buffer, int64_t size, int32_t fileType = 0);

  // Metadata injection without re-encoding. The file forms replace the file
  // through a new file and a rename, only when the injection succeeded; an
  // input of another format is refused and left as it was.
  bool InjectJpegEXIF(const std::string& fileName);
  bool InjectJpegIPTC(const std::string& fileName);
  bool InjectJpegEXIFStream(TStream& input, TStream& output);
  bool InjectJpegIPTCStream(TStream& input, TStream& output);
  bool InjectTIFFEXIF(const std::string& fileName, int32_t pageIndex = 0);
  bool InjectTIFFEXIF(const std::string& inputFileName, const std::string& outputFileName, int32_t pageIndex);
  bool InjectTIFFEXIF(TStream& input, TStream& output, int32_t pageIndex);
  // The DICOM data set rewritten with the block's tags (the file's own when
  // the block holds none); the pixel data is copied as it is. An empty input
  // file raises EIEException "Read Error".
  bool InjectDICOMTags(const std::string& fileName);
  bool InjectDICOMTags(const std::string& inputFileName, const std::string& outputFileName);
  bool InjectDICOMTags(TStream& input, TStream& output);

  // Multi-page PostScript and PDF: create, one page per save, close. The
  // file is replaced when the job is closed (also by the destructor).
  void CreatePSFile(const std::string& fileName);
  void SaveToPS();
  bool ClosePSFile();
  void CreatePDFFile(const std::string& fileName);
  // The attached view's layers when it has more than one, else the image.
  void SaveToPDF();
  bool ClosePDFFile();
  // Page ImageIndex of a PDF; width and height (both above 0) the box the
  // page is fitted into, else 72 dpi.
  bool LoadFromFilePDF(const std::string& fileName, int32_t width, int32_t height, const std::string& password);
  bool LoadFromStreamPDF(TStream& stream, int32_t width, int32_t height, const std::string& password);

  // Loads an http or https address (through the global proxy settings); the
  // type comes from the content, else from the address's extension. Any
  // other scheme fails with ieftAborted, and Aborting stops the transfer.
  bool LoadFromURL(const std::string& url);
  // Loads the first, previous, next or last frame of the file (empty: the
  // parameter block's file) or stream; the frame index, -1 on failure.
  int32_t Seek(TIEIOSeekDestination destination, const std::string& fileName = {});
  int32_t Seek(TIEIOSeekDestination destination, TStream& stream, int32_t fileType);

  // The thread rule runs every call here, so no worker ever exists.
  bool IsInsideAsyncThreads() const { return false; }
  int32_t ThreadsCount() const { return 0; }
  bool AsyncRunning() const { return false; }
  void WaitThreads(bool abortAll) { (void)abortAll; }
  void SuspendThreads() {}
  void ResumeThreads() {}

  // Pages of multi-page files.
  int32_t InsertToFileTIFF(const std::string& fileName);
  int32_t InsertToStreamTIFF(TStream& stream);
  int32_t ReplaceFileTIFF(const std::string& fileName);
  int32_t ReplaceStreamTIFF(TStream& stream);
  int32_t InsertToFileGIF(const std::string& fileName);
  int32_t ReplaceFileGIF(const std::string& fileName);
  int32_t InsertToFileDCX(const std::string& fileName);
  int32_t InsertToStreamGIF(TStream& stream);
  int32_t InsertToStreamDCX(TStream& stream);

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
  bool ReadHeaderOfType(int32_t fileType, TStream& stream);
  bool InjectJpegFile(const std::string& fileName, const TIEStreamInjector& inject);
  bool InjectJpegStream(TStream& input, TStream& output, const TIEStreamInjector& inject);
  static std::vector<IIEDocumentLayer*> DocumentLayers(IIEDocumentView& view);
  void SetPdfRequest(int32_t width, int32_t height, const std::string& password);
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
  // The reader and writer of layers files (type 26) over the attached
  // view's layers; for SVG and PDF the writer of the view's layers when it
  // has more than one; an empty adapter otherwise.
  TIECodecAdapter LayersAdapter(int32_t fileType);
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
  std::unique_ptr<TSafeFileStream> psStream_, pdfStream_;
  std::unique_ptr<TIEPostScriptDocument> psDocument_;
  std::unique_ptr<TIEPDFBuilder> pdfBuilder_;
};

// The metafile import size rule: the requested size (or the picture's),
// then the matrix limit (pixels in all), then the side limit.
struct TIEImportSize {
  int32_t Width = 0, Height = 0;
};
TIEImportSize IECalcImportSize(int32_t metaWidth, int32_t metaHeight, int32_t width, int32_t height, bool maintainAR,
                               int32_t maxSide, int64_t maxMatrix);

// The file type for a name by its extension, as the save dispatch maps it;
// 0 when the name has no extension.
int32_t IEFilenameToInternalFileType(const std::string& fileName, bool allowVideo, bool allowRegistryRows);
