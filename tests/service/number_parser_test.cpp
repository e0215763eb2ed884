#include "service/number_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();

enum class Outcome { kValue, kNaN, kInvalid, kOutOfRange };

TEST(ParseNumber, SyntaxAndValues) {
  struct Case {
    const char* name;
    const char* text;
    Outcome outcome;
    double value = 0;
  } cases[] = {
      {"integer", "125", Outcome::kValue, 125},
      {"negative integer", "-37", Outcome::kValue, -37},
      {"leading plus", "+1", Outcome::kValue, 1},
      {"negative zero", "-0", Outcome::kValue, -0.0},
      {"leading zeros", "007", Outcome::kValue, 7},
      {"long integer rounds", "9007199254740993", Outcome::kValue, 9007199254740992.0},
      {"fraction", "-1.25", Outcome::kValue, -1.25},
      {"point first", ".5", Outcome::kValue, 0.5},
      {"point last", "5.", Outcome::kValue, 5},
      {"exponent", "1e3", Outcome::kValue, 1000},
      {"upper exponent with sign", "2.5E-1", Outcome::kValue, 0.25},
      {"exponent plus", "1e+2", Outcome::kValue, 100},
      {"nearest double", "0.1", Outcome::kValue, 0.1},
      {"largest finite", "1.7976931348623157e308", Outcome::kValue, 1.7976931348623157e308},
      {"hex", "0x1p-2", Outcome::kValue, 0.25},
      {"hex upper", "-0X1.8P1", Outcome::kValue, -3},
      {"hex fraction only", "0x.8p1", Outcome::kValue, 1},
      {"hex tie to even", "0x1.00000000000008p0", Outcome::kValue, 1},
      {"underscore between digits", "1_000", Outcome::kValue, 1000},
      {"underscores in fraction and exponent", "1_0.2_5e1_0", Outcome::kValue, 10.25e10},
      {"underscore after 0x", "0x_1p0", Outcome::kValue, 1},
      {"underscore in hex digits", "0x1_0p0", Outcome::kValue, 16},
      {"Inf", "Inf", Outcome::kValue, kInf},
      {"signed infinity", "-INFINITY", Outcome::kValue, -kInf},
      {"plus inf", "+inf", Outcome::kValue, kInf},
      {"NaN", "NaN", Outcome::kNaN},
      {"nan", "nan", Outcome::kNaN},
      {"underflow to zero", "1e-400", Outcome::kValue, 0},
      {"negative underflow keeps sign", "-1e-400", Outcome::kValue, -0.0},
      {"many zeros then underflow", "0.0000000001e-320", Outcome::kValue, 0},
      {"subnormal", "4.9e-324", Outcome::kValue, kMinSubnormal},
      {"hex subnormal", "0x1.8p-1075", Outcome::kValue, kMinSubnormal},
      {"hex underflow", "0x1p-1080", Outcome::kValue, 0},
      {"zero with huge exponent", "0e999999", Outcome::kValue, 0},
      {"overflow", "1e999", Outcome::kOutOfRange},
      {"negative overflow", "-1.8e308", Outcome::kOutOfRange},
      {"huge exponent", "1e99999999999999999999", Outcome::kOutOfRange},
      {"hex overflow", "0x1p1024", Outcome::kOutOfRange},
      {"long mantissa overflow", "100000000000000000000e300", Outcome::kOutOfRange},
      {"empty", "", Outcome::kInvalid},
      {"sign only", "-", Outcome::kInvalid},
      {"point only", ".", Outcome::kInvalid},
      {"two points", "1.2.3", Outcome::kInvalid},
      {"exponent without digits", "1e", Outcome::kInvalid},
      {"exponent without mantissa", "e5", Outcome::kInvalid},
      {"double sign", "--1", Outcome::kInvalid},
      {"leading space", " 1", Outcome::kInvalid},
      {"trailing space", "1 ", Outcome::kInvalid},
      {"trailing line feed", "1\n", Outcome::kInvalid},
      {"letters", "abc", Outcome::kInvalid},
      {"double underscore", "1__0", Outcome::kInvalid},
      {"leading underscore", "_1", Outcome::kInvalid},
      {"trailing underscore", "1_", Outcome::kInvalid},
      {"underscore before point", "1_.5", Outcome::kInvalid},
      {"underscore after point", "1._5", Outcome::kInvalid},
      {"underscore before exponent sign", "1e_5", Outcome::kInvalid},
      {"two underscores after 0x", "0x__1p0", Outcome::kInvalid},
      {"hex without exponent", "0x1", Outcome::kInvalid},
      {"hex without digits", "0xp1", Outcome::kInvalid},
      {"hex exponent without digits", "0x1p", Outcome::kInvalid},
      {"decimal with p exponent", "1p3", Outcome::kInvalid},
      {"signed nan", "-nan", Outcome::kInvalid},
      {"plus nan", "+NaN", Outcome::kInvalid},
      {"nan payload", "nan(1)", Outcome::kInvalid},
      {"partial infinity", "infin", Outcome::kInvalid},
      {"comma decimal", "1,5", Outcome::kInvalid},
      {"hex float with e", "0x1e", Outcome::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = ParseNumber(c.text);
    switch (c.outcome) {
      case Outcome::kValue:
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, c.value);
        EXPECT_EQ(std::signbit(*result), std::signbit(c.value));
        break;
      case Outcome::kNaN:
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_TRUE(std::isnan(*result));
        break;
      case Outcome::kInvalid:
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_NE(result.error().message.find("invalid syntax"), std::string::npos)
            << result.error().message;
        break;
      case Outcome::kOutOfRange:
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_NE(result.error().message.find("out of range"), std::string::npos)
            << result.error().message;
        break;
    }
  }
}

TEST(ParseNumber, ErrorNamesTheTextSafely) {
  EXPECT_EQ(ParseNumber("abc").error().message, "parsing \"abc\": invalid syntax");
  EXPECT_EQ(ParseNumber("1e999").error().message, "parsing \"1e999\": value out of range");
  // A damaged sample must not break a log line apart nor make it huge.
  EXPECT_EQ(ParseNumber("1\n\"2").error().message, "parsing \"1\\n\\\"2\": invalid syntax");
  const std::string message = ParseNumber(std::string(10000, 'x')).error().message;
  EXPECT_LT(message.size(), 200u);
  EXPECT_NE(message.find("...: invalid syntax"), std::string::npos);
  // Cut before a character, not inside it.
  const std::string cut = ParseNumber(std::string(63, 'x') + "\xC3\xA9").error().message;
  EXPECT_EQ(cut, "parsing \"" + std::string(63, 'x') + "\"...: invalid syntax");
}

}  // namespace
}  // namespace velmora
