// Load dispatch: from a file name by extension, then by content; from a
// stream by the given or detected type; and the reader family that runs a
// type's codec adapter inside the common frame.
#include "formats/image/engine/RedorIvIO.h"

#include "components/imaging/IEException.h"
#include "formats/common/ByteReader.h"
#include "formats/common/Limits.h"
#include "formats/common/Stream.h"
#include "formats/containers/xml/Base64.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/EngineStreams.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/ImagingEngines.h"

#include <QString>
#include <algorithm>
#include <cstring>

// Both conversions go through QString, which takes std::string as UTF-8; invalid sequences come
// out as replacement characters, so the round trip is exact only for valid text.
std::u16string IEToU16(const std::string& utf8) { return QString::fromStdString(utf8).toStdU16String(); }
std::string IEFromU16(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

namespace {

// The fixed file method of each internal type (the stream method is the
// same type's stream entry); 0 means no method of its own.
bool HasOwnReader(int32_t type) {
  // The list decides what happens to an internal row. A listed type runs through its codec
  // adapter. One not listed goes to the row's own read function when loaded from a file, and is
  // refused when loaded from a stream.
  switch (type) {
    case ioTIFF: case ioGIF: case ioJPEG: case ioPCX: case ioBMP: case ioICO: case ioCUR: case ioPNG: case ioWMF:
    case ioEMF: case ioTGA: case ioPXM: case ioJP2: case ioJ2K: case ioWBMP: case ioPDF: case ioDCX: case ioRAW:
    case ioBMPRAW: case ioPSD: case ioIEV: case ioIEN: case ioALL: case ioDICOM: case ioHDP: case ioDDS:
    case ioHEIF: case ioWEBP: case ioOtherWIC:
      return true;
    default:
      return false;
  }
}

// Why a read failed when the header asks for more than a bitmap may hold:
// the failure is the picture's size, not damage.  Empty otherwise.
std::string TooLargeText(const TIOParams& p) {
  // Held in 64 bits so that the products below do not overflow 32-bit arithmetic.
  const int64_t width = p.Width(), height = p.Height();
  if (width <= 0 || height <= 0) return {};
  // Bits per pixel, kept within 1 to 32: 8 bits x 3 samples gives 24, while 16 x 4 gives 64 and is
  // counted as 32.
  const int64_t bits = std::clamp<int64_t>(int64_t(p.BitsPerSample()) * p.SamplesPerPixel(), 1, 32);
  // Each row is rounded up to whole bytes: 10 pixels at 1 bit take (10 + 7) / 8 = 2 bytes. A
  // picture within both limits gets no text, so the caller falls back to the damage message.
  if (width <= limits::kIEMaxBitmapSide && height <= limits::kIEMaxBitmapSide &&
      uint64_t((width * bits + 7) / 8) * uint64_t(height) <= limits::kIEMaxBitmapBytes)
    return {};
  return "The image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels (a bitmap holds at most " + std::to_string(limits::kIEMaxBitmapSide) + " pixels a side and " +
         std::to_string(limits::kIEMaxBitmapBytes >> 30) + " GiB)";
}

// Affects only which error text is given when no format row exists.
bool IsMediaName(const std::string& fileName) {
  return IEExtInList(IEExtractFileExt(fileName), "*.MPEG;*.MPG;*.MP4;*.WMV");
}

// Reads a 12-byte stream header block: tag (first five bytes as text),
// image length.
struct HeaderBlock {
  // Five characters and a closing zero, which the initializer supplies because only five are ever
  // read in.
  char tag[6] = {};
  int32_t length = 0;
};

HeaderBlock ReadHeaderBlock(TStream& s) {
  uint8_t b[12] = {};  // what the stream lacks reads as zeros
  s.Read(b, 12);
  // The layout is 5 bytes of tag, 3 skipped and 4 of little-endian length, 12 in all. A short
  // stream leaves zeros, which match none of the tags tested.
  ByteReader block(b, sizeof b);
  HeaderBlock h;
  block.Read(h.tag, 5);
  block.Skip(3);
  h.length = block.I32LE();
  return h;
}

// Five characters are compared, so a four-letter tag must be followed by a zero byte: "JFIF" plus
// zero matches, "JFIFx" does not.
bool TextIs(const char* five, const char* tag) { return std::strncmp(five, tag, 5) == 0; }

}  // namespace

// Tries the type given by the extension and, if that fails and checkUnknown is set, the type found
// in the content. The flag is raised at the start, so a name that leads to no load at all counts
// as aborted.
bool TRedorIvIO::LoadFromFile(const std::string& fileName, bool checkUnknown) {
  SetAborting(true);
  // A name that looks like a web address is a file name like any other:
  // the file-open road never downloads.
  const std::string ext = IEExtractFileExt(fileName);
  const int32_t firstType = IEExtInList(ext, "*.AVI") ? ioAVI : IEFilenameToFileFormat(fileName);
  bool result = false;
  if (firstType != ioUnknown) result = LoadFromFile(fileName, firstType);
  int32_t contentType = ioUnknown;
  if (!result && checkUnknown) {
    contentType = FindFileFormat(fileName, ffContentOnly);
    // The type that just failed is not tried again. A PNG named .jpg that fails as a JPEG is
    // loaded as a PNG here.
    if (contentType != firstType) return LoadFromFile(fileName, contentType);
  }
  // The typed overload sends its own finish notification, so one is sent here only when neither
  // step had a type to load with.
  if (firstType == ioUnknown && (!checkUnknown || contentType == ioUnknown)) DoFinishWork(ieftAborted);
  return result;
}

// Settles the final type and reader for one file. The order matters: type replacements come before
// the row lookup, so that the row belongs to the reader that will really run. Without a bitmap or
// a view there is nowhere to load to, and it returns without notifying.
bool TRedorIvIO::LoadFromFile(const std::string& fileName, int32_t fileType) {
  if (!bitmap_ && !view_) return false;
  if (fileName.empty()) {
    SetAborting(true);
    DoFinishWork(ieftAborted);
    return false;
  }
  if (fileType == ioUnknown) fileType = FindFileFormat(fileName, ffContentOnly);
  if (fileType == ioUnknown) {
    Fail("Unknown file format");
    DoFinishWork(ieftAborted);
    return false;
  }
  if (fileType != ioIEN) CheckHaveValidBitmap(false);
  if (fileType == ioAVI) {  // no video frame reader in this build
    Fail("Unsupported file format");
    DoFinishWork(ieftAborted);
    return false;
  }
  // A JPEG is redirected only at full size; with a reduced JPEG_Scale it stays with the reader for
  // its own type.
  if (WicFastLoading && (fileType == ioPNG || (fileType == ioJPEG && GetParams().JPEG_Scale() == ioJPEG_FULLSIZE)))
    return LoadFromFileOfType(ioOtherWIC, fileName);
  if (fileType == ioSVG) {
    // The first registered SVG plug-in wins; with neither present the type stays ioSVG and its own
    // row is looked up.
    if (IEFileFormatGetInfo(ioPlugInSVG)) fileType = ioPlugInSVG;
    else if (IEFileFormatGetInfo(ioPlugInSVG2)) fileType = ioPlugInSVG2;
  }
  TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  if (!row) {
    // Media files without a row have no frame reader here either.
    Fail(IsMediaName(fileName) ? "Unsupported file format" : "Unknown file format");
    DoFinishWork(ieftAborted);
    return false;
  }
  if (row->InternalFormat && HasOwnReader(fileType)) return LoadFromFileOfType(fileType, fileName);
  return LoadFromFileThroughRow(row, fileName);
}

// The caller must have a bitmap ready, as bitmap_ is used unchecked. An exception from the reader
// is turned into Fail, so the closing steps still run and callers judge the result by the abort
// flag.
void TRedorIvIO::ReadThroughRow(const TIEFileFormatInfo& row, TStream& stream, TIOParams& p,
                                TProgressRec& progress) {
  try {
    row.ReadFunction(stream, *bitmap_, p, progress, false);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  if (AutoAdjustDPI) AdjustDPI();
  Update();
  ResetModified(false);
}

// Loads a file through a row's read function. The parameters are cleared before anything can fail,
// so an early return does not leave the previous file's name and type behind.
bool TRedorIvIO::LoadFromFileThroughRow(TIEFileFormatInfo* row, const std::string& fileName) {
  SetAborting(true);
  TIOParams& p = GetParams();
  p.ResetInfo();
  p.SetFileName({});
  p.SetFileType(0);
  if (!row->ReadFunction) {
    lastError_ = "No reader for this file type";
    DoFinishWork(ieftAborted);
    return false;
  }
  TProgressRec progress = MakeProgress();
  if (!MakeConsistentBitmap()) return false;
  DoBeginWork(ieftBeforeLoad);
  try {
    TFileStream file(fileName, TFileStream::Mode::Read);
    // Lowered only once the file is open, so a failed open leaves the load marked as aborted.
    SetAborting(false);
    p.SetFileName(IEToU16(fileName));
    p.SetFileType(row->FileType);
    ReadThroughRow(*row, file, p, progress);
  } catch (...) {
    DoFinishWork(ieftAfterLoad);
    throw;
  }
  DoFinishWork(ieftAfterLoad);
  return !Aborting();
}

bool TRedorIvIO::LoadFromFileAuto(const std::string& fileName) {
  // Here the extension is the fallback of detection, the reverse of LoadFromFile with
  // checkUnknown, which starts from the extension.
  return LoadFromFile(fileName, FindFileFormat(fileName, ffFallbackToExtension));
}

bool TRedorIvIO::LoadFromFileFormat(const std::string& fileName, int32_t fileType) {
  // An unknown type is refused here, whereas LoadFromFile would look for it in the content.
  if (fileType == ioUnknown) {
    SetAborting(true);
    return false;
  }
  return LoadFromFile(fileName, fileType);
}

// Loads from the stream's current position. An internal type goes to its codec adapter, and a
// plug-in row is run here with the same begin and finish notifications as a file load.
bool TRedorIvIO::LoadFromStream(TStream& stream, int32_t fileType) {
  if (fileType == ioUnknown) {
    const int64_t start = stream.Position();
    fileType = FindStreamFormat(stream);
    // Detection moves the position, and the reader must start where the image does.
    stream.SetPosition(start);
  }
  if (fileType != ioIEN) CheckHaveValidBitmap(false);
  if (WicFastLoading && (fileType == ioPNG || (fileType == ioJPEG && GetParams().JPEG_Scale() == ioJPEG_FULLSIZE)))
    return LoadFromStreamOfType(ioOtherWIC, stream);
  TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  if (!row) {
    Fail("Unknown file format");
    return false;
  }
  if (row->InternalFormat) {
    if (!HasOwnReader(fileType)) {
      Fail("No reader for this file type");
      return false;
    }
    return LoadFromStreamOfType(fileType, stream);
  }
  // A plug-in row's reader.
  TIOParams& p = GetParams();
  p.ResetInfo();
  p.SetFileName({});
  p.SetFileType(0);
  if (!row->ReadFunction) {
    Fail("No reader for this file type");
    DoFinishWork(ieftAborted);
    return false;
  }
  SetAborting(false);
  TProgressRec progress = MakeProgress();
  // Must succeed before ReadThroughRow, which writes to the bitmap without checking for it.
  if (!MakeConsistentBitmap()) return false;
  DoBeginWork(ieftBeforeLoad);
  p.SetFileType(row->FileType);
  ReadThroughRow(*row, stream, p, progress);
  DoFinishWork(ieftAfterLoad);
  return !Aborting();
}

bool TRedorIvIO::LoadFromBuffer(const void* buffer, int64_t size, int32_t fileType) {
  if (!buffer || size <= 0) {
    SetAborting(true);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // The stream works on its own copy, so the caller's buffer may be released after the call.
  TMemoryStream stream(std::vector<uint8_t>(bytes, bytes + size));
  LoadFromStream(stream, fileType);
  return !Aborting();
}

// Fails on each call. With a bitmap or view attached it also sets the error text and sends the
// finish notification, so listeners see a completed, aborted load.
bool TRedorIvIO::LoadThumbnailFromExplorer(const std::string&, int32_t, int32_t) {
  if (!bitmap_ && !view_) return false;
  CheckHaveValidBitmap(false);
  SetAborting(true);
  lastError_ = "No shell thumbnail on this platform";
  DoFinishWork(ieftAfterLoad);
  return false;
}

bool TRedorIvIO::LoadFromText(const std::string& fileName, TIETextFormat format) {
  CheckHaveValidBitmap(false);
  // Raised before the file is opened, so that an exception from the open leaves the load marked as
  // aborted.
  SetAborting(true);
  TFileStream file(fileName, TFileStream::Mode::Read);
  return LoadFromText(file, format);
}

bool TRedorIvIO::LoadFromText(TStream& stream, TIETextFormat format) {
  CheckHaveValidBitmap(false);
  if (format != ietfBase64) throw EIEException("Unsupported text format");
  // Takes the rest of the stream from its position. The size is held at zero or more, because a
  // negative number turned into size_t would ask for a huge buffer.
  std::vector<uint8_t> text(size_t(std::max<int64_t>(0, stream.Size() - stream.Position())));
  stream.ReadBuffer(text.data(), int64_t(text.size()));
  // Each byte becomes one UTF-16 unit, which is enough because Base64 text is plain ASCII.
  std::u16string wide(text.begin(), text.end());
  std::vector<uint8_t> decoded;
  try {
    decoded = ktv::dxBase64DecodeString(wide);
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
  TMemoryStream image(std::move(decoded));
  return LoadFromStream(image, 0);
}

// Metafiles go to ImportMetafile, everything else through SyncLoadFromStream without a stream
// header block. An exception from opening the file reaches the caller with the abort flag still
// raised.
bool TRedorIvIO::LoadFromFileOfType(int32_t fileType, const std::string& fileName) {
  CheckHaveValidBitmap(false);
  SetAborting(true);
  if (fileType == ioWMF || fileType == ioEMF) {
    const TIOParams& p = GetParams();
    const uint32_t background = IEGlobalSettings().EMFBackgroundColor;
    // A target side counts only when AutoScaleImport is on and the value is positive: LoadToWidth
    // 800 with scaling off passes -1. The sides are decided separately, so one may be set and the
    // other -1.
    return ImportMetafile(fileName, p.AutoScaleImport() && p.LoadToWidth() > 0 ? p.LoadToWidth() : -1,
                          p.AutoScaleImport() && p.LoadToHeight() > 0 ? p.LoadToHeight() : -1,
                          background == kIENoColour, background, true);
  }
  TFileStream file(fileName, TFileStream::Mode::Read);
  // JPEG files are read ahead in large blocks; the TIFF reader maps a file
  // (its pages are read where they lie), so it gets the file itself.
  if (fileType == ioJPEG) {
    TIEBufferedReadStream buffered(file, 65536, false);
    return SyncLoadFromStream(fileType, buffered, fileName, false);
  }
  return SyncLoadFromStream(fileType, file, fileName, false);
}

bool TRedorIvIO::LoadFromStreamOfType(int32_t fileType, TStream& stream) {
  CheckHaveValidBitmap(false);
  if (fileType == ioWMF || fileType == ioEMF) {
    const TIOParams& p = GetParams();
    const uint32_t background = IEGlobalSettings().EMFBackgroundColor;
    return ImportMetafile(stream, p.LoadToWidth() > 0 ? p.LoadToWidth() : -1, p.LoadToHeight() > 0 ? p.LoadToHeight() : -1,
                          background == kIENoColour, background, true);
  }
  // JPEG always looks for its header block; TIFF and PCX only with headers on.
  const bool readHeader = fileType == ioJPEG || ((fileType == ioTIFF || fileType == ioPCX) && StreamHeaders);
  return SyncLoadFromStream(fileType, stream, {}, readHeader);
}

// The common frame for codec reads: prepare the bitmap, skip a header block if there is one, run
// the adapter, then record the file and notify. A codec's own errors are absorbed in
// ReadThroughAdapter, so the result comes from the abort flag.
bool TRedorIvIO::SyncLoadFromStream(int32_t fileType, TStream& stream, const std::string& fileName,
                                    bool readHeader) {
  const TIECodecAdapter layers = fileType == ioIEN ? LayersAdapter(ioIEN) : TIECodecAdapter{};
  const TIECodecAdapter* adapter = fileType == ioIEN ? &layers : IECodecAdapterOf(fileType);
  // Checked before any work is begun, so this return needs no finish notification.
  if (!adapter || !adapter->Read) {
    Fail("Unsupported file format (no codec for type " + std::to_string(fileType) + ")");
    return false;
  }
  SetAborting(false);
  lastError_.clear();
  if (!MakeConsistentBitmap()) return false;
  DoBeginWork(ieftBeforeLoad);
  try {
    TIOParams& p = GetParams();
    p.ResetInfo();
    // Otherwise the mask of the former image would stay on one that brings none of its own.
    bitmap_->RemoveAlphaChannel();

    // The image may follow a stream header block that gives its length.
    const int64_t start = stream.Position();
    int64_t imageStart = start, imageLength = -1;
    bool failedHeader = false;
    if (readHeader) {
      const HeaderBlock h = ReadHeaderBlock(stream);
      if (fileType == ioJPEG) {
        // With the block at 100 and a length of 5000, the image runs from 112 to 5112. For a JPEG
        // the block is optional, so without the tag the 12 bytes are given back and the image
        // starts at 100.
        if (TextIs(h.tag, "JFIF")) imageStart = start + 12, imageLength = h.length;
        else stream.SetPosition(start);
      } else if (fileType == ioTIFF) {
        if (TextIs(h.tag, "TIFF")) imageStart = start + 12, imageLength = h.length;
        else failedHeader = true;
      } else if (fileType == ioPCX) {
        // PCX has two forms: "PCX2" heads a 12-byte block with a length, while any other tag
        // starting with "PCX" takes 4 bytes and gives no length.
        if (std::strncmp(h.tag, "PCX", 3) != 0) failedHeader = true;
        else if (TextIs(h.tag, "PCX2")) imageStart = start + 12, imageLength = h.length;
        else imageStart = start + 4;
      }
    }
    if (failedHeader) {
      Fail("Missing stream header block");
    } else {
      // A length of 0 or more confines the reader to a window; a negative one, including one read
      // from the block, means unknown and the reader gets the stream itself.
      if (imageLength >= 0) {
        // A length that runs past the end is cut: with 3000 bytes in the stream and the image at
        // 112, at most 2888 remain.
        imageLength = std::min(imageLength, std::max<int64_t>(0, stream.Size() - imageStart));
        TIEWindowStream image(stream, imageStart, imageLength);
        ReadThroughAdapter(*adapter, image);
      } else {
        stream.SetPosition(imageStart);
        ReadThroughAdapter(*adapter, stream);
      }
      if (fileType != ioDICOM && fileType != ioBMPRAW) CheckDPI();
      if (AutoAdjustDPI && fileType != ioWBMP && fileType != ioDICOM && fileType != ioBMPRAW) AdjustDPI();
    }
    // Done after a failed read as well, so the name and type tell which file was tried.
    RecordFile(fileName, fileType);
    // Leaves the stream just behind the image, however much the reader consumed, so that whatever
    // follows can be read next.
    if (imageLength >= 0) stream.SetPosition(imageStart + imageLength);
    Update();
    ResetModified(false);
  } catch (...) {
    // Balances DoBeginWork before the exception goes on.
    DoFinishWork(ieftAfterLoad);
    throw;
  }
  DoFinishWork(ieftAfterLoad);
  return !Aborting();
}

// Runs the adapter once, fills in an error text if the codec gave none, and for camera files may
// run it a second time for the embedded preview. The bitmap must already exist.
void TRedorIvIO::ReadThroughAdapter(const TIECodecAdapter& adapter, TStream& stream) {
  TIOParams& p = GetParams();
  const int32_t type = adapter.FileType;
  // Kept for the second read of a camera file, which must begin at the same place.
  const int64_t start = stream.Position();
  auto read = [&] {
    // The mask and progress are made anew for each run, so a second read inherits nothing from the
    // first.
    std::unique_ptr<TIEMask> alpha;
    TProgressRec progress = MakeProgress();
    try {
      adapter.Read(stream, *bitmap_, p, progress, false, alpha);
    } catch (const std::bad_alloc&) {
      Fail("Out of memory");
    } catch (const std::exception& e) {
      Fail(e.what());
    }
    // A mask from an aborted read is not applied.
    if (alpha && !Aborting()) {
      // A 1-bit image with transparent pixels becomes colour: the 1-bit
      // writers and views have no room for its mask.
      if (bitmap_->PixelFormat() == ie1g && !alpha->SyncFull()) bitmap_->SetPixelFormat(ie24RGB);
      bitmap_->CopyFromTIEMask(*alpha);
    }
  };
  // The engine's background is lent to the PNG reader through the parameters and taken back after
  // the read, with any change the reader made.
  if (type == ioPNG) p.SetPNG_Background(GetReBackground());
  read();
  // A codec reports bad data by the abort flag alone.
  if (Aborting() && lastError_.empty()) lastError_ = TooLargeText(p);
  if (Aborting() && lastError_.empty()) lastError_ = kIEDamagedDataMessage;
  if (type == ioPNG) SetReBackground(p.PNG_Background());
  // A camera file the RAW engine cannot decode may still hold a preview.
  const TIEImagingEngine rawEngine = type == ioRAW ? ActiveCameraRawEngine() : ieenAuto;
  // The second read makes sense only if the first did not already ask for the thumbnail or the
  // embedded JPEG.
  if (type == ioRAW && Aborting() && p.RAW_FallbackToEmbeddedJpeg() && (rawEngine == ieenDLL || rawEngine == ieenWIC) &&
      !p.RAW_GetExifThumbnail() && !p.RAW_GetEmbeddedJpeg()) {
    // Switched on for this one read and off again after it. The read helper absorbs standard
    // exceptions, so a codec error does not skip the switch back.
    p.SetRAW_GetEmbeddedJpeg(true);
    stream.SetPosition(start);
    SetAborting(false);
    read();
    p.SetRAW_GetEmbeddedJpeg(false);
    // Rejected only when both sides are too small: with minimums of 1000 x 800, a preview of 1200
    // x 700 is accepted and one of 900 x 700 is not.
    if (!Aborting() && bitmap_->Width() < p.RAW_EmbeddedJpegMinWidth() &&
        bitmap_->Height() < p.RAW_EmbeddedJpegMinHeight())
      Fail("Embedded preview too small");
  }
}

// For a stream load the name is empty, which clears the name of any earlier file.
void TRedorIvIO::RecordFile(const std::string& fileName, int32_t fileType) {
  TIOParams& p = GetParams();
  p.SetFileName(IEToU16(fileName));
  p.SetFileType(fileType);
}
