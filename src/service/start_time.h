// Reading the examination's start time from the joined date and time texts of a document.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace velmora {

// Reads exactly 17 characters "yyyymmddhhmmss000": a four-digit year, month 01-12, a day that
// exists in that month (leap years included), hour 00-23, minute and second 00-59, then the three
// characters "000". The result is that calendar time in UTC (offset 0), whatever the local zone.
Result<ZonedTime> ParseStartTime(std::string_view text);

}  // namespace velmora
