// Runs a test in another local zone: sets TZ for the C library and restores it afterwards.
// Give zones in POSIX form ("XYZ-2", "CET-1CEST,M3.5.0,M10.5.0/3"): Windows' C library misreads
// zone names.
#pragma once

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
};

}  // namespace velmora::testing
