// A double from a file or a formula as a whole number of a given integer
// type: truncated toward zero, NaN is 0, a value past the type's range stops
// at its end (a plain cast of such a value is undefined).
#pragma once

#include <cmath>
#include <limits>

namespace ktv {

template <typename Int>
Int TruncSaturated(double value) {
  if (std::isnan(value)) return 0;
  // double(max) may round up past max (2^63 for 64 bits): >= catches that.
  if (value >= double(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  if (value <= double(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  return Int(value);
}

}  // namespace ktv
