// Save dispatch: the type from the name, the parameter block or JPEG; the
// writer family around a type's codec adapter; pages of multi-page files;
// the stream header block; the text export. Files are replaced only when
// the whole write succeeded (TSafeFileStream).
#include "formats/image/engine/RedorIvIO.h"

#include "components/imaging/IEException.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/containers/xml/Base64.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/EngineStreams.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/wic/WICFileTypes.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>

namespace {

// Writes the current image to a file, a stream or a text listing. The public saves settle on a
// type number, then go either through a codec adapter inside SaveThroughAdapter or through the
// write function of a registry row. The bitmap, the parameter block and the aborting flag are
// shared by these paths; the flag is cleared before the writer runs and read afterwards to decide
// whether a new file replaces the old one. Page inserts change an existing multi-page file or
// stream. Text export encodes through SaveToStream into memory first, except for ASCII art, which
// reads the pixels directly.
bool HasOwnSaver(int32_t type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 11: case 12: case 13: case 14: case 16: case 17:
    case 18: case ioPDFPlugIn: case 19: case 24: case 26: case 28: case 29: case 32: case 99: case 31:
      return true;
    default:  // 25 and 27 need the vector view, which this build lacks
      return false;
  }
}

// For these types the saves skip the check for a valid bitmap.
bool NeedsNoImage(int32_t type) { return type == ioPDF || type == ioIEN || type == ioSVG; }

// Formats the codec accepts before anything else is prepared.
TIEPixelFormats FormatsBeforeWrite(int32_t type) {
  if (type == ioJP2 || type == ioJ2K) return {ie1g, ie8g, ie16g, ie24RGB, ie48RGB};
  return {};
}

// Formats the writer keeps after the bit depth is recorded; others become
// 24-bit RGB. Empty: no conversion.
TIEPixelFormats FormatsKept(int32_t type, bool toFile) {
  switch (type) {
    case ioJPEG: case ioPCX: case ioICO: case ioTGA: case ioWBMP:
      return {ie24RGB, ie1g};
    case ioPXM:
      // A 48-bit image keeps its depth in a file but is reduced to 24-bit in a stream.
      return toFile ? TIEPixelFormats{ie1g, ie24RGB, ie48RGB} : TIEPixelFormats{ie1g, ie24RGB};
    default:
      return {};
  }
}

bool TakesAlphaMask(int32_t type) { return type == ioPNG || type == ioTGA; }

// Null means the type gets no header block, even when StreamHeaders is on.
const char* HeaderTag(int32_t type) {
  switch (type) {
    case ioJPEG: return "JFIF";
    case ioTIFF: return "TIFF";
    case ioPCX: return "PCX2";
    default: return nullptr;
  }
}

// An adapter may exist for a type that cannot be written, so its presence alone is not enough. DCX
// is accepted with Insert only, and WriteThroughAdapter then calls Insert in place of Write.
const TIECodecAdapter* WriterOf(int32_t type) {
  const TIECodecAdapter* a = IECodecAdapterOf(type);
  if (a && (a->Write || (type == ioDCX && a->Insert))) return a;
  return nullptr;
}

// The block is 12 bytes: up to four of tag, four of zero, then the length with its low byte first.
// A length of 1000 is stored as E8 03 00 00.
void WriteHeaderBlock(TStream& s, const char* tag, int32_t length) {
  uint8_t b[12] = {};
  for (int i = 0; i < 4 && tag[i]; ++i) b[i] = uint8_t(tag[i]);
  for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(uint32_t(length) >> (8 * i));
  s.WriteBuffer(b, 12);
}

std::string UnsupportedMessage(int32_t type) {
  return "Unsupported file format (no writer for type " + std::to_string(type) + ")";
}

}  // namespace

bool TRedorIvIO::PrepareForWrite(int32_t fileType, bool toFile) {
  // The bit depth is recorded before the conversion below, so the two steps must keep this order.
  if (IEGlobalSettings().AutoSetBitDepth) UpdateBitDepth(fileType);
  const TIEPixelFormats kept = FormatsKept(fileType, toFile);
  if (!kept.empty() && !MakeConsistentBitmap(kept)) return false;
  // An unsuitable pixel format is refused by an exception here, not by returning false. For a
  // suitable one the depth and size in the parameters are brought into line with the bitmap before
  // the writer reads them.
  if (fileType == ioDICOM) {
    const TIEPixelFormat f = bitmap_->PixelFormat();
    if (f != ie1g && f != ie8g && f != ie16g && f != ie24RGB && f != ie32f)
      throw EIEException("Unsupported pixel format");
    TIOParams& p = GetParams();
    p.UpdateBPSAndSPP(f);
    p.SetWidth(bitmap_->Width());
    p.SetHeight(bitmap_->Height());
  }
  return true;
}

// Turns exceptions from the codec into Fail, so callers carry on after it and must look at
// Aborting() to learn how the write went.
void TRedorIvIO::WriteThroughAdapter(const TIECodecAdapter& adapter, TStream& stream) {
  std::unique_ptr<TIEMask> mask;
  // Other types are written with a null mask. The mask is owned here and lives until the writer
  // returns.
  if (TakesAlphaMask(adapter.FileType) && bitmap_->HasAlphaChannel()) {
    mask = std::make_unique<TIEMask>();
    bitmap_->CopyToTIEMask(*mask);
  }
  TProgressRec progress = MakeProgress();
  try {
    if (adapter.Write) adapter.Write(stream, *bitmap_, GetParams(), progress, mask.get());
    else adapter.Insert(stream, *bitmap_, GetParams(), progress);
  } catch (const std::bad_alloc&) {
    // Caught ahead of the general handler, which would otherwise take it too and report the
    // library's own text.
    Fail("Out of memory");
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

namespace {

// Keeps the written file when the write succeeded and produced bytes.  A
// write the disk refused is a failure with its reason, also when the codec
// gave up on it silently.
void CommitOrDiscard(TRedorIvIO& io, TSafeFileStream& file, const std::function<void(const std::string&)>& fail) {
  // The disk error is tested first: a codec that gave up because of it also leaves the save
  // aborted, and the next test would discard the file without giving the reason.
  if (file.Failed()) {
    fail("Cannot write \"" + file.Target() + "\": " + std::strerror(file.WriteError()));
    return file.Discard();
  }
  if (io.Aborting()) return file.Discard();
  if (file.Size() == 0) return fail("Nothing was written"), file.Discard();
  // errno is read straight after the failed commit, before another call can change it.
  if (!file.Commit()) fail("Cannot replace \"" + file.Target() + "\": " + std::strerror(errno));
}

}  // namespace

bool TRedorIvIO::SaveToFile(const std::string& fileName, int32_t fileType) {
  if (fileName.empty()) return false;
  // The type is settled in steps: an explicit number above 0, the file's extension, the type in
  // the parameters, then JPEG. With fileType 0, "photo.tif" gives TIFF, while "photo" falls
  // through to the parameters. Registry rows may match here, video types may not.
  int32_t type = fileType > 0 ? fileType : IEFilenameToInternalFileType(fileName, false, true);
  if (type == ioUnknown) type = GetParams().FileType();
  if (type == ioUnknown) type = ioJPEG;
  if (!NeedsNoImage(type)) CheckHaveValidBitmap(true);
  // The plug-in's number is folded into ioPDF, so both are written by the same adapter.
  if (HasOwnSaver(type)) return SaveToFileOfType(type == ioPDFPlugIn ? ioPDF : type, fileName);
  return SaveToFileThroughRow(type, fileName);
}

bool TRedorIvIO::SaveToStream(TStream& stream, int32_t fileType) {
  // There is no name to judge by, so the parameters decide when no explicit type is given.
  int32_t type = fileType > 0 ? fileType : GetParams().FileType();
  if (type == ioUnknown) type = ioJPEG;
  if (!NeedsNoImage(type)) CheckHaveValidBitmap(true);
  if (HasOwnSaver(type)) return SaveToStreamOfType(type == ioPDFPlugIn ? ioPDF : type, stream);
  return SaveToStreamThroughRow(type, stream);
}

// The frame both adapter saves share: checks, the writer, the bitmap made
// consistent for the format, the work notifications around the write.
// `toFile` chooses the file-save variant of the preparation; a file save
// starts aborted until its stream is open.
bool TRedorIvIO::SaveThroughAdapter(int32_t fileType, bool toFile,
                                    const std::function<void(const TIECodecAdapter&)>& write) {
  if (!NeedsNoImage(fileType)) CheckHaveValidBitmap(true);
  // Thrown before the flag, the error text or the bitmap is changed.
  if (fileType == ioIEN && !view_) throw EIEException("Must be attached to a TRedorIvView to save in IEN format");
  // Layers files, and SVG and PDF of a view with layers, are written from
  // the view's layers.
  const TIECodecAdapter layers = LayersAdapter(fileType);
  // The pointer may refer to the local layers adapter, so it must not be kept beyond this call.
  const TIECodecAdapter* adapter = layers.Write ? &layers : WriterOf(fileType);
  if (!adapter) {
    Fail(UnsupportedMessage(fileType));
    return false;
  }
  SetAborting(toFile);
  lastError_.clear();
  if (!MakeConsistentBitmap(FormatsBeforeWrite(fileType))) {
    DoFinishWork(ieftAfterSave);
    return false;
  }
  DoBeginWork(ieftBeforeSave);
  try {
    if (!PrepareForWrite(fileType, toFile))
      Fail("Cannot convert the image for this format");
    else
      write(*adapter);
  } catch (...) {
    // The closing notification is sent on the exception path as well, so that each opening one is
    // matched before the exception travels on.
    DoFinishWork(ieftAfterSave);
    throw;
  }
  DoFinishWork(ieftAfterSave);
  return !Aborting();
}

bool TRedorIvIO::SaveToFileOfType(int32_t fileType, const std::string& fileName) {
  return SaveThroughAdapter(fileType, true, [&](const TIECodecAdapter& adapter) {
    // PSB shares its type number with PSD, so the extension is what selects the large document
    // form. The setting is only switched on here, not off for other names.
    if (fileType == ioPSD && IEExtInList(IEExtractFileExt(fileName), "*.PSB"))
      GetParams().SetPSD_LargeDocumentFormat(true);
    TSafeFileStream file(fileName);
    // Reached only when the file stream could be created. If its constructor throws, the save
    // stays marked as aborted.
    SetAborting(false);
    WriteThroughAdapter(adapter, file);
    RecordFile(fileName, fileType);
    CommitOrDiscard(*this, file, [this](const std::string& m) { Fail(m); });
  });
}

bool TRedorIvIO::SaveToStreamOfType(int32_t fileType, TStream& stream) {
  return SaveThroughAdapter(fileType, false, [&](const TIECodecAdapter& adapter) {
    const char* tag = StreamHeaders ? HeaderTag(fileType) : nullptr;
    const int64_t headerAt = stream.Position();
    // Only reserves the 12 bytes, since the length is not known until the codec has finished.
    if (tag) WriteHeaderBlock(stream, "", 0);
    // DCX may be written by Insert, which adds a page to what is there, so earlier contents of the
    // stream are dropped to get a file with this image alone. DCX has no header tag, so no
    // reserved block is lost.
    if (fileType == ioDCX) stream.SetSize(0);
    WriteThroughAdapter(adapter, stream);
    // The block is completed after a failure too, except for PCX.
    if (tag && (fileType != ioPCX || !Aborting())) {
      const int64_t end = stream.Position();
      stream.SetPosition(headerAt);
      // The length leaves out the block itself: a block at 100 and an end at 1112 give 1000. The
      // position then returns to the end so that the caller can go on writing after the image.
      WriteHeaderBlock(stream, tag, int32_t(end - headerAt - 12));
      stream.SetPosition(end);
    }
  });
}

// Used for types without a saver of their own. A row that can only read is refused in the same way
// as a missing row.
bool TRedorIvIO::SaveToFileThroughRow(int32_t fileType, const std::string& fileName) {
  TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  if (!row || !row->WriteFunction) {
    Fail(UnsupportedMessage(fileType));
    return false;
  }
  SetAborting(true);
  lastError_.clear();
  TProgressRec progress = MakeProgress();
  if (!MakeConsistentBitmap()) return false;
  DoBeginWork(ieftBeforeSave);
  try {
    if (IEGlobalSettings().AutoSetBitDepth) UpdateBitDepth(row->FileType);
    MakeConsistentBitmap({ie24RGB, ie1g});
    TSafeFileStream file(fileName);
    SetAborting(false);
    RecordFile(fileName, row->FileType);
    // The inner handler covers the writer alone, so its errors become Fail and the file is still
    // committed or discarded below. Errors in opening the file reach the outer handler, which
    // closes the notifications and rethrows.
    try {
      row->WriteFunction(file, *bitmap_, GetParams(), progress);
    } catch (const std::exception& e) {
      Fail(e.what());
    }
    CommitOrDiscard(*this, file, [this](const std::string& m) { Fail(m); });
  } catch (...) {
    DoFinishWork(ieftAfterSave);
    throw;
  }
  DoFinishWork(ieftAfterSave);
  return !Aborting();
}

bool TRedorIvIO::SaveToStreamThroughRow(int32_t fileType, TStream& stream) {
  TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  if (!row || !row->WriteFunction) {
    Fail(UnsupportedMessage(fileType));
    return false;
  }
  SetAborting(false);
  lastError_.clear();
  TProgressRec progress = MakeProgress();
  if (!MakeConsistentBitmap()) return false;
  MakeConsistentBitmap({ie24RGB, ie1g});
  DoBeginWork(ieftBeforeSave);
  // A stream has no name, so only the type is recorded, unlike the file save.
  GetParams().SetFileType(row->FileType);
  try {
    // Writes straight into the caller's stream with no temporary copy, so bytes written before a
    // failure stay there.
    row->WriteFunction(stream, *bitmap_, GetParams(), progress);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  DoFinishWork(ieftAfterSave);
  return !Aborting();
}

// Pages of multi-page files. A file is changed in memory and written back
// whole, so a failed insert leaves it as it was.

int32_t TRedorIvIO::InsertPageInStream(int32_t fileType, TStream& stream, bool replace) {
  // The adapter is used without a check: callers must have made sure that Insert exists, and
  // DeletePage too when replacing.
  const TIECodecAdapter* adapter = IECodecAdapterOf(fileType);
  TIOParams& p = GetParams();
  if (IEGlobalSettings().AutoSetBitDepth) UpdateBitDepth(fileType);
  if (fileType == ioGIF) {
    // The GIF window grows to hold the frame at its offset and does not shrink: window width 100,
    // frame width 80 and XPos 40 give 120.
    p.SetGIF_WinWidth(std::max(p.GIF_WinWidth(), bitmap_->Width() + p.GIF_XPos()));
    p.SetGIF_WinHeight(std::max(p.GIF_WinHeight(), bitmap_->Height() + p.GIF_YPos()));
  }
  int32_t result = 0;
  TProgressRec progress = MakeProgress();
  try {
    if (replace) {
      // Replacing is a delete of the page at ImageIndex followed by an insert. The deletion runs
      // from the position the caller left.
      const int64_t at = stream.Position();
      adapter->DeletePage(stream, p.ImageIndex());
      stream.SetPosition(at);
    }
    // The insert works from the start of the stream, wherever the caller had left it.
    stream.SetPosition(0);
    result = adapter->Insert(stream, *bitmap_, p, progress);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return result;
}

int32_t TRedorIvIO::InsertPage(int32_t fileType, const std::string& fileName, bool replace) {
  const TIECodecAdapter* adapter = IECodecAdapterOf(fileType);
  if (!adapter || !adapter->Insert || (replace && !adapter->DeletePage)) {
    Fail(UnsupportedMessage(fileType));
    return 0;
  }
  SetAborting(true);
  lastError_.clear();
  if (!MakeConsistentBitmap()) {
    DoFinishWork(ieftAfterOther);
    return 0;
  }
  DoBeginWork(ieftBeforeOther);
  int32_t result = 0;
  try {
    // The inner block closes the input file before the same name is opened for replacement further
    // down.
    TMemoryStream image;
    {
      TFileStream in(fileName, TFileStream::Mode::Read);
      image.Bytes() = in.ReadAll();
    }
    SetAborting(false);
    result = InsertPageInStream(fileType, image, replace);
    // The file is written back only after a successful insert. The exception path below also
    // leaves without writing it.
    if (!Aborting()) {
      TSafeFileStream out(fileName);
      out.WriteBuffer(image.Memory(), image.Size());
      if (!out.Commit()) Fail("Cannot replace \"" + fileName + "\"");
    }
  } catch (...) {
    DoFinishWork(ieftAfterOther);
    throw;
  }
  DoFinishWork(ieftAfterOther);
  return result;
}

int32_t TRedorIvIO::InsertToFileTIFF(const std::string& fileName) { return InsertPage(ioTIFF, fileName, false); }
int32_t TRedorIvIO::ReplaceFileTIFF(const std::string& fileName) { return InsertPage(ioTIFF, fileName, true); }
int32_t TRedorIvIO::InsertToFileGIF(const std::string& fileName) { return InsertPage(ioGIF, fileName, false); }
int32_t TRedorIvIO::ReplaceFileGIF(const std::string& fileName) { return InsertPage(ioGIF, fileName, true); }
int32_t TRedorIvIO::InsertToFileDCX(const std::string& fileName) { return InsertPage(ioDCX, fileName, false); }

// Works directly on the caller's stream, where InsertPage works on a copy in memory. The adapter
// is checked here because InsertPageInStream relies on it.
int32_t TRedorIvIO::InsertStreamPage(int32_t fileType, TStream& stream, bool replace) {
  const TIECodecAdapter* adapter = IECodecAdapterOf(fileType);
  if (!adapter || !adapter->Insert || (replace && !adapter->DeletePage)) {
    Fail(UnsupportedMessage(fileType));
    return 0;
  }
  SetAborting(true);
  if (!MakeConsistentBitmap()) {
    DoFinishWork(ieftAfterOther);
    return 0;
  }
  DoBeginWork(ieftBeforeOther);
  SetAborting(false);
  const int32_t result = InsertPageInStream(fileType, stream, replace);
  DoFinishWork(ieftAfterOther);
  return result;
}

int32_t TRedorIvIO::InsertToStreamTIFF(TStream& stream) { return InsertStreamPage(ioTIFF, stream, false); }
int32_t TRedorIvIO::InsertToStreamGIF(TStream& stream) { return InsertStreamPage(ioGIF, stream, false); }
int32_t TRedorIvIO::InsertToStreamDCX(TStream& stream) { return InsertStreamPage(ioDCX, stream, false); }
int32_t TRedorIvIO::ReplaceStreamTIFF(TStream& stream) { return InsertStreamPage(ioTIFF, stream, true); }

// Text export.

namespace {

// Lines end in CR LF on each platform.
void WriteLine(TStream& s, const std::string& line) {
  const std::string text = line + "\r\n";
  s.WriteBuffer(text.data(), int64_t(text.size()));
}

std::string Hex2(uint8_t b) {
  char out[3];
  std::snprintf(out, sizeof out, "%02X", b);
  return out;
}

// A Pascal identifier from the image's file name: its base name with the
// first "." as "_" and any other character that an identifier cannot hold
// as "_" too.
std::string IdentifierOf(const std::u16string& fileName) {
  std::string name = IEFromU16(fileName);
  // "/tmp/2nd photo.png" gives "_2nd_photo_png": the folder is cut off, the space and the dot
  // become "_", and the leading digit gets a "_" in front. An empty name gives "_".
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name = "_" + name;
  return name;
}

void WriteByteLines(TStream& s, const std::vector<uint8_t>& data, const std::string& prefix, const std::string& indent,
                    const std::string& lastSuffix) {
  std::string line;
  // Stops before the last byte, which is written below without a comma. Writing i + 1 < size()
  // rather than i < size() - 1 keeps empty data from wrapping around.
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    line += prefix + Hex2(data[i]) + ",";
    // A line is closed once it passes 70 characters: 18 bytes with the "$" prefix, 15 with "0x".
    // The indent is not counted.
    if (line.size() > 70) {
      WriteLine(s, indent + line);
      line.clear();
    }
  }
  const std::string last = data.empty() ? std::string() : prefix + Hex2(data.back());
  // This line is written even for empty data, so the suffix that closes a Pascal array is not
  // lost.
  WriteLine(s, indent + line + last + lastSuffix);
}

}  // namespace

void TRedorIvIO::SaveToText(const std::string& fileName, int32_t imageFormat, TIETextFormat format) {
  CheckHaveValidBitmap(true);
  TSafeFileStream file(fileName);
  // Set before the export because the Pascal identifier is built from the name in the parameters.
  GetParams().SetFileName(IEToU16(fileName));
  SaveToText(file, imageFormat, format);
  // The target is replaced only after a successful export.
  if (!Aborting() && !file.Commit()) Fail("Cannot replace \"" + fileName + "\"");
}

void TRedorIvIO::SaveToText(TStream& stream, int32_t imageFormat, TIETextFormat format) {
  CheckHaveValidBitmap(true);
  if (format == ietfASCIIArt) {
    if (!MakeConsistentBitmap({ie24RGB})) return;
    const TIEGlobalSettings& g = IEGlobalSettings();
    // Ten steps from dark to light, the last two being blanks. Gray 0 picks "W", gray 128 gives
    // 128 / 255 * 9 = 4.5, so index 4, "+", and gray 255 gives index 9, a blank.
    static const char kRamp[] = "W@#*+:.,  ";
    for (int32_t y = 0; y < bitmap_->Height(); ++y) {
      std::string line;
      for (int32_t x = 0; x < bitmap_->Width(); ++x) {
        const TRGB c = bitmap_->GetPixelRGB(x, y);
        // The coefficients are percentages. The clamp on the next line keeps the index inside the
        // ramp when they add up to more than 100.
        const int gray = (c.r * g.RedToGrayCoef + c.g * g.GreenToGrayCoef + c.b * g.BlueToGrayCoef) / 100;
        line += kRamp[std::clamp(int(gray / 255.0 * 9), 0, 9)];
      }
      WriteLine(stream, line);
    }
    return;
  }
  TMemoryStream encoded;
  // The image is encoded completely before a line of text is written, so a failed encoding leaves
  // the output untouched. The byte count is needed up front as well.
  if (!SaveToStream(encoded, imageFormat)) return;
  const std::vector<uint8_t>& data = encoded.Bytes();
  const std::string size = std::to_string(data.size());
  if (format == ietfBase64) {
    const std::u16string text = ktv::dxBase64EncodeToString(data, 0, int(data.size()), false);
    // Cut into lines of 76 characters: a text of 200 gives lines of 76, 76 and 48. Base64 is plain
    // ASCII, so narrowing the characters loses nothing.
    for (size_t i = 0; i < text.size(); i += 76) WriteLine(stream, std::string(text.begin() + i, text.begin() + std::min(text.size(), i + 76)));
    return;
  }
  const std::string id = IdentifierOf(GetParams().FileName());
  if (format == ietfPascal) {
    WriteLine(stream, "const");
    WriteLine(stream, "  " + id + "_Size = " + size + ";");
    WriteLine(stream, "  " + id + " : array [0.." + id + "_Size - 1] of byte = (");
    WriteByteLines(stream, data, "$", "    ", ");");
  } else {
    WriteLine(stream, "\\\\ Size=" + size);
    WriteByteLines(stream, data, "0x", "", "");
  }
}

// The first match wins, so the order of the tests is part of the result.
int32_t IEFilenameToInternalFileType(const std::string& fileName, bool allowVideo, bool allowRegistryRows) {
  const std::string ext = IEExtractFileExt(fileName);
  if (ext.size() < 2) return ioUnknown;
  const TIEGlobalSettings& g = IEGlobalSettings();
  // This list from the settings comes before the built-in ones and can therefore redirect even a
  // common extension. The value "-" turns the test off.
  if (g.WICFileTypes != "-" && IEExtInList(ext, g.WICFileTypes)) return ioOtherWIC;
  static const std::pair<const char*, int32_t> kLists[] = {
      {"*.JPEG;*.JPG;*.JPE;*.JIF;*.JFIF", ioJPEG}, {"*.JP2", ioJP2}, {"*.J2K;*.JPC;*.J2C", ioJ2K},
      {"*.PCX", ioPCX}, {"*.DCX", ioDCX}, {"*.GIF", ioGIF}, {"*.TIFF;*.TIF;*.FAX;*.G3F;*.G3N", ioTIFF},
      {"*.PNG", ioPNG}, {"*.BMP;*.DIB;*.RLE", ioBMP}, {"*.TARGA;*.TGA;*.VDA;*.ICB;*.VST", ioTGA},
      {"*.PXM;*.PBM;*.PGM;*.PPM", ioPXM}, {"*.ICO", ioICO}, {"*.WBMP", ioWBMP}, {"*.PS;*.EPS", ioPS},
  };
  for (const auto& [list, type] : kLists)
    if (IEExtInList(ext, list)) return type;
  if (IEExtInList(ext, "*.PDF;*.PDFA;*.EPDF")) {
    // An active PDF plug-in supplies its own type number; with 0 the built-in ioPDF is used.
    const int32_t active = IEActivePDFPlugIn();
    return active ? active : ioPDF;
  }
  if (IEExtInList(ext, "*.PSD;*.PSB")) return ioPSD;
  // No image-processing plug-in exists here, so HEIF and WebP keep their own rows.
  for (const TIEWICFileType& row : kIEWICFileTypes)
    if (IEExtInList(ext, row.Extensions)) return row.FileType;
  static const std::pair<const char*, int32_t> kLastLists[] = {
      {"*.DICOM;*.DCM;*.DIC;*.V2", ioDICOM}, {"*.ALL", ioALL}, {"*.IEN;*.REDORIV;*.LYR", ioIEN},
      {"*.CUR", ioCUR}, {"*.EMF", ioEMF}, {"*.WMF", ioWMF}, {"*.IEV", ioIEV}, {"*.SVG", ioSVG},
  };
  for (const auto& [list, type] : kLastLists)
    if (IEExtInList(ext, list)) return type;
  // Tested after the fixed lists, so an extension claimed there is not taken as RAW.
  if (IEExtInList(ext, GetFileExtensionsOfType(ioRAW))) return ioRAW;
  if (allowVideo && IEExtInList(ext, "*.AVI")) return ioAVI;
  // Registered formats come last and cannot take over an extension matched above.
  if (allowRegistryRows)
    if (TIEFileFormatInfo* row = IEFileFormatGetInfo(ext)) return row->FileType;
  return ioUnknown;
}
