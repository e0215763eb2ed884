// The sample number reader on arbitrary text. Its grammar is checked against an independent
// reading of the rule, and every value against the C library's strtod (which reads the same
// decimal, hexadecimal and word forms once the underscores are gone). The lead splitter, with its
// own fast path for short integers, must give exactly what the number reader gives piece by piece.
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "base/quote.h"
#include "service/number_parser.h"
#include "service/xml_parser.h"

namespace {

using namespace velmora;

bool IsDigit(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

bool EqualsFolded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// A run of digits in which each underscore stands between two digits, or (when `after_prefix`) is
// the run's first character and followed by a digit. Advances `i`; counts the digits.
bool Digits(std::string_view t, std::size_t& i, bool hex, bool after_prefix, int& count) {
  const std::size_t start = i;
  while (i < t.size()) {
    if (IsDigit(t[i], hex)) {
      ++count;
    } else if (t[i] == '_') {
      const bool before_ok = i > start ? IsDigit(t[i - 1], hex) : after_prefix;
      const bool after_ok = i + 1 < t.size() && IsDigit(t[i + 1], hex);
      if (!before_ok || !after_ok) return false;
    } else {
      break;
    }
    ++i;
  }
  return true;
}

// Whether `text` is a number in the reader's documented syntax.
bool WellFormed(std::string_view text) {
  std::size_t i = 0;
  const bool sign = !text.empty() && (text[0] == '+' || text[0] == '-');
  if (sign) ++i;
  const std::string_view body = text.substr(i);
  if (EqualsFolded(body, "inf") || EqualsFolded(body, "infinity")) return true;
  if (EqualsFolded(body, "nan")) return !sign;
  const bool hex = body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (hex) i += 2;
  int mantissa = 0;
  if (!Digits(text, i, hex, hex, mantissa)) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!Digits(text, i, hex, false, mantissa)) return false;
  }
  if (mantissa == 0) return false;
  const char mark = hex ? 'p' : 'e';
  if (i < text.size() && (text[i] | 0x20) == mark) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    int exponent = 0;
    if (!Digits(text, i, false, false, exponent) || exponent == 0) return false;
  } else if (hex) {
    return false;
  }
  return i == text.size();
}

bool SameBits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void CheckNumber(std::string_view text) {
  const auto parsed = ParseNumber(text);
  const bool well_formed = WellFormed(text);
  if (!well_formed) {
    FUZZ_REQUIRE(!parsed.has_value());
    FUZZ_REQUIRE(parsed.error().message.ends_with(": invalid syntax"));
    return;
  }
  std::string plain;
  for (char c : text) {
    if (c != '_') plain += c;
  }
  errno = 0;
  char* end = nullptr;
  const double expected = std::strtod(plain.c_str(), &end);
  const bool overflow = errno == ERANGE && std::isinf(expected);
  FUZZ_REQUIRE(end == plain.c_str() + plain.size());
  if (overflow) {
    FUZZ_REQUIRE(!parsed.has_value());
    FUZZ_REQUIRE(parsed.error().message.ends_with(": value out of range"));
    return;
  }
  FUZZ_REQUIRE(parsed.has_value());
  FUZZ_REQUIRE(SameBits(*parsed, expected));
  if (std::isnan(expected)) FUZZ_REQUIRE(!std::signbit(*parsed));
}

// The splitter against the reader: commas at both ends dropped, then each piece read and scaled.
void CheckLead(std::string_view data) {
  const auto samples = xmlDataToSignalLead(data);
  const std::size_t first = data.find_first_not_of(',');
  const std::string_view trimmed = first == std::string_view::npos
                                       ? std::string_view()
                                       : data.substr(first, data.find_last_not_of(',') - first + 1);
  std::vector<double> expected;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = trimmed.find(',', start);
    const auto number = ParseNumber(trimmed.substr(start, comma - start));
    if (!number) {
      FUZZ_REQUIRE(!samples.has_value());
      FUZZ_REQUIRE(samples.error().message == number.error().message);
      return;
    }
    expected.push_back(*number / 1000);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  FUZZ_REQUIRE(samples.has_value());
  FUZZ_REQUIRE(samples->size() == expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    FUZZ_REQUIRE(SameBits((*samples)[i], expected[i]));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzz::MuteLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::AsText(data, size);
  CheckNumber(text);
  CheckLead(text);
  // The quoted form of a text for messages must stay short whatever the text.
  FUZZ_REQUIRE(QuoteForMessage(text).size() <= 4 * 64 + 5);
  return 0;
}
