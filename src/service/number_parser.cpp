#include "service/number_parser.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "base/ascii.h"
#include "base/quote.h"

namespace velmora {
namespace {

constexpr long long kExponentClamp = 1'000'000'000;

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  const char lower = static_cast<char>(c | 0x20);
  return IsDecimalDigit(c) || (lower >= 'a' && lower <= 'f');
}

Error InvalidSyntax(std::string_view text) {
  return Error{"parsing " + QuoteForMessage(text) + ": invalid syntax", ErrorKind::kParse};
}

Error OutOfRange(std::string_view text) {
  return Error{"parsing " + QuoteForMessage(text) + ": value out of range", ErrorKind::kParse};
}

// One run of digits starting at `p`. An underscore must sit between two digits of the run, or
// (with `leading_underscore`) right before its first digit. Returns false on a misplaced
// underscore.
bool ScanDigits(const char*& p, const char* end, bool hex, bool leading_underscore, int& count,
                bool& underscores) {
  bool after_underscore = false;
  int run = 0;
  while (p != end) {
    if (hex ? IsHexDigit(*p) : IsDecimalDigit(*p)) {
      ++run;
      after_underscore = false;
    } else if (*p == '_') {
      if (after_underscore || (run == 0 && !leading_underscore)) return false;
      after_underscore = true;
      underscores = true;
    } else {
      break;
    }
    ++p;
  }
  count += run;
  return !after_underscore;
}

// The exponent's value, saturated far beyond any double's range (it only decides the direction of
// an out-of-range result, and the conversion itself saturates the same way).
long long ReadExponent(std::string_view digits) {
  bool negative = false;
  std::size_t i = 0;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) negative = digits[i++] == '-';
  long long value = 0;
  for (; i < digits.size(); ++i) {
    if (digits[i] == '_') continue;
    if (value < kExponentClamp) value = value * 10 + (digits[i] - '0');
  }
  return negative ? -value : value;
}

// Whether a conversion reported out of range because the value is too small (rather than too
// large): the first significant digit's position plus the exponent is then negative, far below
// any threshold where the answer could be in doubt.
bool IsUnderflow(std::string_view mantissa, long long exponent, bool hex) {
  long long position = 0;  // power of the base of the first significant digit
  std::size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    const char c = mantissa[i];
    if (c == '.' || c == '_' || c == '0') continue;
    // Digits between i and the point, less underscores; close enough for a sign decision.
    position =
        i < point ? static_cast<long long>(point - i) - 1 : -static_cast<long long>(i - point);
    break;
  }
  return (hex ? position * 4 : position) + exponent < 0;
}

}  // namespace

Result<double> ParseNumber(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  bool has_sign = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    has_sign = true;
    ++p;
  }
  const char* const body = p;
  if (body == end) return std::unexpected(InvalidSyntax(text));

  // Device samples are short integers; they need neither validation beyond this nor rounding.
  if (double value = 0; ReadShortInteger(text.data(), end, '\0', value) == end) return value;

  const std::string_view rest(body, static_cast<std::size_t>(end - body));
  const char first = static_cast<char>(*body | 0x20);
  if (first == 'i' || first == 'n') {
    if (EqualsIgnoringAsciiCase(rest, "inf") || EqualsIgnoringAsciiCase(rest, "infinity")) {
      constexpr double kInf = std::numeric_limits<double>::infinity();
      return negative ? -kInf : kInf;
    }
    if (!has_sign && EqualsIgnoringAsciiCase(rest, "nan"))
      return std::numeric_limits<double>::quiet_NaN();
    return std::unexpected(InvalidSyntax(text));
  }

  const bool hex = rest.size() >= 2 && rest[0] == '0' && (rest[1] | 0x20) == 'x';
  const char* const mantissa_begin = hex ? body + 2 : body;
  p = mantissa_begin;
  int digits = 0;
  bool underscores = false;
  if (!ScanDigits(p, end, hex, hex, digits, underscores))
    return std::unexpected(InvalidSyntax(text));
  if (p != end && *p == '.') {
    ++p;
    if (!ScanDigits(p, end, hex, false, digits, underscores)) {
      return std::unexpected(InvalidSyntax(text));
    }
  }
  if (digits == 0) return std::unexpected(InvalidSyntax(text));
  const char* const mantissa_end = p;
  const char exponent_mark = hex ? 'p' : 'e';
  const char* exponent_begin = end;
  if (p != end && (*p | 0x20) == exponent_mark) {
    ++p;
    exponent_begin = p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    int exponent_digits = 0;
    if (!ScanDigits(p, end, false, false, exponent_digits, underscores) || exponent_digits == 0) {
      return std::unexpected(InvalidSyntax(text));
    }
  } else if (hex) {
    return std::unexpected(InvalidSyntax(text));  // a hexadecimal number needs its exponent
  }
  if (p != end) return std::unexpected(InvalidSyntax(text));

  // std::from_chars takes no sign of ours, no "0x" and no underscores; it gets the bare digits.
  std::string stripped;
  const char* convert_begin = mantissa_begin;
  const char* convert_end = end;
  if (underscores) {
    stripped.reserve(static_cast<std::size_t>(end - mantissa_begin));
    for (const char* q = mantissa_begin; q != end; ++q) {
      if (*q != '_') stripped += *q;
    }
    convert_begin = stripped.data();
    convert_end = stripped.data() + stripped.size();
  }
  double magnitude = 0;
  const auto [ptr, ec] = std::from_chars(convert_begin, convert_end, magnitude,
                                         hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    const std::string_view mantissa(mantissa_begin,
                                    static_cast<std::size_t>(mantissa_end - mantissa_begin));
    const long long exponent =
        exponent_begin == end
            ? 0
            : ReadExponent({exponent_begin, static_cast<std::size_t>(end - exponent_begin)});
    // The conversion reports a result that rounds to zero as out of range too; that is a zero.
    if (!IsUnderflow(mantissa, exponent, hex)) return std::unexpected(OutOfRange(text));
    magnitude = 0;
  } else if (ec != std::errc() || ptr != convert_end) {
    return std::unexpected(InvalidSyntax(text));
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace velmora
