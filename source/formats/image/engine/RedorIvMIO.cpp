/*
 * Reads the frames of a file into a container of bitmaps, delays and parameter blocks, and writes
 * such a container as one file. A load makes a fresh single-image engine for each frame, asks it
 * for that frame by index, and learns from the first frame how many follow. A save settles the
 * type, hands a working copy of each image to that type's encoder, and closes the document only
 * when no image failed. Inserting or deleting an image shifts its bitmap, delay and parameter
 * block together, so one index serves all three. Errors end in Fail, whose flag stops the loops
 * and decides the result.
 */
#include "formats/image/engine/RedorIvMIO.h"

#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "components/imaging/IEException.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/document/PdfBuilder.h"
#include "formats/image/document/PostScript.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/gif/GIF.h"
#include "formats/image/ico/ICO.h"
#include "formats/image/metadata/IEGlobalSettings.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// In milliseconds; a new image has it until a GIF or DICOM frame brings its own.
constexpr int32_t kDefaultDelayMs = 100;

// Whether the first frame's ImageCount counts the frames to read.
bool ReadsFrameByFrame(int32_t type) { return IsMultiFrameLoadFormat(type) || type == ioCUR; }

// The multi-frame files this engine writes.
bool WritesAsOneFile(int32_t type) {
  switch (type) {
    case ioTIFF: case ioGIF: case ioICO: case ioPS: case ioPDF: case ioDCX: case ioDICOM:
      return true;
    default:
      return false;
  }
}

// A DICOM write context finished when it goes; after a failure (the file is
// then dropped) a write error of the finish is of no interest.
struct TDicomContextCloser {
  // An exception that left a unique_ptr's deleter would end the program, so it stops here.
  void operator()(TIEDicomWriteContext* c) const {
    try {
      IEDicomWrite_finalize(c);
    } catch (const std::exception&) {
    }
  }
};
using TDicomContext = std::unique_ptr<TIEDicomWriteContext, TDicomContextCloser>;

// Every frame of a DICOM file shares the first one's size and layout.
struct TDicomJob {
  TIOParams params;  // the first image's block, which the context reads
  std::atomic<bool> aborting{false};
  // Declared last and so destroyed first, while params and aborting still exist.
  TDicomContext context;
};

// Must be called with n rising from 0: the first call opens the context, and the later ones append
// to it after a check against the first image. Problems are thrown, and the save turns them into
// its error message.
void AddDicomFrame(TDicomJob& job, int32_t n, int32_t count, TIEBitmap& image, const TIOParams& imageParams,
                   TStream& stream) {
  switch (image.PixelFormat()) {
    case ie1g: case ie8g: case ie16g: case ie24RGB: case ie32f:
      break;
    default:
      throw EIEException("Unsupported pixel format");
  }
  if (n == 0) {
    IEInstallDicomDictionary();  // the writer's numeric tags take their types from it
    job.params.Assign(imageParams);
    // The assigned block may describe another size or depth than the bitmap now has, so these
    // fields are taken from the bitmap.
    job.params.SetWidth(image.Width());
    job.params.SetHeight(image.Height());
    job.params.UpdateBPSAndSPP(image.PixelFormat());
    TProgressRec progress;
    NullProgressRec(job.aborting, true, progress);
    job.context.reset(IEDicomWrite_init(stream, job.params, job.params.DICOM_ContainsImage() ? count : 0, progress,
                                        true));
  } else {
    if (image.Width() != job.params.Width() || image.Height() != job.params.Height())
      throw EIEException("DICOM saving: Frame sizes do not match");
    // A scratch block turns the pixel format into bits and samples in the same way as for frame 0,
    // so the two can be compared field by field.
    TIOParams layout;
    layout.UpdateBPSAndSPP(image.PixelFormat());
    if (layout.BitsPerSample() != job.params.BitsPerSample() || layout.SamplesPerPixel() != job.params.SamplesPerPixel())
      throw EIEException("DICOM saving: Frame pixel formats do not match");
  }
  IEDicomWrite_addImage(job.context.get(), image, nullptr);
}

}  // namespace

// TIOMultiParams

TIOParams* TIOMultiParams::Params(int32_t index) {
  // An index out of range gives null, so a caller that wants a new entry must allocate or insert
  // it first.
  if (index < 0 || index >= Count()) return nullptr;
  std::unique_ptr<TIOParams>& item = items_[size_t(index)];
  // Only the direct neighbour is asked for its options, and only if it exists by now. In a list of
  // three unused entries, Params(2) called first gives a plain default block, while calls in the
  // order 0, 1, 2 pass the options along.
  if (!item) {
    item = std::make_unique<TIOParams>();
    if (index > 0 && items_[size_t(index) - 1]) item->AssignCompressionInfo(*items_[size_t(index) - 1], true);
  }
  return item.get();
}

// Only grows the list. The new entries stay null until Params makes them, and a smaller count
// changes nothing.
void TIOMultiParams::Allocate(int32_t count) {
  if (count > Count()) items_.resize(size_t(count));
}

void TIOMultiParams::InsertParam(int32_t index) {
  // The null entry is filled on first use, when it can take the options of the entry before it.
  items_.insert(items_.begin() + std::clamp(index, 0, Count()), nullptr);
}

void TIOMultiParams::RemoveParam(int32_t index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

// newIndex is the place in the finished list, as the entry is taken out first: moving 0 to 2 in A
// B C D gives B C A D. A newIndex past the end means the end.
void TIOMultiParams::MoveParam(int32_t index, int32_t newIndex) {
  if (index < 0 || index >= Count() || newIndex < 0 || index == newIndex) return;
  std::unique_ptr<TIOParams> item = std::move(items_[size_t(index)]);
  items_.erase(items_.begin() + index);
  items_.insert(items_.begin() + std::min(newIndex, Count()), std::move(item));
}

void TIOMultiParams::SwapParams(int32_t a, int32_t b) {
  // Only the pointers change places, so an address got from Params stays with its block.
  if (a >= 0 && b >= 0 && a < Count() && b < Count()) std::swap(items_[size_t(a)], items_[size_t(b)]);
}

void TIOMultiParams::DuplicateCompressionInfo(bool includePDFInfo) {
  // With no entries Params(0) would be null, and the loop below relies on a real first block.
  if (Count() == 0) return;
  TIOParams* first = Params(0);
  for (int32_t i = 1; i < Count(); ++i) Params(i)->AssignCompressionInfo(*first, includePDFInfo);
}

void TIOMultiParams::Assign(const TIOMultiParams& source) {
  // Without this test the clear below would empty the source as well.
  if (&source == this) return;
  items_.clear();
  for (const std::unique_ptr<TIOParams>& item : source.items_) {
    auto copy = std::make_unique<TIOParams>();
    // An unused source entry becomes a default block here, so it no longer takes options from its
    // neighbour later.
    if (item) copy->Assign(*item);
    items_.push_back(std::move(copy));
  }
}

bool TIOMultiParams::Read(const std::string& fileName, int32_t fileType) {
  TRedorIvMIO io;
  const bool result = io.ParamsFromFile(fileName, fileType);
  // The list is taken over even after a failure. If frame index 3 of 5 fails, the result has five
  // blocks: three read and two defaults. If the first frame fails, it is empty.
  Assign(*io.ParamsList());
  return result;
}

bool TIOMultiParams::Read(TStream& stream, int32_t fileType) {
  TRedorIvMIO io;
  const bool result = io.ParamsFromStream(stream, fileType);
  Assign(*io.ParamsList());
  return result;
}

// TIEMultiBitmap

int32_t TIEMultiBitmap::InsertImage(int32_t index) {
  // The index may be clamped, so callers should go on with the returned one.
  index = std::clamp(index, 0, Count());
  images_.insert(images_.begin() + index, std::make_unique<TIEBitmap>());
  delays_.insert(delays_.begin() + index, kDefaultDelayMs);
  params_.InsertParam(index);
  return index;
}

void TIEMultiBitmap::DeleteImage(int32_t index) {
  // An index out of range is ignored; after a deletion the later images move down by one.
  if (index < 0 || index >= Count()) return;
  images_.erase(images_.begin() + index);
  delays_.erase(delays_.begin() + index);
  params_.RemoveParam(index);
}

void TIEMultiBitmap::Clear() {
  images_.clear();
  delays_.clear();
  params_.Clear();
}

// TRedorIvMIO

TRedorIvMIO::TRedorIvMIO() : ownBitmap_(std::make_unique<TIEMultiBitmap>()), bitmap_(ownBitmap_.get()) {}

// The delegated constructor makes a container first, so a null argument still leaves the engine
// with a usable one.
TRedorIvMIO::TRedorIvMIO(TIEMultiBitmap* attached) : TRedorIvMIO() { SetAttachedIEMBitmap(attached); }

void TRedorIvMIO::SetAttachedIEMBitmap(TIEMultiBitmap* bitmap) {
  if (!bitmap) return;
  // The engine's own container goes with its images. The attached one is not owned and must live
  // as long as it is used here.
  ownBitmap_.reset();
  bitmap_ = bitmap;
}

void TRedorIvMIO::Fail(const std::string& message) {
  aborting_ = true;
  // The first message is kept, as later failures often only follow from it.
  if (lastError_.empty()) lastError_ = message;
}

void TRedorIvMIO::DoFinishWork() {
  // Sent after failures too, so 100 percent does not mean success; a listener has to ask
  // Aborting().
  Progress(100);
  if (OnFinishWork) OnFinishWork(*this);
}

void TRedorIvMIO::Progress(int32_t percent) {
  if (OnProgress) OnProgress(*this, percent);
}

bool TRedorIvMIO::LoadFromFile(const std::string& fileName, int32_t fileType) {
  aborting_ = false;
  lastError_.clear();
  if (fileName.empty()) {
    Fail("No file name");
    DoFinishWork();
    return false;
  }
  if (fileType == ioUnknown) fileType = FindFileFormat(fileName, ffContentOnly);
  if (fileType == ioUnknown) {
    Fail("Unknown file format");
    DoFinishWork();
    return false;
  }
  return LoadFrames(fileName, nullptr, fileType);
}

bool TRedorIvMIO::LoadFromFile(const std::string& fileName, bool checkUnknown) {
  // The cast picks the overload that takes a type, which reports the missing name.
  if (fileName.empty()) return LoadFromFile(fileName, int32_t(ioUnknown));
  // The type named by the extension is tried first. A GIF file named .tif fails as TIFF, and with
  // checkUnknown it is then recognised and loaded as GIF.
  const int32_t first = IEFilenameToInternalFileType(fileName, false, true);
  bool result = first != ioUnknown && LoadFromFile(fileName, first);
  if (!result && checkUnknown) {
    const int32_t found = FindFileFormat(fileName, ffFallbackToExtension);
    // Trying the same type again would only repeat the failure.
    if (found != ioUnknown && found != first) result = LoadFromFile(fileName, found);
  }
  if (first == ioUnknown && !result && !aborting_) Fail("Unknown file format");
  return result;
}

bool TRedorIvMIO::LoadFromFileAuto(const std::string& fileName) {
  return LoadFromFile(fileName, FindFileFormat(fileName, ffFallbackToExtension));
}

bool TRedorIvMIO::LoadFromStream(TStream& stream, int32_t fileType) {
  aborting_ = false;
  lastError_.clear();
  if (fileType == ioUnknown) {
    // Detection goes back to where the caller stood, not to 0, so an image that follows other data
    // in the stream can be loaded.
    const int64_t start = stream.Position();
    fileType = FindStreamFormat(stream);
    stream.SetPosition(start);
  }
  if (fileType == ioUnknown) {
    Fail("Unknown file format");
    return false;
  }
  return LoadFrames({}, &stream, fileType);
}

// Each frame through the single-image engine, appended to the container;
// the first frame gives the count.
bool TRedorIvMIO::LoadFrames(const std::string& fileName, TStream* stream, int32_t fileType) {
  if (!bitmap_) return false;
  const int64_t start = stream ? stream->Position() : 0;
  // Images already present stay in front: with 2 of them, a file of 3 frames fills indexes 2 to 4.
  const int32_t at = bitmap_->Count();
  int32_t count = 1, lastDelay = kDefaultDelayMs;
  // Starts as a loop of one pass; count is raised once frame 0 has told the real number.
  for (int32_t frame = 0; frame < count; ++frame) {
    const int32_t index = bitmap_->InsertImage(at + frame);
    TIEBitmap& image = bitmap_->Image(index);
    TRedorIvIO io(&image);
    TIOParams& p = io.GetParams();
    p.SetImageIndex(frame);
    p.SetNativePixelFormat(NativePixelFormat);
    // Icon frames keep the resolution their reader gave.
    io.AutoAdjustDPI = AutoAdjustDPI && fileType != ioICO;
    io.FilteredAdjustDPI = FilteredAdjustDPI;
    bool loaded = false;
    if (stream) {
      // Each engine is new and finds its frame by index from the start of the image, so the stream
      // goes back every time.
      stream->SetPosition(start);
      loaded = io.LoadFromStream(*stream, fileType);
    } else {
      loaded = io.LoadFromFile(fileName, fileType);
    }
    const bool empty = image.Width() == 0 || image.Height() == 0;
    // A TIFF tells its count even if page 0 failed, otherwise AllowMalformedPages could not go on
    // to page 1. Types that are not read frame by frame keep a count of 1.
    if (frame == 0 && ReadsFrameByFrame(fileType) && (loaded || fileType == ioTIFF))
      count = std::max(1, p.ImageCount());
    // The order of the tests matters: the 24-bit page is allocated only when nothing was decoded
    // but the header gave a size.
    if (!loaded && fileType == ioTIFF && AllowMalformedPages &&
        (!empty || (p.Width() > 0 && p.Height() > 0 && image.Allocate(p.Width(), p.Height(), ie24RGB)))) {
      // The page is kept as far as it was decoded (white where nothing was)
      // and the next page follows.
      if (empty) image.Fill(TRGB{255, 255, 255});
    } else if (!loaded || empty) {
      // Only the failed frame is removed. Those loaded before it stay in the container, although
      // the call returns false.
      bitmap_->DeleteImage(index);
      Fail(io.LastError().empty() ? "Cannot read frame " + std::to_string(frame) : io.LastError());
      break;
    }
    TIOParams& kept = bitmap_->Params(index);
    kept.Assign(p);
    // Must follow Assign, which brings the frame's number in the file. Frame 0 appended behind 2
    // images is kept with index 2.
    kept.SetImageIndex(index);
    kept.SetFileType(fileType);
    if (fileType == ioGIF) {
      // GIF counts in hundredths of a second, so 7 becomes 70 ms. A frame without a delay repeats
      // the last one: 0, 5, 0 gives 100, 50 and 50 ms.
      if (p.GIF_DelayTime() >= 1) lastDelay = p.GIF_DelayTime() * 10;
      bitmap_->SetDelay(index, lastDelay);
    } else if (fileType == ioDICOM) {
      const double frameTime = p.DICOM_FrameTime();
      // The cap keeps the value within int32_t, as converting a larger double is undefined. 33.3
      // becomes 33.
      bitmap_->SetDelay(index, frameTime > 0 ? int32_t(std::min(frameTime, 1e9)) : kDefaultDelayMs);
    }
    // Multiplied in 64 bits, since a frame number above some 21 million times 100 would overflow
    // int32_t.
    Progress(int32_t(int64_t(frame + 1) * 100 / count));
  }
  // A later save without a name or type takes its format from this; a stream load leaves the older
  // name in place.
  if (!fileName.empty()) lastFilename_ = fileName;
  DoFinishWork();
  return !aborting_;
}

bool TRedorIvMIO::ParamsFromFile(const std::string& fileName, int32_t fileType) {
  return HeadersOf(fileName, nullptr, fileType);
}

bool TRedorIvMIO::ParamsFromStream(TStream& stream, int32_t fileType) { return HeadersOf({}, &stream, fileType); }

// Replaces the parameter list, unlike a load, which appends. The bitmaps are not touched, so the
// list's length can differ from the number of images.
bool TRedorIvMIO::HeadersOf(const std::string& fileName, TStream* stream, int32_t fileType) {
  aborting_ = false;
  lastError_.clear();
  TIOMultiParams& list = bitmap_->ParamsList();
  list.Clear();
  int32_t count = 1;
  for (int32_t frame = 0; frame < count; ++frame) {
    TRedorIvIO io;
    io.GetParams().SetImageIndex(frame);
    bool read = false;
    if (stream) {
      stream->SetPosition(0);
      read = io.ParamsFromStream(*stream, fileType);
    } else {
      read = io.ParamsFromFile(fileName, fileType);
    }
    if (!read) {
      Fail(io.LastError());
      break;
    }
    if (frame == 0) {
      count = std::max(1, io.GetParams().ImageCount());
      // Without this Params(frame) below would return null.
      list.Allocate(count);
    }
    list.Params(frame)->Assign(io.GetParams());
  }
  return !aborting_;
}

int32_t TRedorIvMIO::SaveType(const std::string& fileName, int32_t fileType) {
  if (fileType == ioUnknown && !fileName.empty()) fileType = IEFilenameToInternalFileType(fileName, false, true);
  if (fileType == ioUnknown && !lastFilename_.empty()) fileType = IEFilenameToInternalFileType(lastFilename_, false, true);
  if (fileType == ioUnknown && bitmap_ && bitmap_->Count() > 0) fileType = bitmap_->Params(0).FileType();
  // The test comes after the search: a name with a single-image extension ends the search and is
  // written as TIFF, even if the last file was a GIF.
  return WritesAsOneFile(fileType) ? fileType : int32_t(ioTIFF);
}

bool TRedorIvMIO::SaveToFile(const std::string& fileName, int32_t fileType) {
  aborting_ = false;
  lastError_.clear();
  if (fileName.find_first_not_of(" \t") == std::string::npos) {
    Fail("No file name");
    return false;
  }
  try {
    TSafeFileStream file(fileName);
    // SaveToStream asks SaveType again, which returns a type it has already settled unchanged.
    const bool saved = SaveToStream(file, SaveType(fileName, fileType));
    if (file.Failed()) {
      // The disk's reason, not the writer's word for the step it was in.
      lastError_ = file.WriteFailure();
      // Set directly, as Fail would keep the writer's earlier message.
      aborting_ = true;
    } else if (saved && !file.Commit()) {
      Fail("Cannot replace \"" + fileName + "\": " + std::strerror(errno));
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return !aborting_;
}

bool TRedorIvMIO::SaveToStream(TStream& stream, int32_t fileType) {
  aborting_ = false;
  lastError_.clear();
  fileType = SaveType({}, fileType);
  const int32_t count = bitmap_ ? bitmap_->Count() : 0;
  if (count == 0) {
    Fail("No image to save");
    DoFinishWork();
    return false;
  }
  std::unique_ptr<TIEPostScriptDocument> ps;
  std::unique_ptr<TIEPDFBuilder> pdf;
  TMemoryStream pages;  // TIFF, GIF and DCX grow page by page in memory
  TDicomJob dicom;
  // Icon images, each at its own size, written as one file at the end.
  constexpr int32_t kMaxIcons = 32;
  std::vector<std::unique_ptr<TIEBitmap>> icons;
  std::vector<std::unique_ptr<TIOParams>> iconParams;
  int32_t screenWidth = 0, screenHeight = 0;
  try {
    for (int32_t n = 0; n < count && !aborting_; ++n) {
      // Images from index 32 on are left out of the icon file without an error. The limit also
      // bounds n as an index into the size table below.
      if (fileType == ioICO && n >= kMaxIcons) break;
      // Encoders may need another pixel format; the conversions below work on this copy, so the
      // container's image stays as it is.
      TIEBitmap copy(bitmap_->Image(n));
      TRedorIvIO io(&copy);
      io.AssignParams(bitmap_->Params(n));
      TIOParams& p = io.GetParams();
      p.SetImageIndex(n);
      // An animation's screen must hold its largest frame in each direction: frames of 100x50 and
      // 40x80 need 100x80.
      screenWidth = std::max(screenWidth, copy.Width());
      screenHeight = std::max(screenHeight, copy.Height());
      bool ok = true;
      switch (fileType) {
        case ioTIFF:
          // The first image starts the file in memory and the rest are inserted into it; an insert
          // succeeded when it returns more than 0.
          ok = n == 0 ? io.SaveToStreamTIFF(pages) : io.InsertToStreamTIFF(pages) > 0;
          break;
        case ioGIF:
          // Back to hundredths of a second, rounded down: 75 ms becomes 7, and less than 10 ms
          // becomes 0.
          p.SetGIF_DelayTime(bitmap_->Delay(n) / 10);
          ok = n == 0 ? io.SaveToStreamGIF(pages) : io.InsertToStreamGIF(pages) > 0;
          break;
        case ioDCX:
          ok = io.InsertToStreamDCX(pages) > 0;
          break;
        case ioDICOM:
          // Writes straight to the target stream. Its errors are thrown, so ok stays true here.
          AddDicomFrame(dicom, n, count, copy, p, stream);
          break;
        case ioICO: {
          // Each image's depth follows its bitmap, as a one-image save's does.
          if (IEGlobalSettings().AutoSetBitDepth) io.UpdateBitDepth(ioICO);
          // The icon file is written after the loop, when io and its parameters are gone, so each
          // image needs a block and a bitmap that last until then.
          auto params = std::make_unique<TIOParams>();
          params->Assign(p);
          TIOICOSizes sizes = params->ICO_Sizes();
          // Entry n of the size table must match image n, as its block is written with that index.
          sizes[size_t(n)] = {copy.Width(), copy.Height()};
          params->SetICO_Sizes(sizes);
          params->SetImageIndex(n);
          icons.push_back(std::make_unique<TIEBitmap>(copy));
          iconParams.push_back(std::move(params));
          break;
        }
        case ioPS: {
          // Opened once, with the first image's parameters; later images add pages to the same
          // document.
          if (!ps) ps = IEPostScriptCreate(stream, p);
          TProgressRec progress;
          // The encoder can report a failure through this flag instead of an exception, so it is
          // read after the call.
          std::atomic<bool> failed{false};
          NullProgressRec(failed, true, progress);
          ok = io.MakeConsistentBitmap({ie24RGB, ie1g});
          if (ok) IEPostScriptSave(*ps, stream, copy, p, progress);
          ok = ok && !failed;
          break;
        }
        case ioPDF: {
          if (!pdf) pdf = std::make_unique<TIEPDFBuilder>();
          TProgressRec progress;
          std::atomic<bool> failed{false};
          NullProgressRec(failed, true, progress);
          // The page is brought to 24-bit colour or 1-bit first; if that fails, nothing is added
          // to the document.
          ok = io.MakeConsistentBitmap({ie24RGB, ie1g});
          if (ok) pdf->AddPageWithImage(copy, p, &progress);
          ok = ok && !failed;
          break;
        }
      }
      // Sets aborting_, which ends the loop before the next image.
      if (!ok) Fail(io.LastError().empty() ? "Cannot write image " + std::to_string(n) : io.LastError());
      Progress(int32_t(int64_t(n + 1) * 100 / count));
    }
    // After a failure no document is closed here. The PostScript and PDF objects are just dropped,
    // and an open DICOM context is finished by its deleter.
    if (!aborting_) {
      if (ps) {
        IEPostScriptClose(std::move(ps), stream);
      } else if (pdf) {
        // A PDF has one set of document properties, so image 0's are used for the whole file.
        const TIOParams& first = bitmap_->Params(0);
        pdf->SaveToStream(stream, first.PDF_Title(), first.PDF_Author(), first.PDF_Subject(), first.PDF_Keywords(),
                          first.PDF_Creator(), first.PDF_Producer(), 0);
      } else if (fileType == ioICO) {
        std::vector<TIEIconImage> images;
        // These are plain pointers into icons and iconParams, which must stay unchanged until the
        // file is written.
        for (size_t i = 0; i < icons.size(); ++i) images.push_back({icons[i].get(), iconParams[i].get()});
        std::atomic<bool> failed{false};
        TProgressRec progress;
        NullProgressRec(failed, true, progress);
        ICOWriteStream2(stream, images, progress);
        if (failed) Fail("Cannot write the icon file");
      } else if (dicom.context) {
        // Released from its deleter first, so the context is not finished twice and an error
        // thrown here reaches the catch below.
        IEDicomWrite_finalize(dicom.context.release());
        if (dicom.aborting) Fail("Cannot write the DICOM file");
      } else {
        // A single GIF image is written as it stands. Several are turned into an animation, which
        // is read from the start of the pages.
        if (fileType == ioGIF && count > 1) {
          pages.SetPosition(0);
          GIFMakeAnimateStream(pages, 0, screenWidth, screenHeight);
        }
        // TIFF, GIF and DCX reach the target only here, in one piece, so a failure while pages are
        // encoded leaves the stream untouched.
        stream.WriteBuffer(pages.Memory(), pages.Size());
      }
    }
  } catch (const std::exception& e) {
    // An exception from an encoder ends as a plain failure, so the finish event below is still
    // sent.
    Fail(e.what());
  }
  DoFinishWork();
  return !aborting_;
}
