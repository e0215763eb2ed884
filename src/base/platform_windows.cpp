#include <malloc.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <utility>
#include <vector>

#include "base/file_time_windows.h"
#include "base/local_zone_override_windows.h"
#include "base/mutex.h"
#include "base/platform.h"
#include "base/time.h"

namespace velmora::platform {

void RetainFreedMemory() {
  // The Windows heap keeps freed blocks for reuse by itself.
}

void ReturnFreedMemory() {
  // The C runtime's heap decommits what it holds free; a failure only keeps that memory.
  (void)::_heapmin();
}

// Windows raises no signal for a broken pipe: the write fails with ERROR_NO_DATA.
void IgnoreBrokenPipes() {}

void RaiseOpenFileLimit() {
  // Sockets are not counted against a per-process descriptor limit on Windows.
}

void LowerThreadPriority() {
  const HANDLE thread = ::GetCurrentThread();
  // A thread already running lower stays there.
  if (::GetThreadPriority(thread) > THREAD_PRIORITY_BELOW_NORMAL) {
    (void)::SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
  }
}

bool ThreadPriorityIsLowered() {
  return ::GetThreadPriority(::GetCurrentThread()) < THREAD_PRIORITY_NORMAL;
}

namespace {

// A zone that a test put in place of Windows' own; null while the service runs.
std::atomic<LocalOffsetFunction> local_zone_override{nullptr};
// Where the zone's settings are read; a test may put its own reader in place.
std::atomic<ZoneInformationReader> zone_information_reader{::GetDynamicTimeZoneInformation};

// Windows' zone settings and the rules of the years asked for, read from the registry once: a
// listing converts two file times per file. The settings are read again when the service is told
// the time changed, and at most once a minute otherwise (a zone changed in the settings app sends
// a service nothing); the years' rules go when the settings differ.
class ZoneRulesCache {
 public:
  // The rules of `year`; false when Windows has no zone to give.
  bool RulesFor(WORD year, TIME_ZONE_INFORMATION& rules, bool& daylight_disabled) {
    MutexLock lock(mutex_);
    const ULONGLONG now = ::GetTickCount64();
    if (!loaded_ || now - loaded_at_ >= kRecheckMs) {
      DYNAMIC_TIME_ZONE_INFORMATION zone{};
      if (zone_information_reader.load()(&zone) == TIME_ZONE_ID_INVALID) return false;
      if (!loaded_ || !SameSettings(zone, zone_)) years_.clear();
      zone_ = zone;
      loaded_ = true;
      loaded_at_ = now;
    }
    daylight_disabled = zone_.DynamicDaylightTimeDisabled != FALSE;
    for (const auto& [cached_year, cached] : years_) {
      if (cached_year == year) {
        rules = cached;
        return true;
      }
    }
    rules = TIME_ZONE_INFORMATION{};
    if (!::GetTimeZoneInformationForYear(year, &zone_, &rules)) {
      // A zone without per-year rules in the registry: its current rules hold for every year.
      rules.Bias = zone_.Bias;
      rules.StandardDate = zone_.StandardDate;
      rules.StandardBias = zone_.StandardBias;
      rules.DaylightDate = zone_.DaylightDate;
      rules.DaylightBias = zone_.DaylightBias;
    }
    // A listing touches a handful of years; a bound keeps odd file times from growing it.
    if (years_.size() >= kMaxYears) years_.clear();
    years_.emplace_back(year, rules);
    return true;
  }

  void Forget() {
    MutexLock lock(mutex_);
    loaded_ = false;
    years_.clear();
  }

 private:
  static constexpr ULONGLONG kRecheckMs = 60'000;
  static constexpr std::size_t kMaxYears = 64;

  static bool SameSettings(const DYNAMIC_TIME_ZONE_INFORMATION& a,
                           const DYNAMIC_TIME_ZONE_INFORMATION& b) {
    return std::wcsncmp(a.TimeZoneKeyName, b.TimeZoneKeyName, std::size(a.TimeZoneKeyName)) == 0 &&
           a.DynamicDaylightTimeDisabled == b.DynamicDaylightTimeDisabled && a.Bias == b.Bias &&
           a.StandardBias == b.StandardBias && a.DaylightBias == b.DaylightBias &&
           std::memcmp(&a.StandardDate, &b.StandardDate, sizeof a.StandardDate) == 0 &&
           std::memcmp(&a.DaylightDate, &b.DaylightDate, sizeof a.DaylightDate) == 0;
  }

  // Held for a lookup, registry reads included; no other lock is taken under it.
  Mutex mutex_;
  bool loaded_ GUARDED_BY(mutex_) = false;
  ULONGLONG loaded_at_ GUARDED_BY(mutex_) = 0;
  DYNAMIC_TIME_ZONE_INFORMATION zone_ GUARDED_BY(mutex_){};
  std::vector<std::pair<WORD, TIME_ZONE_INFORMATION>> years_ GUARDED_BY(mutex_);
};

ZoneRulesCache zone_rules;

// Windows' own zone with the rules of the year concerned (GetTimeZoneInformationForYear), not the
// C runtime's: that follows a TZ variable when one is set and then applies US daylight-saving
// dates to any zone. SystemTimeToTzSpecificLocalTimeEx would pick the year's rules by itself, but
// Wine 8 only stubs it. SYSTEMTIME covers the years 1601 to 30827; instants outside get the offset
// of the nearest covered day.
std::int32_t WindowsZoneOffset(std::int64_t unix_seconds) {
  constexpr std::int64_t kFileTimeEpochSeconds = kFileTimeUnixEpoch / kTicksPerSecond;
  constexpr std::int64_t kEarliest = -kFileTimeEpochSeconds + 2 * 86400;
  constexpr std::int64_t kLatest = 910670342400;  // 30827-12-30T00:00:00Z
  const std::int64_t clamped = std::clamp(unix_seconds, kEarliest, kLatest);
  const auto to_file_time = [](std::int64_t seconds) {
    const auto ticks =
        static_cast<std::uint64_t>((seconds + kFileTimeEpochSeconds) * kTicksPerSecond);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  };
  const auto seconds_of = [](const FILETIME& time) {
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kFileTimeEpochSeconds;
  };
  const FILETIME utc_file_time = to_file_time(clamped);
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&utc_file_time, &utc)) return 0;
  TIME_ZONE_INFORMATION rules{};
  bool daylight_disabled = false;
  if (!zone_rules.RulesFor(utc.wYear, rules, daylight_disabled)) return 0;
  // "Adjust for daylight saving time automatically" turned off: standard time all year.
  if (daylight_disabled) return -(rules.Bias + rules.StandardBias) * 60;
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return 0;
  FILETIME local_file_time{};
  if (!::SystemTimeToFileTime(&local, &local_file_time)) return 0;
  return static_cast<std::int32_t>(seconds_of(local_file_time) - clamped);
}

}  // namespace

LocalOffsetFunction OverrideLocalZone(LocalOffsetFunction offset) {
  return local_zone_override.exchange(offset);
}

ZoneInformationReader OverrideZoneInformationReader(ZoneInformationReader reader) {
  const ZoneInformationReader previous = zone_information_reader.exchange(
      reader != nullptr ? reader : ::GetDynamicTimeZoneInformation);
  zone_rules.Forget();
  return previous;
}

void ForgetLocalZoneRules() {
  zone_rules.Forget();
}

std::int32_t LocalUtcOffset(std::int64_t unix_seconds) {
  if (const LocalOffsetFunction offset = local_zone_override.load()) return offset(unix_seconds);
  return WindowsZoneOffset(unix_seconds);
}

std::int64_t LocalMidnight(std::int64_t year, int month, int day) {
  // Found from the offsets themselves, so that it agrees with LocalUtcOffset. Every zone lies
  // within 14 hours of UTC, so the instants 14 hours either side of the calendar reading taken
  // as UTC have the offsets before and after any change that day.
  const std::int64_t reading = DaysFromCivil(year, month, day) * 86400;
  constexpr std::int64_t kWidestOffset = 14 * 3600;
  const std::int32_t before = LocalUtcOffset(reading - kWidestOffset);
  const std::int32_t after = LocalUtcOffset(reading + kWidestOffset);
  // Midnight exists under one of the two offsets (twice when clocks go back over it: the earlier).
  std::int64_t best = 0;
  bool found = false;
  for (const std::int32_t offset : {before, after}) {
    const std::int64_t candidate = reading - offset;
    if (LocalUtcOffset(candidate) == offset && (!found || candidate < best)) {
      best = candidate;
      found = true;
    }
  }
  if (found) return best;
  // Clocks went forward over midnight: the day begins at the change, the first instant whose
  // local reading is not before midnight.
  std::int64_t low = reading - std::max(before, after);
  std::int64_t high = reading - std::min(before, after);
  while (low < high) {
    const std::int64_t middle = low + (high - low) / 2;
    if (middle + LocalUtcOffset(middle) >= reading) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

}  // namespace velmora::platform
