// The TIFF codec: the page reader (every compression, photometric
// interpretation and layout it decodes), the writer (a new file, a further
// page of an existing one, or a tags-only structure such as an EXIF block),
// and the container operations on pages that work without decoding pixels.
//
// Failure is reported through the progress record's abort flag; the reason
// is kept in TIFFLastError() for the caller's message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"
#include "formats/image/tiff/TiffDirectory.h"

// Compression and photometric codes of the parameter block.
TIOTIFFCompression ConvertTIFFCompressionTag(int64_t value);
TIOTIFFPhotometInterpret ConvertTIFFPhotometTag(int64_t value);

// Reads page params.TIFF_ImageIndex() (sub-image params.TIFF_SubIndex()) of
// the TIFF whose header is at the stream's position; offsets count from that
// position when translateBase, else from 0. bitmap may be null (tags only,
// as with preview). numi receives the page count of the main chain. A page
// with alpha returns it in alpha (created when null). isExifThumb limits the
// size to 1024 x 1024; isExifData marks a bare EXIF structure.
void TIFFReadStream(TIEBitmap* bitmap, TStream& stream, int32_t& numi, TIOParams& params, TProgressRec& progress,
                    bool preview, std::unique_ptr<TIEMask>* alpha, bool translateBase, bool ignoreAlpha,
                    bool isExifThumb, bool isExifData, const TTIFFHeader* providedHeader = nullptr);
// The same over bytes in memory (the header at bytes.base).
void TIFFReadBytes(TIEBitmap* bitmap, const TTiffBytes& bytes, int32_t& numi, TIOParams& params,
                   TProgressRec& progress, bool preview, std::unique_ptr<TIEMask>* alpha, bool ignoreAlpha,
                   bool isExifThumb, bool isExifData, const TTIFFHeader* providedHeader = nullptr);

// Why the last read or write on this thread failed (empty after success).
const std::string& TIFFLastError();

// Writes the bitmap as a classic little-endian TIFF page: a new file at the
// stream's position, or (append) a page inserted into the chain of the file
// that starts there at params.TIFF_ImageIndex() (at the end when the chain
// is shorter), its data added at the end. With no bitmap only the tags of
// the parameter block are written. Returns 1 (new file), the new page count
// (append), or 0 on failure (the abort flag set).
int32_t TIFFWriteStream(TStream& stream, bool append, const TIEBitmap* bitmap, TIOParams& params,
                        TProgressRec& progress, const TIEMask* alpha = nullptr);

// Page operations on a classic TIFF held in a stream at position 0. Each
// builds the new file in memory and only then replaces the stream's content,
// so a failure changes nothing. Offsets are written as LONG and the EXIF,
// GPS, interoperability and SubIFD directories of every page are copied and
// relocated with it.
int32_t TIFFEnumImages(TStream& stream);
// Pages kept; 0 and nothing changed when the stream is not TIFF.
int32_t TIFFDeleteImStream(TStream& stream, int32_t index);
int32_t TIFFDeleteImStreamGroup(TStream& stream, const std::vector<int32_t>& indexes);
// A one-page TIFF of the source's byte order; false when not TIFF or no such page.
bool TIFFExtractImStream(TStream& source, int32_t index, TStream& destination);
// Every page of inserted at index (equal to the page count: at the end);
// 0 when either is not TIFF or their byte orders differ, else the page count.
int32_t TIFFInsertImStream(TStream& source, TStream& inserted, int32_t index, TStream& destination);
// Replaces the EXIF-related tags of page index with those of params. The
// input is read whole first, so input and output may be the same file; the
// file is replaced atomically. False (nothing written) when the input is not
// a readable TIFF.
bool IEInjectTIFFEXIF(TStream* input, TStream* output, const std::string& inputFile, const std::string& outputFile,
                      int32_t index, TIOParams& params);

// Reads the first directory of a TIFF-structured stream into every field of
// params (tags only); the position is restored.
bool IELoadParamsFromTIFF(TStream& stream, TIOParams& params);

// One directory as a dump lists it: tag, type, count and the values.
struct TIETiffTagDump {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint64_t Count = 0;
  std::vector<std::string> Values;  // numbers, or one text for ASCII
};
struct TIETiffDirectoryDump {
  uint64_t Offset = 0;
  std::vector<TIETiffTagDump> Tags;
};
// Every directory of the main chain (and, after each, its EXIF, GPS and
// interoperability directories); false when the data is not TIFF.
bool TIFFDumpDirectories(TStream& stream, std::vector<TIETiffDirectoryDump>& out, bool& littleEndian,
                         bool& bigTiff, size_t maxValues = 10);

// Installs the TIFF side of the EXIF block (formats/image/metadata/ExifBlock.h).
void IEInstallTiffExifHooks();
