// Enumerations and small records of the image parameter block. Enumerations
// are one byte, members numbered from 0 in the order given.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"

// Days since 1899-12-30, fraction = time of day; 0 means none.
using TDateTime = double;
using TIEStringList = std::vector<std::string>;
using TIEBytes = std::vector<uint8_t>;

// The ordinals are not the codes of TIFF's Compression tag, although some agree: LZW is 5 and JPEG
// 7 in both, but uncompressed is 0 here against 1 in a file, and PackBits 8 against 32773. Convert
// with a mapping, not a cast.
enum TIOTIFFCompression : uint8_t {
  ioTIFF_UNCOMPRESSED, ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX, ioTIFF_LZW,
  ioTIFF_OLDJPEG, ioTIFF_JPEG, ioTIFF_PACKBITS, ioTIFF_ZIP, ioTIFF_DEFLATE, ioTIFF_UNKNOWN
};
// Values 0 to 6 equal those of TIFF's PhotometricInterpretation tag, but CIELAB is 7 here and 8 in
// a file, so a plain cast goes wrong for that member.
enum TIOTIFFPhotometInterpret : uint8_t {
  ioTIFF_WHITEISZERO, ioTIFF_BLACKISZERO, ioTIFF_RGB, ioTIFF_RGBPALETTE, ioTIFF_TRANSPMASK,
  ioTIFF_CMYK, ioTIFF_YCBCR, ioTIFF_CIELAB
};
// Little endian is 1, so a bool meaning little endian casts straight to the right member, while
// one meaning big endian has to be inverted.
enum TIOByteOrder : uint8_t { ioBigEndian, ioLittleEndian };
// The values match the disposal codes 0 to 3 of GIF's graphic control extension.
enum TIEGIFAction : uint8_t { ioGIF_None, ioGIF_DontRemove, ioGIF_DrawBackground, ioGIF_RestorePrev };
enum TIOJPEGColorspace : uint8_t { ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };
enum TIOJPEGDctMethod : uint8_t { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };
enum TIOJPEGCromaSubsampling : uint8_t { ioJPEG_MEDIUM, ioJPEG_HIGH, ioJPEG_NONE };
enum TIOJPEGScale : uint8_t { ioJPEG_AUTOCALC, ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER, ioJPEG_EIGHTH };
enum TIOJ2000ColorSpace : uint8_t { ioJ2000_GRAYLEV, ioJ2000_RGB, ioJ2000_YCbCr };
enum TIOJ2000ScalableBy : uint8_t { ioJ2000_Rate, ioJ2000_Resolution };
enum TIOPCXCompression : uint8_t { ioPCX_UNCOMPRESSED, ioPCX_RLE };
enum TIOBMPVersion : uint8_t { ioBMP_BM, ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2, ioBMP_V4, ioBMP_V5 };
enum TIOBMPCompression : uint8_t { ioBMP_UNCOMPRESSED, ioBMP_RLE };
enum TIOICOFormat : uint8_t { ieifICO, ieifPNG };
// The order differs from PNG's filter type bytes, where Up is 2, Average 3 and Paeth 4; here Paeth
// is 2, Up 3 and Average 4.
enum TIOPNGFilter : uint8_t {
  ioPNG_FILTER_NONE, ioPNG_FILTER_SUB, ioPNG_FILTER_PAETH, ioPNG_FILTER_UP, ioPNG_FILTER_AVG, ioPNG_FILTER_ALL
};
enum TIEDicomRange : uint8_t { iedrAdjust, iedrSetBlackWhite };
enum TIEDicomCompression : uint8_t {
  iedcUncompressed_Implicit, iedcUncompressed, iedcUncompressed_BE, iedcRLE, iedcLSJPEG1, iedcLSJPEG2,
  iedcJPEG, iedcJPEG12Bit, iedcJPEG2000, iedcLosslessJPEG2000, iedcMPEG
};
enum TIOPSCompression : uint8_t { ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG };
enum TIOPDFCompression : uint8_t { ioPDF_UNCOMPRESSED, ioPDF_RLE, ioPDF_G4FAX, ioPDF_G3FAX2D, ioPDF_JPEG, ioPDF_LZW };
// Set of iepioShrinkOnly (bit 0) and iepioCentered (bit 1).
enum TIEPDFImageOption : uint8_t { iepioShrinkOnly = 1, iepioCentered = 2 };
using TIEPDFImageOptions = uint8_t;
// The rebuild levels 1 to 7 have the values 3 to 9.
enum TIERAWHighlight : uint8_t {
  ieRAWHighlightClip, ieRAWHighlightUnclip, ieRAWHighlightBlend, ieRAWHighlightRebuild1, ieRAWHighlightRebuild2,
  ieRAWHighlightRebuild3, ieRAWHighlightRebuild4, ieRAWHighlightRebuild5, ieRAWHighlightRebuild6,
  ieRAWHighlightRebuild7
};
enum TIERAWInterpolation : uint8_t {
  ieRAWInterpolationLinear, ieRAWInterpolationVNG, ieRAWInterpolationPPG, ieRAWInterpolationAHD, ieRAWInterpolationDCB
};
enum TIERAWOutputColorSpace : uint8_t { iercsRAW, iercsSRGB, iercsADOBE, iercsWIDE, iercsPROPHOTO, iercsXYZ };
enum TIERAWEmbeddedJpegLoading : uint8_t { ierlDefault, ierlScaled, ierlWIC };
enum TIOBMPRAWChannelOrder : uint8_t { coRGB, coBGR };
enum TIOBMPRAWPlanes : uint8_t { plInterleaved, plPlanar };
enum TIOBMPRAWDataFormat : uint8_t { dfBinary, dfTextDecimal, dfTextHex };

// The zero defaults also fill a TIOICOSizes declared without an initialiser; the plain integers of
// a local TIOICOBitCount stay indeterminate unless it gets {}.
struct TIOICOSize {
  int32_t width = 0, height = 0;
  friend bool operator==(const TIOICOSize&, const TIOICOSize&) = default;
};
using TIOICOSizes = std::array<TIOICOSize, 32>;
using TIOICOBitCount = std::array<int32_t, 32>;

struct TIEWicCodecInfo {
  std::u16string Name, Author, Version;
  friend bool operator==(const TIEWicCodecInfo&, const TIEWicCodecInfo&) = default;
};

// Metadata kinds, one bit each.
enum TIEMetaInfoItem : uint8_t {
  // Masks to be joined with | and tested with &: EXIF and XMP together are 0x04 | 0x40 = 0x44.
  ierAnnotations = 1 << 0,
  ierDicomTags = 1 << 1,
  ierEXIF = 1 << 2,
  ierICC = 1 << 3,
  ierIPTC = 1 << 4,
  ierJPEGMarkers = 1 << 5,
  ierXMP = 1 << 6,
  ierOtherTextMeta = 1 << 7,
};
using TIEMetaInfoItems = uint8_t;
// The eight kinds use up the byte; a ninth needs a wider type for the enumeration and the set as
// well as a new value here.
inline constexpr TIEMetaInfoItems kIEAllMetaInfo = 0xFF;
