/*
 * Checks that ParseStartTime takes exactly seventeen digits, from the year down to milliseconds
 * that must be zero, and reads them as UTC. One table holds accepted texts with their Unix
 * seconds, another the refused ones, and a last test parses under a different local zone.
 */
#include "service/start_time.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_tz.h"

namespace velmora {
namespace {

TEST(ParseStartTime, AcceptedTexts) {
  struct Case {
    const char* name;
    const char* text;
    std::int64_t unix_seconds;
  } cases[] = {
      {"ordinary", "20240115143000000", 1705329000},
      {"leap day", "20240229000000000", 1709164800},
      {"leap day of a 400th year", "20000229235959000", 951868799},
      {"last second of a year", "19991231235959000", 946684799},
      {"epoch", "19700101000000000", 0},
      {"before the epoch", "19691231235959000", -1},
  };
  for (const Case& c : cases) {
    auto time = ParseStartTime(c.text);
    ASSERT_TRUE(time.has_value()) << c.name << ": " << time.error().message;
    EXPECT_EQ(time->unix_seconds, c.unix_seconds) << c.name;
    EXPECT_EQ(time->nanos, 0) << c.name;
    EXPECT_EQ(time->offset_seconds, 0) << c.name;
  }
}

// Several texts, such as the one with separators, also have seventeen characters, so their length
// alone does not refuse them. 1900 is no leap year, while 2000 in the table above is one.
TEST(ParseStartTime, RefusedTexts) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"time of six digits", "20240115143000"},
      {"one character too many", "202401151430000000"},
      {"milliseconds not zero", "20240115143000001"},
      {"fraction with period", "20240115143000.00"},
      {"fraction with comma", "20240115143000,00"},
      {"separators", "2024-01-15T14:30:"},
      {"month zero", "20240015143000000"},
      {"month thirteen", "20241315143000000"},
      {"day zero", "20240100143000000"},
      {"February 29 of a common year", "20230229143000000"},
      {"February 29 of a century year", "19000229143000000"},
      {"April 31", "20240431143000000"},
      {"hour 24", "20240115240000000"},
      {"minute 60", "20240115146000000"},
      {"second 60", "20240115143060000"},
      {"sign in year", "+0240115143000000"},
      {"space", "2024011514300 000"},
  };
  for (const Case& c : cases) {
    auto time = ParseStartTime(c.text);
    EXPECT_FALSE(time.has_value()) << c.name;
  }
}

TEST(ParseStartTime, LocalZonePlaysNoPart) {
  // "XYZ-5" is five hours ahead of UTC, so a local reading would give 1705311000, 18000 seconds
  // less. The lambda ends the zone's scope before the checks.
  auto time = [] {
    testing::ScopedTz zone("XYZ-5");
    return ParseStartTime("20240115143000000");
  }();
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time->unix_seconds, 1705329000);
  EXPECT_EQ(time->offset_seconds, 0);
}

}  // namespace
}  // namespace velmora
