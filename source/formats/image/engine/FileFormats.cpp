/*
 * Keeps one process-wide list of format rows and answers every question about types and extensions
 * from it. The list is built on first use; lookups by number or by extension scan it in order, so
 * the first matching row wins, and the other helpers go through those lookups. Built-in rows hold
 * marker functions whose only use here is to be set or empty, which tells whether a reader or
 * writer exists. AVI, MPEG and WMV have no built-in row and are matched against fixed pattern
 * lists instead. The dialog filter is collected by a small builder that is fed rows in several
 * passes and skips types already listed.
 */
#include "formats/image/engine/FileFormats.h"

#include "formats/common/AsciiCase.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/wic/WIC.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

namespace {

std::string Upper(std::string s) { return AsciiUpperCase(std::move(s)); }
// The cast matters: tolower is undefined for negative values, which a plain char above 127 may be.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Keeps empty pieces: "A;;B" gives three parts, "A;" gives "A" and "", and an empty text gives one
// empty part, not none. Callers that walk extensions have to allow for that empty piece.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Built-in rows carry markers: they only say that a reader or writer exists;
// the dispatch picks the codec by number.
void ReadMarker(TStream&, TIEBitmap&, TIOParams&, TProgressRec&, bool) {}
void WriteMarker(TStream&, TIEBitmap&, TIOParams&, TProgressRec&) {}
// Never matches, so asking a built-in row's TryFunction about content says nothing about the
// stream.
bool TryMarker(TStream&, int32_t) { return false; }

struct BuiltinRow {
  int32_t type;
  const char* name;
  const char* extensions;
  bool write, read;
  TPreviewParams page;
};

// Order counts: the lookups return the first match, and the extension lists follow this sequence.
// A row with write or read set to false gets an empty function in that place, and callers test for
// exactly that.
constexpr BuiltinRow kBuiltinRows[] = {
    {ioTIFF, "TIFF Image", "TIF;TIFF;FAX;G3F;G3N", true, true, ppTIFF},
    {ioGIF, "GIF Image", "GIF", true, true, ppGIF},
    {ioJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true, ppJPEG},
    {ioPCX, "PaintBrush", "PCX", true, true, ppPCX},
    {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, ppBMP},
    {ioBMPRAW, "Raw Bitmap", "", true, true, 0},
    {ioICO, "Windows Icon", "ICO", true, true, 0},
    {ioCUR, "Windows Cursor", "CUR", false, true, 0},
    {ioPNG, "Portable Network Graphics", "PNG", true, true, ppPNG},
    {ioDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true, 0},
    {ioWMF, "Windows Metafile", "WMF", false, true, 0},
    {ioEMF, "Enhanced Metafile", "EMF", false, true, 0},
    {ioTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST", true, true, ppTGA},
    {ioPXM, "Portable Pixmap", "PXM;PBM;PGM;PPM", true, true, 0},
    {ioWBMP, "Wireless Bitmap", "WBMP", true, true, 0},
    {ioJP2, "JPEG2000", "JP2", true, true, ppJ2000},
    {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, ppJ2000},
    {ioPS, "PostScript", "PS;EPS", true, false, 0},
    {ioPDF, "Adobe PDF", "PDF;PDFA;EPDF", true, true, ppPDF},
    {ioDCX, "Multipage PCX", "DCX", true, true, 0},
    {ioRAW, "Camera Raw Image",
     "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;DC2;DCS;FFF;MDC;"
     "MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW",
     false, true, 0},
    {ioPSD, "Photoshop PSD", "PSD;PSB", true, true, 0},
    {ioIEV, "Vector Objects File", "IEV", true, true, 0},
    {ioALL, "Vector Advanced File", "ALL", true, true, 0},
    {ioIEN, "RedorIv Layers", "IEN;REDORIV;LYR", true, true, 0},
    {ioSVG, "Scalable Vector Graphics", "SVG", true, false, 0},
};

// The platform imaging component's rows follow only where it exists, which
// is never on this platform (formats/image/wic).
constexpr BuiltinRow kWICRows[] = {
    {ioHDP, "Microsoft HD Photo", "HDP;WDP;JXR", true, true, 0},
    {ioDDS, "DirectDraw Surface", "DDS", true, true, 0},
    {ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS;AVIF;AVIFS", false, true, 0},
    {ioWEBP, "WebP", "WEBP", false, true, 0},
    {ioOtherWIC, "Other Windows Images", "", false, true, 0},
};

std::vector<std::unique_ptr<TIEFileFormatInfo>> BuildBuiltinRows() {
  std::vector<std::unique_ptr<TIEFileFormatInfo>> rows;
  auto add = [&](const BuiltinRow& r) {
    rows.push_back(std::make_unique<TIEFileFormatInfo>(
        r.type, r.name, r.extensions, true, r.page, r.read ? TIEReadImageStream(ReadMarker) : nullptr,
        r.write ? TIEWriteImageStream(WriteMarker) : nullptr, TryMarker));
  };
  for (const BuiltinRow& r : kBuiltinRows) add(r);
  if (IEWICAvailable())
    for (const BuiltinRow& r : kWICRows) add(r);
  return rows;
}

// Row 99 takes its extensions from the WICFileTypes setting at every lookup.
void RefreshOtherWICRow(TIEFileFormatInfo* row) {
  // Dropping '*' and '.' turns a setting such as "*.abc;*.def" into "ABC;DEF", the form the other
  // rows use. Null and any other row pass through untouched, so the lookups can call this on
  // whatever they hold.
  if (!row || row->FileType != ioOtherWIC) return;
  std::string exts;
  for (char c : IEGlobalSettings().WICFileTypes)
    if (c != '*' && c != '.') exts += AsciiUpper(c);
  row->Extensions = exts;
}

const std::string kVideoAVI = "*.AVI";
const std::string kVideoMPEG = "*.MPEG;*.MPG;*.MP4";
const std::string kVideoWMV = "*.WMV";

}  // namespace

TIEFileFormatInfo::TIEFileFormatInfo(int32_t fileType, std::string fullName, std::string extensions,
                                     bool internalFormat, TPreviewParams dialogPage, TIEReadImageStream read,
                                     TIEWriteImageStream write, TIETryImageStream tryFunction)
    : FileType(fileType),
      FullName(std::move(fullName)),
      Extensions(std::move(extensions)),
      InternalFormat(internalFormat),
      DialogPage(dialogPage),
      ReadFunction(std::move(read)),
      WriteFunction(std::move(write)),
      TryFunction(std::move(tryFunction)) {}

// Without a ';' find gives npos and the whole string is taken, so "TIF;TIFF" gives "tif" and "GIF"
// gives "gif".
std::string TIEFileFormatInfo::GetSuitableExtension() const {
  return Lower(Extensions.substr(0, Extensions.find(';')));
}

std::vector<std::unique_ptr<TIEFileFormatInfo>>& IEFileFormats() {
  static std::vector<std::unique_ptr<TIEFileFormatInfo>> rows = BuildBuiltinRows();
  return rows;
}

// Returns the index of the new row, which holds only until a row before it is removed. Numbers are
// not checked for duplicates; a lookup by number keeps finding the earlier row. Rows live behind
// unique_ptr, so row pointers handed out earlier survive the growth of the vector.
int IEFileFormatAdd(std::unique_ptr<TIEFileFormatInfo> row) {
  auto& rows = IEFileFormats();
  rows.push_back(std::move(row));
  return int(rows.size()) - 1;
}

// Removes the first row with the number and does nothing when there is none. The row is destroyed,
// so pointers to it from earlier lookups must not be used afterwards.
void IEFileFormatRemove(int32_t fileType) {
  auto& rows = IEFileFormats();
  auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r->FileType == fileType; });
  if (it != rows.end()) rows.erase(it);
}

// The returned pointer is owned by the list. Row 99 is refreshed before it is handed out, so its
// Extensions match the current setting.
TIEFileFormatInfo* IEFileFormatGetInfo(int32_t fileType) {
  if (fileType == ioUnknown) return nullptr;
  for (auto& row : IEFileFormats()) {
    if (row->FileType == fileType) {
      RefreshOtherWICRow(row.get());
      return row.get();
    }
  }
  return nullptr;
}

// Accepts the extension with or without its dot and in either case; an empty one or a lone dot
// finds nothing.
TIEFileFormatInfo* IEFileFormatGetInfo(const std::string& extension) {
  std::string ext = Lower(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  // The WICFileTypes setting goes before all rows. The added ';' lets the last pattern match like
  // the others: with "*.abc;*.def", the extension "def" is sought as ".DEF;" in "*.ABC;*.DEF;".
  // Searching from dot to ';' also prevents a match on part of an extension. The answer is then
  // row 99, or null when that row is not registered.
  if ((Upper(IEGlobalSettings().WICFileTypes) + ";").find(std::string(".").append(Upper(ext)) + ";") != std::string::npos)
    return IEFileFormatGetInfo(ioOtherWIC);
  for (auto& row : IEFileFormats()) {
    RefreshOtherWICRow(row.get());
    if (row->Extensions.empty()) continue;
    for (const std::string& e : Split(row->Extensions, ';'))
      if (Lower(e) == ext) return row.get();
  }
  return nullptr;
}

// Counting stops at the first empty piece, so a row without extensions gives 0 although Split
// returns one part for it.
int IEFileFormatGetExtCount(int32_t fileType) {
  TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  if (!row) return 0;
  int count = 0;
  for (const std::string& e : Split(row->Extensions, ';')) {
    if (e.empty()) break;
    ++count;
  }
  return count;
}

// Gives the extension as the row stores it, without a dot; an unknown type or an index out of
// range gives an empty string.
std::string IEFileFormatGetExt(int32_t fileType, int index) {
  TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  if (!row || index < 0) return {};
  auto parts = Split(row->Extensions, ';');
  return size_t(index) < parts.size() ? parts[size_t(index)] : std::string();
}

// A dot before the last '/' belongs to a directory, so "a.b/c" has no extension. Only the last dot
// counts: "x.tar.gz" gives ".gz", and "name." gives just ".".
std::string IEExtractFileExt(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot);
}

// Compares whole extensions regardless of case: "mp4" becomes ".MP4" and equals "*.MP4" without
// its star. Patterns that do not begin with '*' are passed over, and an empty extension or a lone
// dot matches nothing.
bool IEExtInList(const std::string& ext, const std::string& patterns) {
  std::string e = Upper(ext);
  if (e.empty()) return false;
  if (e[0] != '.') e = "." + e;
  if (e == ".") return false;
  for (const std::string& p : Split(Upper(patterns), ';'))
    if (p.size() > 1 && p[0] == '*' && p.substr(1) == e) return true;
  return false;
}

// The registry is asked first, so a registered row that claims a video extension wins over the
// pattern lists.
int32_t IEExtToFileFormat(const std::string& extension) {
  if (TIEFileFormatInfo* row = IEFileFormatGetInfo(extension)) return row->FileType;
  if (IEExtInList(extension, kVideoMPEG)) return ioMPEG;
  if (IEExtInList(extension, kVideoWMV)) return ioWMV;
  return ioUnknown;
}

int32_t IEFilenameToFileFormat(const std::string& fileName) { return IEExtToFileFormat(IEExtractFileExt(fileName)); }

bool IEFileIsOfFormat(const std::string& fileName, int32_t fileType) {
  const std::string ext = IEExtractFileExt(fileName);
  if (fileType == ioAVI) return IEExtInList(ext, kVideoAVI);
  if (fileType == ioMPEG) return IEExtInList(ext, kVideoMPEG);
  if (fileType == ioWMV) return IEExtInList(ext, kVideoWMV);
  TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  // The size test shuts out "" and ".". For the first, substr(1) would throw; the second would
  // leave an empty text, which equals the single empty piece of a row without extensions, such as
  // the raw bitmap.
  if (!row || ext.size() < 2) return false;
  const std::string e = Lower(ext.substr(1));
  for (const std::string& x : Split(row->Extensions, ';'))
    if (Lower(x) == e) return true;
  return false;
}

bool IEIsInternalFormat(const std::string& extension) {
  TIEFileFormatInfo* row = IEFileFormatGetInfo(extension);
  return row && row->InternalFormat;
}

// The PDF row cannot answer this itself, since its read marker is set whether or not a codec is
// registered. The codec adapter is therefore asked for a real Read before the plug-in rows are
// tried.
int32_t IEActivePDFPlugIn() {
  const TIECodecAdapter* pdf = IECodecAdapterOf(ioPDF);
  if (pdf && pdf->Read) return ioPDF;
  if (IEFileFormatGetInfo(ioPDFPlugIn)) return ioPDFPlugIn;
  if (IEFileFormatGetInfo(ioPlugInPDF)) return ioPlugInPDF;
  return 0;
}

// Video extensions are settled by the flag alone, before the registry is consulted. For the rest,
// a file counts as known only if something can read it, which for PDF means an active reader and
// not the marker.
bool IsKnownFormat(const std::string& fileName, bool includeVideoFiles) {
  const std::string ext = Lower(IEExtractFileExt(fileName));
  if (IEExtInList(ext, "*.AVI;*.MPEG;*.MPG;*.MP4;*.WMV")) return includeVideoFiles;
  TIEFileFormatInfo* row = IEFileFormatGetInfo(ext);
  // The built-in SVG row can only write, so readability is judged by the plug-in's row; without
  // one the file is not known.
  if (row && row->FileType == ioSVG) row = IEFileFormatGetInfo(ioPlugInSVG);
  if (!row) return false;
  if (row->FileType == ioPDF) return IEActivePDFPlugIn() != 0;
  return bool(row->ReadFunction);
}

bool IsKnownSaveFormat(const std::string& fileName) {
  TIEFileFormatInfo* row = IEFileFormatGetInfo(IEExtractFileExt(fileName));
  return row && row->WriteFunction;
}

// Turns "TIF;TIFF" into "*.tif;*.tiff". The video lists come back as they are kept, in upper case.
std::string GetFileExtensionsOfType(int32_t fileType) {
  if (fileType == ioAVI) return kVideoAVI;
  if (fileType == ioWMV) return kVideoWMV;
  if (fileType == ioMPEG) return kVideoMPEG;
  TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  if (!row || row->Extensions.empty()) return {};
  std::string out;
  for (const std::string& e : Split(row->Extensions, ';')) {
    if (e.empty()) continue;
    if (!out.empty()) out += ';';
    out += "*." + Lower(e);
  }
  return out;
}

std::string GetAllSupportedFileExtensions(bool read, bool write, bool includeVideo) {
  std::string out;
  auto add = [&](const std::string& patterns) {
    if (patterns.empty()) return;
    if (!out.empty()) out += ';';
    out += patterns;
  };
  for (auto& row : IEFileFormats()) {
    RefreshOtherWICRow(row.get());
    if (row->Extensions.empty()) continue;
    // One wanted ability is enough; with both flags set, a type that only reads or only writes is
    // still included.
    if ((write && row->WriteFunction) || (read && row->ReadFunction)) add(GetFileExtensionsOfType(row->FileType));
  }
  // When read is set the full video list is added even if write is set too; otherwise just AVI is.
  if (includeVideo) add(read ? "*.AVI;*.MPEG;*.MPG;*.MP4;*.WMV" : "*.AVI");
  return out;
}

bool IsMultiFrameSaveFormat(int32_t t) {
  static const std::set<int32_t> types = {1, 2, 6, 15, 17, 18, 19, 28, 9222};
  return types.count(t) != 0;
}

// Differs from the save list at both ends: PostScript (17) is absent because its row has no
// reader, while WMV, MPEG, DDS, HEIF, WebP, row 99 and plug-in 8196 appear only here.
bool IsMultiFrameLoadFormat(int32_t t) {
  static const std::set<int32_t> types = {1, 2, 6, 15, 19, 22, 23, 28, 32, 33, 34, 99, 18, 8196, 9222};
  return types.count(t) != 0;
}

namespace {

// The types that lead the dialog, JPEG, PNG, BMP and TIFF first. Types not named here still
// appear, after these, in registry order.
constexpr int32_t kFileTypeOrder[] = {3, 8, 5, 1, 2, 28, 20, 26, 24, 31, 18, 17, 13, 14, 33, 34, 29, 9, 10, 6, 7};
const std::set<int32_t> kLayerSavingTypes = {18, 24, 26, 31};

// Number of patterns the shown part of a filter entry keeps (0: all).
int ShownPatternCount(int32_t type) {
  // This shortens only the label in parentheses; the pattern part of the entry keeps every
  // extension.
  switch (type) {
    case 1: case 33: return 3;
    case 3: case 11: case 26: case 28: case 29: return 2;
    case 5: return 1;
    case 20: return 7;
    default: return 0;
  }
}

// The text before the n-th ";" (all of it when it holds n pieces or fewer).
std::string CutBeforeSeparator(const std::string& text, int n) {
  // With "a;b;c" and n = 2 the second ';' is found at 3, which leaves "a;b".
  if (n <= 0) return text;
  size_t pos = std::string::npos;
  size_t from = 0;
  for (int i = 0; i < n; ++i) {
    pos = text.find(';', from);
    if (pos == std::string::npos) return text;
    from = pos + 1;
  }
  return text.substr(0, pos);
}

std::string DropTrailingSemicolon(std::string s) {
  if (!s.empty() && s.back() == ';') s.pop_back();
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Collects the filter text. R holds the entries, each with a leading '|'; A the patterns for the
// "all files of this kind" entry; F the first pattern of each row, for its label; D the entry of
// the default type, if it came by. The instance is filled by position, so the order of the fields
// must stay in step with that initialiser.
struct FilterBuilder {
  bool save;
  TIEShowFormats show;
  int32_t defaultType;
  int maxAll;
  std::string R, A, F, D;
  std::set<int32_t> listed;

  bool MultiOnly() const { return show == iesfMultiImagesAndVideos || show == iesfMultiImagesOnly; }

  void AddRow(const TIEFileFormatInfo* row) {
    if (!row || row->Extensions.empty()) return;
    // Only numbers below 255 are remembered, because only those occur in the ordered passes and
    // could come round again in the registry pass.
    if (row->FileType < 255 && listed.count(row->FileType)) return;
    if (save) {
      if (!row->WriteFunction) return;
      if (MultiOnly() && !IsMultiFrameSaveFormat(row->FileType)) return;
    } else {
      if (row->FileType == ioPDF ? IEActivePDFPlugIn() == 0 : !row->ReadFunction) return;
      if (MultiOnly() && !IsMultiFrameLoadFormat(row->FileType)) return;
    }
    std::string T;
    const int count = IEFileFormatGetExtCount(row->FileType);
    for (int i = 0; i < count; ++i) {
      const std::string pattern = "*." + Lower(IEFileFormatGetExt(row->FileType, i));
      T += pattern + ";";
      // maxAll limits how many patterns each row gives to the combined entry, with 0 for no limit;
      // the row's own entry is never cut.
      if (maxAll == 0 || i < maxAll) A += pattern + ";";
      if (i == 0) F += pattern + ";";
    }
    T = DropTrailingSemicolon(T);
    // For TIFF this gives "TIFF Image (*.tif;*.tiff;*.fax)|*.tif;*.tiff;*.fax;*.g3f;*.g3n": three
    // patterns to see, five to match.
    const std::string S = CutBeforeSeparator(T, ShownPatternCount(row->FileType));
    const std::string entry = row->FullName + " (" + S + ")|" + T;
    R += "|" + entry;
    if (row->FileType == defaultType) D = entry;
    if (row->FileType < 255) listed.insert(row->FileType);
  }

  // Keeps no record in listed and ignores maxAll, so each video type must be added just once.
  void AddVideo(int32_t type, const std::string& name, const std::string& patterns) {
    const std::string p = Lower(patterns);
    A += p + ";";
    F += p + ";";
    const std::string entry = name + " (" + p + ")|" + p;
    R += "|" + entry;
    if (type == defaultType) D = entry;
  }
};

}  // namespace

std::string GetOpenSaveDialogFilter(bool save, TIEShowFormats show, int32_t defaultFileType,
                                    const std::string& extendedFilters, int maxAllExtensions) {
  FilterBuilder b{save, show, defaultFileType, maxAllExtensions, {}, {}, {}, {}, {}};
  // Marking the vector types as listed beforehand makes AddRow skip them in every pass.
  if (save && !IEGlobalSettings().IEVectBeingUsed) b.listed = {ioIEV, ioALL};

  // With layer priority these entries come first, and the passes below add the remaining types
  // without repeating them. With layer formats only, this is the sole pass that adds rows.
  if (show == iesfLayerFormatsOnly || show == iesfLayerFormatsPriority)
    for (int32_t t : kFileTypeOrder)
      if (kLayerSavingTypes.count(t)) b.AddRow(IEFileFormatGetInfo(t));
  if (show == iesfImagesAndVideos || show == iesfImagesOnly || show == iesfAllOnly ||
      show == iesfLayerFormatsPriority)
    for (int32_t t : kFileTypeOrder) b.AddRow(IEFileFormatGetInfo(t));
  if (show == iesfImagesAndVideos || show == iesfImagesOnly || show == iesfAllOnly ||
      show == iesfLayerFormatsPriority || b.MultiOnly())
    for (auto& row : IEFileFormats()) b.AddRow(row.get());
  if (show == iesfImagesAndVideos || show == iesfVideosOnly || show == iesfAllOnly ||
      show == iesfMultiImagesAndVideos) {
    b.AddVideo(ioAVI, "AVI Video", kVideoAVI);
    // AVI is the one video type offered for saving.
    if (!save) {
      b.AddVideo(ioMPEG, "MPEG Video", kVideoMPEG);
      b.AddVideo(ioWMV, "Windows Media Video", kVideoWMV);
    }
  }

  // Caller's extra entries: "name|patterns|name|patterns...".
  std::string X = Trim(extendedFilters);
  std::string P;
  {
    // The odd pieces are the patterns: "Foo|*.foo|Bar|*.bar" adds "*.foo;*.bar" to the combined
    // entry, while the text itself is appended whole to the list.
    auto parts = Split(extendedFilters, '|');
    for (size_t i = 1; i < parts.size(); i += 2) {
      if (!P.empty()) P += ';';
      P += parts[i];
    }
    P = Trim(P);
  }
  if (!X.empty()) {
    b.R += "|" + X;
    if (!b.D.empty()) b.D += "|" + X;
  }
  if (!P.empty()) b.A += P + ";";

  // A save filter has no combined entries. If the default type was found, its entry and the
  // caller's extras are the whole result; otherwise the full list is returned without its leading
  // '|'.
  if (save) return !b.D.empty() ? b.D : (b.R.empty() ? std::string() : b.R.substr(1));

  const std::string all = DropTrailingSemicolon(b.A);
  std::string E;
  if (show == iesfVideosOnly) {
    E = "All Video Files (" + all + ")|" + all + "|";
  } else if (show != iesfAllOnly) {
    E = "All Image Files (" + CutBeforeSeparator(DropTrailingSemicolon(b.F), 5) + "...)|" + all + "|";
  }
  // A default type that was found narrows the open filter to its own entry and the combined ones.
  // Otherwise R follows directly, its leading '|' serving as the separator.
  if (!b.D.empty()) return b.D + "|" + E + "All Files (*.*)|*.*";
  return E + "All Files (*.*)|*.*" + b.R;
}
