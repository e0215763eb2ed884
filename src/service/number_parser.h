// Reading one 64-bit floating-point number from the exact text of a sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace velmora {

// Reads `text` as one number and nothing else. Accepted: an optional sign, then a decimal number
// (digits with at most one point, at least one digit beside it, an optional exponent "e"/"E" with
// optional sign and digits) or a hexadecimal one ("0x"/"0X", hex digits with at most one point, and
// a mandatory exponent "p"/"P" with optional sign and decimal digits); single underscores between
// two digits or right after "0x"; or the words "inf"/"infinity" (optional sign) and "nan" (no sign)
// in any letter case. No whitespace anywhere. The value is rounded to nearest, ties to even; a
// magnitude too small to hold becomes zero or a subnormal, one beyond the largest finite value
// fails as out of range.
Result<double> ParseNumber(std::string_view text);

// Integers of up to this many digits are exact in a double.
inline constexpr std::ptrdiff_t kExactIntegerDigits = 15;

// The usual sample, read without the general conversion: an optional sign and 1 to 15 decimal
// digits that end at `end` or at `stop`. Sets `negative` and `magnitude` and returns where the
// digits end, or returns null for any other text, which is then ParseNumber's to read.
inline const char* ReadShortInteger(const char* p, const char* end, char stop, bool& negative,
                                    std::int64_t& magnitude) {
  negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  const char* const digits = p;
  magnitude = 0;
  while (p != end && p - digits < kExactIntegerDigits && static_cast<unsigned>(*p - '0') < 10) {
    magnitude = magnitude * 10 + (*p - '0');
    ++p;
  }
  if (p == digits || (p != end && *p != stop)) return nullptr;
  return p;
}

// The same, with the value as a double ("-0" is negative zero).
inline const char* ReadShortInteger(const char* p, const char* end, char stop, double& value) {
  bool negative = false;
  std::int64_t magnitude = 0;
  p = ReadShortInteger(p, end, stop, negative, magnitude);
  if (p != nullptr) {
    value = negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
  }
  return p;
}

}  // namespace velmora
