// Runs a test in another local zone and restores the previous zone afterwards. Give zones in POSIX
// form ("XYZ-2", "CET-1CEST,M3.5.0,M10.5.0/3"): Windows' C runtime misreads zone names.
//
// POSIX: sets TZ for the C library, which the service's local time follows.
// Windows: the service's local time follows the Windows zone, which a process cannot change for
// itself, so this sets TZ for the C runtime and puts the zone that the runtime reads from it in
// place of the Windows zone for the whole process (base/local_zone_override_windows.h). The
// runtime takes the offsets from TZ and applies US daylight-saving dates whatever rule follows.
// Local time of the Windows zone itself is tested in local_zone_windows_test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::testing {

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz);
  ~ScopedTz();
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> previous_;
  // Windows only: the zone override in place before this one (null: the Windows zone).
  [[maybe_unused]] std::int32_t (*previous_zone_)(std::int64_t) = nullptr;
};

}  // namespace velmora::testing
