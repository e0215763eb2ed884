// Reading one 64-bit floating-point number from the exact text of a sample.
#pragma once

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

}  // namespace velmora
