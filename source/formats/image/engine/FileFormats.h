// The image file-type registry: one row per format with its number, name,
// extensions, reader/writer abilities and save-dialog page; the lookups by
// number and by extension, the extension lists and the dialog filter text.
#pragma once

#include "formats/image/engine/FileTypeIds.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TStream;
class TIEBitmap;
class TIOParams;
struct TProgressRec;

// Pages of the save-options dialog, one bit each (ppALL is bit 0).
enum TPreviewParam : uint16_t {
  ppALL = 1 << 0, ppAUTO = 1 << 1, ppJPEG = 1 << 2, ppTIFF = 1 << 3, ppGIF = 1 << 4, ppBMP = 1 << 5,
  ppPCX = 1 << 6, ppPNG = 1 << 7, ppTGA = 1 << 8, ppJ2000 = 1 << 9, ppPDF = 1 << 10,
};
using TPreviewParams = uint16_t;

using TIEReadImageStream = std::function<void(TStream&, TIEBitmap&, TIOParams&, TProgressRec&, bool preview)>;
using TIEWriteImageStream = std::function<void(TStream&, TIEBitmap&, TIOParams&, TProgressRec&)>;
using TIETryImageStream = std::function<bool(TStream&, int32_t tryingFormat)>;

class TIEFileFormatInfo {
 public:
  TIEFileFormatInfo() = default;
  TIEFileFormatInfo(int32_t fileType, std::string fullName, std::string extensions, bool internalFormat,
                    TPreviewParams dialogPage, TIEReadImageStream read, TIEWriteImageStream write,
                    TIETryImageStream tryFunction);

  // First extension in lower case; empty when the row has none.
  std::string GetSuitableExtension() const;

  int32_t FileType = 0;
  std::string FullName;
  std::string Extensions;  // upper case, ";"-separated, no dots
  bool InternalFormat = false;
  TPreviewParams DialogPage = 0;
  TIEReadImageStream ReadFunction;
  TIEWriteImageStream WriteFunction;
  TIETryImageStream TryFunction;
};

// The process-wide list, filled with the built-in rows on first use.
std::vector<std::unique_ptr<TIEFileFormatInfo>>& IEFileFormats();

int IEFileFormatAdd(std::unique_ptr<TIEFileFormatInfo> row);
void IEFileFormatRemove(int32_t fileType);

TIEFileFormatInfo* IEFileFormatGetInfo(int32_t fileType);
TIEFileFormatInfo* IEFileFormatGetInfo(const std::string& extension);
int IEFileFormatGetExtCount(int32_t fileType);
std::string IEFileFormatGetExt(int32_t fileType, int index);

int32_t IEExtToFileFormat(const std::string& extension);
int32_t IEFilenameToFileFormat(const std::string& fileName);
bool IEFileIsOfFormat(const std::string& fileName, int32_t fileType);
bool IEIsInternalFormat(const std::string& extension);
bool IsKnownFormat(const std::string& fileName, bool includeVideoFiles);
bool IsKnownSaveFormat(const std::string& fileName);

std::string GetFileExtensionsOfType(int32_t fileType);
std::string GetAllSupportedFileExtensions(bool read, bool write, bool includeVideo);

// The extension of a file name with its dot ("" when there is none).
std::string IEExtractFileExt(const std::string& fileName);
// Whether ext (with or without its dot) is one of a "*.A;*.B" pattern list.
bool IEExtInList(const std::string& ext, const std::string& patterns);

// The PDF reader in use: 18 when a PDF reader is registered, else the
// plug-in rows 9222 or 8196 when present, else 0.
int32_t IEActivePDFPlugIn();

enum TIEShowFormats : uint8_t {
  iesfImagesAndVideos, iesfImagesOnly, iesfVideosOnly, iesfAllOnly, iesfLayerFormatsOnly,
  iesfLayerFormatsPriority, iesfMultiImagesAndVideos, iesfMultiImagesOnly,
};

std::string GetOpenSaveDialogFilter(bool save, TIEShowFormats showFormats = iesfImagesAndVideos,
                                    int32_t defaultFileType = 0, const std::string& extendedFilters = {},
                                    int maxAllExtensions = 0);

// Whether a multi-frame save or load exists for the type (the multi-image
// engine's question; TIFF, GIF, DCX, ICO, PDF, PS, DICOM, AVI).
bool IsMultiFrameSaveFormat(int32_t fileType);
bool IsMultiFrameLoadFormat(int32_t fileType);
