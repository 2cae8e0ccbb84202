/*
 * Splits a length into number and unit and converts it while the parser object is being
 * constructed, so the accessors only read stored results. Absolute units become points; em, rem,
 * ex and percent become a percentage, with the unit's name kept for the caller. Success and
 * IsValidNumber answer different questions, so a caller that needs a number has to look at both.
 */
#include "formats/html/LengthValueParser.h"

#include "formats/html/HtmlEnvironment.h"
#include "formats/html/HtmlText.h"

#include <charconv>
#include <cmath>

bool ParseCssNumber(std::u16string_view text, double& value) {
  if (text.empty() || text.size() > 64) return false;
  // Digits with an optional sign and "." directly; anything else (exponents) through from_chars.
  {
    size_t i = text[0] == u'+' || text[0] == u'-' ? 1 : 0;
    const bool negative = text[0] == u'-';
    double whole = 0, scale = 1;
    bool digits = false, point = false, plain = i < text.size();
    for (; i < text.size() && plain; ++i) {
      const char16_t c = text[i];
      if (c >= u'0' && c <= u'9') {
        digits = true;
        if (point) scale /= 10;
        // Digits are gathered as one integer and scaled once at the end: "1.25" gives 125 and a
        // scale of 0.01.
        whole = whole * 10 + (c - u'0');
      } else if (c == u'.' && !point) {
        point = true;
      } else {
        plain = false;
      }
    }
    if (plain) {
      if (!digits) return false;
      value = (negative ? -whole : whole) * scale;
      return std::isfinite(value);
    }
  }
  std::string ascii;
  ascii.reserve(text.size());
  for (char16_t c : text) {
    if (c >= 0x80) return false;
    ascii.push_back(char(c));
  }
  size_t start = ascii[0] == '+' ? 1 : 0;
  // from_chars takes no leading plus, so it was skipped above; a second sign after it, as in
  // "+-5", is refused.
  if (start == ascii.size() || ascii[start] == '+' || ascii[start] == ' ') return false;
  const char* first = ascii.data() + start;
  const char* last = ascii.data() + ascii.size();
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last && std::isfinite(value);
}

TdxValueInfo TdxValueInfo::Split(std::u16string_view text) {
  TdxValueInfo info;
  text = html::Trim(text);
  size_t numberEnd = 0;
  // The last digit or point ends the number, so "1e3px" splits into "1e3" and "px".
  for (size_t i = 0; i < text.size(); ++i)
    if ((text[i] >= u'0' && text[i] <= u'9') || text[i] == u'.') numberEnd = i + 1;
  info.FUnit = std::u16string(text.substr(numberEnd));
  double value = 0;
  // The limit lies just under the largest float, so the narrowing below stays finite.
  if (ParseCssNumber(text.substr(0, numberEnd), value) && std::fabs(value) <= 3.4e38) {
    info.FValue = float(value);
    info.FIsValidNumber = true;
  }
  return info;
}

TdxLengthValueParser::TdxLengthValueParser(std::u16string_view lengthValue, float dpi)
    : FLengthValue(lengthValue), FDpi(dpi) {
  FSuccess = Parse();
}

TdxLengthValueParser::TdxLengthValueParser(std::u16string_view lengthValue)
    : TdxLengthValueParser(lengthValue, float(HtmlScreenDpi())) {}

TdxLengthValueParser::TUnit TdxLengthValueParser::GetUnitType(std::u16string_view value) {
  static const std::pair<std::u16string_view, TUnit> kNames[] = {
      {u"NONE", TUnit::None}, {u"EM", TUnit::EM}, {u"EX", TUnit::EX}, {u"PT", TUnit::PT}, {u"PC", TUnit::PC},
      {u"PX", TUnit::PX},     {u"IN", TUnit::IN}, {u"CM", TUnit::CM}, {u"MM", TUnit::MM},
  };
  const std::u16string_view name = html::Trim(value);
  for (const auto& [key, unit] : kNames)
    if (html::EqualsIgnoreCase(name, key)) return unit;
  return TUnit::None;
}

bool TdxLengthValueParser::Parse() {
  if (FLengthValue.empty()) return false;
  FValueInfo = TdxValueInfo::Split(FLengthValue);
  if (FValueInfo.IsEmpty()) return false;
  // A word such as "auto" is all unit: parsing succeeds, but the points stay 0 and IsValidNumber
  // is false.
  if (!FValueInfo.FIsValidNumber) return true;
  FPointsValue = Convert(FValueInfo.FValue, FValueInfo.FUnit);
  FIsRelativeUnit = FRelativeUnit == u"em" || FRelativeUnit == u"rem" || FRelativeUnit == u"ex" || FRelativeUnit == u"%";
  return true;
}

float TdxLengthValueParser::Convert(float v, const std::u16string& unitText) {
  const std::u16string_view u = unitText;
  if (u.find(u'%') != std::u16string_view::npos) {
    FRelativeUnit = u"%";
    return v;
  }
  // No unit, or a single character other than "%", leaves the number as points.
  if (u.size() <= 1) return v;
  if (html::StartsWithIgnoreCase(u, u"REM")) {
    FRelativeUnit = u"rem";
    // Relative units are given in percent: "1.5rem" returns 150, and an ex counts as half an em.
    return v * 100;
  }
  switch (GetUnitType(u.substr(0, 2))) {
    case TUnit::EM:
      FRelativeUnit = u"em";
      return v * 100;
    case TUnit::EX:
      FRelativeUnit = u"ex";
      return v * 100 / 2;
    case TUnit::PT: return v;
    case TUnit::PC: return v * 12;
    // At 96 dpi 16px gives 12 points; a resolution of zero gives 0 instead of a division by zero.
    case TUnit::PX: return FDpi == 0 ? 0 : v * 72 / FDpi;
    case TUnit::IN: return v * 72;
    case TUnit::CM: return float((double(v) * 10) * 72 / 25.4);
    case TUnit::MM: return float(double(v) * 72 / 25.4);
    case TUnit::None: break;
  }
  return v;
}
