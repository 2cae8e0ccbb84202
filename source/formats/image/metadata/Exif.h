// EXIF helpers: recognising the EXIF block, finding an embedded TIFF header
// in a camera file, EXIF dates, the text forms of EXIF values and the
// orientation correction. The block itself is a TIFF structure written and
// read by the TIFF code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "components/imaging/IEBitmap.h"
#include "formats/image/metadata/IOParamsTypes.h"

// The 8-byte character-code prefixes of the EXIF user comment.
inline const std::string IEEXIFUSERCOMMENTCODE_UNICODE("UNICODE\0", 8);
inline const std::string IEEXIFUSERCOMMENTCODE_ASCII("ASCII\0\0\0", 8);
inline const std::string IEEXIFUSERCOMMENTCODE_JIS("JIS\0\0\0\0\0", 8);
inline const std::string IEEXIFUSERCOMMENTCODE_UNDEFINED(8, '\0');

// True when the text up to the first zero byte is exactly "Exif".
bool CheckEXIFFromStandardBuffer(const void* buffer, size_t size);

// The offset of the TIFF header that holds a camera file's EXIF data, or -1.
// Probes the first 128 offsets, then scans the data in 131072-byte chunks
// for "Exif\0" and TIFF headers.
int64_t IESearchEXIFInfo(const uint8_t* data, size_t size);

// Size in bytes of one value of a TIFF field type; 0 outside 1..18.
int IETIFFCalcTagSize(int fieldType);

// "yyyy:mm:dd hh:mm:ss"; 0 and the empty text mean no date.
TDateTime EXIFDateToDateTime(const std::string& text);
std::string DateTimeToEXIFDate(TDateTime value);
TDateTime IEEncodeDateTime(int year, int month, int day, int hour, int minute, int second);

// The conversion error of the text setters.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string DoubleToFraction(double x);
double FractionToDouble(const std::string& text);  // EConvertError "Not a fraction"
std::string ApexToStr(double base, double value, const std::string& prefix);
double StrToApex(const std::string& text, const std::string& prefix, double base);
std::string StripSuffix(const std::string& text, const std::string& suffix);
std::string RemoveNull(const std::string& text);
// The image pack's number text: one decimal, trailing zeros dropped; below 1
// one significant digit after the leading zeros.
std::string IEFloatToText(double value);
double IETextToFloat(const std::string& text);  // EConvertError on a non-number

// Signed decimal degrees from reference, degrees, minutes, seconds, and back.
double IEGPSToDecimal(const std::string& ref, double degrees, double minutes, double seconds);
void IEDecimalToGPS(double value, bool latitude, std::string& ref, double& degrees, double& minutes, double& seconds);
std::string IEGPSToText(const std::string& ref, double degrees, double minutes, double seconds);

// Turns or mirrors a bitmap stored with the given EXIF orientation upright.
void IEAdjustEXIFOrientation(TIEBitmap& bitmap, int orientation);
