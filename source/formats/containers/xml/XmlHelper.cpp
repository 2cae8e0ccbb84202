/*
 * Converts between text and values for XML: booleans, integers, floats and W3C date-times, plus
 * the escaping of strings in both directions. EncodeString and DecodeString share kServiceChars
 * and EscapeAt, so a change there affects both. The number parsers report bad input by returning
 * false, while the date functions throw. Date-times pass through a day count with a fraction:
 * Parse fills the fields of TdxXMLDateTime, ToDateTime checks their ranges, and ToString decodes
 * the resulting number again before it prints.
 */
#include "formats/containers/xml/XmlHelper.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "formats/common/CivilDate.h"
#include "formats/containers/xml/XmlErrors.h"

namespace ktv {

namespace {

struct ServiceChar {
  char16_t ch;
  std::u16string_view replacement;
};
constexpr ServiceChar kServiceChars[] = {
    {u'\t', u"&#9;"},   {u'\n', u"&#10;"},   {u'\r', u"&#13;"}, {u'"', u"&quot;"},
    {u'\'', u"&apos;"}, {u'<', u"&lt;"},     {u'>', u"&gt;"},   {u'&', u"&amp;"},
};

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// "_x" + four hexadecimal digits + "_" at index i; the code it stands for, or -1.
int EscapeAt(std::u16string_view s, size_t i) {
  // The length test comes first because the others index up to s[i + 6]. The x must be lower case;
  // the digits may have either case.
  if (i + 7 > s.size() || s[i] != u'_' || s[i + 1] != u'x' || s[i + 6] != u'_') return -1;
  int code = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = HexValue(s[i + k]);
    if (h < 0) return -1;
    code = code * 16 + h;
  }
  // Four digits give at most 0xFFFF, so the result fits a char16_t and cannot be confused with -1.
  return code;
}

void AppendHex4(std::u16string& out, unsigned code) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 15];
}

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

bool ToAscii(std::u16string_view s, std::string& out) {
  out.clear();
  for (char16_t c : s) {
    // Refuses the text instead of narrowing the character, since U+0131 cut down to a byte would
    // pass as the digit 1.
    if (c > 0x7F) return false;
    out += static_cast<char>(c);
  }
  return true;
}

[[noreturn]] void RaiseUnexpected(char16_t token, std::u16string_view text) {
  std::u16string shown = token == 0 ? std::u16string(u"#0") : std::u16string(1, token);
  throw EdxXMLUnexpectedToken(dxFormat(u"Unexpected token was found (\"%s\" in \"%s\")", {shown, text}));
}

}  // namespace

bool TdxXMLHelper::DecodeBoolean(std::u16string_view s) {
  int64_t v;
  if (dxTryStrToInt64(s, v)) return v != 0;
  if (s.size() != 4) return false;
  static const char16_t kTrue[] = u"true";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c += 32;
    if (c != kTrue[i]) return false;
  }
  return true;
}

// The first test that applies ends the work on a character. removeBreakLines therefore wins over
// preserveBreakLines, and a CR LF pair becomes two spaces because both halves are replaced
// separately.
std::u16string TdxXMLHelper::EncodeString(std::u16string_view s, bool removeBreakLines, bool skipServiceCharacters,
                                          bool preserveBreakLines) {
  std::u16string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    bool lineBreak = c == u'\n' || c == u'\r';
    if (lineBreak && removeBreakLines) {
      out += u' ';
      continue;
    }
    if (lineBreak && preserveBreakLines) {
      out += c;
      continue;
    }
    // With the table skipped, a tab or line break that gets this far falls to the control
    // character branch and becomes _x0009_ or _x000A_, while < and & are copied unchanged.
    if (!skipServiceCharacters) {
      bool mapped = false;
      for (const auto& item : kServiceChars)
        if (item.ch == c) {
          out += item.replacement;
          mapped = true;
          break;
        }
      if (mapped) continue;
    }
    if (c < 0x20 || c == 0xFFFF) {
      out += u"_x";
      AppendHex4(out, c);
      out += u'_';
    } else if (c == u'_' && EscapeAt(s, i) >= 0) {
      // An underscore that begins a valid escape is escaped itself, or decoding would change the
      // text: "_x0041_" is written as "_x005F_x0041_", which reads back as "_" plus "x0041_" and
      // not as "A".
      out += u"_x005F_";
    } else {
      out += c;
    }
  }
  return out;
}

// Works in passes. When an entity or numeric reference yields an ampersand, the result is decoded
// once more, so "&amp;lt;" becomes "&lt;" and then "<". The loop ends because such a pass shortens
// the text.
std::u16string TdxXMLHelper::DecodeString(std::u16string_view input) {
  std::u16string current(input);
  for (;;) {
    std::u16string out;
    out.reserve(current.size());
    bool producedAmpersand = false;
    std::u16string_view s = current;
    for (size_t i = 0; i < s.size();) {
      int code = s[i] == u'_' ? EscapeAt(s, i) : -1;
      if (code >= 0) {
        out += char16_t(code);
        i += 7;
        continue;
      }
      if (s[i] != u'&') {
        out += s[i++];
        continue;
      }
      bool done = false;
      for (const auto& item : kServiceChars)
        if (s.substr(i, item.replacement.size()) == item.replacement) {
          out += item.ch;
          producedAmpersand |= item.ch == u'&';
          i += item.replacement.size();
          done = true;
          break;
        }
      if (done) continue;
      if (i + 2 < s.size() && s[i + 1] == u'#') {
        size_t k = i + 2;
        // Reading stops once the value exceeds 65535, so a long run of digits cannot overflow it.
        // Such a reference fails the test below and is copied as plain text.
        unsigned value = 0;
        while (k < s.size() && s[k] >= u'0' && s[k] <= u'9' && value <= 65535) value = value * 10 + (s[k++] - u'0');
        if (k > i + 2 && k < s.size() && s[k] == u';' && value <= 65535) {
          out += char16_t(value);
          producedAmpersand |= value == u'&';
          i = k + 1;
          continue;
        }
      }
      out += s[i++];
    }
    if (!producedAmpersand) return out;
    current.swap(out);
  }
}

// The scope keeps its colon, so scope plus bare name restores the input: "a:b" gives "a:" and "b".
// The last colon counts.
TdxXMLString TdxXMLHelper::ExtractNameScope(const TdxXMLString& s) {
  size_t p = s.rfind(':');
  return p == TdxXMLString::npos ? TdxXMLString() : s.substr(0, p + 1);
}

TdxXMLString TdxXMLHelper::ExtractNameWithoutNameScope(const TdxXMLString& s) {
  size_t p = s.rfind(':');
  return p == TdxXMLString::npos ? s : s.substr(p + 1);
}

bool TdxXMLHelper::IsPreserveSpacesNeeded(std::u16string_view s) {
  if (s.empty()) return false;
  auto blank = [](char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; };
  if (blank(s.front()) || blank(s.back())) return true;
  return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

std::u16string dxUTF8BytesToString(const TdxXMLString& bytes) { return Utf8ToUtf16(bytes); }
TdxXMLString dxStringToUTF8Bytes(std::u16string_view s) { return Utf16ToUtf8(s); }

bool dxTryStrToInt64(std::u16string_view s, int64_t& value) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  uint64_t v = 0;
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < s.size(); ++i) {
    int d = base == 16 ? HexValue(s[i]) : (s[i] >= u'0' && s[i] <= u'9' ? s[i] - u'0' : -1);
    if (d < 0) return false;
    // Tested before multiplying, so v cannot wrap unnoticed. After 922337203685477580 a decimal 7
    // still fits, but 8 fits only when the number is negative.
    if (v > (limit - d) / base) {
      if (base != 16) return false;
      // hexadecimal texts wrap like the platform's conversion does up to 64 bits
      if (v > (UINT64_MAX - d) / 16) return false;
    }
    v = v * base + d;
  }
  // Subtracting as unsigned also handles 2^63, which has no positive signed form. A hexadecimal
  // text with the top bit set comes out negative: $FFFFFFFFFFFFFFFF is -1.
  value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

int64_t dxStrToInt64Def(std::u16string_view s, int64_t def) {
  int64_t v;
  return dxTryStrToInt64(s, v) ? v : def;
}

int dxStrToIntDef(std::u16string_view s, int def) {
  int64_t v;
  if (!dxTryStrToInt64(s, v)) return def;
  bool hex = s.find_first_of(u"$xX") != std::u16string_view::npos;
  // Hexadecimal text is taken as a 32-bit pattern, so $FFFFFFFF gives -1, while decimal 4294967295
  // is out of range and gives def.
  if (hex && v >= 0 && v <= 0xFFFFFFFFLL) return static_cast<int>(static_cast<uint32_t>(v));
  if (v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<int>(v);
}

// On false the output must not be used: for "12abc" from_chars has stored 12 before the test for
// unread text fails.
bool dxTryStrToFloat(std::u16string_view s, double& value) {
  std::string a;
  if (!ToAscii(s, a)) return false;
  size_t b = a.find_first_not_of(" \t\r\n");
  size_t e = a.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  a = a.substr(b, e - b + 1);
  if (!a.empty() && a[0] == '+') a.erase(0, 1);
  if (a.empty() || a[0] == '+') return false;
  auto res = std::from_chars(a.data(), a.data() + a.size(), value, std::chars_format::general);
  return res.ec == std::errc() && res.ptr == a.data() + a.size();
}

std::u16string dxFloatToText(long double value) {
  if (value == 0) return u"0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string s(buf, res.ptr);
  size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    // to_chars writes a sign and at least two exponent digits. Plus sign and leading zeros are
    // dropped here, so 1e+20 becomes 1E20 and 1.5e-07 becomes 1.5E-7.
    size_t digits = exponent.find_first_not_of("+-0");
    s = mantissa + "E" + (negative ? "-" : "") + (digits == std::string::npos ? "0" : exponent.substr(digits));
  }
  return Ascii(s);
}

namespace {

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && date::IsLeapYear(y) ? 29 : kDays[m - 1];
}
constexpr int64_t kMsPerDay = 86400000;

}  // namespace

TDateTime dxEncodeDate(int year, int month, int day) {
  // The day is tested last because DaysInMonth uses the month as a table index and needs it
  // checked first.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw EConvertError(u"Invalid argument to date encode");
  return static_cast<double>(date::SerialFromCivil(year, month, day));
}

TDateTime dxEncodeTime(int hour, int minute, int second, int ms) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 || ms > 999)
    throw EConvertError(u"Invalid argument to time encode");
  return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / kMsPerDay;
}

void dxDecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                      int& ms) {
  int64_t days = static_cast<int64_t>(std::floor(value));
  int64_t msOfDay = std::llround((value - std::floor(value)) * kMsPerDay);
  // Rounding can reach a full day: a fraction of 0.999999999999 gives 86400000 ms, which must
  // carry into the date instead of showing as hour 24.
  if (msOfDay >= kMsPerDay) {
    ++days;
    msOfDay -= kMsPerDay;
  }
  date::CivilFromSerial(days, year, month, day);
  hour = static_cast<int>(msOfDay / 3600000);
  minute = static_cast<int>(msOfDay / 60000 % 60);
  second = static_cast<int>(msOfDay / 1000 % 60);
  ms = static_cast<int>(msOfDay % 1000);
}

void TdxXMLDateTime::Assign(TDateTime source, bool isUTC) {
  int y, mo, d, h, mi, s, ms;
  dxDecodeDateTime(source, y, mo, d, h, mi, s, ms);
  Year = y, Month = mo, Day = d, Hour = h, Minute = mi, Second = s, Millisecond = ms;
  IsUTC = isUTC;
}

// Reads pairs of number and delimiter, and the delimiter decides what comes next. Time, fraction
// and zone may be missing, but a T needs both colons after it. The end of the text counts as
// delimiter 0.
void TdxXMLDateTime::Parse(std::u16string_view s) {
  Clear();
  size_t pos = 0;
  auto at = [&](size_t i) -> char16_t { return i < s.size() ? s[i] : 0; };
  // Reads a run of digits; returns the delimiter after it and consumes it.
  auto part = [&](uint64_t& number, size_t* digitCount = nullptr) -> char16_t {
    number = 0;
    size_t count = 0;
    while (at(pos) >= u'0' && at(pos) <= u'9') {
      // Later digits are consumed but not added, which keeps the number below 10^18. The digit
      // count for the fraction is capped at the same 18 below, so number and scale stay in step.
      if (count < 18) number = number * 10 + (s[pos] - u'0');
      ++count;
      ++pos;
    }
    if (digitCount) *digitCount = count;
    char16_t delimiter = at(pos);
    if (pos < s.size()) ++pos;
    return delimiter;
  };
  auto clamp16 = [](uint64_t v) { return static_cast<uint16_t>(v > 65535 ? 65535 : v); };
  uint64_t v;
  char16_t d = part(v);
  Year = clamp16(v);
  if (d != u'-') RaiseUnexpected(d, s);
  d = part(v);
  Month = clamp16(v);
  if (d != u'-') RaiseUnexpected(d, s);
  d = part(v);
  Day = clamp16(v);
  if (d == u'T') {
    d = part(v);
    Hour = clamp16(v);
    if (d != u':') RaiseUnexpected(d, s);
    d = part(v);
    Minute = clamp16(v);
    if (d != u':') RaiseUnexpected(d, s);
    d = part(v);
    Second = clamp16(v);
    if (d == u'.') {
      size_t digits = 0;
      d = part(v, &digits);
      digits = digits > 18 ? 18 : digits;
      uint64_t scale = 1;
      for (size_t i = 0; i < digits; ++i) scale *= 10;
      // round half to even of v * 1000 / scale
      unsigned __int128 num = static_cast<unsigned __int128>(v) * 1000;
      // .1235 gives 1235000 / 10000, which is 123 with exactly half left over; 123 is odd, so it
      // goes up to 124. For .1245 the even 124 stays. Eighteen digits times 1000 need more than 64
      // bits.
      uint64_t q = static_cast<uint64_t>(num / scale), r = static_cast<uint64_t>(num % scale);
      if (r * 2 > scale || (r * 2 == scale && (q & 1))) ++q;
      Millisecond = clamp16(q);
    }
  }
  if (d == u'+' || d == u'-') {
    bool negative = d == u'-';
    uint64_t hours, minutes = 0;
    d = part(hours);
    if (d == u':') d = part(minutes);
    // Cutting to 99 before the narrowing cast keeps a huge number out of range, so dxEncodeTime
    // still rejects it.
    TDateTime offset = dxEncodeTime(static_cast<int>(hours > 99 ? 99 : hours),
                                    static_cast<int>(minutes > 99 ? 99 : minutes), 0, 0);
    TDateTime local = ToDateTime();
    // A plus sign means local time is ahead of UTC, so the offset is subtracted: 01:00+02:00 on 1
    // January becomes 23:00 UTC on 31 December. Assign therefore rewrites the date as well.
    Assign(negative ? local + offset : local - offset, true);
  } else if (d == u'Z') {
    d = part(v);
    IsUTC = true;
  }
  if (d != 0) RaiseUnexpected(d, s);
}

// Throws EConvertError when a field is out of range, as in a cleared value, whose month is 0.
TDateTime TdxXMLDateTime::ToDateTime() const {
  TDateTime date = dxEncodeDate(Year, Month, Day);
  TDateTime time = dxEncodeTime(Hour, Minute, Second, Millisecond);
  return date >= 0 ? date + time : date - time;
}

std::u16string TdxXMLDateTime::ToString() const {
  int y, mo, d, h, mi, s, ms;
  dxDecodeDateTime(ToDateTime(), y, mo, d, h, mi, s, ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", y, mo, d, h, mi, s, ms, IsUTC ? "Z" : "");
  return Ascii(buf);
}

}  // namespace ktv
