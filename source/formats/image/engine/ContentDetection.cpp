/*
 * Names the image type of a stream or file by running content tests in a fixed order, where the
 * first match wins. DetectChain tries the leading tags and the TIFF family and passes what is left
 * to DetectAfterTIFF. FindStreamFormat wraps the chain, puts the position back and turns an
 * exception into ioUnknown. FindFileFormat runs it on an opened file and then weighs the answer
 * against the extension's row and the chosen method.
 */
#include "formats/image/engine/ContentDetection.h"

#include "formats/common/Stream.h"
#include "formats/image/engine/ContentTests.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/wic/WIC.h"

#include <cstring>
#include <sys/stat.h>

namespace {

// The first five bytes as a zero-terminated text equal tag (3 or 4 letters).
bool TagIs(TStream& s, const char* tag) {
  const int64_t start = s.Position();
  char b[5] = {};
  s.Read(b, 5);
  s.SetPosition(start);
  // The comparison includes the terminator, so the bytes "PCX2" followed by zero match the tag
  // "PCX2" but not "PCX".
  return std::strncmp(b, tag, 5) == 0 && b[std::strlen(tag)] == 0;
}

bool BytesAre(TStream& s, const char* text, size_t n) {
  const int64_t start = s.Position();
  char b[8] = {};
  s.Read(b, int64_t(n));
  s.SetPosition(start);
  return std::memcmp(b, text, n) == 0;
}

int32_t DetectAfterTIFF(TStream& s, int64_t size) {
  if (size > 8 && IsPNGStream(s)) return ioPNG;
  if (IEDicomTryStream(s)) return ioDICOM;
  if (ICOTryStream(s)) return ioICO;
  if (CurTryStream(s)) return ioCUR;
  // TGA has no signature here, so ICO and CUR must be tried first. An icon begins 00 00 01 00,
  // which also reads as TGA type 1 without a colour map, and a data size of 0x10828 puts a valid
  // depth of 1 at byte 16.
  if (TryTGA(s)) return ioTGA;
  if (TryPXM(s, true)) return ioPXM;
  if (J2KTryStreamJP2(s)) return ioJP2;
  if (J2KTryStreamJ2K(s)) return ioJ2K;
  if (IsAVIStream(s)) return ioAVI;
  if (IEDCXTryStream(s)) return ioDCX;
  if (IEWMFTryStream(s)) return ioWMF;
  if (IEEMFTryStream(s)) return ioEMF;
  if (IETryPSD(s)) return ioPSD;
  if (IETryIEV(s)) return ioIEV;
  if (IETryIEN(s)) return ioIEN;
  if (IETryALL(s)) return ioALL;
  if (!IsTIFFRawStream(s) && JpegTryStream(s, true) >= 0) return ioJPEG;
  if (size > 14 && BytesAre(s, "BM", 2)) return ioBMP;
  const int64_t start = s.Position();
  for (auto& row : IEFileFormats()) {
    if (!row->TryFunction) continue;
    // Each row starts from the same position, however far the previous row's function moved the
    // stream.
    s.SetPosition(start);
    const bool match = row->TryFunction(s, row->FileType);
    s.SetPosition(start);
    if (match) return row->FileType;
  }
  if (IERAWTryStream(s)) return ioRAW;
  if (IEIsPDFStream(s)) return ioPDF;
  if (IEGlobalSettings().WICFileTypes != "-" && IETryWIC(s, ioOtherWIC)) return ioOtherWIC;
  return ioUnknown;
}

int32_t DetectChain(TStream& s) {
  const int64_t size = s.Size() - s.Position();
  if (size > 12 && TagIs(s, "JFIF")) return ioJPEG;
  if (size > 13 && BytesAre(s, "GIF", 3)) return ioGIF;
  if (size > 12 && TagIs(s, "PCX2")) return ioPCX;
  if (size > 4 && TagIs(s, "PCX")) return ioPCX;
  if (size > 128) {
    uint8_t b[2] = {};
    const int64_t start = s.Position();
    s.Read(b, 2);
    s.SetPosition(start);
    if (b[0] == 0x0A && b[1] <= 5) return ioPCX;
  }
  if (size > 12 && TagIs(s, "TIFF")) return ioTIFF;
  if (IsHDPStream(s)) return ioHDP;
  // A DNG, or a DICOM file whose preamble holds a TIFF header, is not settled here and goes on to
  // DetectAfterTIFF.
  if (IsTIFFStream(s) && !IsDNGStream(s) && !IEDicomTryStream(s)) return IsTIFFRawStream(s) ? ioRAW : ioTIFF;
  return DetectAfterTIFF(s, size);
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int32_t FindStreamFormat(TStream& stream) {
  int64_t start = 0;
  try {
    start = stream.Position();
  } catch (...) {
    return ioUnknown;
  }
  int32_t result = ioUnknown;
  try {
    result = DetectChain(stream);
  } catch (...) {
    result = ioUnknown;
  }
  try {
    stream.SetPosition(start);
  } catch (...) {
  }
  return result;
}

int32_t FindFileFormat(const std::string& fileName, TIEFindFormatMethod method) {
  if (fileName.empty() || !FileExists(fileName)) return ioUnknown;
  int32_t result = ioUnknown;
  try {
    TFileStream file(fileName, TFileStream::Mode::Read);
    result = FindStreamFormat(file);
  } catch (...) {
    result = ioUnknown;
  }
  const std::string ext = IEExtractFileExt(fileName);
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(ext);
  // Camera files can share the TIFF structure, so a RAW extension overrides a TIFF result, even
  // with ffContentOnly.
  if (row && row->FileType == ioRAW && result == ioTIFF) return ioRAW;
  if (row && row->FileType == ioRAW && result == ioOtherWIC && method != ffContentOnly) return ioRAW;
  // For a format that is not internal the extension alone decides, whatever the content tests
  // found.
  if (row && !row->InternalFormat) return row->FileType;
  if (method == ffVerifyByExtension && result != ioUnknown) {
    if (row) {
      if (result == ioICO || result == ioCUR) return row->FileType;
      return result == row->FileType ? result : ioUnknown;
    }
    // Without a row for the extension, verification accepts just AVI content in an .AVI file.
    return result == ioAVI && IEExtInList(ext, "*.AVI") ? result : ioUnknown;
  }
  if (method == ffFallbackToExtension && result == ioUnknown && row) return row->FileType;
  return result;
}

int32_t FindFileFormat(const std::string& fileName, bool verifyExtension) {
  return FindFileFormat(fileName, verifyExtension ? ffVerifyByExtension : ffContentOnly);
}
