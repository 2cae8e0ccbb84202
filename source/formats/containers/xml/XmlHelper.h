// Text services shared by the XML units: boolean texts, DOM escaping, name
// scopes, UTF-8 conversions, invariant number texts and the W3C date-time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ktv {

// 8-bit string (names and UTF-8 byte forms in the DOM).
using TdxXMLString = std::string;
// Days since 1899-12-30, the fraction is the time of day.
using TDateTime = double;

enum class TdxDefaultBoolean : uint8_t { bFalse, bTrue, bDefault };

class TdxXMLHelper {
 public:
  static bool DecodeBoolean(std::u16string_view s);
  static std::u16string EncodeBoolean(bool value) { return value ? u"true" : u"false"; }
  static std::u16string EncodeString(std::u16string_view s, bool removeBreakLines, bool skipServiceCharacters,
                                     bool preserveBreakLines);
  static std::u16string DecodeString(std::u16string_view s);
  static TdxXMLString ExtractNameScope(const TdxXMLString& s);
  static TdxXMLString ExtractNameWithoutNameScope(const TdxXMLString& s);
  static bool IsPreserveSpacesNeeded(std::u16string_view s);
};

std::u16string dxUTF8BytesToString(const TdxXMLString& bytes);
TdxXMLString dxStringToUTF8Bytes(std::u16string_view s);

// Integer text with optional sign, decimal or hexadecimal ("$1F", "0x1F").
bool dxTryStrToInt64(std::u16string_view s, int64_t& value);
int64_t dxStrToInt64Def(std::u16string_view s, int64_t def);
int dxStrToIntDef(std::u16string_view s, int def);
// Float text with "." as decimal separator.
bool dxTryStrToFloat(std::u16string_view s, double& value);
// General format, at most 15 significant digits, "." separator.
std::u16string dxFloatToText(long double value);

TDateTime dxEncodeDate(int year, int month, int day);   // EConvertError when out of range
TDateTime dxEncodeTime(int hour, int minute, int second, int ms);
void dxDecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                      int& ms);

struct TdxXMLDateTime {
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  bool IsUTC = false;

  TdxXMLDateTime() = default;
  explicit TdxXMLDateTime(std::u16string_view source) { Parse(source); }
  TdxXMLDateTime(TDateTime source, bool isUTC) { Assign(source, isUTC); }
  void Assign(TDateTime source, bool isUTC);
  void Clear() { *this = TdxXMLDateTime(); }
  void Parse(std::u16string_view s);  // EdxXMLUnexpectedToken on a wrong delimiter
  TDateTime ToDateTime() const;
  std::u16string ToString() const;
};

}  // namespace ktv
