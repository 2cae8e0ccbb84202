// One HTML or CSS length ("12px", "1.5em", "80%", "2cm") as points, or as a
// relative number (em, rem, ex, percent) that the caller resolves against a
// base.  A bare number is points.
#pragma once

#include <string>
#include <string_view>

// A length split into its number and its unit.  The number runs up to and
// including the last digit or "."; the rest is the unit.
struct TdxValueInfo {
  std::u16string FUnit;
  float FValue = 0;
  bool FIsValidNumber = false;
  static TdxValueInfo Split(std::u16string_view text);
  bool IsEmpty() const { return FUnit.empty() && FValue == 0 && !FIsValidNumber; }
};

class TdxLengthValueParser {
 public:
  enum class TUnit { None = 0, EM, EX, PT, PC, PX, IN, CM, MM };

  TdxLengthValueParser(std::u16string_view lengthValue, float dpi);
  // At the screen resolution of the platform.
  explicit TdxLengthValueParser(std::u16string_view lengthValue);

  static TUnit GetUnitType(std::u16string_view value);

  float PointsValue() const { return FPointsValue; }
  bool IsRelativeUnit() const { return FIsRelativeUnit; }
  const std::u16string& RelativeUnit() const { return FRelativeUnit; }
  float Value() const { return FValueInfo.FValue; }
  const std::u16string& Unit() const { return FValueInfo.FUnit; }
  bool IsValidNumber() const { return FValueInfo.FIsValidNumber; }
  bool Success() const { return FSuccess; }

 private:
  bool Parse();
  float Convert(float value, const std::u16string& unit);

  float FPointsValue = 0;
  bool FIsRelativeUnit = false;
  TdxValueInfo FValueInfo;
  std::u16string FRelativeUnit;
  std::u16string FLengthValue;
  float FDpi;
  bool FSuccess = false;
};

// Reads a decimal number with an optional sign, "." and exponent; the whole
// text must be the number.
bool ParseCssNumber(std::u16string_view text, double& value);
