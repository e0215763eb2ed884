#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string WriteNumber(double value) {
  std::string out;
  JsonWriter writer(out);
  Status status = writer.Number(value);
  EXPECT_TRUE(status) << status.error().message;
  return out;
}

std::string WriteText(std::string_view text) {
  std::string out;
  JsonWriter(out).Text(text);
  return out;
}

TEST(JsonNumber, ShortestDigitsPlainOrExponent) {
  struct Case {
    const char* name;
    double value;
    const char* json;
  } cases[] = {
      {"typical sample", 0.125, "0.125"},
      {"negative sample", -0.037, "-0.037"},
      {"integer", 100, "100"},
      {"integer with fraction", 1.2, "1.2"},
      {"mixed", 123456.789, "123456.789"},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"smallest plain", 0.000001, "0.000001"},
      {"plain with leading zeros", 0.00001234, "0.00001234"},
      {"largest exponent below plain", 0.00000099, "9.9e-7"},
      {"one digit exponent", 1e-7, "1e-7"},
      {"two digit exponent", 1e-10, "1e-10"},
      {"largest plain", 1e20, "100000000000000000000"},
      {"shortest digits padded with zeros", 1.2345678901234568e20, "123456789012345680000"},
      {"longest plain", -1.2345678901234567e-6, "-0.0000012345678901234567"},
      {"smallest exponent above plain", 1e21, "1e+21"},
      {"exponent with fraction", 1.2e21, "1.2e+21"},
      {"three digit exponent", 1e100, "1e+100"},
      {"2^53", 9007199254740992.0, "9007199254740992"},
      {"smallest subnormal", 5e-324, "5e-324"},
      {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {"most negative double", -std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {"sum that does not round to 0.3", 0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteNumber(c.value), c.json) << c.name;
}

// Arbitrary bit patterns: every finite double must read back exactly, in the form its magnitude
// calls for, and with no leading zero in the exponent.
TEST(JsonNumber, RandomDoublesRoundTrip) {
  std::mt19937_64 random(20240115);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = random();
    if (i % 2 == 0)
      bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<std::uint64_t>(1003 + i % 91) << 52);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string json = WriteNumber(value);
    double back = 0;
    const auto [end, ec] = std::from_chars(json.data(), json.data() + json.size(), back);
    ASSERT_TRUE(ec == std::errc() && end == json.data() + json.size()) << json;
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << json;
    const double magnitude = std::fabs(value);
    const bool plain = value == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    const std::size_t e = json.find('e');
    ASSERT_EQ(e == std::string::npos, plain) << json;
    if (!plain) {
      ASSERT_TRUE(json[e + 1] == '+' || json[e + 1] == '-') << json;
      ASSERT_NE(json[e + 2], '0') << json;
    }
    ASSERT_EQ(json.find('+') == std::string::npos, plain || json[e + 1] == '-') << json;
  }
}

TEST(JsonNumber, NonFiniteFails) {
  struct Case {
    const char* name;
    double value;
    const char* message;
  } cases[] = {
      {"not a number", kNaN, "json: unsupported value: NaN"},
      {"negative not a number", -kNaN, "json: unsupported value: NaN"},
      {"plus infinity", kInf, "json: unsupported value: +Inf"},
      {"minus infinity", -kInf, "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    std::string out;
    Status status = JsonWriter(out).Number(c.value);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message, c.message) << c.name;
  }
}

// Integers n written as n / 1000 give exactly the text of the doubles n / 1000.0: every 16-bit
// integer, both ends of the 32-bit range with their neighbours, and a large random sample between.
TEST(JsonNumber, ThousandthsArrayWritesWhatNumberArrayWritesForTheirValues) {
  auto as_doubles = [](const auto& integers) {
    std::string out;
    JsonWriter writer(out);
    std::vector<double> values;
    for (auto n : integers) values.push_back(static_cast<double>(n) / 1000);
    EXPECT_TRUE(writer.NumberArray(values));
    return out;
  };
  auto as_thousandths = [](const auto& integers) {
    std::string out;
    JsonWriter writer(out);
    writer.ThousandthsArray(integers);
    return out;
  };

  std::vector<std::int16_t> every16;
  for (int n = std::numeric_limits<std::int16_t>::min();
       n <= std::numeric_limits<std::int16_t>::max(); ++n) {
    every16.push_back(static_cast<std::int16_t>(n));
  }
  EXPECT_EQ(as_thousandths(every16), as_doubles(every16));

  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  std::vector<std::int32_t> sample32 = {kMin,     kMin + 1, kMin + 999, kMin + 1000, kMax - 1000,
                                        kMax - 1, kMax,     0,          -1,          1,
                                        1000,     -1000,    999999,     -1000001};
  std::mt19937_64 random(18);
  std::uniform_int_distribution<std::int32_t> any32(kMin, kMax);
  for (int i = 0; i < 2'000'000; ++i) {
    // Every other one lands on a whole or tenth or hundredth value, whose trailing zeros go.
    const std::int32_t n = any32(random);
    sample32.push_back(i % 2 == 0 ? n : n / (i % 3 == 0 ? 1000 : 10) * (i % 3 == 0 ? 1000 : 10));
  }
  EXPECT_EQ(as_thousandths(sample32), as_doubles(sample32));

  EXPECT_EQ(as_thousandths(std::vector<std::int16_t>{}), "[]");
  EXPECT_EQ(as_thousandths(std::vector<std::int32_t>{-37, 1250, 5, -2147483648}),
            "[-0.037,1.25,0.005,-2147483.648]");
}

TEST(JsonText, HtmlSafeEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"empty", "", R"("")"},
      {"printable ascii", "Patient 42 (x/y) ~ok", R"("Patient 42 (x/y) ~ok")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html characters", "<a>&", R"("\u003ca\u003e\u0026")"},
      {"DEL stands for itself", "a\x7f", "\"a\x7f\""},
      {"two-byte sequence", "M\xc3\xbcller", "\"M\xc3\xbcller\""},
      {"three-byte sequence", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"four-byte sequence", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"last before surrogates", "\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       R"("a\u2028b")"},
      {"paragraph separator", "\xe2\x80\xa9", R"("\u2029")"},
      {"neighbour of the separators", "\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},
      {"lone continuation byte",
       "a\x80"
       "b",
       R"("a\ufffdb")"},
      {"bytes that never start a sequence", "\xc0\xc1\xf5\xff", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"overlong two-byte", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong three-byte", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"overlong four-byte", "\xf0\x80\x80\xaf", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"truncated at the end", "x\xe2\x82", R"("x\ufffd\ufffd")"},
      {"truncated before ascii", "\xe2\x82<", R"("\ufffd\ufffd\u003c")"},
      {"truncated before valid sequence", "\xf0\x9f\xc3\xa9", "\"\\ufffd\\ufffd\xc3\xa9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteText(c.text), c.json) << c.name;
}

TEST(JsonTime, Rfc3339InOwnOffset) {
  constexpr std::int64_t kJan15 = 1705329000;  // 2024-01-15T14:30:00Z
  struct Case {
    const char* name;
    ZonedTime time;
    const char* json;
  } cases[] = {
      {"utc", {kJan15, 0, 0}, R"("2024-01-15T14:30:00Z")"},
      {"fraction trimmed, offset east",
       {kJan15 + 67, 123456700, 5 * 3600},
       R"("2024-01-15T19:31:07.1234567+05:00")"},
      {"half second", {kJan15, 500000000, 0}, R"("2024-01-15T14:30:00.5Z")"},
      {"one nanosecond", {kJan15, 1, 0}, R"("2024-01-15T14:30:00.000000001Z")"},
      {"offset west with minutes",
       {kJan15, 0, -(3 * 3600 + 30 * 60)},
       R"("2024-01-15T11:00:00-03:30")"},
      {"offset seconds not written", {kJan15, 0, 3600 + 30}, R"("2024-01-15T15:30:30+01:00")"},
      {"offset just below a day",
       {kJan15, 0, 23 * 3600 + 59 * 60},
       R"("2024-01-16T14:29:00+23:59")"},
      {"previous day in the west", {kJan15, 0, -15 * 3600}, R"("2024-01-14T23:30:00-15:00")"},
      {"first writable instant", {-62167219200, 0, 0}, R"("0000-01-01T00:00:00Z")"},
      {"last writable second", {253402300799, 999999999, 0}, R"("9999-12-31T23:59:59.999999999Z")"},
  };
  for (const Case& c : cases) {
    std::string out;
    Status status = JsonWriter(out).Time(c.time);
    ASSERT_TRUE(status) << c.name << ": " << status.error().message;
    EXPECT_EQ(out, c.json) << c.name;
  }
}

TEST(JsonTime, UnwritableTimesFail) {
  constexpr const char* kYear = "year outside of range [0,9999]";
  constexpr const char* kZone = "timezone hour outside of range [0,23]";
  struct Case {
    const char* name;
    ZonedTime time;
    const char* reason;
  } cases[] = {
      {"year 10000", {253402300800, 0, 0}, kYear},
      {"year 10000 only in its own zone", {253402297200, 0, 3600}, kYear},
      {"year -1", {-62167219201, 0, 0}, kYear},
      {"year -1 only in its own zone", {-62167219200 + 1800, 0, -3600}, kYear},
      {"far future", {std::numeric_limits<std::int64_t>::max(), 999999999, 0}, kYear},
      {"far past", {std::numeric_limits<std::int64_t>::min(), 0, 0}, kYear},
      {"offset of a day east", {1705329000, 0, 24 * 3600}, kZone},
      {"offset of a day west", {1705329000, 0, -24 * 3600}, kZone},
  };
  for (const Case& c : cases) {
    std::string out;
    Status status = JsonWriter(out).Time(c.time);
    ASSERT_FALSE(status) << c.name;
    const std::string& message = status.error().message;
    EXPECT_TRUE(message.starts_with("json: ")) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with(c.reason)) << c.name << ": " << message;
  }
}

}  // namespace
}  // namespace velmora
