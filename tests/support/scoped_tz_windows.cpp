#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "base/local_zone_override_windows.h"
#include "support/scoped_tz.h"

namespace velmora::testing {
namespace {

// The zone that TZ describes, as the C runtime reads it. The runtime covers 1970 to 3000 only;
// outside that the nearest covered day's offset is used. msvcrt's strftime("%z") gives a zone
// name, so the offset is the difference between the local reading and the same reading as UTC.
std::int32_t TzVariableOffset(std::int64_t unix_seconds) {
  constexpr std::int64_t kEarliest = 86400;
  constexpr std::int64_t kLatest = 32535215999 - 86400;  // 3000-12-30T23:59:59Z
  const __time64_t t = static_cast<__time64_t>(std::clamp(unix_seconds, kEarliest, kLatest));
  std::tm local{};
  if (::_localtime64_s(&local, &t) != 0) return 0;
  const __time64_t as_utc = ::_mkgmtime64(&local);
  if (as_utc == -1) return 0;
  return static_cast<std::int32_t>(as_utc - t);
}

}  // namespace

ScopedTz::ScopedTz(const char* tz) {
  if (const char* old = std::getenv("TZ")) previous_ = old;
  ::_putenv_s("TZ", tz);
  ::_tzset();
  previous_zone_ = platform::OverrideLocalZone(&TzVariableOffset);
}

ScopedTz::~ScopedTz() {
  platform::OverrideLocalZone(previous_zone_);
  // Without TZ the runtime keeps the test's zone until the next _tzset(): under Wine a _tzset()
  // without TZ loads the system zone's transition dates, and later POSIX zones would keep them.
  ::_putenv_s("TZ", previous_ ? previous_->c_str() : "");
  if (previous_) ::_tzset();
}

}  // namespace velmora::testing
