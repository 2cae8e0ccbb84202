#include "components/spreadsheet/model/NumberFormat.h"

#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/common/CivilDate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

const char16_t* const kMonthNames[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
const char16_t* const kDayNames[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};

std::u16string Ascii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

char16_t Lower(char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c; }

// What a date or time body asks for, found once per section.
struct DateLayout {
  int fracDigits = 0;  // shown digits of a second's fraction
  bool ampm = false;
  bool elapsedHours = false, elapsedMinutes = false, elapsedSeconds = false;  // [h], [m], [s]
};

struct Section {
  std::u16string body;  // the code without its bracketed prefixes
  TColor color = clDefault;
  bool hasCondition = false;
  std::u16string op;
  double operand = 0;
  bool isDate = false;
  bool hasText = false;  // an '@' in the body
  int dbNum = 0;         // [DBNum1] Chinese numerals, [DBNum2] their financial forms
  bool chineseLocale = false;  // [$-804], [$-411] and the like
  DateLayout date;
};

struct ColorName {
  const char16_t* name;
  TColor color;
};
constexpr ColorName kColors[] = {{u"black", 0x000000}, {u"white", 0xFFFFFF}, {u"red", 0x0000FF},   {u"green", 0x00FF00},
                                 {u"blue", 0xFF0000},  {u"yellow", 0x00FFFF}, {u"magenta", 0xFF00FF}, {u"cyan", 0xFFFF00}};

bool IsDateSection(const std::u16string& body);
DateLayout DateLayoutOf(const std::u16string& body);

std::vector<std::u16string> SplitSections(std::u16string_view code) {
  std::vector<std::u16string> parts(1);
  bool quoted = false, bracket = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char16_t c = code[i];
    if (c == '\\' && !quoted && i + 1 < code.size()) {
      parts.back() += c;
      parts.back() += code[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '[') bracket = true;
    else if (!quoted && c == ']') bracket = false;
    if (c == ';' && !quoted && !bracket) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  return parts;
}

Section ParseSection(const std::u16string& text) {
  Section s;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      s.body += text[i++];
      continue;
    }
    size_t end = text.find(u']', i);
    if (end == std::u16string::npos) {
      s.body += text.substr(i);
      break;
    }
    std::u16string inner = text.substr(i + 1, end - i - 1);
    std::u16string lower;
    for (char16_t c : inner) lower += Lower(c);
    bool used = false;
    for (const auto& col : kColors)
      if (lower == col.name) s.color = col.color, used = true;
    if (!used && lower.rfind(u"color", 0) == 0) {
      int n = std::atoi(std::string(lower.begin() + 5, lower.end()).c_str());
      if (n >= 1 && n <= 56) s.color = TdxSpreadSheetCellStyles::Palette()[n - 1];
      used = true;
    }
    if (!used && !inner.empty() && (inner[0] == '<' || inner[0] == '>' || inner[0] == '=')) {
      size_t k = 0;
      while (k < inner.size() && (inner[k] == '<' || inner[k] == '>' || inner[k] == '=')) ++k;
      s.op = inner.substr(0, k);
      s.operand = std::atof(std::string(inner.begin() + long(k), inner.end()).c_str());
      s.hasCondition = true;
      used = true;
    }
    if (!used && !inner.empty() && inner[0] == '$') {
      // [$sym-locale]: the symbol is shown, the locale ignored
      size_t dash = inner.find(u'-');
      std::u16string sym = inner.substr(1, dash == std::u16string::npos ? std::u16string::npos : dash - 1);
      if (!sym.empty()) s.body += u"\"" + sym + u"\"";
      // Chinese numerals need a Chinese or Japanese locale, as in LibreOffice
      const std::string lcid = dash == std::u16string::npos ? std::string() : std::string(inner.begin() + long(dash) + 1, inner.end());
      const long id = std::strtol(lcid.c_str(), nullptr, 16) & 0x3FF;
      s.chineseLocale = id == 0x04 || id == 0x11;
      used = true;
    }
    if (!used && lower.rfind(u"dbnum", 0) == 0) {
      s.dbNum = std::atoi(std::string(lower.begin() + 5, lower.end()).c_str());
      used = true;
    }

    if (!used) s.body += u"[" + inner + u"]";  // elapsed time [h], [mm], [ss]
    i = end + 1;
  }
  s.isDate = IsDateSection(s.body);
  s.hasText = s.body.find(u'@') != std::u16string::npos;
  if (s.isDate) s.date = DateLayoutOf(s.body);
  return s;
}

bool Satisfies(const Section& s, double v) {
  if (s.op == u"<") return v < s.operand;
  if (s.op == u"<=") return v <= s.operand;
  if (s.op == u">") return v > s.operand;
  if (s.op == u">=") return v >= s.operand;
  if (s.op == u"<>") return v != s.operand;
  return v == s.operand;
}

// Appends the literal at body[i] (quoted text, escapes, _x, *x); false when it is no literal.
bool TakeLiteral(const std::u16string& body, size_t& i, std::u16string& out) {
  char16_t c = body[i];
  if (c == '"') {
    size_t end = body.find(u'"', i + 1);
    if (end == std::u16string::npos) end = body.size();
    out += body.substr(i + 1, end - i - 1);
    i = end + 1;
    return true;
  }
  if (c == '\\' && i + 1 < body.size()) {
    out += body[i + 1];
    i += 2;
    return true;
  }
  if (c == '_' && i + 1 < body.size()) {
    out += u' ';
    i += 2;
    return true;
  }
  if (c == '*' && i + 1 < body.size()) {
    i += 2;
    return true;
  }
  return false;
}

bool IsDateSection(const std::u16string& body) {
  for (size_t i = 0; i < body.size(); ++i) {
    char16_t c = body[i];
    if (c == '"') {
      size_t end = body.find(u'"', i + 1);
      if (end == std::u16string::npos) return false;
      i = end;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    char16_t l = Lower(c);
    if (l == 'y' || l == 'd' || l == 'h' || l == 's' || l == 'm') return true;
    if (body.compare(i, 5, u"AM/PM") == 0 || body.compare(i, 3, u"A/P") == 0) return true;
  }
  return false;
}

// The digits (and sign) appended, zeros before them to the width.
void AppendPadded(std::u16string& out, int64_t v, int width) {
  char digits[24];
  const char* const first = digits;
  const char* const end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  const int count = int(end - first);
  if (count < width) out.append(size_t(width - count), u'0');
  out.append(first, end);
}

// Serials beyond some two million years either side stop there (NaN is 0),
// so that the calendar's arithmetic stays inside its integers.
constexpr double kSerialBound = 1e9;
double BoundedSerial(double serial) {
  return std::isnan(serial) ? 0.0 : std::clamp(serial, -kSerialBound, kSerialBound);
}

DateLayout DateLayoutOf(const std::u16string& body) {
  DateLayout layout;
  // Round to the shown precision of seconds first.
  for (size_t i = 0; i + 1 < body.size(); ++i)
    if ((Lower(body[i]) == 's' || (body[i] == ']' && i > 0 && Lower(body[i - 1]) == 's')) && body[i + 1] == '.') {
      size_t k = i + 2;
      while (k < body.size() && body[k] == '0') ++k;
      layout.fracDigits = int(k - i - 2);
    }
  layout.ampm = body.find(u"AM/PM") != std::u16string::npos || body.find(u"am/pm") != std::u16string::npos ||
                body.find(u"A/P") != std::u16string::npos || body.find(u"a/p") != std::u16string::npos;
  // With an elapsed unit ([h], [mm], [ss]) a plain unit of the same kind shows the total too.
  for (size_t i = 0; i + 1 < body.size(); ++i)
    if (body[i] == '[') {
      layout.elapsedHours |= Lower(body[i + 1]) == 'h';
      layout.elapsedMinutes |= Lower(body[i + 1]) == 'm';
      layout.elapsedSeconds |= Lower(body[i + 1]) == 's';
    }
  return layout;
}

std::u16string FormatDate(double serial, const std::u16string& body, const DateLayout& layout, bool date1904) {
  serial = BoundedSerial(serial);
  const int fracDigits = layout.fracDigits;
  double scale = fracDigits ? std::pow(10.0, fracDigits) : 1.0;
  double totalUnits = std::round(serial * 86400.0 * scale);
  double days = std::floor(totalUnits / (86400.0 * scale));
  double dayUnits = totalUnits - days * 86400.0 * scale;
  int64_t secondsOfDay = int64_t(dayUnits / scale);
  int64_t fraction = int64_t(dayUnits - double(secondsOfDay) * scale);
  int y = 0, mo = 0, d = 0;
  DecodeDateSerial(days, y, mo, d, date1904);
  int hour = int(secondsOfDay / 3600), minute = int(secondsOfDay / 60 % 60), second = int(secondsOfDay % 60);
  auto weekday = [&] { return int(std::fmod(std::fmod(days + (date1904 ? 1462 : 0) + 6, 7) + 7, 7)); };  // serial 1 was a Sunday
  const bool ampm = layout.ampm;
  const bool elapsedHours = layout.elapsedHours, elapsedMinutes = layout.elapsedMinutes, elapsedSeconds = layout.elapsedSeconds;
  const double totalSeconds = std::floor(totalUnits / scale);
  std::u16string out;
  out.reserve(body.size() + 8);
  char16_t lastUnit = 0;  // 'h' or 's' just before: an 'm' there is minutes
  for (size_t i = 0; i < body.size();) {
    if (TakeLiteral(body, i, out)) continue;
    char16_t c = body[i], l = Lower(c);
    size_t n = 1;
    while (i + n < body.size() && Lower(body[i + n]) == l) ++n;
    if (c == '[') {
      size_t end = body.find(u']', i);
      std::u16string inner = body.substr(i + 1, end - i - 1);
      char16_t k = inner.empty() ? 0 : Lower(inner[0]);
      int64_t value = k == 'h' ? int64_t(totalSeconds / 3600) : k == 'm' ? int64_t(totalSeconds / 60) : int64_t(totalSeconds);
      AppendPadded(out, value, int(inner.size()));
      lastUnit = k == 'h' || k == 's' ? k : 0;
      i = end == std::u16string::npos ? body.size() : end + 1;
      continue;
    }
    if (body.compare(i, 5, u"AM/PM") == 0 || body.compare(i, 5, u"am/pm") == 0) {
      out += hour < 12 ? u"AM" : u"PM";
      i += 5;
      continue;
    }
    if (body.compare(i, 3, u"A/P") == 0 || body.compare(i, 3, u"a/p") == 0) {
      out += hour < 12 ? body[i] : body[i + 2];
      i += 3;
      continue;
    }
    if (l == 'y') {
      AppendPadded(out, n <= 2 ? y % 100 : y, n <= 2 ? 2 : 4);
    } else if (l == 'd') {
      if (n <= 2) AppendPadded(out, d, int(n));
      else if (n == 3) out.append(kDayNames[weekday()], 3);
      else out += kDayNames[weekday()];
    } else if (l == 'h') {
      int64_t h = elapsedHours ? int64_t(totalSeconds / 3600) : hour;
      if (ampm && !elapsedHours) h = h % 12 == 0 ? 12 : h % 12;
      AppendPadded(out, h, n >= 2 ? 2 : 1);
      lastUnit = 'h';
      i += n;
      continue;
    } else if (l == 'm') {
      // minutes after an hour or a second or before a second, else months
      bool minutes = lastUnit != 0;
      if (!minutes) {
        for (size_t k = i + n; k < body.size(); ++k) {
          char16_t q = Lower(body[k]);
          if (q == 's') { minutes = true; break; }
          if (q == 'y' || q == 'd' || q == 'h' || q == 'm') break;
        }
      }
      if (minutes && n <= 2) AppendPadded(out, elapsedMinutes ? int64_t(totalSeconds / 60) : minute, int(n));
      else if (n <= 2) AppendPadded(out, mo, int(n));
      else if (n == 3) out.append(kMonthNames[mo - 1], 3);
      else if (n == 5) out.append(kMonthNames[mo - 1], 1);
      else out += kMonthNames[mo - 1];
    } else if (l == 's') {
      AppendPadded(out, elapsedSeconds ? int64_t(totalSeconds) : second, n >= 2 ? 2 : 1);
      lastUnit = 's';
      i += n;
      continue;
    } else if (c == '.' && fracDigits > 0 && i + 1 < body.size() && body[i + 1] == '0') {
      out += u'.';
      AppendPadded(out, fraction, fracDigits);
      i += 1 + size_t(fracDigits);
      continue;
    } else {
      out.append(n, c);
      i += n;
      continue;  // a separator keeps "minutes after an hour"
    }
    lastUnit = 0;
    i += n;
  }
  return out;
}

// A non-negative value as fixed-point text with fracCount decimals, as the
// programs that write workbooks show it: the value's first 15 significant
// digits (the rest become zeros), rounded half away from zero in decimal, so
// that 1.005 shows 1.01 although its double lies below it.
std::string RoundedFixed(double v, int fracCount) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", v);  // d.dddddddddddddde+XX
  std::string digits;
  digits += buf[0];
  digits.append(buf + 2, 14);
  const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  // The value is digits x 10^(exponent - 14); decimals beyond fracCount go.
  int dropped = (14 - exponent) - fracCount;
  if (dropped > 0) {
    bool up = false;
    if (dropped <= 15) {
      up = digits[size_t(15 - dropped)] >= '5';
      digits.resize(size_t(15 - dropped));
    } else {
      digits.clear();
    }
    if (up) {
      size_t k = digits.size();
      while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
      if (k == 0) digits.insert(digits.begin(), '1');
      else ++digits[k - 1];
    }
  } else {
    digits.append(size_t(-dropped), '0');
  }
  // digits now hold the value times 10^fracCount
  if (digits.size() <= size_t(fracCount)) digits.insert(0, size_t(fracCount) + 1 - digits.size(), '0');
  std::string out = digits.substr(0, digits.size() - size_t(fracCount));
  const size_t first = out.find_first_not_of('0');
  out = first == std::string::npos ? "0" : out.substr(first);
  if (fracCount > 0) out += "." + digits.substr(digits.size() - size_t(fracCount));
  return out;
}

// Digits of a non-negative integer value held in a double.
std::u16string IntegerDigits(double v) {
  if (v < 1) return u"";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return Ascii(buf);
}

// The fraction n/d nearest to x in [0, 1) with d <= maxD, the smallest such
// d on a tie: the last continued-fraction convergent within the bound or the
// best semiconvergent after it.
void NearestFraction(double x, int64_t maxD, int64_t& bestN, int64_t& bestD) {
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;  // convergents k-2 and k-1
  double rest = x;
  for (int step = 0; step < 64; ++step) {
    const double a = std::floor(rest);
    if (a * double(q1) + double(q0) > double(maxD)) {
      // semiconvergents (p0 + t p1) / (q0 + t q1), t < ai, as large as the bound allows
      const int64_t t = q1 > 0 ? (maxD - q0) / q1 : 0;
      if (t > 0) {
        const int64_t sn = p0 + t * p1, sd = q0 + t * q1;
        if (std::fabs(x - double(sn) / double(sd)) < std::fabs(x - double(p1) / double(q1)) - 1e-15) p1 = sn, q1 = sd;
      }
      break;
    }
    const int64_t ai = int64_t(a);
    const int64_t p2 = ai * p1 + p0, q2 = ai * q1 + q0;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const double f = rest - a;
    if (f < 1e-12 || std::fabs(x - double(p1) / double(q1)) < 1e-15) break;
    rest = 1 / f;
  }
  if (q1 == 0) p1 = 0, q1 = 1;
  bestN = p1, bestD = q1;
}

std::u16string FormatFraction(double v, const std::u16string& body) {
  // "# ?/?", "?/??", "# ?/8": integer part, numerator and denominator
  size_t slash = body.find(u'/');
  size_t numStart = slash;
  while (numStart > 0 && (body[numStart - 1] == '?' || body[numStart - 1] == '#' || body[numStart - 1] == '0')) --numStart;
  bool hasInteger = body.find_first_of(u"#0?", 0) < numStart && numStart > 0;
  std::u16string denomCode;
  for (size_t k = slash + 1; k < body.size() && ((body[k] >= '0' && body[k] <= '9') || body[k] == '?' || body[k] == '#'); ++k)
    denomCode += body[k];
  double whole = hasInteger ? std::floor(v) : 0;
  double frac = v - whole;
  int64_t bestN = 0, bestD = 1;
  bool fixed = !denomCode.empty() && denomCode[0] >= '1' && denomCode[0] <= '9';
  // numerators beyond 2^53 have no exact double: show the number as a whole
  if (!(frac * 1e6 < 9007199254740992.0)) frac = 0;
  if (fixed) {
    bestD = 0;
    for (char16_t c : denomCode)
      if (c >= '0' && c <= '9' && bestD < 1000000) bestD = bestD * 10 + (c - '0');
    if (bestD == 0) bestD = 1;
    bestN = int64_t(std::llround(frac * double(bestD)));
  } else {
    // at most 7 denominator digits are honoured
    int64_t maxD = 1;
    for (size_t k = 0; k < std::clamp<size_t>(denomCode.size(), 1, 7); ++k) maxD *= 10;
    NearestFraction(frac, maxD - 1, bestN, bestD);
  }
  if (hasInteger && bestN == bestD) whole += 1, bestN = 0;
  std::u16string out;
  std::u16string wholeText = IntegerDigits(whole);
  std::u16string numCode = body.substr(numStart, slash - numStart);
  if (hasInteger) {
    // A whole number keeps the fraction's width in blanks: the separator, the
    // numerator's and the slash's places and a '?' denominator's ("# ?/?" shows
    // "1    ", "# ?/4" "1   "), as LibreOffice aligns them.
    if (bestN == 0)
      return (wholeText.empty() ? std::u16string(u"0") : wholeText) +
             std::u16string(2 + numCode.size() + (fixed ? 0 : denomCode.size()), u' ');
    if (wholeText.empty() && body.find(u'0') < numStart) wholeText = u"0";
    out += wholeText + u" ";  // "# ?/?" shows " 1/2" for a half
  }
  // '?' placeholders the digits leave over are blanks: before the numerator,
  // after the denominator ("# ??/16" shows "  7/16", "?/??" "1/2 ").
  std::u16string numerator = Ascii(std::to_string(bestN).c_str()), denominator = Ascii(std::to_string(bestD).c_str());
  for (size_t k = numerator.size(); k < numCode.size(); ++k) {
    const char16_t c = numCode[numCode.size() - 1 - k];
    if (c == '?') numerator.insert(numerator.begin(), u' ');
    else if (c == '0') numerator.insert(numerator.begin(), u'0');
  }
  if (!fixed)
    for (size_t k = denominator.size(); k < denomCode.size(); ++k)
      if (denomCode[k] == '?') denominator += u' ';
  out += numerator + u"/" + denominator;
  return out;
}

std::u16string FormatNumberSection(double v, const std::u16string& body, bool withSign) {
  // Gather the placeholders and literals.
  std::u16string lowerBody;
  for (char16_t c : body) lowerBody += Lower(c);
  if (lowerBody.find(u"general") != std::u16string::npos) {
    size_t at = lowerBody.find(u"general");
    std::u16string out;
    for (size_t i = 0; i < at;) {
      if (!TakeLiteral(body, i, out)) out += body[i++];
    }
    std::u16string number = FormatGeneralNumber(withSign ? v : std::fabs(v));
    out += number;
    for (size_t i = at + 7; i < body.size();) {
      if (!TakeLiteral(body, i, out)) out += body[i++];
    }
    return out;
  }
  bool negative = v < 0;
  v = std::fabs(v);
  // Classify the code's characters outside literals.
  std::u16string pattern;  // placeholders and specials; literals are marked by index
  std::vector<std::u16string> literals;
  bool fraction = false;
  for (size_t i = 0; i < body.size();) {
    std::u16string lit;
    if (TakeLiteral(body, i, lit)) {
      pattern += char16_t(0xE000 + literals.size());
      literals.push_back(lit);
      continue;
    }
    char16_t c = body[i];
    if (c >= 0xE000 && c < 0xF000) {  // a character of the marker range stands as a literal
      pattern += char16_t(0xE000 + literals.size());
      literals.push_back(std::u16string(1, c));
      ++i;
      continue;
    }
    if (c == '/') fraction = true;
    pattern += c;
    ++i;
  }
  if (fraction) {
    std::u16string out = FormatFraction(v, body);
    return (negative && withSign && out != u"0" ? u"-" : u"") + out;
  }
  // "E+", "E-", or an "E" right before a digit placeholder ("0e0": no sign for positive exponents)
  size_t ePos = std::u16string::npos, eSign = 0;
  for (size_t i = 0; i + 1 < pattern.size(); ++i)
    if (pattern[i] == 'E' || pattern[i] == 'e') {
      const char16_t next = pattern[i + 1];
      if (next != '+' && next != '-' && next != '0' && next != '#' && next != '?') continue;
      ePos = i;
      eSign = next == '+' || next == '-' ? 1 : 0;
      break;
    }
  const bool scientific = ePos != std::u16string::npos;
  // A percent sign scales the value, but not a mantissa.
  if (!scientific)
    for (char16_t c : pattern)
      if (c == '%') v *= 100;
  std::u16string mantissa = ePos == std::u16string::npos ? pattern : pattern.substr(0, ePos);
  size_t dot = mantissa.find(u'.');
  std::u16string intPart = mantissa.substr(0, dot);
  std::u16string fracPart = dot == std::u16string::npos ? u"" : mantissa.substr(dot + 1);
  auto isPh = [](char16_t c) { return c == '0' || c == '#' || c == '?'; };
  // Grouping and scaling by trailing commas.
  bool grouping = false;
  size_t lastPh = std::u16string::npos, firstPh = std::u16string::npos;
  for (size_t i = 0; i < intPart.size(); ++i)
    if (isPh(intPart[i])) {
      if (firstPh == std::u16string::npos) firstPh = i;
      lastPh = i;
    }
  std::u16string cleanInt;
  for (size_t i = 0; i < intPart.size(); ++i) {
    if (intPart[i] == ',') {
      if (firstPh != std::u16string::npos && i > firstPh && i < lastPh) grouping = true;
      else if (lastPh != std::u16string::npos && i > lastPh) {
        if (!scientific) v /= 1000;  // a mantissa is not scaled: the comma goes
      }
      else cleanInt += char16_t(0xE000 + literals.size()), literals.push_back(u",");  // before the digits: shown as it stands
      continue;
    }
    cleanInt += intPart[i];
  }
  // Commas after the last placeholder of the decimals scale too ("0.0,," shows millions).
  if (!fracPart.empty()) {
    const size_t lastFrac = fracPart.find_last_of(u"0#?");
    std::u16string kept;
    for (size_t i = 0; i < fracPart.size(); ++i) {
      if (fracPart[i] == ',' && (lastFrac == std::u16string::npos || i > lastFrac)) {
        if (!scientific) v /= 1000;
        continue;
      }
      kept += fracPart[i];
    }
    fracPart = std::move(kept);
  }
  int fracCount = 0;
  for (char16_t c : fracPart) fracCount += isPh(c);
  int exponent = 0;
  if (ePos != std::u16string::npos) {
    int intCount = 0;
    for (char16_t c : cleanInt) intCount += isPh(c);
    if (intCount < 1) intCount = 1;
    if (v != 0) {
      exponent = int(std::floor(std::log10(v)));
      // exponent a multiple of the integer digit count (engineering forms)
      if (intCount > 1) exponent = int(std::floor(double(exponent) / intCount)) * intCount;
      else exponent -= 0;
      v /= std::pow(10.0, exponent);
      double r = std::round(v * std::pow(10.0, fracCount)) / std::pow(10.0, fracCount);
      if (r >= std::pow(10.0, intCount)) v /= std::pow(10.0, intCount), exponent += intCount;
    }
  }
  const std::string fixed = RoundedFixed(v, fracCount);
  v = std::strtod(fixed.c_str(), nullptr);
  size_t p = fixed.find('.');
  std::u16string intDigits = Ascii(fixed.substr(0, p).c_str());
  std::u16string fracDigits = p == std::string::npos ? u"" : Ascii(fixed.substr(p + 1).c_str());
  if (intDigits == u"0") intDigits.clear();
  // Zero in a scientific form fills every integer placeholder with 0.
  const bool zeroMantissa = scientific && v == 0;
  bool allZero = intDigits.empty() && fracDigits.find_first_not_of(u'0') == std::u16string::npos;
  // Integer part: placeholders right to left.
  int phCount = 0;
  for (char16_t c : cleanInt) phCount += isPh(c);
  std::u16string out;
  int digitIndex = int(intDigits.size()) - phCount;  // digits before the first placeholder's own
  int ph = 0;
  auto emitDigit = [&](char16_t d, int posFromRight) {
    out += d;
    if (grouping && posFromRight > 0 && posFromRight % 3 == 0) out += u',';
  };
  for (char16_t c : cleanInt) {
    if (c >= 0xE000 && c < 0xF000) { out += literals[c - 0xE000]; continue; }
    if (!isPh(c)) { out += c == '%' ? u'%' : c; continue; }
    if (ph == 0)
      for (int k = 0; k < digitIndex; ++k) emitDigit(intDigits[size_t(k)], int(intDigits.size()) - 1 - k);
    int pos = phCount - 1 - ph;  // position from the right
    int idx = int(intDigits.size()) - 1 - pos;
    if (idx >= 0) emitDigit(intDigits[size_t(idx)], pos);
    else if (c == '0' || zeroMantissa) emitDigit(u'0', pos);
    else if (c == '?') {
      // a blank digit keeps its group separator's place blank too
      out += u' ';
      if (grouping && pos > 0 && pos % 3 == 0) out += u' ';
    }
    ++ph;
  }
  if (phCount == 0 && !intDigits.empty() && dot != std::u16string::npos) out += intDigits;
  if (dot != std::u16string::npos) {
    // trailing '#' drop zeros, '?' become blanks
    std::u16string fracOut;
    int fi = 0;
    std::vector<char16_t> kinds;
    for (char16_t c : fracPart) if (isPh(c)) kinds.push_back(c);
    int keep = fracCount;
    while (keep > 0 && kinds[size_t(keep - 1)] != '0' && fracDigits[size_t(keep - 1)] == '0') --keep;
    out += u'.';
    for (char16_t c : fracPart) {
      if (c >= 0xE000 && c < 0xF000) { out += literals[c - 0xE000]; continue; }
      if (!isPh(c)) { out += c; continue; }
      if (fi < keep) out += fracDigits[size_t(fi)];
      else if (c == '?') out += u' ';
      ++fi;
    }
  }
  if (scientific) {
    // The sign and the digits stand at the exponent's first placeholder, after
    // the literals before it; each placeholder the digits leave over pads
    // ('0' with zeros, '?' with blanks); commas there are dropped.
    const std::u16string expPart = pattern.substr(ePos + 1 + eSign);
    out += pattern[ePos];
    std::u16string sign = exponent < 0 ? u"-" : eSign && pattern[ePos + 1] == '+' ? u"+" : u"";
    std::u16string expPlaceholders;
    for (char16_t c : expPart)
      if (isPh(c)) expPlaceholders += c;
    std::u16string digits;
    AppendPadded(digits, std::abs(exponent), 1);
    std::u16string padded;
    for (size_t k = digits.size(); k < expPlaceholders.size(); ++k) {
      const char16_t c = expPlaceholders[expPlaceholders.size() - 1 - k];
      if (c == '0') padded.insert(padded.begin(), u'0');
      else if (c == '?') padded.insert(padded.begin(), u' ');
    }
    bool placed = false;
    for (char16_t c : expPart) {
      if (c == ',') continue;
      if (isPh(c)) {
        if (!placed) out += sign + padded + digits;
        placed = true;
        continue;
      }
      if (c >= 0xE000 && c < 0xF000) out += literals[c - 0xE000];
      else out += c;
    }
  }
  if (negative && withSign && !allZero) out.insert(out.begin(), u'-');
  return out;
}

// Whole numbers read out in Chinese numerals ("12323" is 一万二千三百二十三),
// decimals digit by digit after a full-width point, as LibreOffice shows
// them; [DBNum2] takes the financial characters.
std::u16string ChineseNumerals(const std::u16string& text, int kind) {
  const char16_t* const digits = kind == 2 ? u"零壹贰叁肆伍陆柒捌玖" : u"〇一二三四五六七八九";
  const char16_t* const units = kind == 2 ? u"拾佰仟" : u"十百千";
  const char16_t* const groups = u"万亿";
  auto whole = [&](const std::u16string& number) {
    std::u16string out;
    const size_t n = number.size();
    bool zero = false;
    for (size_t i = 0; i < n; ++i) {
      const int d = number[i] - '0';
      const size_t place = n - 1 - i, inGroup = place % 4;  // places counted from the right
      if (d == 0) {
        zero = !out.empty();
      } else {
        if (zero) out += digits[0];
        zero = false;
        out += digits[d];
        if (inGroup > 0) out += units[inGroup - 1];
      }
      if (inGroup == 0 && place > 0) {  // the end of a group of four: its name when it holds a digit
        bool any = false;
        for (size_t k = i >= 3 ? i - 3 : 0; k <= i; ++k) any |= number[k] != '0';
        if (any) out += groups[(place / 4 - 1) % 2];
      }
    }
    return out.empty() ? std::u16string(1, digits[0]) : out;
  };
  std::u16string out, run;
  bool afterDot = false;
  auto flush = [&] {
    if (!run.empty()) out += whole(run);
    run.clear();
  };
  for (char16_t c : text) {
    if (c >= '0' && c <= '9') {
      if (afterDot) out += digits[c - '0'];
      else run += c;
      continue;
    }
    flush();
    afterDot = c == '.';
    out += afterDot ? u'\uFF0E' : c;
  }
  flush();
  return out;
}

std::u16string FormatTextSection(const std::u16string& text, const std::u16string& body) {
  std::u16string out;
  for (size_t i = 0; i < body.size();) {
    if (TakeLiteral(body, i, out)) continue;
    if (body[i] == '@') out += text;
    else out += body[i];
    ++i;
  }
  return out;
}

}  // namespace

std::u16string FormatGeneralNumber(double value) {
  if (!std::isfinite(value)) return u"#NUM!";
  if (value == 0) return u"0";
  double a = std::fabs(value);
  char buf[64];
  if (a >= 1e15 || a < 1e-9) {
    std::snprintf(buf, sizeof buf, "%.14E", value);
    std::string s = buf;
    size_t e = s.find('E');
    std::string m = s.substr(0, e), x = s.substr(e + 1);
    if (m.find('.') != std::string::npos) {
      while (!m.empty() && m.back() == '0') m.pop_back();
      if (!m.empty() && m.back() == '.') m.pop_back();
    }
    int ex = std::atoi(x.c_str());
    std::snprintf(buf, sizeof buf, "%sE%c%02d", m.c_str(), ex < 0 ? '-' : '+', std::abs(ex));
    return Ascii(buf);
  }
  // A whole number below 1e15 is its digits.
  if (a < 1e15 && a == std::floor(a)) {
    auto end = std::to_chars(buf, buf + sizeof buf - 1, int64_t(value)).ptr;
    return std::u16string(buf, end);
  }
  // The shortest text that reads back as the value is "%.15g"'s where it has
  // at most 15 significant digits and lies from 1e-4 up to 1e15 ("%.15g"
  // rounds to 15 digits, which gives those digits back).
  {
    const char* const text = buf;
    const char* const end = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::fixed).ptr;
    const char* p = text + (text[0] == '-' ? 1 : 0);
    const char* dot = std::find(p, end, '.');
    const bool whole = !(dot - p == 1 && *p == '0');
    const char* first = whole ? p : std::find_if(dot + 1, end, [](char c) { return c != '0'; });
    const ptrdiff_t significant = (end - first) - (whole && dot != end ? 1 : 0);
    if (significant <= 15 && dot - p <= 15 && (whole || first - (dot + 1) <= 3)) return std::u16string(text, end);
  }
  // to_chars with a precision gives printf's "%.15g"
  auto end = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::general, 15).ptr;
  if (std::find(buf, end, 'e') == end) return std::u16string(buf, end);
  std::string s(buf, end);
  if (s.find('e') != std::string::npos) {  // %.15g chose the exponent form for small values
    int digits = 15 - int(std::floor(std::log10(a))) - 1;
    std::snprintf(buf, sizeof buf, "%.*f", std::min(digits, 30), value);
    s = buf;
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
  }
  return Ascii(s.c_str());
}

bool IsDateTimeFormat(std::u16string_view code) {
  auto parts = SplitSections(code);
  return IsDateSection(ParseSection(parts[0]).body);
}

double DateSerial(int year, int month, int day, bool date1904) {
  // month and day may run over (DATE(2024,14,1) is 2025-02-01)
  int64_t m0 = int64_t(month) - 1;
  int64_t y = year + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
  int64_t m = ((m0 % 12) + 12) % 12 + 1;
  double serial = double(ktv::date::SerialFromCivil(int(y), int(m), 1) + day - 1);
  if (date1904) return serial - 1462;
  if (serial < 61) serial -= 1;  // before the 1900 system's leap day
  return serial;
}

void DecodeDateSerial(double serial, int& year, int& month, int& day, bool date1904) {
  int64_t s = int64_t(std::floor(BoundedSerial(serial)));
  if (date1904) s += 1462;
  else if (s == 0) { year = 1900, month = 1, day = 0; return; }  // the 1900 system's day 0 is "1/0/1900"
  else if (s == 60) { year = 1900, month = 2, day = 29; return; }
  else if (s < 60) s += 1;
  ktv::date::CivilFromSerial(s, year, month, day);
}

namespace {

// The sections of a code, parsed once per code and thread (a sheet uses few codes).
const std::vector<Section>& ParsedSections(std::u16string_view code) {
  thread_local std::unordered_map<std::u16string, std::vector<Section>> cache;
  // Cells in a row mostly repeat the last code: no key is built for it.
  thread_local const std::pair<const std::u16string, std::vector<Section>>* last = nullptr;
  if (last && last->first == code) return last->second;
  auto it = cache.find(std::u16string(code));
  if (it == cache.end()) {
    if (cache.size() >= 256) cache.clear();
    std::vector<Section> sections;
    for (const auto& r : SplitSections(code)) sections.push_back(ParseSection(r));
    it = cache.emplace(std::u16string(code), std::move(sections)).first;
  }
  last = &*it;
  return it->second;
}

}  // namespace

TdxNumberFormatResult FormatValue(const TdxSpreadSheetValue& value, std::u16string_view code, bool date1904) {
  using K = TdxSpreadSheetValue::Kind;
  TdxNumberFormatResult result;
  switch (value.kind) {
    case K::Blank: return result;
    case K::Boolean: result.Text = value.boolean ? u"TRUE" : u"FALSE"; return result;
    case K::Error: result.Text = ErrorCodeText(value.error); return result;
    default: break;
  }
  if (code.empty() || SameTextIgnoringCase(code, u"General")) {
    result.Text = value.kind == K::String ? value.text : FormatGeneralNumber(value.number);
    return result;
  }
  const std::vector<Section>& sections = ParsedSections(code);
  if (value.kind == K::String) {
    const Section* textSection = nullptr;
    if (sections.size() >= 4) textSection = &sections[3];
    else
      for (const auto& s : sections)
        if (s.hasText) textSection = &s;
    if (!textSection) { result.Text = value.text; return result; }
    result.Color = textSection->color;
    result.Text = FormatTextSection(value.text, textSection->body);
    return result;
  }
  double v = value.number;
  if (!std::isfinite(v)) { result.Text = u"#NUM!"; return result; }
  const Section* chosen = &sections[0];
  bool withSign = true;
  bool anyCondition = false;
  for (const auto& s : sections) anyCondition |= s.hasCondition;
  if (anyCondition) {
    chosen = nullptr;
    for (size_t i = 0; i < sections.size() && i < 3 && !chosen; ++i)
      if (!sections[i].hasCondition || Satisfies(sections[i], v)) chosen = &sections[i];
    if (!chosen) {  // no condition holds
      result.Text = FormatGeneralNumber(v);
      return result;
    }
  } else if (sections.size() >= 2 && v < 0) {
    chosen = &sections[1];
    withSign = false;
  } else if (sections.size() >= 3 && v == 0) {
    chosen = &sections[2];
  }
  result.Color = chosen->color;
  if (chosen->hasText && !chosen->isDate) {
    result.Text = FormatTextSection(FormatGeneralNumber(v), chosen->body);
    return result;
  }
  if (chosen->isDate) {
    if (v < 0) {
      // an elapsed time shows its sign; there is no date before the epoch
      const bool elapsed = chosen->body.find(u"[h") != std::u16string::npos || chosen->body.find(u"[H") != std::u16string::npos ||
                           chosen->body.find(u"[m") != std::u16string::npos || chosen->body.find(u"[M") != std::u16string::npos ||
                           chosen->body.find(u"[s") != std::u16string::npos || chosen->body.find(u"[S") != std::u16string::npos;
      result.Text = elapsed && withSign ? u"-" + FormatDate(-v, chosen->body, chosen->date, date1904) : u"###";
      return result;
    }
    result.Text = FormatDate(v, chosen->body, chosen->date, date1904);
    return result;
  }
  result.Text = FormatNumberSection(withSign ? v : std::fabs(v), chosen->body, withSign);
  if ((chosen->dbNum == 1 || chosen->dbNum == 2) && chosen->chineseLocale) result.Text = ChineseNumerals(result.Text, chosen->dbNum);
  return result;
}

// --- text to value -------------------------------------------------------------

namespace {

bool ParseUnsigned(std::u16string_view s, size_t& i, int64_t& value, int maxDigits = 9) {
  size_t start = i;
  value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && int(i - start) < maxDigits) value = value * 10 + (s[i++] - '0');
  return i > start;
}

std::optional<double> ParseTime(std::u16string_view s) {
  size_t i = 0;
  int64_t h = 0, m = 0, sec = 0;
  if (!ParseUnsigned(s, i, h, 4) || i >= s.size() || s[i] != ':') return std::nullopt;
  ++i;
  size_t ms = i;
  if (!ParseUnsigned(s, i, m, 2) || i - ms != 2 || m > 59) return std::nullopt;
  double fraction = 0;
  if (i < s.size() && s[i] == ':') {
    ++i;
    size_t ss = i;
    if (!ParseUnsigned(s, i, sec, 2) || i - ss != 2 || sec > 59) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
      ++i;
      double scale = 0.1;
      size_t fs = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') fraction += (s[i++] - '0') * scale, scale /= 10;
      if (i == fs) return std::nullopt;
    }
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size()) {
    std::u16string rest(s.substr(i));
    for (auto& c : rest) c = Lower(c);
    if (h < 1 || h > 12) return std::nullopt;
    if (rest == u"am" || rest == u"a") h = h % 12;
    else if (rest == u"pm" || rest == u"p") h = h % 12 + 12;
    else return std::nullopt;
  }
  return (double(h) * 3600 + double(m) * 60 + double(sec) + fraction) / 86400.0;
}

bool ValidDate(int64_t y, int64_t m, int64_t d) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  return !(m == 2 && d == 29 && !ktv::date::IsLeapYear(int(y)));
}

std::optional<TdxTypedText> ParseDate(std::u16string_view s, bool date1904) {
  size_t i = 0;
  int64_t a = 0, b = 0, c = 0;
  std::u16string code;
  size_t st = 0;
  if (!ParseUnsigned(s, i, a, 4)) return std::nullopt;
  bool iso = i - st == 4;
  char16_t sep = iso ? u'-' : u'/';
  if (i >= s.size() || s[i] != sep) return std::nullopt;
  ++i;
  if (!ParseUnsigned(s, i, b, 2) || i >= s.size() || s[i] != sep) return std::nullopt;
  ++i;
  size_t cs = i;
  if (!ParseUnsigned(s, i, c, 4)) return std::nullopt;
  int64_t y, m, d;
  if (iso) y = a, m = b, d = c, code = u"yyyy-mm-dd";
  else {
    if (i - cs != 4 && i - cs != 2) return std::nullopt;
    m = a, d = b, y = i - cs == 2 ? (c < 30 ? 2000 + c : 1900 + c) : c;
    code = u"m/d/yyyy";
  }
  if (!ValidDate(y, m, d)) return std::nullopt;
  double serial = DateSerial(int(y), int(m), int(d), date1904);
  if (serial < 0) return std::nullopt;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return std::nullopt;
    auto t = ParseTime(s.substr(i + 1));
    if (!t) return std::nullopt;
    serial += *t;
    code += u" h:mm";
    if (std::count(s.begin() + long(i), s.end(), u':') > 1) code += u":ss";
  }
  return TdxTypedText{TdxSpreadSheetValue::Number(serial), code, true};
}

// 1-12 for an English month name or its three-letter form, else 0.
int MonthOfName(std::u16string_view word) {
  static const char16_t* const kMonths[] = {u"january", u"february", u"march", u"april", u"may", u"june", u"july",
                                            u"august", u"september", u"october", u"november", u"december"};
  std::u16string w(word);
  for (auto& c : w) c = Lower(c);
  for (int m = 0; m < 12; ++m) {
    std::u16string_view name = kMonths[m];
    if (w == name || (w.size() == 3 && name.substr(0, 3) == w) || (w == u"sept" && m == 8)) return m + 1;
  }
  return 0;
}

// Dates that name their month: "18-Jan-2019", "18 January 19", "Jan 18, 2019",
// "January 2019" (its first day), each with an optional time after a blank.
std::optional<TdxTypedText> ParseMonthNameDate(std::u16string_view s, bool date1904) {
  std::u16string_view datePart = s, timePart;
  if (size_t colon = s.find(u':'); colon != std::u16string_view::npos) {
    size_t blank = s.rfind(u' ', colon);
    if (blank == std::u16string_view::npos) return std::nullopt;
    datePart = s.substr(0, blank), timePart = s.substr(blank + 1);
  }
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i < datePart.size()) {
    while (i < datePart.size() && (datePart[i] == ' ' || datePart[i] == '-' || datePart[i] == '/' || datePart[i] == ',')) ++i;
    size_t st = i;
    while (i < datePart.size() && !(datePart[i] == ' ' || datePart[i] == '-' || datePart[i] == '/' || datePart[i] == ',')) ++i;
    if (i > st) parts.push_back(datePart.substr(st, i - st));
  }
  auto number = [](std::u16string_view p, int64_t& v) {
    size_t k = 0;
    return ParseUnsigned(p, k, v, 4) && k == p.size();
  };
  auto year = [](std::u16string_view p, int64_t v) { return p.size() == 4 ? v : p.size() == 2 ? (v < 30 ? 2000 + v : 1900 + v) : -1; };
  int64_t y = -1, m = 0, d = 1, a = 0, b = 0;
  std::u16string code;
  if (parts.size() == 3 && number(parts[0], a) && (m = MonthOfName(parts[1])) && number(parts[2], b)) {
    d = a, y = year(parts[2], b), code = u"d-mmm-yy";
  } else if (parts.size() == 3 && (m = MonthOfName(parts[0])) && number(parts[1], a) && number(parts[2], b)) {
    d = a, y = year(parts[2], b), code = u"d-mmm-yy";
  } else if (parts.size() == 2 && (m = MonthOfName(parts[0])) && number(parts[1], b) && parts[1].size() == 4) {
    y = b, code = u"mmm-yy";
  } else {
    return std::nullopt;
  }
  if (!ValidDate(y, m, d)) return std::nullopt;
  double serial = DateSerial(int(y), int(m), int(d), date1904);
  if (serial < 0) return std::nullopt;
  if (!timePart.empty()) {
    auto t = ParseTime(timePart);
    if (!t) return std::nullopt;
    serial += *t;
    code += u" h:mm";
  }
  return TdxTypedText{TdxSpreadSheetValue::Number(serial), code, true};
}

std::optional<double> ParseNumber(std::u16string_view s, bool& percent, bool& grouped) {
  // The digits without group separators go to a buffer from_chars reads.
  char digits[400];
  size_t n = 0;
  auto put = [&](char c) {
    if (n >= sizeof digits) return false;
    digits[n++] = c;
    return true;
  };
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  size_t intStart = i;
  int groupLen = -1;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ',')) {
    if (s[i] == ',') {
      if (i == intStart || (groupLen >= 0 && groupLen != 3) || (groupLen < 0 && n > 3)) return std::nullopt;
      grouped = true;
      groupLen = 0;
    } else {
      if (!put(char(s[i]))) return std::nullopt;
      if (groupLen >= 0) ++groupLen;
    }
    ++i;
  }
  if (grouped && groupLen != 3) return std::nullopt;
  bool any = n > 0;
  if (i < s.size() && s[i] == '.') {
    if (!put('.')) return std::nullopt;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (!put(char(s[i++]))) return std::nullopt;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E') && !grouped) {
    if (!put('e')) return std::nullopt;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-') && !put(char(s[i++]))) return std::nullopt;
    size_t es = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      if (!put(char(s[i++]))) return std::nullopt;
    if (i == es) return std::nullopt;
  }
  if (i < s.size() && s[i] == '%') percent = true, ++i;
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(digits, digits + n, v);
  if (ec == std::errc::result_out_of_range) v = std::strtod(std::string(digits, n).c_str(), nullptr);  // underflow gives 0
  else if (ec != std::errc() || end != digits + n) return std::nullopt;
  if (!std::isfinite(v)) return std::nullopt;
  if (percent) v /= 100;
  return negative ? -v : v;
}

}  // namespace

std::optional<TdxTypedText> TextToValue(std::u16string_view text, bool date1904, bool monthNames) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::u16string_view s = text.substr(b, e - b);
  if (s.empty()) return std::nullopt;
  if (SameTextIgnoringCase(s, u"TRUE")) return TdxTypedText{TdxSpreadSheetValue::Bool(true), u"", false};
  if (SameTextIgnoringCase(s, u"FALSE")) return TdxTypedText{TdxSpreadSheetValue::Bool(false), u"", false};
  bool percent = false, grouped = false;
  if (auto n = ParseNumber(s, percent, grouped))
    return TdxTypedText{TdxSpreadSheetValue::Number(*n), percent ? u"0%" : grouped ? u"#,##0" : u"", false};
  if (auto d = ParseDate(s, date1904)) return d;
  if (monthNames)
    if (auto d = ParseMonthNameDate(s, date1904)) return d;
  if (auto t = ParseTime(s)) {
    std::u16string code = std::count(s.begin(), s.end(), u':') > 1 ? u"h:mm:ss" : u"h:mm";
    if (s.back() == 'M' || s.back() == 'm') code += u" AM/PM";
    return TdxTypedText{TdxSpreadSheetValue::Number(*t), code, true};
  }
  return std::nullopt;
}
