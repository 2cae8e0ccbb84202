/*
 * Finds EXIF blocks in raw data and converts EXIF values between their stored form and the forms
 * shown to a user. Free functions do the conversions for dates, fractions, APEX values and GPS
 * coordinates; the TIOParams members apply them to the fields of the parameter block. Getters
 * answer unset or unusable values with an empty text or 0, while text setters raise EConvertError
 * for input they cannot read. In several fields -1 counts as unset, besides 0 or an empty text.
 */
#include "formats/image/metadata/Exif.h"

#include "formats/common/AsciiCase.h"
#include "formats/common/CivilDate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/common/Limits.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/TextCodecs.h"

namespace {

// How many start positions Probe tries from the place it is given.
constexpr size_t kProbeSpan = 128;
constexpr size_t kScanChunk = 131072;

std::string Upper(std::string s) { return AsciiUpperCase(std::move(s)); }

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && Upper(s.substr(0, prefix.size())) == Upper(prefix);
}

// Reads n bytes, at most 4, in the given byte order; the caller has checked that they exist. The
// bytes 2A 00 give 42 when little-endian and 10752 when big-endian.
uint32_t Read(const uint8_t* p, int n, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint32_t(p[i]) << (8 * (big ? n - 1 - i : i));
  return v;
}

// A TIFF header at pos: byte order, magic and first-IFD offset inside the data.
bool HeaderAt(const uint8_t* d, size_t size, size_t pos, bool& big, uint32_t& ifd) {
  // Testing pos first keeps the unsigned subtraction from wrapping around.
  if (pos > size || size - pos < 8) return false;
  if (d[pos] == 'I' && d[pos + 1] == 'I') big = false;
  else if (d[pos] == 'M' && d[pos + 1] == 'M') big = true;
  else return false;
  uint32_t magic = Read(d + pos + 2, 2, big);
  if (magic != 42 && magic != 0x4F52 && magic != 0x5352) return false;
  ifd = Read(d + pos + 4, 4, big);
  return ifd < size;
}

// The position is 64 bits wide so that header position plus offset cannot wrap. A directory must
// have at least one entry and no more than the limit, which weeds out chance matches of the header
// bytes.
bool IfdValidAt(const uint8_t* d, size_t size, uint64_t at, bool big) {
  if (at >= size || size - at < 2) return false;
  uint32_t n = Read(d + at, 2, big);
  return n != 0 && n <= limits::kMaxTiffDirectoryEntries;
}

int64_t Probe(const uint8_t* d, size_t size, size_t from) {
  for (size_t pos = from; pos < from + kProbeSpan && pos < size; ++pos) {
    bool big;
    uint32_t ifd;
    if (!HeaderAt(d, size, pos, big, ifd)) continue;
    // The directory offset is tried from the start of the data and then from the header. With
    // "Exif" and two NULs in front, the header is at 6, and an offset of 8 means position 14 by
    // the second reading. The result is the header's position, not the directory's.
    if (IfdValidAt(d, size, ifd, big) || IfdValidAt(d, size, uint64_t(pos) + ifd, big)) return int64_t(pos);
  }
  return -1;
}

double Round(double v) { return std::nearbyint(v); }  // ties to even, as the pack rounds

std::string IntText(double v) {
  char buf[32];
  // Formats the double itself, so large values need no cast to an integer type that could
  // overflow. 2.5 gives "2" and 3.5 gives "4".
  std::snprintf(buf, sizeof buf, "%.0f", Round(v));
  return buf;
}

std::string StripSeconds(std::string text) {
  text = TrimText(text);
  // The match ignores case, so "1/60 seconds" and "1/60 Second" both leave "1/60".
  text = StripSuffix(text, " SECONDS");
  return StripSuffix(text, " SECOND");
}


bool ParseInt(const std::string& s, int& out) {
  // Nine digits at most, so the largest value is 999999999 and the int below cannot overflow.
  // Signs, blanks and points are refused.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- block helpers

bool CheckEXIFFromStandardBuffer(const void* buffer, size_t size) {
  if (!buffer || size < 4) return false;
  const char* p = static_cast<const char*>(buffer);
  if (std::memcmp(p, "Exif", 4) != 0) return false;
  // The size test comes first, so the fifth byte is not read from a buffer of 4.
  return size == 4 || p[4] == '\0';
}

// Returns the position of the TIFF header, or -1. It looks near the start, then for an "Exif"
// marker with a valid header close behind it, and last falls back on a bare header found on the
// way.
int64_t IESearchEXIFInfo(const uint8_t* data, size_t size) {
  if (!data || size < 8) return -1;
  int64_t found = Probe(data, size, 0);
  if (found >= 0) return found;
  int64_t remembered = -1;
  // The chunked scan of the data, read as one block.
  (void)kScanChunk;
  for (size_t pos = 0; pos + 5 <= size; ++pos) {
    if (std::memcmp(data + pos, "Exif\0", 5) == 0) {
      int64_t hit = Probe(data, size, pos);
      if (hit >= 0) return hit;
      // A marker without a valid header behind it is passed over and the scan goes on.
      continue;
    }
    bool big;
    uint32_t ifd;
    if (HeaderAt(data, size, pos, big, ifd)) {
      int64_t hit = Probe(data, size, pos);
      // A bare header is weaker evidence than a marker, so it is kept while the scan continues.
      // Later finds replace earlier ones, so the last one is returned if no marker leads to a
      // header.
      if (hit >= 0) remembered = hit;
    }
  }
  return remembered;
}

int IETIFFCalcTagSize(int fieldType) {
  static const int sizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
  // Bytes per value, indexed by the TIFF field type: type 3 (SHORT) gives 2 and type 5 (RATIONAL)
  // gives 8. The result is 0 for types outside the table, so callers must expect 0.
  return fieldType >= 1 && fieldType <= 18 ? sizes[fieldType] : 0;
}

// ---------------------------------------------------------------- dates

TDateTime IEEncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
  static const int mdays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month table allows 29 days for February, and the leap year test refuses the 29th in other
  // years. 2000 is a leap year, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > mdays[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
    throw EConvertError("Invalid date");
  // Whole days come from the calendar date and the time is added as a fraction of a day, so
  // 18:00:00 adds 0.75.
  return double(ktv::date::SerialFromCivil(year, month, day)) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

TDateTime EXIFDateToDateTime(const std::string& text) {
  // 0 stands for no date. The stored form has 19 characters, and anything behind them is ignored.
  if (TrimText(text).empty() || text == "0000:00:00 00:00:00" || text.size() < 19) return 0;
  int y, mo, d, h, mi, s;
  // Fields are taken from fixed columns and the separators are not checked, so "2001-02-03
  // 04:05:06" is read like "2001:02:03 04:05:06".
  if (!ParseInt(text.substr(0, 4), y) || !ParseInt(text.substr(5, 2), mo) || !ParseInt(text.substr(8, 2), d) ||
      !ParseInt(text.substr(11, 2), h) || !ParseInt(text.substr(14, 2), mi) || !ParseInt(text.substr(17, 2), s))
    return 0;
  try {
    return IEEncodeDateTime(y, mo, d, h, mi, s);
  } catch (const EConvertError&) {
    return 0;
  }
}

std::string DateTimeToEXIFDate(TDateTime value) {
  if (value == 0 || !std::isfinite(value) || std::fabs(value) > 3e6) return {};
  // Rounding down keeps the time of day positive for serials below zero: -0.25 is day -1 at
  // 18:00:00, which matches how IEEncodeDateTime adds the time.
  int64_t days = int64_t(std::floor(value));
  int64_t secs = int64_t(std::llround((value - double(days)) * 86400.0));
  // Rounding to whole seconds can reach 24:00:00, which has to become 00:00:00 of the next day.
  if (secs >= 86400) {
    ++days;
    secs -= 86400;
  }
  int y, m, d;
  ktv::date::CivilFromSerial(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", y, m, d, int(secs / 3600), int(secs / 60 % 60),
                int(secs % 60));
  return buf;
}

// ---------------------------------------------------------------- texts

std::string IEFloatToText(double value) {
  if (!std::isfinite(value)) return "0";
  int decimals = 1;
  double mag = std::fabs(value);
  if (mag > 0 && mag < 1) {
    // Below 1 there are just enough decimals to show the first significant digit. For 0.05 the
    // logarithm is about -1.3, rounded down to -2, which gives 2 decimals and "0.05". From 1
    // upwards one decimal is used, so 2.84 gives "2.8".
    decimals = int(-std::floor(std::log10(mag)));
    if (decimals > 15) return "0";  // beyond what the pack shows
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  // Trailing zeros are removed together with a bare point, so 8 is shown as "8" and not "8.0".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // Negative zero would otherwise keep its sign.
  if (s == "-0") s = "0";
  return s;
}

double IETextToFloat(const std::string& text) {
  std::string t = TrimText(text);
  if (t.empty()) throw EConvertError("'" + text + "' is not a valid floating point value");
  // Accepts a decimal comma, so "2,8" reads as 2.8.
  std::replace(t.begin(), t.end(), ',', '.');
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The whole text must be used up, so "2.8 mm" is refused, and so are infinity and NaN.
  if (!end || *end != '\0' || !std::isfinite(v)) throw EConvertError("'" + text + "' is not a valid floating point value");
  return v;
}

std::string DoubleToFraction(double x) {
  // 0 and -1 both mean that no value is set. Otherwise the number is written as the denominator:
  // 300 gives "1/300".
  if (x == 0 || x == -1) return {};
  return "1/" + IEFloatToText(x);
}

// Returns the denominator and not the quotient, so "1/300" gives 300. This is the inverse of
// DoubleToFraction; a caller that wants the fraction must divide itself.
double FractionToDouble(const std::string& text) {
  std::string t = TrimText(text);
  if (t.compare(0, 2, "1/") != 0) throw EConvertError("Not a fraction");
  return IETextToFloat(t.substr(2));
}

// Turns a logarithmic APEX value into base raised to that value, behind the prefix. With base 2
// and prefix "1/", 6 gives "1/64". An unset -1, a value of 10000 or more and a result that
// overflows give an empty text.
std::string ApexToStr(double base, double value, const std::string& prefix) {
  if (base == 0 || value == -1 || value >= 10000) return {};
  double r = std::pow(base, value);
  if (!std::isfinite(r)) return {};
  if (prefix == "1/" && r > 0 && r <= 1) return IEFloatToText(r);
  return prefix + IEFloatToText(r);
}

double StrToApex(const std::string& text, const std::string& prefix, double base) {
  std::string t = TrimText(text);
  double v;
  if (prefix == "1/" && t.find("1/") == std::string::npos) {
    // With the "1/" prefix, a plain number is a time in seconds and has to be inverted: "4"
    // becomes 0.25, whose logarithm to base 2 is -2.
    v = 1.0 / IETextToFloat(t);
  } else {
    if (StartsWithNoCase(t, prefix)) t = t.substr(prefix.size());
    v = IETextToFloat(t);
  }
  // The logarithm below needs a positive number, so zero and negative input is refused here.
  if (!(v > 0)) throw EConvertError("'" + text + "' is not a valid value");
  // For "f/2.8" and a base of the square root of 2 this gives about 2.97, which ApexToStr shows as
  // "f/2.8" again.
  return std::log(v) / std::log(base);
}

std::string StripSuffix(const std::string& text, const std::string& suffix) {
  // Compares without regard to case but returns the rest of the text with its case unchanged.
  if (text.size() >= suffix.size() && Upper(text.substr(text.size() - suffix.size())) == Upper(suffix))
    return text.substr(0, text.size() - suffix.size());
  return text;
}

std::string RemoveNull(const std::string& text) {
  std::string s = TrimText(text);
  if (!s.empty() && s.back() == '\0') s.pop_back();
  // Trims again because blanks may have stood in front of the NUL.
  return TrimText(s);
}

// ---------------------------------------------------------------- GPS

double IEGPSToDecimal(const std::string& ref, double degrees, double minutes, double seconds) {
  double v = degrees + minutes / 60.0 + seconds / 3600.0;
  std::string r = Upper(ref);
  // Southern and western positions are negative. 12 degrees, 30 minutes, 36 seconds with "S" gives
  // -12.51; an empty reference counts as positive.
  if (!r.empty() && (r[0] == 'S' || r[0] == 'W')) v = -v;
  return v;
}

void IEDecimalToGPS(double value, bool latitude, std::string& ref, double& degrees, double& minutes, double& seconds) {
  double a = std::fabs(value);
  // Splits the absolute value, as the sign goes into the reference. For -12.51 this gives 12
  // degrees, 30 minutes from 30.6, and 36 seconds from the remaining 0.6.
  degrees = std::trunc(a);
  double frac = (a - degrees) * 60.0;
  minutes = std::trunc(frac);
  seconds = (frac - minutes) * 60.0;
  // Removes the floating-point noise of the steps above, so that whole seconds come out whole.
  if (std::fabs(seconds - std::nearbyint(seconds)) < 1e-9) seconds = std::nearbyint(seconds);
  ref.assign(1, value >= 0 ? (latitude ? 'N' : 'E') : (latitude ? 'S' : 'W'));
}

std::string IEGPSToText(const std::string& ref, double degrees, double minutes, double seconds) {
  std::string r;
  for (char c : ref)
    if (c != '\0') r.push_back(AsciiUpper(c));
  // Zero degrees without a reference is taken as no position. With a reference, 0 is a real place
  // on the equator or the prime meridian and is shown.
  if (degrees == 0 && r.empty()) return {};
  char sec[32];
  std::snprintf(sec, sizeof sec, "%.2f", seconds);
  std::string s = sec;
  while (s.back() == '0') s.pop_back();
  // The loop above stops at the point, so "30.00" becomes "30" and does not lose the zero of 30.
  if (s.back() == '.') s.pop_back();
  return IntText(std::trunc(degrees)) + "\xC2\xB0 " + IntText(std::trunc(minutes)) + "' " + s + "\" " + r;
}

// ---------------------------------------------------------------- orientation

void IEAdjustEXIFOrientation(TIEBitmap& bitmap, int orientation) {
  switch (orientation) {
    case 2: bitmap.HorizontalFlip(); break;
    // The two flips together are a turn by 180 degrees.
    case 3: bitmap.VerticalFlip(); bitmap.HorizontalFlip(); break;
    case 4: bitmap.VerticalFlip(); break;
    case 5: bitmap.Rotate90CounterClockwise(); bitmap.HorizontalFlip(); break;
    case 6: bitmap.Rotate90Clockwise(); break;
    case 7: bitmap.Rotate90Clockwise(); bitmap.HorizontalFlip(); break;
    case 8: bitmap.Rotate90CounterClockwise(); break;
    // 1 means the image is already upright; it and values outside the range leave the bitmap as it
    // is.
    default: break;
  }
}

// ---------------------------------------------------------------- parameter-block views

TDateTime TIOParams::EXIF_DateTime2() const { return EXIFDateToDateTime(fEXIF_DateTime); }
// Setting 0 stores an empty text, which reads back as 0. The other date pairs work the same way.
void TIOParams::SetEXIF_DateTime2(TDateTime v) { fEXIF_DateTime = DateTimeToEXIFDate(v); }
TDateTime TIOParams::EXIF_DateTimeOriginal2() const { return EXIFDateToDateTime(fEXIF_DateTimeOriginal); }
void TIOParams::SetEXIF_DateTimeOriginal2(TDateTime v) { fEXIF_DateTimeOriginal = DateTimeToEXIFDate(v); }
TDateTime TIOParams::EXIF_DateTimeDigitized2() const { return EXIFDateToDateTime(fEXIF_DateTimeDigitized); }
void TIOParams::SetEXIF_DateTimeDigitized2(TDateTime v) { fEXIF_DateTimeDigitized = DateTimeToEXIFDate(v); }

std::string TIOParams::EXIF_ExposureTime2() const {
  double v = fEXIF_ExposureTime;
  // Above one second the time is shown in whole seconds, otherwise as a fraction with a rounded
  // denominator: 0.01 gives "1/100". The text is therefore not exact enough to restore every
  // stored value.
  if (v > 1) return IntText(v);
  if (v > 0) return "1/" + IntText(1.0 / v);
  return {};
}

void TIOParams::SetEXIF_ExposureTime2(const std::string& text) {
  std::string t = StripSeconds(text);
  if (t.find("1/") != std::string::npos) {
    // FractionToDouble returns the denominator, so "1/60 second" gives 60 here and is inverted
    // below. A zero is refused before the division.
    double denominator = FractionToDouble(t.substr(t.find("1/")));
    if (denominator == 0) throw EConvertError("Not a fraction");
    SetEXIF_ExposureTime(1.0 / denominator);
    return;
  }
  int seconds;
  // Without a fraction, just whole seconds are accepted; "1.5" raises EConvertError.
  if (!ParseInt(TrimText(t), seconds)) throw EConvertError("'" + text + "' is not a valid integer value");
  SetEXIF_ExposureTime(seconds);
}

std::string TIOParams::EXIF_FNumber2() const {
  if (fEXIF_FNumber == 0 || fEXIF_FNumber == -1) return {};
  return "f/" + IEFloatToText(fEXIF_FNumber);
}

void TIOParams::SetEXIF_FNumber2(const std::string& text) {
  std::string t = TrimText(text);
  // The letter and the slash are removed separately, so "f/2.8", "F2.8" and "2.8" all give 2.8.
  if (StartsWithNoCase(t, "F")) t = t.substr(1);
  if (StartsWithNoCase(t, "/")) t = t.substr(1);
  SetEXIF_FNumber(IETextToFloat(t));
}

std::string TIOParams::EXIF_ShutterSpeedValue2() const { return ApexToStr(2, fEXIF_ShutterSpeedValue, "1/"); }

void TIOParams::SetEXIF_ShutterSpeedValue2(const std::string& text) {
  SetEXIF_ShutterSpeedValue(StrToApex(StripSeconds(text), "1/", 2));
}

std::string TIOParams::EXIF_ApertureValue2() const {
  std::string s = ApexToStr(std::sqrt(2.0), fEXIF_ApertureValue, "f/");
  // A tiny result is rounded to "f/0", which is no usable aperture and is shown as empty. The
  // maximum aperture below follows the same rule.
  return s == "f/0" ? std::string() : s;
}

void TIOParams::SetEXIF_ApertureValue2(const std::string& text) {
  SetEXIF_ApertureValue(StrToApex(text, "f/", std::sqrt(2.0)));
}

std::string TIOParams::EXIF_MaxApertureValue2() const {
  std::string s = ApexToStr(std::sqrt(2.0), fEXIF_MaxApertureValue, "f/");
  return s == "f/0" ? std::string() : s;
}

void TIOParams::SetEXIF_MaxApertureValue2(const std::string& text) {
  SetEXIF_MaxApertureValue(StrToApex(text, "f/", std::sqrt(2.0)));
}

std::string TIOParams::EXIF_XResolution2() const { return DoubleToFraction(fEXIF_XResolution); }
std::string TIOParams::EXIF_YResolution2() const { return DoubleToFraction(fEXIF_YResolution); }

void TIOParams::SetEXIF_XResolution2(const std::string& text) {
  // The field holds the denominator, so "1/300 inch" stores 300.
  SetEXIF_XResolution(FractionToDouble(StripSuffix(TrimText(text), " INCH")));
}

void TIOParams::SetEXIF_YResolution2(const std::string& text) {
  SetEXIF_YResolution(FractionToDouble(StripSuffix(TrimText(text), " INCH")));
}

double TIOParams::EXIF_GPSLatitude() const {
  return IEGPSToDecimal(fEXIF_GPSLatitudeRef, fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes,
                        fEXIF_GPSLatitudeSeconds);
}

void TIOParams::SetEXIF_GPSLatitude(double v) {
  IEDecimalToGPS(v, true, fEXIF_GPSLatitudeRef, fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes,
                 fEXIF_GPSLatitudeSeconds);
  // The GPS version is filled in once a real coordinate is set, and an existing version is kept.
  // Setting 0 leaves it alone.
  if (v != 0 && fEXIF_GPSVersionID.empty()) fEXIF_GPSVersionID = "2.2.0.0";
}

double TIOParams::EXIF_GPSLongitude() const {
  return IEGPSToDecimal(fEXIF_GPSLongitudeRef, fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
                        fEXIF_GPSLongitudeSeconds);
}

void TIOParams::SetEXIF_GPSLongitude(double v) {
  IEDecimalToGPS(v, false, fEXIF_GPSLongitudeRef, fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
                 fEXIF_GPSLongitudeSeconds);
  if (v != 0 && fEXIF_GPSVersionID.empty()) fEXIF_GPSVersionID = "2.2.0.0";
}

std::string TIOParams::EXIF_GPSLatitude_Str() const {
  return IEGPSToText(fEXIF_GPSLatitudeRef, fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes,
                     fEXIF_GPSLatitudeSeconds);
}

std::string TIOParams::EXIF_GPSLongitude_Str() const {
  return IEGPSToText(fEXIF_GPSLongitudeRef, fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
                     fEXIF_GPSLongitudeSeconds);
}

// Brings the position and the destination into normal form by converting each to decimal and back.
// 12.51 degrees "S" with no minutes or seconds becomes 12, 30, 36 "S", and negative degrees with
// "N" become positive with "S".
void TIOParams::AdjustGPSCoordinates() {
  auto adjust = [](bool latitude, std::string& ref, double& d, double& m, double& s) {
    // An empty coordinate stays empty rather than gaining a reference.
    if (d == 0 && m == 0 && s == 0 && ref.empty()) return;
    double v = IEGPSToDecimal(ref, d, m, s);
    IEDecimalToGPS(v, latitude, ref, d, m, s);
  };
  adjust(true, fEXIF_GPSLatitudeRef, fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes, fEXIF_GPSLatitudeSeconds);
  adjust(false, fEXIF_GPSLongitudeRef, fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
         fEXIF_GPSLongitudeSeconds);
  adjust(true, fEXIF_GPSDestLatitudeRef, fEXIF_GPSDestLatitudeDegrees, fEXIF_GPSDestLatitudeMinutes,
         fEXIF_GPSDestLatitudeSeconds);
  adjust(false, fEXIF_GPSDestLongitudeRef, fEXIF_GPSDestLongitudeDegrees, fEXIF_GPSDestLongitudeMinutes,
         fEXIF_GPSDestLongitudeSeconds);
}

// Decides from the filled fields whether the block holds EXIF data. It can set the flag but never
// clears it, so a flag that is already set stays.
void TIOParams::CheckHasEXIFData() {
  if (fEXIF_HasEXIFData) return;
  int count = 0;
  for (const std::string* s : {&fEXIF_Make, &fEXIF_Model, &fEXIF_Software, &fEXIF_LensMake, &fEXIF_LensModel,
                               &fEXIF_LensSerialNumber, &fEXIF_DateTime, &fEXIF_Artist})
    if (!s->empty()) ++count;
  // 0 and -1 count as unset. Coordinates are cut to whole degrees first, so a latitude of 0.5 does
  // not count.
  for (double v : {double(fEXIF_FocalLengthIn35mmFilm), double(fEXIF_MeteringMode), Round(fEXIF_FocalLength),
                   std::trunc(EXIF_GPSLatitude()), std::trunc(EXIF_GPSLongitude())})
    if (v != 0 && v != -1) ++count;
  if (!EXIF_ApertureValue2().empty()) ++count;
  if (!EXIF_MaxApertureValue2().empty()) ++count;
  // A few filled fields are not enough: four leave the flag unset, the fifth sets it.
  if (count >= 5) fEXIF_HasEXIFData = true;
}
