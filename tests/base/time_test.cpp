#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velmora {
namespace {

// The archive folders take FormatDigits(year, 4) and FormatDigits(month, 2); the other writers the
// same digits through WriteDateAndTime.
TEST(CivilTimeText, FixedWidthDigits) {
  struct Case {
    const char* name;
    std::int64_t value;
    int width;
    const char* text;
  } cases[] = {
      {"month padded", 3, 2, "03"},
      {"month full", 12, 2, "12"},
      {"year", 2024, 4, "2024"},
      {"early year padded", 5, 4, "0005"},
      {"year zero", 0, 4, "0000"},
      {"year beyond four digits kept whole", 12345, 4, "12345"},
      {"negative counts its sign in the width", -5, 4, "-005"},
      {"milliseconds", 42, 3, "042"},
      {"largest", INT64_MAX, 1, "9223372036854775807"},
      {"smallest", INT64_MIN, 1, "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDigits(c.value, c.width), c.text) << c.name;
}

TEST(CivilTimeText, DateAndTimeLayouts) {
  const CivilTime civil = CivilFromUnixSeconds(1709251509);  // 2024-03-01 00:05:09 UTC
  struct Case {
    const char* name;
    char date, between, time;
    const char* text;
  } cases[] = {
      {"log line", '/', ' ', ':', "2024/03/01 00:05:09"},
      {"backup name", '-', 'T', '-', "2024-03-01T00-05-09"},
      {"JSON", '-', 'T', ':', "2024-03-01T00:05:09"},
  };
  for (const Case& c : cases) {
    char buffer[40];
    char* end = WriteDateAndTime(buffer, civil, c.date, c.between, c.time);
    EXPECT_EQ(std::string(buffer, end), c.text) << c.name;
  }
}

TEST(CivilTimeText, ReadDigits) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t at, width;
    int value;
  } cases[] = {
      {"year", "20240115", 0, 4, 2024},     {"month with leading zero", "20240115", 4, 2, 1},
      {"all zeros", "000", 0, 3, 0},        {"letter", "20a4", 0, 4, -1},
      {"sign is no digit", "+1", 0, 2, -1}, {"separator", "12:30", 1, 2, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadDigits(c.text, c.at, c.width), c.value) << c.name;
}

TEST(CivilTimeText, UnixSecondsAndCivilAgree) {
  for (std::int64_t seconds :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{951868799}, std::int64_t{1709164800},
        std::int64_t{253402300799}, std::int64_t{-62167219200}}) {
    EXPECT_EQ(UnixSecondsFromCivil(CivilFromUnixSeconds(seconds)), seconds) << seconds;
  }
}

}  // namespace
}  // namespace velmora
