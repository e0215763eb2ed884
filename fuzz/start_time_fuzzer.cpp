// The start-time reader on arbitrary text: it accepts exactly the valid "yyyymmddhhmmss000" texts,
// and an accepted text names the instant whose UTC calendar reading gives back its digits.
#include <cstdint>
#include <string_view>

#include "base/time.h"
#include "fuzz_check.h"
#include "service/start_time.h"

namespace {

using namespace velmora;

int Field(std::string_view text, std::size_t at, std::size_t width) {
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool Leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool Valid(std::string_view text) {
  if (text.size() != 17 || text.substr(14) != "000") return false;
  const int year = Field(text, 0, 4), month = Field(text, 4, 2), day = Field(text, 6, 2);
  const int hour = Field(text, 8, 2), minute = Field(text, 10, 2), second = Field(text, 12, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = kDays[month - 1] + (month == 2 && Leap(year) ? 1 : 0);
  return day <= days && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
         second <= 59;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::AsText(data, size);
  const auto time = ParseStartTime(text);
  FUZZ_REQUIRE(time.has_value() == Valid(text));
  if (!time) {
    FUZZ_REQUIRE(time.error().message.starts_with("parsing time \""));
    return 0;
  }
  FUZZ_REQUIRE(time->offset_seconds == 0 && time->nanos == 0);
  // Year 0000 to 9999 from 1970: the instant lies between these bounds.
  FUZZ_REQUIRE(time->unix_seconds >= -62167219200 && time->unix_seconds <= 253402300799);
  const CivilTime civil = CivilFromUnixSeconds(time->unix_seconds);
  FUZZ_REQUIRE(civil.year == Field(text, 0, 4));
  FUZZ_REQUIRE(civil.month == Field(text, 4, 2));
  FUZZ_REQUIRE(civil.day == Field(text, 6, 2));
  FUZZ_REQUIRE(civil.hour == Field(text, 8, 2));
  FUZZ_REQUIRE(civil.minute == Field(text, 10, 2));
  FUZZ_REQUIRE(civil.second == Field(text, 12, 2));
  return 0;
}
