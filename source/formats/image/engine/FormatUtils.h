// Operations on whole image files and on rows of pixels that need no load
// into a view: frame and page counts, page edits of TIFF files, lossless
// JPEG transforms of files, the row colour conversions the codecs use, the
// metadata each file type holds, the GIF optimiser, the square-pixel
// correction and a few helpers.
#pragma once

#include "components/imaging/IEBitmap.h"
#include "formats/image/jpeg/JpegEngine.h"
#include "formats/image/jpeg/JpegStreamOps.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/metadata/IOParamsTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class TStream;
class TIOParams;
class TIEICC;

// Frames and pages.

// By content (the extension when that finds nothing): TIFF pages, GIF,
// icon and cursor images, PDF pages, DICOM frames, the header's count for
// the other multi-frame types, 1 for any other type. 0 for a file of no
// known type (no media reader counts video frames here).
int32_t IEGetFileFramesCount(const std::string& fileName);
// 0 when the file is not of that type; a missing file raises.
int32_t EnumTIFFIm(const std::string& fileName);
int32_t EnumTIFFStream(TStream& stream);
int32_t EnumGIFIm(const std::string& fileName);
int32_t EnumICOIm(const std::string& fileName);
int32_t EnumCurIm(const std::string& fileName);
bool CheckAniGIF(const std::string& fileName);
// Page edits of a TIFF file; the file is replaced through a new file and a
// rename. The pages left (0 and the file unchanged when it is not TIFF).
int32_t DeleteTIFFIm(const std::string& fileName, int32_t index);
int32_t DeleteTIFFImGroup(const std::string& fileName, const std::vector<int32_t>& indexes);
// One page into a new TIFF; false (destination untouched) when the source
// is not TIFF or has no such page.
bool ExtractTIFFImageStream(TStream& source, TStream& destination, int32_t index);
bool ExtractTIFFImageFile(const std::string& sourceFile, const std::string& destinationFile, int32_t index);
// The source with every page of the inserted file at index; the page count
// written, 0 when nothing was written.
int32_t InsertTIFFImageStream(TStream& source, TStream& inserted, TStream& destination, int32_t index);
int32_t InsertTIFFImageFile(const std::string& sourceFile, const std::string& insertFile,
                            const std::string& destinationFile, int32_t index);
// One icon file of several images (each at its own size and depth).
void IEWriteICOImages(const std::string& fileName, const std::vector<const TIEBitmap*>& bitmaps);

// Pages of a PDF through the PDF layer (the password opens it); a document
// the layer cannot open is counted from the "/Count" of its page-tree root
// (a dictionary with "/Type /Pages" and no "/Parent"), 0 without one. The
// stream position is kept.
int32_t IEPDFPageCount(TStream& stream, const std::string& password);
int32_t IEPDFPageCount(const std::string& fileName, const std::string& password);

// Lossless JPEG transforms; false when a file does not open or the
// transform fails (the destination is then left as it was).
enum TIEFlipDir : uint8_t { fdHorizontal, fdVertical };
bool JpegLosslessTransformStream(TStream& source, TStream& destination, TIEJpegTransform transform, bool grayScale,
                                 TIEJpegCopyMarkers copyMarkers, const TIERect& cutRect, bool updateEXIF);
bool JpegLosslessTransform(const std::string& sourceFile, const std::string& destinationFile,
                           TIEJpegTransform transform, bool grayScale, TIEJpegCopyMarkers copyMarkers,
                           const TIERect& cutRect, bool updateEXIF);
bool JpegLosslessTransform(const std::string& sourceFile, const std::string& destinationFile,
                           TIEJpegTransform transform, bool updateEXIF);
// angle in degrees counter-clockwise: 90, 180, 270 (or their negatives).
bool JpegLosslessTransform(const std::string& sourceFile, const std::string& destinationFile, int32_t angle,
                           bool updateEXIF);
bool JpegLosslessTransform(const std::string& sourceFile, const std::string& destinationFile, TIEFlipDir flip,
                           bool updateEXIF);
// In place; a read-only file is refused unless evenIfReadOnly. The file
// keeps its bytes when the transform fails.
bool JpegLosslessTransform2(const std::string& fileName, TIEJpegTransform transform, bool grayScale,
                            TIEJpegCopyMarkers copyMarkers, const TIERect& cutRect, bool updateEXIF,
                            bool evenIfReadOnly);
bool JpegLosslessTransform2(const std::string& fileName, TIEJpegTransform transform, bool updateEXIF,
                            bool evenIfReadOnly);
bool JpegLosslessTransform2(const std::string& fileName, int32_t angle, bool updateEXIF);
bool JpegLosslessTransform2(const std::string& fileName, TIEFlipDir flip, bool updateEXIF);
// Mean quality estimate (1..100) of the quantisation tables; 0 without any.
int32_t IECalcJpegFileQuality(const std::string& fileName);

// Colour conversion. TCMYK bytes are inverted inks (255 = no ink). With
// the global UseCMYKProfile on, the built-in CMYK and sRGB profiles convert
// (when they load); otherwise the plain formulas.
TRGB IECMYK2RGB(TCMYK cmyk);
TCMYK IERGB2CMYK(TRGB rgb);
// weights: one per pixel, 262144 meaning wholly the converted colour.
void IECMYK2RGBROW(const TCMYK* cmyk, TRGB* rgb, int32_t count, const int32_t* weights = nullptr);
void IECMYK2RGBROW(const TCMYK* cmyk, TRGB* rgb, int32_t count, const int32_t* weights, TIEICC* profile);
void IERGB2CMYKROW(const TRGB* rgb, TCMYK* cmyk, int32_t count);
// The row conversion codecs call for decoded rows: through the block's
// profiles when colour management is on, else built in. Pairs without a
// built-in conversion leave the output as it was.
void IEDefaultConvertColorFunction(const void* input, TIECMSColorSpace inputFormat, void* output,
                                   TIECMSColorSpace outputFormat, int32_t width, TIOParams* params);

// The metadata kinds the type of the name's extension can hold.
TIEMetaInfoItems IEFileTypeSupportsInfo(const std::string& fileName);

// Resamples an image of non-square pixels (DpiX != DpiY) to square ones;
// the block's size and resolution follow.
void IEAdjustDPI(TIEBitmap& bitmap, TIOParams& params, bool filtered);
// Rewrites an animated GIF with each frame cropped to what changed.
bool IEOptimizeGIF(const std::string& inputFile, const std::string& outputFile);
// Files (not folders) in the folder whose names are of a known type.
int32_t IEFindNumberWithKnownFormat(const std::string& directory, bool includeVideoFiles);
