// The local zone as the platform reads it, checked on every platform (Linux, and Windows under
// Wine). Platform-only details are in platform_*_test.cpp.
#include "base/platform.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/scoped_tz.h"

namespace velmora::platform {
namespace {

TEST(PlatformLocalTime, PosixTzApplies) {
  struct Case {
    const char* name;
    const char* tz;
    std::int32_t january_offset;    // at 2024-01-15T12:00:00Z
    std::int32_t july_offset;       // at 2024-07-15T12:00:00Z
    std::int64_t january_midnight;  // 2024-01-15 00:00 local
    std::int64_t july_midnight;     // 2024-07-15 00:00 local
  } cases[] = {
      {"UTC", "UTC0", 0, 0, 1705276800, 1721001600},
      {"central Europe", "CET-1CEST,M3.5.0,M10.5.0/3", 3600, 7200, 1705273200, 1720994400},
      {"US east coast", "EST5EDT", -18000, -14400, 1705294800, 1721016000},
      {"half-hour zone", "IST-5:30", 19800, 19800, 1705257000, 1720981800},
  };
  for (const Case& c : cases) {
    testing::ScopedTz tz(c.tz);
    EXPECT_EQ(LocalUtcOffset(1705320000), c.january_offset) << c.name;
    EXPECT_EQ(LocalUtcOffset(1721044800), c.july_offset) << c.name;
    EXPECT_EQ(LocalMidnight(2024, 1, 15), c.january_midnight) << c.name;
    EXPECT_EQ(LocalMidnight(2024, 7, 15), c.july_midnight) << c.name;
  }
}

}  // namespace
}  // namespace velmora::platform
