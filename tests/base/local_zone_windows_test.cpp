// Local time on Windows comes from the Windows zone, with the rules of the year concerned, and not
// from a TZ variable. Wine takes a process's Windows zone from the TZ of its host environment when
// the process starts, so each zone is tried in a new Wine process started with that TZ; the test
// process itself sets a misleading TZ variable, which its own answers must ignore.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_zone_override_windows.h"
#include "base/platform.h"
#include "support/scoped_tz.h"
#include "support/temp_dir.h"

namespace velmora::platform {
namespace {

// Instants asked in the child: offsets at each, then local midnights of each date.
constexpr std::int64_t kInstants[] = {
    1705320000,  // 2024-01-15T12:00:00Z
    1721044800,  // 2024-07-15T12:00:00Z
    1142424000,  // 2006-03-15T12:00:00Z: before the US moved daylight saving to March in 2007
    1173960000,  // 2007-03-15T12:00:00Z
};
struct Date {
  std::int64_t year;
  int month, day;
};
constexpr Date kDates[] = {{2024, 1, 15}, {2024, 7, 15}, {2006, 3, 15}, {2007, 3, 15}};

std::string Answers() {
  std::ostringstream out;
  for (std::int64_t instant : kInstants) out << LocalUtcOffset(instant) << " ";
  for (const Date& date : kDates) out << LocalMidnight(date.year, date.month, date.day) << " ";
  return out.str();
}

std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// Wine's loader for 64-bit programs, when this runs under Wine.
std::string WineLoader() {
  const char* loader = std::getenv("VELMORA_WINE64");
  return loader != nullptr && *loader != '\0' ? loader : "/usr/lib/wine/wine64";
}

bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Runs this test program again as a new Wine process whose host environment has TZ=`tz`, and
// returns what it answered. Wine starts a host program (env) for a host path, and env starts the
// Wine loader with the zone set.
std::string AnswersUnderHostZone(const std::string& tz, const testing::TempDir& dir) {
  static int children = 0;
  const std::string report = (dir / ("zone-" + std::to_string(++children))).string();
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"Z:\\usr\\bin\\env TZ=" + Widen(tz) + L" " + Widen(WineLoader()) +
                         L" \"" + std::wstring(self) + L"\" --answer-local-zone \"" +
                         Widen(report) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return "child not started";
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // The handle of a host program does not say when the Wine process it starts has finished: wait
  // for the report, which the child renames into place once it is complete.
  for (int waited_ms = 0; waited_ms < 60'000; waited_ms += 50) {
    std::ifstream in(report);
    if (in)
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::Sleep(50);
  }
  return "no answer from the child";
}

TEST(LocalZoneWindows, FollowsTheWindowsZoneWithEachYearsRules) {
  struct Case {
    const char* name;
    const char* host_tz;
    const char* answers;
  } cases[] = {
      {"UTC", "UTC", "0 0 0 0 1705276800 1721001600 1142380800 1173916800 "},
      // +01:00 in winter, +02:00 in summer, the European dates.
      {"central Europe", "Europe/Berlin",
       "3600 7200 3600 3600 1705273200 1720994400 1142377200 1173913200 "},
      // Mid-March is summer time from 2007 on, winter time before: the rule of each year applies.
      {"US east coast, year-specific rules", "America/New_York",
       "-18000 -14400 -18000 -14400 1705294800 1721016000 1142398800 1173931200 "},
  };
  // On Windows itself the zone is the machine's, not a process's: nothing to vary.
  if (!UnderWine()) GTEST_SKIP() << "zones per process exist only under Wine";
  testing::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(AnswersUnderHostZone(c.host_tz, dir), c.answers) << c.name;
  }
}

TEST(LocalZoneWindows, IgnoresTheTzVariable) {
  const std::string before = Answers();
  // The C runtime would read this as five hours ahead with US daylight-saving dates.
  ::_putenv_s("TZ", "XYZ-5ABC");
  ::_tzset();
  const std::string with_tz = Answers();
  ::_putenv_s("TZ", "");
  ::_tzset();
  EXPECT_EQ(with_tz, before);
}

// Tests elsewhere change the zone with ScopedTz, which stands in for the Windows zone: inside its
// scope its zone applies, and afterwards the Windows zone again, whatever zone the scope had.
TEST(LocalZoneWindows, ScopedTzStandsInForTheWindowsZoneOnlyInItsScope) {
  const std::string before = Answers();
  {
    testing::ScopedTz outer("XYZ-5");
    {
      testing::ScopedTz inner("IST-5:30");
      EXPECT_EQ(LocalUtcOffset(1705320000), 19800);
    }
    EXPECT_EQ(LocalUtcOffset(1705320000), 18000);
    EXPECT_EQ(LocalMidnight(2024, 1, 15), 1705258800);
  }
  EXPECT_EQ(Answers(), before);
}

// A zone's settings as the registry would give them: central Europe (+01:00, summer time from the
// last Sunday of March to the last Sunday of October), with or without "Adjust for daylight saving
// time automatically". Counts the reads.
struct FakeZoneSettings {
  static inline bool daylight_disabled = false;
  static inline int reads = 0;
  static DWORD WINAPI Read(DYNAMIC_TIME_ZONE_INFORMATION* zone) {
    ++reads;
    *zone = DYNAMIC_TIME_ZONE_INFORMATION{};
    zone->Bias = -60;
    zone->StandardDate = SYSTEMTIME{0, 10, 0, 5, 3, 0, 0, 0};
    zone->DaylightDate = SYSTEMTIME{0, 3, 0, 5, 2, 0, 0, 0};
    zone->DaylightBias = -60;
    std::wcscpy(zone->TimeZoneKeyName, L"W. Europe Standard Time");
    zone->DynamicDaylightTimeDisabled = daylight_disabled ? TRUE : FALSE;
    return daylight_disabled ? TIME_ZONE_ID_UNKNOWN : TIME_ZONE_ID_STANDARD;
  }
};

class ZoneSettings : public ::testing::Test {
 protected:
  ZoneSettings() {
    FakeZoneSettings::daylight_disabled = false;
    FakeZoneSettings::reads = 0;
    previous_ = OverrideZoneInformationReader(FakeZoneSettings::Read);
  }
  ~ZoneSettings() override { OverrideZoneInformationReader(previous_); }
  ZoneInformationReader previous_ = nullptr;
};

// A machine with automatic daylight saving turned off keeps standard time all year.
TEST_F(ZoneSettings, DaylightSavingTurnedOffKeepsStandardTimeAllYear) {
  constexpr std::int64_t kJanuary = 1705320000, kJuly = 1721044800;  // 2024, 12:00Z
  EXPECT_EQ(LocalUtcOffset(kJanuary), 3600);
  EXPECT_EQ(LocalUtcOffset(kJuly), 7200);
  FakeZoneSettings::daylight_disabled = true;
  ForgetLocalZoneRules();  // as the service does when told the time changed
  EXPECT_EQ(LocalUtcOffset(kJanuary), 3600);
  EXPECT_EQ(LocalUtcOffset(kJuly), 3600);
  EXPECT_EQ(LocalMidnight(2024, 7, 15), 1721001600 - 3600);
}

// The settings are read once for many conversions (a listing makes two per file), and again once
// forgotten.
TEST_F(ZoneSettings, SettingsAreReadOnceForManyConversionsAndAgainWhenForgotten) {
  for (int i = 0; i < 3000; ++i) (void)LocalUtcOffset(1705320000 + i * 86400LL / 4);
  EXPECT_EQ(FakeZoneSettings::reads, 1);
  ForgetLocalZoneRules();
  EXPECT_EQ(LocalUtcOffset(1721044800), 7200);
  EXPECT_EQ(FakeZoneSettings::reads, 2);
}

}  // namespace
}  // namespace velmora::platform

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--answer-local-zone") {
    const std::string report = argv[2];
    std::ofstream(report + ".part") << velmora::platform::Answers();
    return ::MoveFileA((report + ".part").c_str(), report.c_str()) ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
