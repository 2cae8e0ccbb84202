// Header-only reads (the codecs in preview mode) and the metadata injections
// that rewrite a JPEG's, TIFF's or DICOM's metadata without re-encoding the
// image.
#include "formats/image/engine/RedorIvIO.h"

#include <memory>

#include "formats/image/engine/PictureGeometry.h"

#include "components/imaging/IEException.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/ContentTests.h"
#include "formats/image/engine/EngineStreams.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/jpeg/JpegStreamOps.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/tiff/TIFF.h"

namespace {

// True when the stream starts (at its position) with a JPEG start-of-image
// marker; the position is kept.
bool StartsAsJpeg(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t soi[3] = {};
  const int64_t got = stream.Read(soi, 3);
  stream.SetPosition(start);
  // A stream with fewer than three bytes left is not a JPEG. The third byte, FF, is the start of
  // the marker that must follow FF D8.
  return got == 3 && soi[0] == 0xFF && soi[1] == 0xD8 && soi[2] == 0xFF;
}

}  // namespace

// Common path of the ParamsFrom methods: find the type, reset the parameters, then run the header
// reader over a buffered stream. A given stream takes precedence and fileName is then not opened.
// Failing to open the file ends in a false result, while an exception from the reader is recorded
// and then thrown on, so callers must be ready for both.
bool TRedorIvIO::ParamsFromFileOrStream(const std::string& fileName, TStream* stream, int32_t fileType,
                                        bool notifyFinish) {
  TIOParams& p = GetParams();
  if (fileType == ioUnknown) {
    try {
      if (stream) {
        const int64_t start = stream->Position();
        fileType = FindStreamFormat(*stream);
        // Detection reads from the stream, so the position is put back for the header reader to
        // start at the image.
        stream->SetPosition(start);
      } else {
        fileType = FindFileFormat(fileName, ffFallbackToExtension);
      }
    } catch (const std::exception&) {
      // An error during detection counts as an unknown type and is reported below.
      fileType = ioUnknown;
    }
  }
  if (fileType == ioUnknown) {
    p.SetFileType(0);
    DoFinishWork(ieftAborted);
    Fail("Unknown file format");
    return false;
  }
  p.ResetInfo();
  p.SetFileType(fileType);
  lastError_.clear();
  // The flag stays raised until the input is open. If opening fails, the check after the read
  // still finds it raised and turns the result into false.
  SetAborting(true);
  bool result = true;
  std::unique_ptr<TFileStream> file;
  try {
    if (!stream) file = std::make_unique<TFileStream>(fileName, TFileStream::Mode::Read);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  if (stream || file) {
    // A reader's exception reaches the caller, the block saying no type.
    try {
      TIEBufferedReadStream buffered(stream ? *stream : *file, 8192, IEGlobalSettings().UseRelativeStreams);
      SetAborting(false);
      result = ReadHeaderOfType(fileType, buffered);
    } catch (const std::exception& e) {
      // The file is closed before the finish notification runs and the exception leaves.
      file.reset();
      Fail(e.what());
      p.SetFileType(0);
      if (notifyFinish) DoFinishWork(ieftAfterOther);
      throw;
    }
  }
  // A reader can fail by raising the abort flag or by returning false. Both end here in the same
  // state: flag raised, some error text, file type 0 and a false result. A more exact text already
  // in lastError_ is kept.
  if (Aborting() || !result) {
    if (!Aborting()) SetAborting(true);
    if (lastError_.empty()) lastError_ = "Cannot read the image header";
    p.SetFileType(0);
    result = false;
  }
  // The name is recorded even when the header could not be read; a stream has no name to record.
  if (!stream) p.SetFileName(IEToU16(fileName));
  if (notifyFinish) DoFinishWork(ieftAfterOther);
  return result;
}

// Picks the header reader in a fixed order: the metafile path, then a codec adapter that can read,
// then a plug-in row with a read function. If none fits, only lastError_ is set, and the caller
// raises the abort flag on the false result.
bool TRedorIvIO::ReadHeaderOfType(int32_t fileType, TStream& stream) {
  TIOParams& p = GetParams();
  if (fileType == ioWMF || fileType == ioEMF) return ParamsFromMetaFile(stream);
  // The reader may leave a small preview in the bitmap.
  TIEBitmap scratch;
  // With no bitmap attached the preview goes into a local one that is dropped on return.
  TIEBitmap& target = bitmap_ ? *bitmap_ : scratch;
  TProgressRec progress;
  NullProgressRec(aborting_, false, progress);
  // The layers adapter is built for this call because it captures this engine; the other types use
  // the adapter found by IECodecAdapterOf. It is a named local because the pointer below refers to
  // it while reading.
  const TIECodecAdapter layers = fileType == ioIEN ? LayersAdapter(ioIEN) : TIECodecAdapter{};
  if (const TIECodecAdapter* adapter = fileType == ioIEN ? &layers : IECodecAdapterOf(fileType);
      adapter && adapter->Read) {
    // The adapter's signature needs a mask to fill; a header read drops it.
    std::unique_ptr<TIEMask> alpha;
    adapter->Read(stream, target, p, progress, true, alpha);
  } else if (const TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType); row && row->ReadFunction && !row->InternalFormat) {
    row->ReadFunction(stream, target, p, progress, true);
  } else {
    lastError_ = "No header reader for this file type";
    return false;
  }
  // Set after the reader, which was handed the same parameters, so that the requested type is the
  // one that stands.
  p.SetFileType(fileType);
  if (fileType != ioDICOM && fileType != ioBMPRAW) CheckDPI();  // as a load gives it
  return !Aborting();
}

bool TRedorIvIO::ParamsFromFile(const std::string& fileName, int32_t fileType) {
  return ParamsFromFileOrStream(fileName, nullptr, fileType, true);
}

bool TRedorIvIO::ParamsFromFile(const std::string& fileName, bool useExtension) {
  // An extension that maps to no format gives ioUnknown, which makes the common path detect the
  // type, as it does when useExtension is false.
  return ParamsFromFileOrStream(fileName, nullptr, useExtension ? IEFilenameToFileFormat(fileName) : ioUnknown, true);
}

bool TRedorIvIO::ParamsFromStream(TStream& stream, int32_t fileType) {
  return ParamsFromFileOrStream({}, &stream, fileType, true);
}

bool TRedorIvIO::ParamsFromBuffer(const void* buffer, int64_t size, int32_t fileType) {
  if (!buffer || size <= 0) {
    SetAborting(true);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // The bytes are copied into the stream, so the caller's buffer is needed only during this call.
  // The size was checked above, since the vector needs a valid range.
  TMemoryStream stream(std::vector<uint8_t>(bytes, bytes + size));
  return ParamsFromStream(stream, fileType);
}

// Checks the input, runs the injector from the old file to its replacement, and commits only if
// the injector returned true. Otherwise the output is destroyed uncommitted and the original stays
// as it was. Exceptions become a Fail and a false result, so the finish notification is reached on
// those paths too.
bool TRedorIvIO::InjectJpegFile(const std::string& fileName, const TIEStreamInjector& inject) {
  SetAborting(false);
  lastError_.clear();
  TProgressRec progress = MakeProgress();
  DoBeginWork(ieftBeforeOther);
  bool result = false;
  try {
    // Streamed from the file into a new file that replaces it only when the
    // whole copy succeeded.
    TFileStream input(fileName, TFileStream::Mode::Read);
    // Tested before the output is created, so another kind of file causes no output at all.
    if (!StartsAsJpeg(input)) {
      Fail("Not a JPEG file");
    } else {
      TSafeFileStream output(fileName);
      progressTask_ = ietOtherIO;
      result = inject(input, output, progress);
      if (result && !output.Commit()) {
        Fail("Cannot replace " + fileName);
        result = false;
      }
      // The general text is used only when nothing more exact was recorded.
      if (!result && lastError_.empty()) Fail("The JPEG markers could not be rewritten");
    }
  } catch (const std::exception& e) {
    Fail(e.what());
    result = false;
  }
  DoFinishWork(ieftAfterOther);
  return result;
}

// The stream form has no commit step: if the injector fails halfway, whatever it already wrote
// stays in the output. It also sends no begin or finish notification. The input must stand at the
// start of the JPEG.
bool TRedorIvIO::InjectJpegStream(TStream& input, TStream& output, const TIEStreamInjector& inject) {
  if (!StartsAsJpeg(input)) {
    Fail("Not a JPEG stream");
    return false;
  }
  TProgressRec progress;
  NullProgressRec(aborting_, true, progress);
  try {
    return inject(input, output, progress);
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
}

namespace {

TIEStreamInjector ExifInjector(TIOParams& params) {
  // The parameters are captured by reference, so the injector must not outlive them; the callers
  // below use it within a single call.
  return [&params](TStream& in, TStream& out, TProgressRec& progress) { return IEJpegInjectEXIF(in, out, params, progress); };
}

TIEStreamInjector IptcInjector(TIOParams& params) {
  // This injector passes on the IPTC block alone, while the EXIF one passes the whole parameter
  // set.
  return [&params](TStream& in, TStream& out, TProgressRec& progress) {
    return IEJpegInjectIPTC(in, out, params.IPTC_Info(), progress);
  };
}

}  // namespace

bool TRedorIvIO::InjectJpegEXIF(const std::string& fileName) { return InjectJpegFile(fileName, ExifInjector(GetParams())); }
bool TRedorIvIO::InjectJpegIPTC(const std::string& fileName) { return InjectJpegFile(fileName, IptcInjector(GetParams())); }
bool TRedorIvIO::InjectJpegEXIFStream(TStream& input, TStream& output) {
  return InjectJpegStream(input, output, ExifInjector(GetParams()));
}
bool TRedorIvIO::InjectJpegIPTCStream(TStream& input, TStream& output) {
  return InjectJpegStream(input, output, IptcInjector(GetParams()));
}

bool TRedorIvIO::InjectTIFFEXIF(const std::string& fileName, int32_t pageIndex) {
  // Using the same name twice asks for the file to be rewritten in place.
  return InjectTIFFEXIF(fileName, fileName, pageIndex);
}

bool TRedorIvIO::InjectTIFFEXIF(const std::string& inputFileName, const std::string& outputFileName, int32_t pageIndex) {
  try {
    // The file form passes null streams with the names; the stream form below passes the streams
    // with empty names.
    return IEInjectTIFFEXIF(nullptr, nullptr, inputFileName, outputFileName, pageIndex, GetParams());
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
}

bool TRedorIvIO::InjectTIFFEXIF(TStream& input, TStream& output, int32_t pageIndex) {
  try {
    return IEInjectTIFFEXIF(&input, &output, {}, {}, pageIndex, GetParams());
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
}

bool TRedorIvIO::InjectDICOMTags(const std::string& fileName) { return InjectDICOMTags(fileName, fileName); }

// File form: opens and checks the input, then lets the stream form write into an output that is
// committed only on success.
bool TRedorIvIO::InjectDICOMTags(const std::string& inputFileName, const std::string& outputFileName) {
  lastError_.clear();
  std::unique_ptr<TFileStream> opened;
  try {
    // Opened in a try block of its own, so that the exception for an empty input below is not
    // caught by the handler around the rewrite and does reach the caller.
    opened = std::make_unique<TFileStream>(inputFileName, TFileStream::Mode::Read);
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
  // An empty input is the caller's error, raised as the image pack's.
  if (opened->Size() == 0) {
    Fail("Read Error");
    throw EIEException("Read Error");
  }
  try {
    TFileStream& input = *opened;
    if (!IEDicomTryStream(input)) {
      Fail("Not a DICOM file");
      return false;
    }
    // The output (also when it names the input) replaces its file only when
    // the whole data set was written.
    TSafeFileStream output(outputFileName);
    // The stream form has already reported the reason. Returning here destroys the output
    // uncommitted, so the target file is not replaced.
    if (!InjectDICOMTags(input, output)) return false;
    if (!output.Commit()) {
      Fail("Cannot replace " + outputFileName);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
}

bool TRedorIvIO::InjectDICOMTags(TStream& input, TStream& output) {
  // Runs ahead of the injection on each call, whichever overload the caller used.
  IEInstallDicomDictionary();
  TIOParams& p = GetParams();
  // The tags are passed on only if the parameters are flagged as holding DICOM tags; otherwise the
  // injector gets a null pointer.
  const TIEDicomTags* tags = (p.ContainsInfo() & ierDicomTags) ? &p.DICOM_Tags() : nullptr;
  try {
    if (IEDICOMInjectTags(input, tags, output)) return true;
    // A plain false from the injector carries no text, so one is given here.
    Fail("The DICOM data set could not be read");
  } catch (const std::bad_alloc&) {
    Fail("Out of memory");
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return false;
}

// Uses an engine of its own, so no other engine's parameters are touched. The header is tried
// first, being the cheaper read, and the full load runs only if that gives no positive size. An
// exception from the header read is absorbed, but one from the full load reaches the caller.
std::optional<TIEPictureGeometry> IEPictureGeometry(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0) return std::nullopt;
  TRedorIvIO io;
  const int64_t length = int64_t(size);
  // Success alone is not enough: both sides must be above zero. A result of 640 x 0 counts as
  // unreadable.
  const auto readable = [&] { return io.Params().Width() > 0 && io.Params().Height() > 0; };
  const auto header = [&] {
    try {
      return io.ParamsFromBuffer(bytes, length) && readable();
    } catch (const std::exception&) {
      return false;  // the full load below may still read it
    }
  };
  if (!header() && !(io.LoadFromBuffer(bytes, length) && readable())) return std::nullopt;
  const TIOParams& params = io.Params();
  // A negative resolution is returned as 0, while positive values pass unchanged.
  return TIEPictureGeometry{params.Width(), params.Height(), std::max(0, params.DpiX()), std::max(0, params.DpiY())};
}
