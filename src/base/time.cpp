#include "base/time.h"

#include <cassert>

#include "base/platform.h"

namespace velmora {

// Howard Hinnant's days_from_civil / civil_from_days, on 64-bit counts so that any year works.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilTime CivilFromUnixSeconds(std::int64_t unix_seconds) {
  std::int64_t days = unix_seconds / 86400;
  std::int64_t rest = unix_seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime civil;
  civil.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  civil.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  civil.year = yoe + era * 400 + (civil.month <= 2);
  civil.hour = static_cast<int>(rest / 3600);
  civil.minute = static_cast<int>(rest / 60 % 60);
  civil.second = static_cast<int>(rest % 60);
  return civil;
}

std::int64_t UnixSecondsFromCivil(const CivilTime& civil) {
  return DaysFromCivil(civil.year, civil.month, civil.day) * 86400 + civil.hour * 3600 +
         civil.minute * 60 + civil.second;
}

char* WriteDigits(char* out, std::int64_t value, int width) {
  assert(width <= 20);
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    magnitude = 0 - magnitude;
    *out++ = '-';
    --width;
  }
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int k = count; k < width; ++k) *out++ = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

std::string FormatDigits(std::int64_t value, int width) {
  char text[24];
  return std::string(text, WriteDigits(text, value, width));
}

char* WriteDateAndTime(char* out, const CivilTime& civil, char date_separator, char between,
                       char time_separator) {
  out = WriteDigits(out, civil.year, 4);
  *out++ = date_separator;
  out = WriteDigits(out, civil.month, 2);
  *out++ = date_separator;
  out = WriteDigits(out, civil.day, 2);
  *out++ = between;
  out = WriteDigits(out, civil.hour, 2);
  *out++ = time_separator;
  out = WriteDigits(out, civil.minute, 2);
  *out++ = time_separator;
  return WriteDigits(out, civil.second, 2);
}

int ReadDigits(std::string_view text, std::size_t at, std::size_t width) {
  assert(width <= 9 && at + width <= text.size());  // nine digits fit an int
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

namespace {

bool IsLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

}  // namespace

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::int32_t LocalOffsetAt(std::int64_t unix_seconds) {
  return platform::LocalUtcOffset(unix_seconds);
}

ZonedTime LocalTimeAt(std::int64_t unix_seconds, std::int32_t nanos) {
  return ZonedTime{unix_seconds, nanos, LocalOffsetAt(unix_seconds)};
}

ZonedTime LocalTimeAt(std::chrono::system_clock::time_point now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  return LocalTimeAt(seconds.count(), static_cast<std::int32_t>((since_epoch - seconds).count()));
}

ZonedTime LocalStartOfDay(const ZonedTime& now) {
  const CivilTime civil = ToCivil(now);
  const std::int64_t midnight = platform::LocalMidnight(civil.year, civil.month, civil.day);
  return LocalTimeAt(midnight);
}

}  // namespace velmora
