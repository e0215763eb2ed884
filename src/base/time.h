// Points in time that carry their zone, calendar arithmetic, and the clock.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// An instant (seconds and nanoseconds since 1970-01-01T00:00:00Z) together with the UTC offset of
// the zone it is expressed in. Comparisons look at the instant only; the offset only changes how
// the value is written.
struct ZonedTime {
  std::int64_t unix_seconds = 0;
  std::int32_t nanos = 0;           // 0 .. 999'999'999
  std::int32_t offset_seconds = 0;  // east of UTC

  friend bool operator==(const ZonedTime& a, const ZonedTime& b) {
    return a.unix_seconds == b.unix_seconds && a.nanos == b.nanos;
  }
  friend std::strong_ordering operator<=>(const ZonedTime& a, const ZonedTime& b) {
    if (auto c = a.unix_seconds <=> b.unix_seconds; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
};

// A calendar date and time of day, without zone.
struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
CivilTime CivilFromUnixSeconds(std::int64_t unix_seconds);
// The inverse of CivilFromUnixSeconds for a valid date and time of day.
std::int64_t UnixSecondsFromCivil(const CivilTime& civil);
int DaysInMonth(std::int64_t year, int month);

// The calendar reading of `time` in its own zone.
inline CivilTime ToCivil(const ZonedTime& time) {
  return CivilFromUnixSeconds(time.unix_seconds + time.offset_seconds);
}

// Civil-time text. Every time the service writes (log lines, backup names, archive folders, JSON)
// or reads (start times, backup names) is made of fixed-width decimal fields.

// Writes `value` as at least `width` decimal digits with leading zeros, a negative value with its
// "-" counted in the width (as printf's "%0*lld" does); `width` is at most 20. Returns the end;
// `out` needs room for 20 bytes.
char* WriteDigits(char* out, std::int64_t value, int width);
std::string FormatDigits(std::int64_t value, int width);

// "yyyy<d>mm<d>dd<between>hh<t>mm<t>ss", the year as WriteDigits(year, 4) writes it. Returns the
// end; `out` needs room for 36 bytes.
char* WriteDateAndTime(char* out, const CivilTime& civil, char date_separator, char between,
                       char time_separator);

// The number that the `width` decimal digits at text[at] write, or -1 when one of them is not a
// digit. The caller makes sure that the text holds them; `width` is at most 9.
int ReadDigits(std::string_view text, std::size_t at, std::size_t width);

// The local zone of the machine: on POSIX the C library's (so TZ applies), on Windows the Windows
// time-zone settings with each year's rules.
std::int32_t LocalOffsetAt(std::int64_t unix_seconds);
ZonedTime LocalTimeAt(std::int64_t unix_seconds, std::int32_t nanos = 0);
// 00:00:00 local time of the local calendar date that `now` falls on.
ZonedTime LocalStartOfDay(const ZonedTime& now);

// The service's clock. Tests inject their own; the service uses SystemNow.
using Clock = std::function<std::chrono::system_clock::time_point()>;
inline std::chrono::system_clock::time_point SystemNow() {
  return std::chrono::system_clock::now();
}
ZonedTime LocalTimeAt(std::chrono::system_clock::time_point now);

}  // namespace velmora
